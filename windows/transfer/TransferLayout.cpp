#include "windows/transfer/TransferLayout.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "net/ItemRecords.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/Nibs.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/DataBrowser.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/WindowPlacement.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr OSType kQuoltCreator = FOUR_CHAR_CODE("QuLT");
// The columns as they were before the last zoom out.
constexpr OSType kZoomLayoutTag = FOUR_CHAR_CODE("ZLAY");
// Set while the window zooms: its bounds then only keep it on the screens.
constexpr OSType kZoomingTag = FOUR_CHAR_CODE("ZMNG");

// Room the vertical scroll bar takes from the columns where the style
// cannot tell.
constexpr int kScrollBarAllowance = 15;
constexpr UInt16 kColumnMaxWidth = 16000;
constexpr int kIdealListHeightLimit = 16000;
// Measuring cells stops after half a second for all columns, a sixth for one.
constexpr int kAllColumnsBudgetMs = 500;
constexpr int kOneColumnBudgetMs = 167;

TransferWindowObject* ObjectOf(TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

TransferWindowObject& RequireObject(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) ThrowWithReport(OSError(paramErr));
  return *object;
}

QTableView* ViewOf(TransferWindowObject& object) {
  return dynamic_cast<QTableView*>(QuoltWidgetOfControl(object.List().Get()));
}

DataBrowserPropertyID PropertyOf(SInt16 kind) { return DataBrowserPropertyID(kNameColumnProperty + UInt32(kind)); }

void Check(OSStatus status, long line) {
  if (status != noErr) InlineAssertReport("twind", line);
}

// Widths of texts in the rows' font and in the header's.
int TextWidth(TransferWindowObject& object, const std::string& text) {
  QTableView* view = ViewOf(object);
  if (view == nullptr) return 0;
  return QFontMetrics(view->font()).horizontalAdvance(QString::fromStdString(text));
}

int TitleWidth(TransferWindowObject& object, const char* title) {
  QTableView* view = ViewOf(object);
  if (view == nullptr) return 0;
  return view->horizontalHeader()->fontMetrics().horizontalAdvance(QString::fromUtf8(title));
}

// The vertical scroll bar and the list's frame: what is left of the list's
// width shows the columns without a horizontal scroll bar.
int ScrollBarAllowance(TransferWindowObject& object) {
  QTableView* view = ViewOf(object);
  if (view == nullptr) return kScrollBarAllowance;
  return view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar()) +
         2 * view->frameWidth();
}

UInt16 RowHeight(TransferWindowObject& object) {
  UInt16 height = 0;
  Utilities::ThrowIfOSStatus(GetDataBrowserTableViewRowHeight(object.List().Get(), &height));
  return height;
}

UInt16 HeaderHeight(TransferWindowObject& object) {
  UInt16 height = 0;
  Utilities::ThrowIfOSStatus(GetDataBrowserListViewHeaderBtnHeight(object.List().Get(), &height));
  return height;
}

// What of the window's content height is not rows: everything around the
// list, the list's header and its frame.
// The list's bounds go with the content height given, which is the
// window's own except while its bounds change.
int NonRowHeight(TransferWindowObject& object, std::optional<int> content_height = std::nullopt) {
  Rect content = object.nib_window.GetBounds(kWindowContentRgn);
  if (content_height) content.bottom = SInt16(content.top + *content_height);
  Rect list = object.List().GetBounds();
  // The list's header and its frame; a horizontal scroll bar only covers
  // rows.
  int around = HeaderHeight(object);
  if (QTableView* view = ViewOf(object)) around += 2 * view->frameWidth();
  return (content.bottom - content.top) - (list.bottom - list.top) + around;
}

// The width of the widest date a Date cell shows: the last days of each
// month at 20:58, two-digit days and hours being the widest.
int WidestDateWidth(TransferWindowObject& object) {
  QTableView* view = ViewOf(object);
  if (view == nullptr) return 0;
  constexpr SInt64 k1904To1970 = 2082844800;
  const QFontMetrics metrics(view->font());
  int widest = 0;
  for (int month = 1; month <= 12; ++month) {
    const QDateTime moment(QDate(2028, month, 28), QTime(20, 58), Qt::UTC);
    widest =
        std::max(widest, metrics.horizontalAdvance(QuoltDataBrowserDateText(moment.toSecsSinceEpoch() + k1904To1970)));
  }
  return widest;
}

