#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/DataBrowserSorting.h"

#include "platform/HIToolbox/HIToolboxObjects.h"
#include "platform/HIToolbox/Menus.h"
#include "platform/MemoryManager/MacMemory.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

struct OpaqueDataBrowserItemDataRef {
  DataBrowserPropertyID property = 0;
  QString text;
  QImage image;
  std::optional<bool> boolean;
  std::optional<SInt64> date;
};

namespace {

// The owners' own sorts, by their lists' compare callbacks.
std::map<DataBrowserItemCompareProcPtr, QuoltDataBrowserSortItemsProcPtr>& SortItemsCallbacks() {
  static std::map<DataBrowserItemCompareProcPtr, QuoltDataBrowserSortItemsProcPtr> callbacks;
  return callbacks;
}

QuoltDataBrowserSortItemsProcPtr SortItemsCallbackFor(DataBrowserItemCompareProcPtr compare) {
  const auto& callbacks = SortItemsCallbacks();
  auto found = compare != nullptr ? callbacks.find(compare) : callbacks.end();
  return found != callbacks.end() ? found->second : nullptr;
}

struct Column {
  DataBrowserPropertyDesc desc;
  UInt16 minimumWidth;
  UInt16 maximumWidth;
  QString title;
  DataBrowserSortOrder initialOrder;
  QImage headerImage;
  bool headerCentred = false;
};

class Browser;

// Up to this many rows, the view's flags of a row say whether its owner
// lets it be edited now.
constexpr size_t kRowsAskedForFlags = 2000;

// Which items a list holds. The program numbers its items from 1 upwards,
// so a bit per number up to a bound tells it in an eighth of a byte per
// item, where a hash set took some 40 bytes for each row of a long listing;
// numbers beyond the bound go to a set.
class ItemSet {
 public:
  // True when the item was not there yet.
  bool insert(DataBrowserItemID item) {
    if (item >= kBitLimit) return others_.insert(item).second;
    const size_t word = item / 64;
    if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() + bits_.size() / 2), 0);
    const std::uint64_t bit = std::uint64_t(1) << (item % 64);
    if ((bits_[word] & bit) != 0) return false;
    bits_[word] |= bit;
    return true;
  }
  void erase(DataBrowserItemID item) {
    if (item >= kBitLimit)
      others_.erase(item);
    else if (item / 64 < bits_.size())
      bits_[item / 64] &= ~(std::uint64_t(1) << (item % 64));
  }
  void clear() {
    bits_ = {};
    others_ = {};
  }

 private:
  static constexpr DataBrowserItemID kBitLimit = 1u << 24;  // 2 MiB of bits at most
  std::vector<std::uint64_t> bits_;
  std::unordered_set<DataBrowserItemID> others_;
};

// Rows in display order over the browser's columns in the order they were
// added (logical sections); the header's visual order is the columns' order.
class Model : public QAbstractItemModel {
 public:
  explicit Model(Browser* browser);

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    if (parent.isValid() || row < 0 || column < 0 || row >= int(items.size()) || column >= int(columns.size()))
      return {};
    return createIndex(row, column);
  }
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(items.size()); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(columns.size()); }
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The view asks for every row's flags each time it lays the rows out,
    // which a long listing makes it do after every batch: there the list's
    // owner is asked whether the item may be edited only when an edit
    // begins (Browser::edit), which refuses it all the same.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if ((columns[size_t(index.column())].desc.propertyFlags & kDataBrowserPropertyIsMutable) &&
        (items.size() > kRowsAskedForFlags || ItemIsEditable(index.row())))
      flags |= Qt::ItemIsEditable;
    return flags;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns.size())) return {};
    const Column& column = columns[size_t(section)];
    if (role == Qt::DecorationRole && !column.headerImage.isNull()) return QPixmap::fromImage(column.headerImage);
    if (role == Qt::TextAlignmentRole && column.headerCentred) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    return column.title;
  }

  // An item that does not answer the question is editable.
  bool ItemIsEditable(int row) const;

  void Reset() {
    RowsChanged();
    beginResetModel();
    endResetModel();
  }
  void AddColumn(const Column& column) {
    beginInsertColumns({}, int(columns.size()), int(columns.size()));
    columns.push_back(column);
    endInsertColumns();
  }
  void RemoveColumn(int logical) {
    beginRemoveColumns({}, logical, logical);
    columns.erase(columns.begin() + logical);
    endRemoveColumns();
  }
  void Changed() {
    if (!items.empty() && !columns.empty())
      emit dataChanged(createIndex(0, 0), createIndex(int(items.size()) - 1, int(columns.size()) - 1));
  }
  int LogicalOf(DataBrowserPropertyID property) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].desc.propertyID == property) return int(i);
    return -1;
  }
  // An item's row. A long list answers from an index of its rows by item
  // number, made on the first question after they changed: the program
  // asks for the rows of the selected items many times a second (for each
  // command's state), and a search through every row for each made a
  // listing of 100,000 entries crawl once a row was chosen. The program
  // numbers the items of a listing one after another, so the index spans
  // their numbers at 4 bytes each; rows whose numbers lie too far apart
  // for that are searched through.
  int RowOf(DataBrowserItemID item) const {
    constexpr size_t kSearchedRows = 64;
    if (items.size() > kSearchedRows) {
      for (int attempt = 0; attempt < 2; ++attempt) {
        if (!rowsIndexed_) IndexRows();
        if (rowOfItem_.empty()) break;  // numbers too far apart
        if (item < lowestItem_ || item - lowestItem_ >= rowOfItem_.size()) return -1;
        const int row = rowOfItem_[item - lowestItem_];
        if (row < 0) return -1;
        if (size_t(row) < items.size() && items[size_t(row)] == item) return row;
        rowsIndexed_ = false;  // rows moved without a word: indexed again
      }
    }
    auto found = std::find(items.begin(), items.end(), item);
    return found == items.end() ? -1 : int(found - items.begin());
  }
  // Every change of the rows says so before the next question.
  void RowsChanged() { rowsIndexed_ = false; }

  std::vector<Column> columns;
  std::vector<DataBrowserItemID> items;
  // The same items, to tell at once whether one is listed.
  ItemSet present;

 private:
  void IndexRows() const {
    rowsIndexed_ = true;
    rowOfItem_.clear();
    if (items.empty()) return;
    const auto [lowest, highest] = std::minmax_element(items.begin(), items.end());
    const size_t span = size_t(*highest - *lowest) + 1;
    if (span > 2 * items.size() + 1024) {
      rowOfItem_.shrink_to_fit();
      return;
    }
    lowestItem_ = *lowest;
    rowOfItem_.assign(span, -1);
    for (size_t row = items.size(); row-- > 0;)  // the first row of an item named twice
      rowOfItem_[items[row] - lowestItem_] = int(row);
  }

  // Rows by item number from the lowest listed; -1: not listed. Empty when
  // the numbers lie too far apart.
  mutable std::vector<int> rowOfItem_;
  mutable DataBrowserItemID lowestItem_ = 0;
  mutable bool rowsIndexed_ = false;
  Browser* browser_;
};

// A contextual menu from the moment the list shows it until it goes back
// to the list's owner.
struct ContextualMenuUse {
  QPointer<QWidget> list;
  DataBrowserSelectContextualMenuProcPtr select = nullptr;
  MenuRef menu = nullptr;
  MenuItemIndex chosen = 0;
  bool finished = false;
};

// The menu goes back to the owner once it closed. Its chosen item's command
// holds the menu until it has run, so the owner may let it go meanwhile.
// The owner may be gone by then, with its window.
void FinishContextualMenu(const std::shared_ptr<ContextualMenuUse>& use) {
  if (use->finished) return;
  use->finished = true;
  if (use->list && use->select != nullptr)
    use->select(QuoltControlFromWidget(use->list), use->menu,
                use->chosen != 0 ? kCMMenuItemSelected : kCMNothingSelected, GetMenuID(use->menu), use->chosen);
  else
    ReleaseMenu(use->menu);
}

// Rows added to a list show at most this often: a long listing adds a few
// rows at a time, and showing each batch (sorting it in, laying out every
// row again) cost more than reading it.
constexpr int kShowAddedIntervalMs = 100;

// Every row is as high as the browser says. The focus frame marks the
// current row as a whole (Browser::paintEvent), not one of its cells.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(QObject* parent, const int* height) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(*height_);
    return size;
  }

  // A text edited in place ends when the keys go elsewhere, but not when a
  // menu of its window takes them: the menu bar for a mnemonic, or a menu
  // opened by a click. The menu's commands may be the text's own (Undo),
  // and the keys come back to the text as the menu closes.
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor != nullptr && event->type() == QEvent::FocusOut) {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      QWidget* now = QApplication::focusWidget();
      if (reason == Qt::PopupFocusReason && now == editor) return false;
      if (reason == Qt::MenuBarFocusReason && qobject_cast<QMenuBar*>(now) != nullptr &&
          now->window() == editor->window())
        return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
  }

 private:
  const int* height_;
};