// Cuts a title to its field without splitting a character.
void CopyTitle(char (&field)[kColumnTitleSize], const std::string& title) {
  size_t length = std::min(title.size(), sizeof field - 1);
  while (length > 0 && length < title.size() && (UInt8(title[length]) & 0xC0) == 0x80) --length;
  std::memcpy(field, title.data(), length);
  field[length] = '\0';
}

const char* TitleOf(SInt16 kind) {
  switch (kind) {
    case kNameColumn: return "Name";
    case kKindColumn: return "Kind";
    case kSizeColumn: return "Size";
    default: return "Date";
  }
}

// The stored layout's kinds and widths by position, when it names each
// column once, with a width, at the positions 0 to 3.
bool StoredColumns(SInt16 (&kinds)[kWindowColumnCount], SInt16 (&widths)[kWindowColumnCount]) {
  // What other windows left this session is stored first: the check reads
  // the stored form, where a column named twice still shows.
  TransferWindowColumnLayout.Save();
  if (!column_layout_is_valid()) return false;
  CFPropertyListRef value =
      CFPreferencesCopyAppValue(CFSTR("TransferWindowColumnLayout"), kCFPreferencesCurrentApplication);
  if (value == nullptr) return false;
  Whisper::MCFObject<CFPropertyListRef> stored(value, true);
  auto columns =
      static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(stored.Get()), CFSTR("Columns")));
  bool taken[kWindowColumnCount] = {};
  for (CFIndex i = 0; i < CFArrayGetCount(columns); ++i) {
    CFTypeRef entry = CFArrayGetValueAtIndex(columns, i);
    if (CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
    auto column = static_cast<CFDictionaryRef>(entry);
    CFTypeRef id = CFDictionaryGetValue(column, CFSTR("ID"));
    if (id == nullptr || CFGetTypeID(id) != CFStringGetTypeID()) continue;
    DataBrowserPropertyID property = StringToFourCharCode(Utilities::CFStringToUTF8(static_cast<CFStringRef>(id)));
    if (property < kNameColumnProperty || property > kDateColumnProperty) continue;
    SInt32 width = 0, position = -1;
    CFTypeRef number = CFDictionaryGetValue(column, CFSTR("Width"));
    if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &width) || width <= 0)
      return false;
    number = CFDictionaryGetValue(column, CFSTR("Position"));
    if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &position) || position < 0 ||
        position >= SInt32(kWindowColumnCount) || taken[position])
      return false;
    taken[position] = true;
    kinds[position] = SInt16(property - kNameColumnProperty);
    widths[position] = SInt16(std::min<SInt32>(width, 0x7FFF));
  }
  return true;
}

// The cell's width as the list would draw it.
int CellWidth(QTableView* view, int row, int column) {
  QModelIndex index = view->model()->index(row, column);
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.font = view->font();
  option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
  option.features = QStyleOptionViewItem::HasDisplay;
  if (index.data(Qt::DecorationRole).isValid()) option.features |= QStyleOptionViewItem::HasDecoration;
  return view->itemDelegate()->sizeHint(option, index).width();
}

int ColumnTitleMinimum(TransferWindowObject& object, const WindowColumn& column) {
  int width = (TitleWidth(object, column.title) + (column.kind == kNameColumn ? 44 : 24)) * 2;
  return std::max<int>(width, column_min_width(column.kind));
}