// A flat list of rows all of one height: a table, whose layout does not
// grow with its rows, where a tree view laid out every row again each time
// rows were added (a fifth of a second for a million of them).
class Browser : public QTableView {
 public:
  explicit Browser(QWidget* parent) : QTableView(parent), model_(*new Model(this)) {
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    rowHeight_ = std::max(16, fontMetrics().height() + 2);
    setItemDelegate(new RowDelegate(this, &rowHeight_));
    // The rows need no header of their own; their one height is the
    // vertical header's, fixed, so no row is measured.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(rowHeight_);
    setModel(&model_);
    QHeaderView* head = header();
    head->setStretchLastSection(false);
    head->setMinimumSectionSize(0);
    head->setSectionsMovable(true);
    head->setFirstSectionMovable(false);
    head->setSectionsClickable(true);
    head->setHighlightSections(false);
    head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    head->setSortIndicatorShown(false);
    connect(head, &QHeaderView::sectionClicked, this, [this](int logical) { HeaderClicked(logical); });
    // The keys the menu bar took from a text edited in place go on
    // elsewhere than back to it (another window, another view): the
    // editing ends, keeping what was typed, as when the text loses them.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
      QWidget* editor = Editor();
      if (editor == nullptr || qobject_cast<QMenuBar*>(old) == nullptr || old->window() != window()) return;
      if (now == editor || (now != nullptr && now->windowType() == Qt::Popup)) return;
      EndEditing();
    });
    connect(head, &QHeaderView::sectionResized, this, [this](int logical, int, int size) { Limit(logical, size); });
    // Once the click has returned to the list: what a double click opens may
    // run a modal loop in which the list's window goes away.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
      if (!index.isValid() || size_t(index.row()) >= model_.items.size()) return;
      const DataBrowserItemID item = model_.items[size_t(index.row())];
      QMetaObject::invokeMethod(
          this, [this, item] { Notify(item, kDataBrowserItemDoubleClicked); }, Qt::QueuedConnection);
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Notify(kDataBrowserNoItem, kDataBrowserSelectionSetChanged); });
    addedTimer_.setSingleShot(true);
    connect(&addedTimer_, &QTimer::timeout, this, [this] { ShowAdded(); });
  }

  // The focus moves on while the widget underneath is taken down, when this
  // list is no longer a list to ask.
  ~Browser() override { disconnect(focusWatch_); }

  void Notify(DataBrowserItemID item, DataBrowserItemNotification message) {
    if (callbacks.u.v1.itemNotificationCallback != nullptr)
      callbacks.u.v1.itemNotificationCallback(QuoltControlFromWidget(this), item, message);
  }

  Model& Items() { return model_; }
  QHeaderView* header() const { return horizontalHeader(); }
  int RowHeight() const { return rowHeight_; }
  void SetRowHeight(int height) {
    rowHeight_ = height;
    verticalHeader()->setDefaultSectionSize(height);
    scheduleDelayedItemsLayout();
    executeDelayedItemsLayout();
  }

  // The scroll bars' ranges as they are now, not at the next paint.
  void LayOut() {
    executeDelayedItemsLayout();
    updateGeometries();
  }

  void Sort() {
    ShowAdded();
    Show([this] { Order(); });
  }

  // Items added but not shown yet wait for the next showing, which comes at
  // once when the last one is long enough ago, else when it is due. Any
  // question to the list shows them first (ShowAdded).
  void Add(std::vector<DataBrowserItemID> added) {
    added_.insert(added_.end(), added.begin(), added.end());
    // Not left to the timer alone: while a long listing keeps the loop
    // busy its timers wait, and the rows piled up meanwhile were sorted in
    // at once, in one turn of seconds.
    const qint64 since = shownAdded_.isValid() ? shownAdded_.elapsed() : kShowAddedIntervalMs;
    if (since >= kShowAddedIntervalMs)
      ShowAdded();
    else if (!addedTimer_.isActive())
      addedTimer_.start(int(kShowAddedIntervalMs - since));
  }

  void ShowAdded() {
    addedTimer_.stop();
    if (added_.empty() || showing_) return;
    std::vector<DataBrowserItemID> added = std::exchange(added_, {});
    shownAdded_.start();
    Insert(std::move(added));
  }

  // Items added and not shown yet.
  size_t WaitingCount() const { return added_.size(); }

  // Adds items not listed yet. Rows kept in the sort order take them in
  // their places by a binary search: a long listing arrives in many small
  // batches, and sorting every row again for each batch made it take
  // minutes to show.
  void Insert(std::vector<DataBrowserItemID> added) {
    Show([&] {
      std::optional<Less> less = SortLess();
      if (!less || !orderedBy_ || *orderedBy_ != std::make_pair(sortProperty, sortOrder)) {
        model_.items.insert(model_.items.end(), added.begin(), added.end());
        Order();
        return;
      }
      // Equal rows keep the order they came in, as a stable sort of all
      // would give them. Most servers list a folder in name order: a batch
      // that comes sorted and sorts after every row shown is appended, at
      // one comparison per row instead of a sort and a search for each.
      if (!std::is_sorted(added.begin(), added.end(), *less)) SortItems(added, *less);
      if (added.empty() || model_.items.empty() || !(*less)(added.front(), model_.items.back())) {
        model_.items.insert(model_.items.end(), added.begin(), added.end());
        return;
      }
      // Merged in place from the end, the greatest first: a new list of
      // every row for each batch cost more in fresh memory than in moves.
      // The batch's rows fall all over the list: each place is found by
      // galloping back from the last one, a few comparisons where a search
      // over the rest took some twenty.
      std::vector<DataBrowserItemID>& items = model_.items;
      size_t rest = items.size();  // rows shown before, not moved yet: [0, rest)
      items.resize(rest + added.size());
      size_t out = items.size();  // rows from here on are in their places
      for (size_t next = added.size(); next-- > 0;) {
        const DataBrowserItemID item = added[next];
        // Rows shown before that sort after the item move past it; equal
        // ones stay before it.
        size_t bound = 1;
        while (bound <= rest && (*less)(item, items[rest - bound])) bound *= 2;
        const auto at = std::upper_bound(items.begin() + std::ptrdiff_t(bound > rest ? 0 : rest - bound),
                                         items.begin() + std::ptrdiff_t(rest - bound / 2), item, *less);
        const size_t place = size_t(at - items.begin());
        std::move_backward(at, items.begin() + std::ptrdiff_t(rest), items.begin() + std::ptrdiff_t(out));
        out -= rest - place;
        rest = place;
        items[--out] = item;
      }
    });
  }

  // The rows' order is no longer known to follow the sort (a row changed
  // while it was being edited, say): the next addition sorts them all.
  void OrderUnknown() { orderedBy_.reset(); }

  using Less = std::function<bool(DataBrowserItemID, DataBrowserItemID)>;

  // The order of the sort column, when the list has one.
  std::optional<Less> SortLess() {
    if (callbacks.u.v1.itemCompareCallback == nullptr || sortProperty == 0 || model_.LogicalOf(sortProperty) < 0)
      return std::nullopt;
    ControlRef self = QuoltControlFromWidget(this);
    auto compare = callbacks.u.v1.itemCompareCallback;
    DataBrowserPropertyID property = sortProperty;
    bool decreasing = sortOrder == kDataBrowserOrderDecreasing;
    return Less([=](DataBrowserItemID a, DataBrowserItemID b) {
      return decreasing ? compare(self, b, a, property) != 0 : compare(self, a, b, property) != 0;
    });
  }

  // Sorts every row by the sort column.
  void Order() {
    std::optional<Less> less = SortLess();
    if (!less) {
      orderedBy_.reset();
      return;
    }
    SortItems(model_.items, *less);
    orderedBy_ = std::make_pair(sortProperty, sortOrder);
  }

  // Sorts the items by the sort column: by the owner's sort when it has one
  // that can, else one comparison at a time.
  void SortItems(std::vector<DataBrowserItemID>& items, const Less& less) {
    if (auto sort = SortItemsCallbackFor(callbacks.u.v1.itemCompareCallback);
        sort != nullptr && items.size() <= std::numeric_limits<UInt32>::max() &&
        sort(QuoltControlFromWidget(this), items.data(), UInt32(items.size()), sortProperty,
             sortOrder == kDataBrowserOrderDecreasing) != 0)
      return;
    std::stable_sort(items.begin(), items.end(), less);
  }

  // Changes the rows and shows them anew, keeping the selection and the
  // current row.
  template <typename Change>
  void Show(Change change) {
    // The program's callbacks, asked from here, may ask the list again.
    const bool was_showing = std::exchange(showing_, true);
    struct Restore {
      bool& flag;
      bool value;
      ~Restore() { flag = value; }
    } restore{showing_, was_showing};
    QModelIndexList selected = selectionModel()->selectedRows();
    std::vector<DataBrowserItemID> chosen;
    for (const QModelIndex& index : selected) chosen.push_back(model_.items[size_t(index.row())]);
    DataBrowserItemID current =
        currentIndex().isValid() ? model_.items[size_t(currentIndex().row())] : DataBrowserItemID(kDataBrowserNoItem);
    model_.RowsChanged();
    change();
    model_.Reset();
    if (pressedItem_ != kDataBrowserNoItem) pressLost_ = true;
    if (int logical = model_.LogicalOf(sortProperty); logical >= 0) {
      header()->setSortIndicatorShown(true);
      header()->setSortIndicator(logical,
                                 sortOrder == kDataBrowserOrderDecreasing ? Qt::DescendingOrder : Qt::AscendingOrder);
    } else {
      header()->setSortIndicatorShown(false);
    }
    SelectItems(chosen.data(), chosen.size(), QItemSelectionModel::Select);
    if (int row = model_.RowOf(current); row >= 0)
      selectionModel()->setCurrentIndex(model_.index(row, 0, {}), QItemSelectionModel::NoUpdate);
  }

  void Select(DataBrowserItemID item, QItemSelectionModel::SelectionFlags how) {
    int row = model_.RowOf(item);
    if (row < 0) return;
    selectionModel()->select(model_.index(row, 0, {}), how | QItemSelectionModel::Rows);
  }

  // Many items at once: one pass over the rows, their runs selected in one
  // call. Finding each item's row on its own made selecting every row of a
  // long list, or sorting it with them selected, take a time that grew with
  // the square of the rows.
  void SelectItems(const DataBrowserItemID* items, size_t count, QItemSelectionModel::SelectionFlags how) {
    constexpr size_t kFoundOneByOne = 16;
    // A toggle of an item named twice undoes itself: one by one.
    if (count <= kFoundOneByOne || (how & QItemSelectionModel::Toggle)) {
      for (size_t i = 0; i < count; ++i) Select(items[i], how);
      return;
    }
    const std::unordered_set<DataBrowserItemID> wanted(items, items + count);
    QItemSelection runs;
    const int rows = int(model_.items.size());
    for (int row = 0, start = -1; row <= rows; ++row) {
      const bool in = row < rows && wanted.count(model_.items[size_t(row)]) != 0;
      if (in && start < 0) start = row;
      if (!in && start >= 0) {
        runs.select(model_.index(start, 0, {}), model_.index(row - 1, 0, {}));
        start = -1;
      }
    }
    if (!runs.isEmpty()) selectionModel()->select(runs, how | QItemSelectionModel::Rows);
  }

  QWidget* Editor() const {
    if (state() != QAbstractItemView::EditingState) return nullptr;
    return indexWidget(currentIndex());
  }

  // Ends in-place editing, keeping what was typed.
  void EndEditing() {
    QWidget* editor = Editor();
    if (editor == nullptr) return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }

  bool StartEditing(const QModelIndex& index) {
    setCurrentIndex(index);
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
  }

  // The list is told when an edit begins.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
    if (index.isValid() && !model_.ItemIsEditable(index.row())) return false;
    // A click on a row of a selection of several chooses that row alone;
    // only a click on the one row chosen opens its name.
    if (trigger == SelectedClicked && pressedInSeveral_) return false;
    bool started = QTableView::edit(index, trigger, event);
    if (started && index.isValid() && size_t(index.row()) < model_.items.size())
      Notify(model_.items[size_t(index.row())], kDataBrowserEditStarted);
    return started;
  }

  // The list's own moves for the navigation keys, as the toolkit's
  // standard handler makes them.
  void Navigate(QKeyEvent* key) {
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(key);
    // A key that lands on the row already current (Home on the first row
    // after a click beside the rows) chooses it all the same, as a key
    // that moves there does.
    const QModelIndex now = currentIndex();
    if (now.isValid() && now == before && (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) == 0 &&
        selectionMode() != NoSelection && !selectionModel()->isRowSelected(now.row(), now.parent()))
      selectionModel()->select(now, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  // Return on one selected item edits its text in place, in the first
  // column whose text can be changed; whether it began.
  bool EditSelected() {
    QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.size() != 1 || !selected.front().isValid()) return false;
    for (size_t logical = 0; logical < model_.columns.size(); ++logical)
      if (model_.columns[logical].desc.propertyFlags & kDataBrowserPropertyIsMutable)
        return StartEditing(model_.index(selected.front().row(), int(logical), {}));
    return false;
  }

  // The owner's contextual menu at the global position, when it makes one.
  void ShowContextualMenu(const QPoint& global) {
    auto get = callbacks.u.v1.getContextualMenuCallback;
    if (get == nullptr) return;
    MenuRef menu = nullptr;
    UInt32 help_type = kCMHelpItemRemoveHelp;
    CFStringRef help_text = nullptr;
    get(QuoltControlFromWidget(this), &menu, &help_type, &help_text);
    if (help_text != nullptr) CFRelease(help_text);
    if (menu == nullptr) return;
    auto use = std::make_shared<ContextualMenuUse>();
    use->list = this;
    use->select = callbacks.u.v1.selectContextualMenuCallback;
    use->menu = menu;
    QMenu* qmenu = QuoltQMenuOfMenu(menu);
    if (qmenu == nullptr) {
      FinishContextualMenu(use);
      return;
    }
    // A chosen item's action fires first, then the menu's command is posted
    // (WatchMenu's handler, connected before this one), and only then is
    // the menu's use over.
    for (QAction* action : qmenu->actions())
      QObject::connect(action, &QAction::triggered, qmenu,
                       [use, action] { use->chosen = QuoltMenuItemIndexOfAction(use->menu, action); });
    QObject::connect(qmenu, &QMenu::triggered, qmenu, [use] {
      QMetaObject::invokeMethod(
          qApp, [use] { FinishContextualMenu(use); }, Qt::QueuedConnection);
    });
    // The menu hides before its item fires: a close without a choice ends
    // the use here.
    QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, [use] {
      QMetaObject::invokeMethod(
          qApp, [use] { if (use->chosen == 0) FinishContextualMenu(use); }, Qt::QueuedConnection);
    });
    QuoltPopUpMenuAtClick(qmenu, global, this);
  }

  DataBrowserCallbacks callbacks{};
  DataBrowserPropertyID sortProperty = 0;
  DataBrowserSortOrder sortOrder = kDataBrowserOrderIncreasing;

 protected:
  // The keys move from row to row as in a list: Home and End go to the
  // first and last rows, not cells, and Left and Right scroll the columns
  // sideways instead of moving among the cells of a row.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : std::max(0, header()->logicalIndex(0));
    const int rows = int(model_.items.size());
    switch (action) {
      case MoveHome: return rows > 0 ? model_.index(0, column, {}) : QModelIndex();
      case MoveEnd: return rows > 0 ? model_.index(rows - 1, column, {}) : QModelIndex();
      case MoveLeft:
      case MoveRight:
      case MoveNext:
      case MovePrevious: return current;
      default: return QTableView::moveCursor(action, modifiers);
    }
  }

  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && state() != EditingState) {
      QScrollBar* bar = horizontalScrollBar();
      bar->setValue(bar->value() + (event->key() == Qt::Key_Left ? -1 : 1) * bar->singleStep());
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

  // The focus frame goes round the current row from its first column to
  // its last.
  void paintEvent(QPaintEvent* event) override {
    QTableView::paintEvent(event);
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !(hasFocus() || viewport()->hasFocus())) return;
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.state |= QStyle::State_KeyboardFocusChange;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    focus.backgroundColor = palette().color(
        group, selectionModel()->isRowSelected(current.row(), {}) ? QPalette::Highlight : QPalette::Window);
    focus.rect = RowRect(current.row());
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }

  // The view repaints the cells of the rows the current index left and
  // reached; their frames span every cell.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QTableView::currentChanged(current, previous);
    for (const QModelIndex& index : {previous, current})
      if (index.isValid()) viewport()->update(RowRect(index.row()));
  }
  void focusInEvent(QFocusEvent* event) override {
    QTableView::focusInEvent(event);
    if (currentIndex().isValid()) viewport()->update(RowRect(currentIndex().row()));
  }
  void focusOutEvent(QFocusEvent* event) override {
    QTableView::focusOutEvent(event);
    if (currentIndex().isValid()) viewport()->update(RowRect(currentIndex().row()));
  }

  // The row's rectangle in the viewport, over all its columns.
  QRect RowRect(int row) const {
    return QRect(-header()->offset(), rowViewportPosition(row), header()->length(), rowHeight_);
  }

  // A right click has chosen its row already, as the view does for it.
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (callbacks.u.v1.getContextualMenuCallback == nullptr) {
      QTableView::contextMenuEvent(event);
      return;
    }
    event->accept();
    ShowContextualMenu(event->globalPos());
  }

  // Control with the left button is a contextual click too: its row is
  // chosen as a right click would choose it.
  void mousePressEvent(QMouseEvent* event) override {
    pressedItem_ = event->button() == Qt::LeftButton ? ItemAt(event->position().toPoint())
                                                      : DataBrowserItemID(kDataBrowserNoItem);
    pressLost_ = false;
    const QModelIndex pressed = indexAt(event->position().toPoint());
    pressedInSeveral_ = pressed.isValid() && selectionModel()->isRowSelected(pressed.row(), {}) &&
                        selectionModel()->selectedRows().size() > 1;
    if (event->button() != Qt::LeftButton || event->modifiers() != Qt::MetaModifier ||
        callbacks.u.v1.getContextualMenuCallback == nullptr) {
      QTableView::mousePressEvent(event);
      return;
    }
    event->accept();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), {})) {
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    ShowContextualMenu(event->globalPosition().toPoint());
  }

  // The view tells a double click by the row its first press chose, which
  // it holds as a model index; the rows shown anew between the two clicks
  // (the end of a listing, a sort) lose that index, and the view then took
  // the second click for a new press: the row was chosen and not opened.
  // The item under both presses still makes it a double click.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (pressLost_ && event->button() == Qt::LeftButton && index.isValid() &&
        ItemAt(event->position().toPoint()) == pressedItem_) {
      pressLost_ = false;
      event->accept();
      emit doubleClicked(index);
      return;
    }
    QTableView::mouseDoubleClickEvent(event);
  }

 private:
  // The item under the last press of the left button, and whether the rows
  // were shown anew since.
  DataBrowserItemID pressedItem_ = kDataBrowserNoItem;
  bool pressLost_ = false;
  // Whether that press fell on a row of a selection of several.
  bool pressedInSeveral_ = false;

  DataBrowserItemID ItemAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    return index.isValid() && size_t(index.row()) < model_.items.size() ? model_.items[size_t(index.row())]
                                                                         : DataBrowserItemID(kDataBrowserNoItem);
  }

  // The column and direction the rows were last sorted by, while they are
  // known to follow it.
  std::optional<std::pair<DataBrowserPropertyID, DataBrowserSortOrder>> orderedBy_;
  std::vector<DataBrowserItemID> added_;
  QTimer addedTimer_;
  QMetaObject::Connection focusWatch_;
  QElapsedTimer shownAdded_;
  bool showing_ = false;

  void HeaderClicked(int logical) {
    DataBrowserPropertyID property = model_.columns[size_t(logical)].desc.propertyID;
    if (property == sortProperty) {
      sortOrder = sortOrder == kDataBrowserOrderDecreasing ? kDataBrowserOrderIncreasing : kDataBrowserOrderDecreasing;
    } else {
      sortProperty = property;
      sortOrder = model_.columns[size_t(logical)].initialOrder == kDataBrowserOrderDecreasing
                      ? kDataBrowserOrderDecreasing
                      : kDataBrowserOrderIncreasing;
    }
    Sort();
  }

  // A dragged column edge stops at the column's limits.
  void Limit(int logical, int size) {
    if (logical < 0 || logical >= int(model_.columns.size())) return;
    const Column& column = model_.columns[size_t(logical)];
    int limited = std::min(std::max(size, int(column.minimumWidth)), int(column.maximumWidth));
    if (limited != size) header()->resizeSection(logical, limited);
  }

  Model& model_;  // a child: it outlives the view's own destruction
  int rowHeight_;
};