// The widths of the kinds that fit their titles and the cells measured
// within the budget.
void IdealWidths(TransferWindow* tw, bool all, SInt16 only, int budget_ms, int (&widths)[kWindowColumnCount]) {
  TransferWindowObject& object = RequireObject(tw);
  for (const WindowColumn& column : tw->columns)
    if (all || column.kind == only) widths[column.kind] = ColumnTitleMinimum(object, column);
  QTableView* view = ViewOf(object);
  if (view == nullptr || tw->file_list == nullptr) return;
  QElapsedTimer elapsed;
  elapsed.start();
  int rows = view->model()->rowCount();
  for (int row = 0; row < rows && elapsed.elapsed() < budget_ms; ++row)
    for (SInt16 kind = 0; kind < SInt16(kWindowColumnCount); ++kind)
      if (all || kind == only) widths[kind] = std::max(widths[kind], CellWidth(view, row, kind));
}

Utilities::WindowPropertyTag<Utilities::DataBrowserLayout> ZoomLayout(const Utilities::WindowRef& window) {
  return Utilities::WindowPropertyTag<Utilities::DataBrowserLayout>(window, kQuoltCreator, kZoomLayoutTag);
}

Utilities::WindowPropertyTag<bool> Zooming(const Utilities::WindowRef& window) {
  return Utilities::WindowPropertyTag<bool>(window, kQuoltCreator, kZoomingTag);
}

// The zoomed bounds moved down so that their title bar lies on a screen.
Rect KeepTitleOnScreens(TransferWindowObject& object, Rect bounds) {
  Rect content = object.nib_window.GetBounds(kWindowContentRgn);
  Rect structure = object.nib_window.GetBounds(kWindowStructureRgn);
  int title = std::max(0, content.top - structure.top);
  int top = bounds.top - title;
  int lowest = top;
  for (const Rect& area : Utilities::AvailableScreenAreas()) {
    bool across = bounds.left < area.right && bounds.right > area.left;
    if (across && top < area.top && bounds.bottom > area.top) lowest = std::max<int>(lowest, area.top);
  }
  int shift = lowest - top;
  bounds.top = SInt16(bounds.top + shift);
  bounds.bottom = SInt16(bounds.bottom + shift);
  return bounds;
}

// After a zoom the last screenful of rows shows: the zoom made room for
// them. Revealing the last row scrolls no further than that.
void RevealLastScreenful(TransferWindow* tw, TransferWindowObject& object) {
  if (tw->file_list == nullptr) return;
  UInt32 count = 0;
  Utilities::ThrowIfOSStatus(
      GetDataBrowserItemCount(object.List().Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count));
  if (count == 0) return;
  Handle ids = NewHandle(0);
  if (ids == nullptr) return;
  if (GetDataBrowserItems(object.List().Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, ids) == noErr) {
    DataBrowserItemID id = 0;
    if (Size(count) * Size(sizeof id) <= GetHandleSize(ids)) {
      std::memcpy(&id, *ids + (count - 1) * sizeof id, sizeof id);
      RevealDataBrowserItem(object.List().Get(), id, kNameColumnProperty, kDataBrowserRevealOnly);
    }
  }
  DisposeHandle(ids);
}

}  // namespace

SInt16 column_min_width(SInt16 kind) {
  switch (kind) {
    case kNameColumn:
    case kKindColumn:
    case kDateColumn: return 50;
    case kSizeColumn: return 40;
    default: return 32;
  }
}

SInt32 sort_key_of_column(SInt16 kind) {
  if (kind < kNameColumn || kind > kDateColumn) return kSortNone;
  return sort_key_for_column(PropertyOf(kind));
}

SInt32 get_sort_key(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return -1;
  DataBrowserPropertyID property = 0;
  if (GetDataBrowserSortProperty(object->List().Get(), &property) != noErr) return -1;
  if (property < kNameColumnProperty || property > kDateColumnProperty) return kSortNone;
  return sort_key_of_column(SInt16(property - kNameColumnProperty));
}

void set_sort_key(TransferWindow* tw, SInt32 key) {
  TransferWindowObject& object = RequireObject(tw);
  if (key == get_sort_key(tw)) return;
  DataBrowserPropertyID property = 0;
  switch (key) {
    case kSortByName:
    case kSortByNameExact:
    case kSortFoldersFirst:
    case kSortFoldersFirstExact: property = kNameColumnProperty; break;
    case kSortByKind: property = kKindColumnProperty; break;
    case kSortBySize: property = kSizeColumnProperty; break;
    case kSortByDate: property = kDateColumnProperty; break;
    default: property = 0; break;
  }
  Utilities::ThrowIfOSStatus(SetDataBrowserSortProperty(object.List().Get(), property));
}