Model::Model(Browser* browser) : QAbstractItemModel(browser), browser_(browser) {}

// Seconds since 1904 in local time: the fields as they are, no zone.
QString DateText(SInt64 localSeconds) {
  constexpr SInt64 k1904To1970 = 2082844800;
  QDateTime moment = QDateTime::fromSecsSinceEpoch(localSeconds - k1904To1970, Qt::UTC);
  return QLocale().toString(QDateTime(moment.date(), moment.time()), QLocale::ShortFormat);
}

QVariant Model::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::DecorationRole)) return {};
  auto fetch = browser_->callbacks.u.v1.itemDataCallback;
  if (fetch == nullptr) return {};
  OpaqueDataBrowserItemDataRef cell;
  cell.property = columns[size_t(index.column())].desc.propertyID;
  if (fetch(QuoltControlFromWidget(browser_), items[size_t(index.row())], cell.property, &cell, false) != noErr)
    return {};
  if (role == Qt::DecorationRole) {
    if (cell.image.isNull()) return {};
    return QPixmap::fromImage(cell.image);
  }
  if (cell.date) return DateText(*cell.date);
  return cell.text;
}

bool Model::ItemIsEditable(int row) const {
  auto ask = browser_->callbacks.u.v1.itemDataCallback;
  if (ask == nullptr || row < 0 || size_t(row) >= items.size()) return true;
  OpaqueDataBrowserItemDataRef cell;
  cell.property = kDataBrowserItemIsEditableProperty;
  if (ask(QuoltControlFromWidget(browser_), items[size_t(row)], cell.property, &cell, false) != noErr) return true;
  return cell.boolean.value_or(true);
}