void compute_column_entries(TransferWindow* tw, SInt16 list_width) {
  TransferWindowObject& object = RequireObject(tw);
  SInt16 kinds[kWindowColumnCount] = {kNameColumn, kKindColumn, kSizeColumn, kDateColumn};
  SInt16 widths[kWindowColumnCount] = {-1, -1, -1, -1};
  if (!StoredColumns(kinds, widths)) {
    for (SInt16 i = 0; i < SInt16(kWindowColumnCount); ++i) {
      kinds[i] = i;
      widths[i] = -1;
    }
  }
  WindowColumn* name = nullptr;
  WindowColumn* kind = nullptr;
  int fixed = 0;
  for (size_t i = 0; i < kWindowColumnCount; ++i) {
    WindowColumn& column = tw->columns[i];
    column = WindowColumn{};
    column.kind = kinds[i];
    column.width = widths[i];
    column.min_width = column_min_width(column.kind);
    CopyTitle(column.title, Localize(TitleOf(column.kind), "Transfer window column title"));
    if (column.kind == kSizeColumn || column.kind == kDateColumn) {
      if (column.width < column.min_width) {
        std::string sample = column.kind == kSizeColumn
                                 ? Localize("999,999K", "Transfer window Size column default width string")
                                 : Localize("02/26/89", "Transfer window Date column default width string");
        int w = TextWidth(object, sample) + 24;
        w += w / 2;
        int t = TextWidth(object, column.title) + 24;
        t += t / 2;
        // The cells show the date with its time, in the locale's form,
        // which is wider than the sample: the column fits the widest of
        // them, or it would stay cut however wide the window grows.
        if (column.kind == kDateColumn) w = std::max(w, WidestDateWidth(object) + 24);
        column.width = SInt16(std::max(w, t));
      }
      column.fixed = 1;
      column.right_aligned = column.kind == kSizeColumn;
      fixed += column.width;
    }
    if (column.kind == kNameColumn) name = &column;
    if (column.kind == kKindColumn) kind = &column;
  }
  // The scroll bar's allowance as well, so that the first layout is the one
  // every resize gives.
  int room = list_width - ScrollBarAllowance(object) - fixed;
  if (room < 0) room = 12;
  if (name->width < name->min_width || kind->width < kind->min_width) {
    name->width = SInt16(room * 3 / 4);
    kind->width = SInt16(room - name->width);
    // A quarter of the room cuts the common kinds at the default width:
    // the Kind column starts wide enough for a usual one, up to half the
    // room, and keeps that share as the window grows.
    int usual =
        TextWidth(object, Localize("plain text document", "Transfer window Kind column default width string")) + 24;
    if (kind->width < usual) {
      kind->width = SInt16(std::max<int>(kind->width, std::min(usual, room / 2)));
      name->width = SInt16(room - kind->width);
    }
  }
  int flexible = name->width + kind->width;
  if (flexible > 0) {
    name->share = double(name->width) / flexible;
    kind->share = double(kind->width) / flexible;
  }
}