bool Model::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  auto store = browser_->callbacks.u.v1.itemDataCallback;
  if (store == nullptr) return false;
  OpaqueDataBrowserItemDataRef cell;
  cell.property = columns[size_t(index.column())].desc.propertyID;
  cell.text = value.toString();
  if (store(QuoltControlFromWidget(browser_), items[size_t(index.row())], cell.property, &cell, true) != noErr)
    return false;
  emit dataChanged(index, index);
  return true;
}

// The list without showing the items that wait to be shown.
Browser* WaitingBrowserOf(ControlRef control) {
  if (!hitoolbox::IsLiveControl(control) || control->widget == nullptr) return nullptr;
  return dynamic_cast<Browser*>(control->widget);
}

// The list, with every item added shown, as the callers expect.
Browser* BrowserOf(ControlRef control) {
  Browser* view = WaitingBrowserOf(control);
  if (view != nullptr) view->ShowAdded();
  return view;
}

#define CHECK_BROWSER(c)        \
  Browser* view = BrowserOf(c); \
  if (view == nullptr)          \
  return (hitoolbox::IsLiveControl(c) ? OSStatus(errDataBrowserNotConfigured) : OSStatus(controlHandleInvalidErr))

// A header without a maximum width (0, or less than its minimum) has none.
UInt16 MaximumOf(const DataBrowserListViewHeaderDesc& header) {
  return header.maximumWidth == 0 || header.maximumWidth < header.minimumWidth ? UInt16(0xFFFF) : header.maximumWidth;
}

QString QStringFrom(CFStringRef text) { return QString::fromStdString(QuoltCFStringToUTF8(text)); }

// The standard handler of the list's navigation keys: what the list does
// by itself when no handler of the program's answered the key first.
OSStatus StandardKeyHandler(EventHandlerCallRef, EventRef event, void* userData) {
  auto* browser = static_cast<Browser*>(userData);
  // While a text is edited in place, its keys are the editor's.
  if (browser->Editor() != nullptr) return eventNotHandledErr;
  // A key moves over every row added so far.
  browser->ShowAdded();
  char code = 0;
  UInt32 modifiers = 0;
  GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, 1, nullptr, &code);
  GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
  int key = 0;
  switch (code) {
    case 0x0D:  // Return
    case 0x03:  // Enter
      if (modifiers & (cmdKey | optionKey | controlKey)) return eventNotHandledErr;
      return browser->EditSelected() ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    case 0x1E: key = Qt::Key_Up; break;
    case 0x1F: key = Qt::Key_Down; break;
    case 0x01: key = Qt::Key_Home; break;
    case 0x04: key = Qt::Key_End; break;
    case 0x0B: key = Qt::Key_PageUp; break;
    case 0x0C: key = Qt::Key_PageDown; break;
    default: return eventNotHandledErr;
  }
  Qt::KeyboardModifiers qtModifiers;
  if (modifiers & shiftKey) qtModifiers |= Qt::ShiftModifier;
  if (modifiers & cmdKey) qtModifiers |= Qt::ControlModifier;
  QKeyEvent press(QEvent::KeyPress, key, qtModifiers);
  browser->Navigate(&press);
  return noErr;
}

OSStatus AddColumn(Browser* view, const DataBrowserListViewColumnDesc* column,
                   DataBrowserTableViewColumnIndex position) {
  if (column == nullptr) return paramErr;
  Model& model = view->Items();
  if (model.LogicalOf(column->propertyDesc.propertyID) >= 0) return paramErr;
  const DataBrowserListViewHeaderDesc& header = column->headerBtnDesc;
  model.AddColumn(Column{column->propertyDesc, header.minimumWidth, MaximumOf(header),
                         header.titleString ? QStringFrom(header.titleString) : QString(), header.initialOrder,
                         QImage(), false});
  int logical = int(model.columns.size()) - 1;
  int last = view->header()->count() - 1;
  if (position != kDataBrowserListViewAppendColumn && int(position) < last)
    view->header()->moveSection(view->header()->visualIndex(logical), int(position));
  view->header()->resizeSection(logical, std::min(std::max(int(header.minimumWidth), 100), int(MaximumOf(header))));
  return noErr;
}

// The Edit menu's Undo while a text is edited in place: the text's own
// undo. The list keeps nothing else to undo.
OSStatus StandardCommandHandler(EventHandlerCallRef, EventRef event, void* userData) {
  auto* field = qobject_cast<QLineEdit*>(static_cast<Browser*>(userData)->Editor());
  HICommandExtended command{};
  if (field == nullptr ||
      GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) !=
          noErr ||
      command.commandID != FOUR_CHAR_CODE("undo"))
    return eventNotHandledErr;
  if (GetEventKind(event) == kEventCommandProcess) {
    field->undo();
    return noErr;
  }
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr)
    return eventNotHandledErr;
  if (field->isUndoAvailable())
    EnableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
  else
    DisableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
  return noErr;
}

// The first handler runs last: the program's handlers come before it.
void InstallStandardHandlers(Browser* browser) {
  static const EventTypeSpec kKeys[] = {{kEventClassKeyboard, kEventRawKeyDown},
                                        {kEventClassKeyboard, kEventRawKeyRepeat}};
  static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                            {kEventClassCommand, kEventCommandUpdateStatus}};
  EventTargetRef target = GetControlEventTarget(QuoltControlFromWidget(browser));
  InstallEventHandler(target, StandardKeyHandler, 2, kKeys, browser, nullptr);
  InstallEventHandler(target, StandardCommandHandler, 2, kCommands, browser, nullptr);
}

// A list view made before its window: it becomes a view, and gets its
// keys and commands, once it has a parent.
class ParentWatcher : public QObject {
 public:
  explicit ParentWatcher(Browser* browser) : QObject(browser), browser_(browser) { browser->installEventFilter(this); }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == browser_ && event->type() == QEvent::ParentChange && browser_->parentWidget() != nullptr) {
      browser_->removeEventFilter(this);
      InstallStandardHandlers(browser_);
      deleteLater();
    }
    return false;
  }

 private:
  Browser* browser_;
};

}  // namespace

QString QuoltDataBrowserDateText(SInt64 localSeconds) { return DateText(localSeconds); }

void QuoltSetDataBrowserSortItemsCallback(DataBrowserItemCompareProcPtr compare, QuoltDataBrowserSortItemsProcPtr sort) {
  if (compare == nullptr) return;
  if (sort != nullptr)
    SortItemsCallbacks()[compare] = sort;
  else
    SortItemsCallbacks().erase(compare);
}

OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks) {
  if (callbacks == nullptr || callbacks->version != kDataBrowserLatestCallbacks) return paramErr;
  callbacks->u.v1.itemDataCallback = nullptr;
  callbacks->u.v1.itemCompareCallback = nullptr;
  callbacks->u.v1.itemNotificationCallback = nullptr;
  callbacks->u.v1.getContextualMenuCallback = nullptr;
  callbacks->u.v1.selectContextualMenuCallback = nullptr;
  return noErr;
}

OSStatus CreateDataBrowserControl(WindowRef window, const Rect* bounds, DataBrowserViewStyle style,
                                  ControlRef* outControl) {
  QWidget* parent = QuoltWidgetOfWindow(window);
  if (parent == nullptr) return errInvalidWindowRef;
  if (bounds == nullptr || outControl == nullptr || style != kDataBrowserListView) return paramErr;
  auto* browser = new Browser(parent);
  browser->setGeometry(bounds->left, bounds->top, bounds->right - bounds->left, bounds->bottom - bounds->top);
  browser->show();
  InstallStandardHandlers(browser);
  *outControl = QuoltControlFromWidget(browser);
  return noErr;
}

QWidget* QuoltNewDataBrowserView(const DataBrowserListViewColumnDesc* columns, UInt32 count) {
  if (count > 0 && columns == nullptr) return nullptr;
  hitoolbox::EnsureApplication();
  auto* browser = new Browser(nullptr);
  for (UInt32 i = 0; i < count; ++i) {
    if (AddColumn(browser, &columns[i], kDataBrowserListViewAppendColumn) != noErr) {
      delete browser;
      return nullptr;
    }
  }
  new ParentWatcher(browser);
  return browser;
}

OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks) {
  CHECK_BROWSER(browser);
  if (callbacks == nullptr) return paramErr;
  view->callbacks = *callbacks;
  view->Sort();
  return noErr;
}

// ---- Columns ----

OSStatus AddDataBrowserListViewColumn(ControlRef browser, DataBrowserListViewColumnDesc* column,
                                      DataBrowserTableViewColumnIndex position) {
  CHECK_BROWSER(browser);
  return AddColumn(view, column, position);
}

OSStatus RemoveDataBrowserTableViewColumn(ControlRef browser, DataBrowserPropertyID column) {
  CHECK_BROWSER(browser);
  Model& model = view->Items();
  int logical = model.LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  model.RemoveColumn(logical);
  return noErr;
}

OSStatus GetDataBrowserTableViewColumnCount(ControlRef browser, UInt32* numColumns) {
  CHECK_BROWSER(browser);
  if (numColumns == nullptr) return paramErr;
  *numColumns = UInt32(view->Items().columns.size());
  return noErr;
}

OSStatus GetDataBrowserTableViewColumnProperty(ControlRef browser, DataBrowserTableViewColumnIndex column,
                                               DataBrowserPropertyID* property) {
  CHECK_BROWSER(browser);
  if (property == nullptr) return paramErr;
  if (column >= view->Items().columns.size()) return errDataBrowserPropertyNotFound;
  *property = view->Items().columns[size_t(view->header()->logicalIndex(int(column)))].desc.propertyID;
  return noErr;
}

OSStatus GetDataBrowserTableViewColumnPosition(ControlRef browser, DataBrowserPropertyID column,
                                               DataBrowserTableViewColumnIndex* position) {
  CHECK_BROWSER(browser);
  if (position == nullptr) return paramErr;
  int logical = view->Items().LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  *position = DataBrowserTableViewColumnIndex(view->header()->visualIndex(logical));
  return noErr;
}

OSStatus SetDataBrowserTableViewColumnPosition(ControlRef browser, DataBrowserPropertyID column,
                                               DataBrowserTableViewColumnIndex position) {
  CHECK_BROWSER(browser);
  int logical = view->Items().LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  int to = std::min(int(std::min<UInt32>(position, 0x7FFFFFFF)), view->header()->count() - 1);
  view->header()->moveSection(view->header()->visualIndex(logical), to);
  return noErr;
}

OSStatus GetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column, UInt16* width) {
  CHECK_BROWSER(browser);
  if (width == nullptr) return paramErr;
  int logical = view->Items().LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  *width = UInt16(view->header()->sectionSize(logical));
  return noErr;
}

OSStatus SetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column, UInt16 width) {
  CHECK_BROWSER(browser);
  int logical = view->Items().LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  view->header()->resizeSection(logical, width);  // the limits hold (sectionResized)
  return noErr;
}

OSStatus GetDataBrowserListViewHeaderDesc(ControlRef browser, DataBrowserPropertyID column,
                                          DataBrowserListViewHeaderDesc* desc) {
  CHECK_BROWSER(browser);
  if (desc == nullptr) return paramErr;
  int logical = view->Items().LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  const Column& c = view->Items().columns[size_t(logical)];
  desc->minimumWidth = c.minimumWidth;
  desc->maximumWidth = c.maximumWidth;
  desc->titleOffset = 0;
  desc->titleString = CFStringCreateWithCString(nullptr, c.title.toUtf8().constData(), kCFStringEncodingUTF8);
  desc->initialOrder = c.initialOrder;
  return noErr;
}

OSStatus SetDataBrowserListViewHeaderDesc(ControlRef browser, DataBrowserPropertyID column,
                                          DataBrowserListViewHeaderDesc* desc) {
  CHECK_BROWSER(browser);
  if (desc == nullptr) return paramErr;
  int logical = view->Items().LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  Column& c = view->Items().columns[size_t(logical)];
  c.minimumWidth = desc->minimumWidth;
  c.maximumWidth = MaximumOf(*desc);
  if (desc->titleString) c.title = QStringFrom(desc->titleString);
  c.initialOrder = desc->initialOrder;
  emit view->Items().headerDataChanged(Qt::Horizontal, logical, logical);
  view->header()->resizeSection(logical, view->header()->sectionSize(logical));
  return noErr;
}

OSStatus GetDataBrowserListViewHeaderBtnHeight(ControlRef browser, UInt16* height) {
  CHECK_BROWSER(browser);
  if (height == nullptr) return paramErr;
  *height = view->header()->isHidden() ? 0 : UInt16(view->header()->sizeHint().height());
  return noErr;
}