void add_columns(TransferWindow* tw) {
  TransferWindowObject& object = RequireObject(tw);
  ControlRef list = object.List().Get();
  for (size_t position = 0; position < kWindowColumnCount; ++position) {
    const WindowColumn& column = tw->columns[position];
    DataBrowserPropertyID property = PropertyOf(column.kind);
    Whisper::MCFObject<CFStringRef> title = Whisper::MakeCFString(column.title);
    DataBrowserListViewHeaderDesc header{};
    header.version = kDataBrowserListViewLatestHeaderDesc;
    header.minimumWidth = UInt16(std::max<SInt16>(column.min_width, 0));
    header.maximumWidth = kColumnMaxWidth;
    header.titleOffset = column.kind == kSizeColumn ? 12 : 0;
    header.titleString = title.Get();
    // The order a first click on the header sorts in stays the list's own.
    DataBrowserListViewHeaderDesc current{};
    current.version = kDataBrowserListViewLatestHeaderDesc;
    if (GetDataBrowserListViewHeaderDesc(list, property, &current) == noErr) {
      header.initialOrder = current.initialOrder;
      if (current.titleString != nullptr) CFRelease(current.titleString);
    }
    Check(SetDataBrowserListViewHeaderDesc(list, property, &header), __LINE__);
    Check(SetDataBrowserTableViewColumnPosition(list, property, DataBrowserTableViewColumnIndex(position)), __LINE__);
    Check(SetDataBrowserTableViewNamedColumnWidth(list, property, UInt16(std::max<SInt16>(column.width, 0))), __LINE__);
  }
  Check(SetDataBrowserSortProperty(list, kNameColumnProperty), __LINE__);
}

void read_column_widths(TransferWindow* tw) {
  TransferWindowObject& object = RequireObject(tw);
  bool changed = false;
  int flexible = 0;
  for (WindowColumn& column : tw->columns) {
    UInt16 width = 0;
    if (GetDataBrowserTableViewNamedColumnWidth(object.List().Get(), PropertyOf(column.kind), &width) == noErr &&
        SInt16(width) != column.width) {
      column.width = SInt16(width);
      changed = true;
    }
    if (!column.fixed) flexible += column.width;
  }
  if (!changed || flexible <= 0) return;
  for (WindowColumn& column : tw->columns)
    if (!column.fixed) column.share = double(column.width) / flexible;
}

void layout_columns(TransferWindow* tw) {
  TransferWindowObject& object = RequireObject(tw);
  read_column_widths(tw);
  Rect bounds = object.List().GetBounds();
  int room = (bounds.right - bounds.left) - ScrollBarAllowance(object);
  for (const WindowColumn& column : tw->columns)
    if (column.fixed) room -= column.width;
  int left = room;
  WindowColumn* first = nullptr;
  for (WindowColumn& column : tw->columns) {
    if (column.fixed) continue;
    if (first == nullptr) first = &column;
    int w = int(room * column.share);
    w = std::min(w, left);
    if (column.min_width > 0) w = std::max<int>(w, column.min_width);
    left -= w;
    column.width = SInt16(w);
  }
  if (left > 0 && first != nullptr) first->width = SInt16(first->width + left);
  // The entries keep what was set, so that only the user's own changes
  // move the shares.
  for (const WindowColumn& column : tw->columns)
    Check(SetDataBrowserTableViewNamedColumnWidth(object.List().Get(), PropertyOf(column.kind),
                                                  UInt16(std::max<SInt16>(column.width, 0))),
          __LINE__);
}

namespace {

Rect SnapToRows(TransferWindowObject& object, const Rect& bounds, std::optional<int> content_height) {
  int row = RowHeight(object);
  if (row <= 0) return bounds;
  Rect snapped = bounds;
  int extra = ((bounds.bottom - bounds.top) - NonRowHeight(object, content_height)) % row;
  snapped.bottom = SInt16(bounds.bottom - extra);
  return snapped;
}

}  // namespace

Rect snap_to_rows(TransferWindow* tw, const Rect& bounds) { return SnapToRows(RequireObject(tw), bounds, {}); }

void set_window_font(TransferWindow* tw, const std::string& font, SInt16 size) {
  TransferWindowObject& object = RequireObject(tw);
  QTableView* view = ViewOf(object);
  if (view == nullptr) ThrowWithReport(OSError(errDataBrowserNotConfigured));
  tw->font_family = fontFamilyByName(font);
  tw->font_size = size;
  ControlFontStyleRec style{};
  style.flags = kControlUseSizeMask;
  style.size = size;
  Utilities::ThrowIfOSStatus(SetControlFontStyle(object.List().Get(), &style));
  // The family goes by name: the font database puts its nearest match in
  // place of a family that is not installed.
  QFont chosen = view->font();
  chosen.setFamily(QString::fromStdString(font));
  view->setFont(chosen);
  Utilities::ThrowIfOSStatus(
      SetDataBrowserTableViewRowHeight(object.List().Get(), UInt16(std::max(16, QFontMetrics(chosen).height() + 2))));
  Utilities::ThrowIfOSStatus(UpdateDataBrowserItems(object.List().Get(), kDataBrowserNoItem, 0, nullptr,
                                                    kDataBrowserItemNoProperty, kDataBrowserItemNoProperty));
  UInt16 row = RowHeight(object);
  // Half a row more, which the bounds handler snaps to the new rows.
  Rect content = object.nib_window.GetBounds(kWindowContentRgn);
  content.bottom = SInt16(content.bottom + row / 2);
  object.nib_window.SetBounds(kWindowContentRgn, content);
}