OSStatus QuoltSetDataBrowserListViewHeaderImage(ControlRef browser, DataBrowserPropertyID column, const QImage& image,
                                                Boolean centred) {
  CHECK_BROWSER(browser);
  int logical = view->Items().LogicalOf(column);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  Column& c = view->Items().columns[size_t(logical)];
  c.headerImage = image;
  c.headerCentred = centred != 0;
  emit view->Items().headerDataChanged(Qt::Horizontal, logical, logical);
  return noErr;
}

// ---- Sorting ----

OSStatus GetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID* property) {
  CHECK_BROWSER(browser);
  if (property == nullptr) return paramErr;
  *property = view->sortProperty;
  return noErr;
}

OSStatus SetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID property) {
  CHECK_BROWSER(browser);
  if (property != 0 && view->Items().LogicalOf(property) < 0) return errDataBrowserPropertyNotFound;
  view->sortProperty = property;
  view->Sort();
  return noErr;
}

OSStatus GetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder* order) {
  CHECK_BROWSER(browser);
  if (order == nullptr) return paramErr;
  *order = view->sortOrder;
  return noErr;
}

OSStatus SetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder order) {
  CHECK_BROWSER(browser);
  if (order != kDataBrowserOrderIncreasing && order != kDataBrowserOrderDecreasing) return paramErr;
  view->sortOrder = order;
  view->Sort();
  return noErr;
}

// ---- Scrolling ----

OSStatus GetDataBrowserScrollPosition(ControlRef browser, UInt32* top, UInt32* left) {
  CHECK_BROWSER(browser);
  view->LayOut();
  if (top) *top = UInt32(std::max(0, view->verticalScrollBar()->value()));
  if (left) *left = UInt32(std::max(0, view->horizontalScrollBar()->value()));
  return noErr;
}

OSStatus SetDataBrowserScrollPosition(ControlRef browser, UInt32 top, UInt32 left) {
  CHECK_BROWSER(browser);
  view->LayOut();
  QScrollBar* vertical = view->verticalScrollBar();
  QScrollBar* horizontal = view->horizontalScrollBar();
  vertical->setValue(int(std::min<UInt32>(top, UInt32(std::max(0, vertical->maximum())))));
  horizontal->setValue(int(std::min<UInt32>(left, UInt32(std::max(0, horizontal->maximum())))));
  return noErr;
}

OSStatus GetDataBrowserHasScrollBars(ControlRef browser, Boolean* horizontal, Boolean* vertical) {
  CHECK_BROWSER(browser);
  if (horizontal) *horizontal = view->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  if (vertical) *vertical = view->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  return noErr;
}

OSStatus SetDataBrowserHasScrollBars(ControlRef browser, Boolean horizontal, Boolean vertical) {
  CHECK_BROWSER(browser);
  view->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  return noErr;
}

OSStatus GetDataBrowserTableViewRowHeight(ControlRef browser, UInt16* height) {
  CHECK_BROWSER(browser);
  if (height == nullptr) return paramErr;
  *height = UInt16(view->RowHeight());
  return noErr;
}

OSStatus SetDataBrowserTableViewRowHeight(ControlRef browser, UInt16 height) {
  CHECK_BROWSER(browser);
  if (height == 0) return paramErr;
  view->SetRowHeight(height);
  return noErr;
}

// ---- Items ----

OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID) {
  Browser* view = WaitingBrowserOf(browser);
  if (view == nullptr)
    return hitoolbox::IsLiveControl(browser) ? OSStatus(errDataBrowserNotConfigured) : OSStatus(controlHandleInvalidErr);
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  if (numItems > 0 && items == nullptr) return paramErr;
  Model& model = view->Items();
  std::vector<DataBrowserItemID> added;
  for (UInt32 i = 0; i < numItems; ++i) {
    if (items[i] == kDataBrowserNoItem) return errDataBrowserItemNotAdded;
    if (model.present.insert(items[i])) added.push_back(items[i]);
  }
  view->Add(std::move(added));
  return noErr;
}

OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID) {
  CHECK_BROWSER(browser);
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  Model& model = view->Items();
  view->EndEditing();
  if (numItems > 0 && items == nullptr) return paramErr;
  // Inside the showing, which notes the selection by item before the rows
  // move and selects those that stay afterwards.
  view->Show([&] {
    if (numItems == 0) {
      model.items.clear();
      model.present.clear();
    } else {
      std::unordered_set<DataBrowserItemID> gone(items, items + numItems);
      for (DataBrowserItemID item : gone) model.present.erase(item);
      model.items.erase(std::remove_if(model.items.begin(), model.items.end(),
                                       [&](DataBrowserItemID item) { return gone.count(item) != 0; }),
                        model.items.end());
    }
    view->Order();
  });
  return noErr;
}

OSStatus UpdateDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32, const DataBrowserItemID*,
                                DataBrowserPropertyID, DataBrowserPropertyID) {
  CHECK_BROWSER(browser);
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  view->Items().Changed();
  if (view->Editor() == nullptr)
    view->Sort();
  else
    view->OrderUnknown();
  return noErr;
}

namespace {

std::vector<DataBrowserItemID> ItemsIn(Browser* view, DataBrowserItemState state) {
  const std::vector<DataBrowserItemID>& items = view->Items().items;
  if (state == kDataBrowserItemAnyState) return items;
  // The selection's own rows, in display order: asking every row whether
  // it is selected calls the list's owner once per row, and even a pass
  // over every row is too much, as the item count is asked for after every
  // batch of a long listing.
  std::vector<int> rows;
  for (const QModelIndex& index : view->selectionModel()->selectedRows())
    if (index.isValid() && size_t(index.row()) < items.size()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<DataBrowserItemID> result;
  if ((state & kDataBrowserItemIsSelected) != 0) {
    for (int row : rows) result.push_back(items[size_t(row)]);
    return result;
  }
  if (state != kDataBrowserItemNoState) return result;
  auto next = rows.begin();
  for (size_t row = 0; row < items.size(); ++row) {
    if (next != rows.end() && size_t(*next) == row) {
      ++next;
      continue;
    }
    result.push_back(items[row]);
  }
  return result;
}

}  // namespace

OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean, DataBrowserItemState state,
                                 UInt32* numItems) {
  // Asked after every batch of a long listing: counted without showing the
  // items that wait, which are never selected.
  Browser* view = WaitingBrowserOf(browser);
  if (view == nullptr)
    return hitoolbox::IsLiveControl(browser) ? OSStatus(errDataBrowserNotConfigured) : OSStatus(controlHandleInvalidErr);
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  if (numItems == nullptr) return paramErr;
  const size_t waiting = view->WaitingCount();
  if (state == kDataBrowserItemAnyState)
    *numItems = UInt32(view->Items().items.size() + waiting);
  else
    *numItems = UInt32(ItemsIn(view, state).size() + (state == kDataBrowserItemNoState ? waiting : 0));
  return noErr;
}

OSStatus GetDataBrowserItems(ControlRef browser, DataBrowserItemID container, Boolean, DataBrowserItemState state,
                             Handle items) {
  CHECK_BROWSER(browser);
  if (container != kDataBrowserNoItem) return errDataBrowserItemNotFound;
  if (items == nullptr) return paramErr;
  std::vector<DataBrowserItemID> found = ItemsIn(view, state);
  Size size = Size(found.size() * sizeof(DataBrowserItemID));
  SetHandleSize(items, size);
  if (GetHandleSize(items) != size) return memFullErr;
  if (size > 0) std::memcpy(*items, found.data(), size_t(size));
  return noErr;
}