UInt16 ideal_list_width(TransferWindow* tw) {
  int widths[kWindowColumnCount] = {};
  IdealWidths(tw, true, 0, kAllColumnsBudgetMs, widths);
  int sum = 0;
  for (int width : widths) sum += width;
  return UInt16(std::min(sum, 0xFFFF));
}

UInt16 ideal_column_width(TransferWindow* tw, SInt16 kind) {
  int widths[kWindowColumnCount] = {};
  if (kind < kNameColumn || kind > kDateColumn) return UInt16(column_min_width(kind));
  IdealWidths(tw, false, kind, kOneColumnBudgetMs, widths);
  return UInt16(std::min(widths[kind], 0xFFFF));
}

Point ideal_window_size(TransferWindow* tw) {
  TransferWindowObject& object = RequireObject(tw);
  int width = ideal_list_width(tw) + 16;
  int row = RowHeight(object);
  if (row == 0) row = 1;
  int count = 0;
  if (tw->file_list != nullptr) {
    UInt32 items = 0;
    Utilities::ThrowIfOSStatus(
        GetDataBrowserItemCount(object.List().Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, &items));
    count = int(std::min<UInt32>(items, UInt32(kIdealListHeightLimit / row)));
  }
  int height = NonRowHeight(object) + count * row;
  // Within the screen the window is on.
  Rect content = object.nib_window.GetBounds(kWindowContentRgn);
  Rect structure = object.nib_window.GetBounds(kWindowStructureRgn);
  std::vector<Rect> areas = Utilities::AvailableScreenAreas();
  if (!areas.empty()) {
    Rect area = areas.front();
    for (const Rect& a : areas)
      if (content.left >= a.left && content.left < a.right && content.top >= a.top && content.top < a.bottom) area = a;
    int frameWidth = (structure.right - structure.left) - (content.right - content.left);
    int frameHeight = (structure.bottom - structure.top) - (content.bottom - content.top);
    width = std::min(width, (area.right - area.left) - std::max(0, frameWidth));
    int room = (area.bottom - area.top) - std::max(0, frameHeight);
    while (height > room && count > 0) {
      height -= row;
      --count;
    }
  }
  width = std::max<int>(width, kIdealWindowMinWidth);
  // The fewest whole rows that bring it to the least height.
  if (height < kIdealWindowMinHeight) height += (kIdealWindowMinHeight - height + row - 1) / row * row;
  return Point{SInt16(std::min(height, 0x7FFF)), SInt16(std::min(width, 0x7FFF))};
}