OSStatus SetDataBrowserSelectedItems(ControlRef browser, UInt32 numItems, const DataBrowserItemID* items,
                                     DataBrowserSetOption operation) {
  CHECK_BROWSER(browser);
  if (numItems > 0 && items == nullptr) return paramErr;
  if (operation == kDataBrowserItemsAssign) view->selectionModel()->clearSelection();
  QItemSelectionModel::SelectionFlags how = operation == kDataBrowserItemsToggle   ? QItemSelectionModel::Toggle
                                            : operation == kDataBrowserItemsRemove ? QItemSelectionModel::Deselect
                                                                                   : QItemSelectionModel::Select;
  view->SelectItems(items, numItems, how);
  return noErr;
}

Boolean IsDataBrowserItemSelected(ControlRef browser, DataBrowserItemID item) {
  Browser* view = BrowserOf(browser);
  if (view == nullptr) return false;
  int row = view->Items().RowOf(item);
  return row >= 0 && view->selectionModel()->isRowSelected(row, {});
}

OSStatus GetDataBrowserTableViewItemRow(ControlRef browser, DataBrowserItemID item, DataBrowserTableViewRowIndex* row) {
  CHECK_BROWSER(browser);
  if (row == nullptr) return paramErr;
  int found = view->Items().RowOf(item);
  if (found < 0) return errDataBrowserItemNotFound;
  *row = DataBrowserTableViewRowIndex(found);
  return noErr;
}

OSStatus SetDataBrowserTableViewItemRow(ControlRef browser, DataBrowserItemID item, DataBrowserTableViewRowIndex row) {
  CHECK_BROWSER(browser);
  Model& model = view->Items();
  int from = model.RowOf(item);
  if (from < 0) return errDataBrowserItemNotFound;
  view->Show([&] {
    model.items.erase(model.items.begin() + from);
    size_t to = std::min<size_t>(row, model.items.size());
    model.items.insert(model.items.begin() + std::ptrdiff_t(to), item);
    view->Order();
  });
  return noErr;
}

OSStatus RevealDataBrowserItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                               DataBrowserRevealOptions options) {
  CHECK_BROWSER(browser);
  Model& model = view->Items();
  int row = model.RowOf(item);
  if (row < 0) return errDataBrowserItemNotFound;
  int logical = property == kDataBrowserItemNoProperty ? 0 : model.LogicalOf(property);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  view->LayOut();
  QModelIndex index = model.index(row, logical, {});
  view->scrollTo(index, (options & kDataBrowserRevealAndCenterInView) ? QAbstractItemView::PositionAtCenter
                                                                      : QAbstractItemView::EnsureVisible);
  // The whole row, down to its last line of pixels.
  QRect cell = view->visualRect(index), area = view->viewport()->rect();
  QScrollBar* bar = view->verticalScrollBar();
  if (cell.bottom() > area.bottom() && cell.height() <= area.height())
    bar->setValue(bar->value() + cell.bottom() - area.bottom());
  else if (cell.top() < area.top())
    bar->setValue(bar->value() - (area.top() - cell.top()));
  return noErr;
}

OSStatus GetDataBrowserItemPartBounds(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                                      DataBrowserPropertyPart part, Rect* bounds) {
  CHECK_BROWSER(browser);
  if (bounds == nullptr) return paramErr;
  if (part != kDataBrowserPropertyEnclosingPart && part != kDataBrowserPropertyContentPart)
    return errDataBrowserInvalidPropertyPart;
  Model& model = view->Items();
  int row = model.RowOf(item);
  if (row < 0) return errDataBrowserItemNotFound;
  int logical = property == kDataBrowserItemNoProperty ? 0 : model.LogicalOf(property);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  view->LayOut();
  QRect cell = view->visualRect(model.index(row, logical, {}));
  if (property == kDataBrowserItemNoProperty) cell = QRect(0, cell.y(), view->viewport()->width(), cell.height());
  // In the coordinates of the browser's parent view, as control bounds are.
  QPoint origin = view->viewport()->mapTo(view->parentWidget(), cell.topLeft());
  *bounds =
      Rect{short(origin.y()), short(origin.x()), short(origin.y() + cell.height()), short(origin.x() + cell.width())};
  return noErr;
}

// ---- Editing ----

OSStatus SetDataBrowserEditItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property) {
  CHECK_BROWSER(browser);
  view->EndEditing();
  if (item == kDataBrowserNoItem) return noErr;
  Model& model = view->Items();
  int row = model.RowOf(item);
  if (row < 0) return errDataBrowserItemNotFound;
  int logical = model.LogicalOf(property);
  if (logical < 0) return errDataBrowserPropertyNotFound;
  return view->StartEditing(model.index(row, logical, {})) ? OSStatus(noErr)
                                                           : OSStatus(errDataBrowserPropertyNotSupported);
}

OSStatus GetDataBrowserEditItem(ControlRef browser, DataBrowserItemID* item, DataBrowserPropertyID* property) {
  CHECK_BROWSER(browser);
  QWidget* editor = view->Editor();
  QModelIndex index = view->currentIndex();
  bool editing = editor != nullptr && index.isValid();
  if (item) *item = editing ? view->Items().items[size_t(index.row())] : DataBrowserItemID(kDataBrowserNoItem);
  if (property)
    *property = editing ? view->Items().columns[size_t(index.column())].desc.propertyID
                        : DataBrowserPropertyID(kDataBrowserItemNoProperty);
  return noErr;
}

// ---- Cell data ----

OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text) {
  if (itemData == nullptr || text == nullptr) return paramErr;
  itemData->text = QStringFrom(text);
  return noErr;
}

OSStatus GetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef* text) {
  if (itemData == nullptr || text == nullptr) return paramErr;
  *text = CFStringCreateWithCString(nullptr, itemData->text.toUtf8().constData(), kCFStringEncodingUTF8);
  return *text ? noErr : memFullErr;
}

OSStatus QuoltSetDataBrowserItemDataImage(DataBrowserItemDataRef itemData, const QImage& image) {
  if (itemData == nullptr) return paramErr;
  itemData->image = image;
  return noErr;
}

OSStatus SetDataBrowserItemDataBooleanValue(DataBrowserItemDataRef itemData, Boolean value) {
  if (itemData == nullptr) return paramErr;
  itemData->boolean = value != 0;
  return noErr;
}

OSStatus SetDataBrowserItemDataLongDateTime(DataBrowserItemDataRef itemData, const SInt64* date) {
  if (itemData == nullptr || date == nullptr) return paramErr;
  itemData->date = *date;
  return noErr;
}

OSStatus GetDataBrowserItemDataProperty(DataBrowserItemDataRef itemData, DataBrowserPropertyID* property) {
  if (itemData == nullptr || property == nullptr) return paramErr;
  *property = itemData->property;
  return noErr;
}

CFStringRef QuoltDataBrowserCopyDateText(SInt64 localSeconds) {
  return CFStringCreateWithCString(nullptr, DateText(localSeconds).toUtf8().constData(), kCFStringEncodingUTF8);
}

UInt16 QuoltDataBrowserTextWidth(CFStringRef text) {
  if (text == nullptr) return 0;
  hitoolbox::EnsureApplication();
  QFontMetrics metrics(QApplication::font("QTableView"));
  return UInt16(std::clamp(metrics.horizontalAdvance(QStringFrom(text)), 0, 0xFFFF));
}