void install_layout_handlers(TransferWindow* tw) {
  TransferWindowObject& object = RequireObject(tw);
  const Utilities::WindowRef& window = object.nib_window;
  const Utilities::ControlRef& list = object.List();
  UInt32 key = tw->stream_key;
  // Handlers outlive nothing: they go with the window, whose record this is.
  auto live = [tw, key] { return tw->stream_key == key && ObjectOf(tw) != nullptr; };

  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlBoundsChanged>(list, [tw, live] {
    if (live()) layout_columns(tw);
    return false;
  });

  // Run before the views bound to the window's edges, so that they follow
  // the bounds chosen here.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(
      window, [tw, live](Utilities::WindowRef changing, Utilities::EventRef event, EventHandlerCallRef call) {
        if (!live()) return false;
        TransferWindowObject& self = *ObjectOf(tw);
        UInt32 attributes = event.GetOptionalParameter<Utilities::eventParamAttributes>().value_or(0);
        Rect bounds = event.GetParameter<Utilities::eventParamCurrentBounds>();
        if (Zooming(changing).Exists()) {
          bounds = KeepTitleOnScreens(self, bounds);
        } else if (attributes & kWindowBoundsChangeSizeChanged) {
          // The list still has the size it had in the previous bounds.
          Rect previous = event.GetParameter<Utilities::eventParamPreviousBounds>();
          bounds = SnapToRows(self, bounds, previous.bottom - previous.top);
        }
        event.SetParameter<Utilities::eventParamCurrentBounds>(bounds);
        CallNextEventHandler(call, event.Get());
        return true;
      });

  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowZoomed>(window,
                                                                             [tw, live](Utilities::WindowRef w) {
                                                                               Zooming(w).Remove();
                                                                               if (live())
                                                                                 RevealLastScreenful(tw, *ObjectOf(tw));
                                                                               return false;
                                                                             });

  Utilities::InstallMinimumSizeHandler(window, [](Utilities::WindowRef, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(Point{kTransferWindowMinHeight, kTransferWindowMinWidth});
    return true;
  });
  Utilities::InstallMaximumSizeHandler(window, [](Utilities::WindowRef, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(Point{kTransferWindowMaxSize, kTransferWindowMaxSize});
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      window, [tw, live](Utilities::WindowRef, Utilities::EventRef event) {
        if (!live()) return false;
        event.SetParameter<Utilities::eventParamDimensions>(ideal_window_size(tw));
        return true;
      });

  // Zooming out widens each column to its contents; zooming back in puts
  // the columns back as they were. The standard zoom follows either way.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowZoom>(window, [tw, live](Utilities::WindowRef w) {
    if (!live()) return false;
    TransferWindowObject& self = *ObjectOf(tw);
    auto saved = ZoomLayout(w);
    if (w.IsInStandardState()) {
      if (std::optional<Utilities::DataBrowserLayout> layout = saved.Get()) self.List().SetDataBrowserLayout(*layout);
    } else {
      saved.Set(self.List().GetDataBrowserLayout());
      for (const WindowColumn& column : tw->columns)
        Utilities::ThrowIfOSStatus(SetDataBrowserTableViewNamedColumnWidth(self.List().Get(), PropertyOf(column.kind),
                                                                           ideal_column_width(tw, column.kind)));
    }
    Zooming(w).Set(true);
    return false;
  });

  // The standard zoom toggles between the ideal and the user's size.
  window.ChangeAttributes(kWindowStandardHandlerAttribute, 0);
  // The window system holds the size limits itself.
  if (QWidget* widget = QuoltWidgetOfWindow(window.Get())) {
    widget->setMinimumSize(kTransferWindowMinWidth, kTransferWindowMinHeight);
    widget->setMaximumSize(kTransferWindowMaxSize, kTransferWindowMaxSize);
  }
}

void scroll_list_by_rows(TransferWindow* tw, SInt32 rows) {
  TransferWindowObject& object = RequireObject(tw);
  ControlRef list = object.List().Get();
  UInt32 top = 0, left = 0;
  Utilities::ThrowIfOSStatus(GetDataBrowserScrollPosition(list, &top, &left));
  UInt32 count = 0;
  Utilities::ThrowIfOSStatus(
      GetDataBrowserItemCount(list, kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count));
  long row = std::max<UInt16>(RowHeight(object), 1);
  Rect bounds = object.List().GetBounds();
  long visible = std::max(0, (bounds.bottom - bounds.top) - HeaderHeight(object)) / row;
  if (QTableView* view = ViewOf(object)) visible = view->viewport()->height() / row;
  long range = std::max(0L, (long(count) - visible) * row);
  long wanted = long(top) + long(rows) * row;
  if (wanted < 0 || wanted > range) wanted = std::clamp(wanted, 0L, range);
  Utilities::ThrowIfOSStatus(SetDataBrowserScrollPosition(list, UInt32(wanted), left));
  object.List().Invalidate();
}
