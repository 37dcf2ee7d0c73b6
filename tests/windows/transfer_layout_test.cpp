// The transfer window's layout: the columns a stored layout gives, the
// shares Name and Kind keep as the window is resized, the height in whole
// rows, zooming out and back in, and the window's size limits.
#include "tests/windows/transfer_window_support.h"

#include "core/LocalizedText.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "prefs/Preferences.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"
#include "windows/transfer/TransferLayout.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <cmath>

namespace {

struct StoredColumn {
  const char* id;
  int width;
  int position;
};

// The stored form as a preferences file would hold it. What windows of
// earlier tests left is stored first, so that it does not overwrite this.
void StoreLayout(const std::vector<StoredColumn>& columns) {
  TransferWindowColumnLayout.Save();
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const StoredColumn& column : columns) {
    CFMutableDictionaryRef entry =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(entry, CFSTR("ID"), Whisper::MakeCFString(column.id).Get());
    SInt16 width = SInt16(column.width);
    SInt32 position = column.position;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt16Type, &width);
    CFDictionarySetValue(entry, CFSTR("Width"), number);
    CFRelease(number);
    number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &position);
    CFDictionarySetValue(entry, CFSTR("Position"), number);
    CFRelease(number);
    CFArrayAppendValue(array, entry);
    CFRelease(entry);
  }
  CFMutableDictionaryRef layout =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(layout, CFSTR("Columns"), array);
  CFRelease(array);
  CFPreferencesSetAppValue(CFSTR("TransferWindowColumnLayout"), layout, kCFPreferencesCurrentApplication);
  CFRelease(layout);
}

void ForgetLayout() {
  TransferWindowColumnLayout.Save();
  CFPreferencesSetAppValue(CFSTR("TransferWindowColumnLayout"), nullptr, kCFPreferencesCurrentApplication);
}

class TransferLayoutTest : public TransferWindowTest {
 public:
  void SetUp() override {
    TransferWindowTest::SetUp();
    ForgetLayout();
  }
  void TearDown() override {
    TransferWindowTest::TearDown();
    ForgetLayout();
  }

  // A window as opening makes it: the list follows the window's edges, then
  // the layout's handlers come.
  TransferWindow* OpenLaidOut() {
    TransferWindow* tw = Open();
    ObjectOf(tw)->List().BindToParent(true, true, true, true);
    install_layout_handlers(tw);
    return tw;
  }

  static Utilities::WindowRef WindowOf(TransferWindow* tw) { return ObjectOf(tw)->nib_window; }

  static Rect Content(TransferWindow* tw) { return WindowOf(tw).GetBounds(kWindowContentRgn); }

  // Asks for a content size; the window's handlers choose what it gets.
  // Callers wait for what they check.
  static void Resize(TransferWindow* tw, int width, int height) {
    Rect bounds = Content(tw);
    bounds.right = SInt16(bounds.left + width);
    bounds.bottom = SInt16(bounds.top + height);
    WindowOf(tw).SetBounds(kWindowContentRgn, bounds);
    FlushEvents();
  }

  static int Width(TransferWindow* tw, DataBrowserPropertyID property) {
    UInt16 width = 0;
    EXPECT_EQ(GetDataBrowserTableViewNamedColumnWidth(ObjectOf(tw)->List().Get(), property, &width), noErr);
    return width;
  }

  static int ListWidth(TransferWindow* tw) {
    Rect list = ObjectOf(tw)->List().GetBounds();
    return list.right - list.left;
  }

  // The list's width less its frame and its vertical scroll bar.
  static int ColumnsRoom(TransferWindow* tw) {
    QTableView* view = ViewOf(tw);
    return ListWidth(tw) - 2 * view->frameWidth() -
           view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar());
  }

  static int RowHeight(TransferWindow* tw) {
    UInt16 height = 0;
    EXPECT_EQ(GetDataBrowserTableViewRowHeight(ObjectOf(tw)->List().Get(), &height), noErr);
    return height;
  }

  // What of the content's height is not the rows' area, as the list's own
  // view shows it.
  static int NonRowHeight(TransferWindow* tw) {
    Rect content = Content(tw);
    return (content.bottom - content.top) - ViewOf(tw)->viewport()->height();
  }

  // The width the text and the title ask for, as a fixed column's default.
  static int SampleWidth(TransferWindow* tw, const std::string& sample, const std::string& title) {
    QFontMetrics metrics(ViewOf(tw)->font());
    int w = metrics.horizontalAdvance(QString::fromStdString(sample)) + 24;
    int t = metrics.horizontalAdvance(QString::fromStdString(title)) + 24;
    return std::max(w + w / 2, t + t / 2);
  }
  // A Date cell shows a date with its time, wider than the sample: the
  // widest of the last days of each month at 20:58, as the list shows them.
  static int DateCellWidth(TransferWindow* tw) {
    QFontMetrics metrics(ViewOf(tw)->font());
    int widest = 0;
    for (int month = 1; month <= 12; ++month) {
      const QDateTime moment(QDate(2028, month, 28), QTime(20, 58), Qt::UTC);
      widest =
          std::max(widest, metrics.horizontalAdvance(QuoltDataBrowserDateText(moment.toSecsSinceEpoch() + 2082844800)));
    }
    return widest;
  }
};

TEST_F(TransferLayoutTest, StoredLayoutGivesTheColumnsOrTheDefaultOrder) {
  struct Case {
    const char* what;
    std::vector<StoredColumn> stored;
    // Kinds by position; widths by position, 0 for "computed".
    std::vector<SInt16> kinds;
    std::vector<int> widths;
  };
  const std::vector<SInt16> defaults = {kNameColumn, kKindColumn, kSizeColumn, kDateColumn};
  const Case cases[] = {
      {"nothing stored", {}, defaults, {0, 0, 0, 0}},
      {"a column missing", {{"QLC3", 100, 0}, {"QLC0", 200, 1}, {"QLC1", 120, 2}}, defaults, {0, 0, 0, 0}},
      {"a column twice",
       {{"QLC3", 100, 0}, {"QLC0", 200, 1}, {"QLC1", 120, 2}, {"QLC2", 70, 3}, {"QLC2", 90, 3}},
       defaults,
       {0, 0, 0, 0}},
      {"a column 0 wide",
       {{"QLC3", 100, 0}, {"QLC0", 200, 1}, {"QLC1", 0, 2}, {"QLC2", 70, 3}},
       defaults,
       {0, 0, 0, 0}},
      {"two columns at one place",
       {{"QLC3", 100, 0}, {"QLC0", 200, 1}, {"QLC1", 120, 1}, {"QLC2", 70, 3}},
       defaults,
       {0, 0, 0, 0}},
      {"each column once",
       {{"QLC3", 100, 0}, {"QLC0", 200, 1}, {"QLC1", 120, 2}, {"QLC2", 70, 3}},
       {kDateColumn, kNameColumn, kKindColumn, kSizeColumn},
       {100, 200, 120, 70}},
      {"a fixed column too narrow",
       {{"QLC0", 300, 0}, {"QLC1", 150, 1}, {"QLC2", 20, 2}, {"QLC3", 100, 3}},
       defaults,
       {300, 150, 0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored.empty())
      ForgetLayout();
    else
      StoreLayout(c.stored);
    TransferWindow* tw = Open();
    const int size = SampleWidth(tw, "999,999K", Localize("Size", "Transfer window column title"));
    const int date =
        std::max(SampleWidth(tw, "02/26/89", Localize("Date", "Transfer window column title")), DateCellWidth(tw) + 24);
    int fixed = 0;
    for (size_t i = 0; i < kWindowColumnCount; ++i) {
      const WindowColumn& column = tw->columns[i];
      EXPECT_EQ(column.kind, c.kinds[i]) << "position " << i;
      EXPECT_EQ(column.min_width, column_min_width(column.kind));
      EXPECT_EQ(column.fixed != 0, column.kind == kSizeColumn || column.kind == kDateColumn);
      EXPECT_EQ(column.right_aligned != 0, column.kind == kSizeColumn);
      if (column.fixed) fixed += column.width;
      int expected = c.widths[i];
      if (expected == 0 && column.kind == kSizeColumn) expected = size;
      if (expected == 0 && column.kind == kDateColumn) expected = date;
      if (expected != 0) {
        EXPECT_EQ(column.width, expected) << "position " << i;
      }
      // The list shows the columns in the entries' order.
      DataBrowserTableViewColumnIndex position = 99;
      ASSERT_EQ(GetDataBrowserTableViewColumnPosition(ObjectOf(tw)->List().Get(),
                                                      kNameColumnProperty + UInt32(column.kind), &position),
                noErr);
      EXPECT_EQ(position, i);
    }
    if (c.widths[0] == 0) {
      // Name and Kind share what the fixed columns and the scroll bar
      // leave: Kind at least a quarter, and wide enough for a usual kind
      // while that leaves Name at least as much; Name the rest.
      int room = ColumnsRoom(tw) - fixed;
      const WindowColumn* name = &tw->columns[0];
      const WindowColumn* kind = &tw->columns[1];
      const int usual = QFontMetrics(ViewOf(tw)->font()).horizontalAdvance("plain text document");
      EXPECT_EQ(name->width + kind->width, room);
      EXPECT_GE(kind->width, room - room * 3 / 4);
      EXPECT_GE(name->width, kind->width);
      EXPECT_GE(kind->width, std::min(usual, room / 2));
      EXPECT_NEAR(name->share, double(name->width) / room, 0.01);
    }
    double shares = 0;
    for (const WindowColumn& column : tw->columns) shares += column.fixed ? 0 : column.share;
    EXPECT_NEAR(shares, 1.0, 1e-9);
    CloseAll();
  }
}

TEST_F(TransferLayoutTest, AListNarrowerThanItsFixedColumnsStillGivesNameAndKindWidths) {
  TransferWindow* tw = Open();
  ForgetLayout();
  compute_column_entries(tw, 60);
  // Of the 12 pixels left them, Kind takes up to half for its kinds.
  EXPECT_EQ(tw->columns[0].width, 6);
  EXPECT_EQ(tw->columns[1].width, 6);
}

TEST_F(TransferLayoutTest, ResizingKeepsTheSharesTheUserGaveNameAndKind) {
  TransferWindow* tw = OpenLaidOut();
  Resize(tw, 600, 400);
  // The user drags the edge between Name and Kind.
  ASSERT_EQ(SetDataBrowserTableViewNamedColumnWidth(ObjectOf(tw)->List().Get(), kNameColumnProperty, 150), noErr);
  const int kind = Width(tw, kKindColumnProperty);
  const double share = 150.0 / (150 + kind);
  const int size = Width(tw, kSizeColumnProperty), date = Width(tw, kDateColumnProperty);

  struct Case {
    int width;
    bool narrow;  // the fixed columns leave Name and Kind less than their minimum
  };
  for (Case c : {Case{900, false}, Case{500, false}, Case{1200, false}, Case{220, true}, Case{700, false}}) {
    SCOPED_TRACE(c.width);
    Resize(tw, c.width, 420);
    ASSERT_TRUE(RunLoopUntil([&] { return ListWidth(tw) == c.width; }));
    int name = Width(tw, kNameColumnProperty), kindNow = Width(tw, kKindColumnProperty);
    // The fixed columns keep their widths.
    EXPECT_EQ(Width(tw, kSizeColumnProperty), size);
    EXPECT_EQ(Width(tw, kDateColumnProperty), date);
    if (c.narrow) {
      EXPECT_EQ(name, column_min_width(kNameColumn));
      EXPECT_EQ(kindNow, column_min_width(kKindColumn));
    } else {
      // Every pixel the scroll bar leaves is used, in the user's proportions.
      EXPECT_EQ(name + kindNow + size + date, ColumnsRoom(tw));
      EXPECT_NEAR(double(name) / (name + kindNow), share, 0.01);
    }
  }
}

TEST_F(TransferLayoutTest, TheHeightKeepsToWholeRows) {
  TransferWindow* tw = OpenLaidOut();
  const int row = RowHeight(tw);
  ASSERT_GT(row, 1);
  Resize(tw, 600, 400);
  const int whole = Content(tw).bottom - Content(tw).top;
  ASSERT_EQ(ViewOf(tw)->viewport()->height() % row, 0)
      << whole << " content, list " << ViewOf(tw)->height() << " viewport " << ViewOf(tw)->viewport()->height()
      << " header " << ViewOf(tw)->horizontalHeader()->height() << " nonrow " << NonRowHeight(tw);
  // One pixel short of a row, a row and a half, and exactly rows more.
  for (int asked : {whole + row - 1, whole + row + row / 2, whole + 3 * row, whole - 1}) {
    SCOPED_TRACE(asked);
    Resize(tw, 640, asked);
    int expected = whole + (asked - whole) / row * row;
    if (asked < whole) expected = whole - row;
    ASSERT_TRUE(RunLoopUntil([&] { return Content(tw).bottom - Content(tw).top == expected; }))
        << Content(tw).bottom - Content(tw).top;
    ASSERT_TRUE(RunLoopUntil([&] { return ViewOf(tw)->viewport()->height() % row == 0; }))
        << ViewOf(tw)->viewport()->height();
  }
}

TEST_F(TransferLayoutTest, SizesNeverGoBelowTheWindowsMinimum) {
  TransferWindow* tw = OpenLaidOut();
  Utilities::WindowRef window = WindowOf(tw);
  EXPECT_EQ(window.GetMinimumSize().v, 242);
  EXPECT_EQ(window.GetMinimumSize().h, 220);
  EXPECT_EQ(window.GetMaximumSize().v, 32767);
  EXPECT_EQ(window.GetMaximumSize().h, 32767);
  for (Point asked : {Point{100, 100}, Point{500, 219}, Point{241, 500}, Point{0, 0}}) {
    SCOPED_TRACE(testing::Message() << asked.h << " x " << asked.v);
    Resize(tw, std::max<int>(asked.h, 1), std::max<int>(asked.v, 1));
    Rect content = Content(tw);
    EXPECT_GE(content.right - content.left, 220);
    EXPECT_GE(content.bottom - content.top, 242);
  }
  // Placement takes the limits too.
  Rect small = Content(tw);
  small.right = SInt16(small.left + 50);
  small.bottom = SInt16(small.top + 50);
  window.SetBoundsOnScreen(small);
  FlushEvents();
  EXPECT_GE(Content(tw).right - Content(tw).left, 220);
  EXPECT_GE(Content(tw).bottom - Content(tw).top, 242);
}

TEST_F(TransferLayoutTest, AnEmptyListsIdealHeightIsRaisedByWholeRows) {
  TransferWindow* tw = OpenLaidOut();
  Resize(tw, 600, 400);
  const int row = RowHeight(tw);
  const int frame = NonRowHeight(tw);
  Point ideal = WindowOf(tw).GetIdealSize();
  EXPECT_EQ(ideal.v, ideal_window_size(tw).v);
  EXPECT_EQ(ideal.h, ideal_window_size(tw).h);
  EXPECT_GE(ideal.h, 476);
  EXPECT_GE(ideal.v, 242);
  EXPECT_EQ((ideal.v - frame) % row, 0) << "frame " << frame << ", row " << row;
  EXPECT_LT(ideal.v - row, 242);  // no row more than needed

  // With rows, every row counts while the screen has room.
  Fill(tw, {{"a", kItemFile, 1, kFixtureDate}, {"b", kItemFile, 2, kFixtureDate}});
  Point two = ideal_window_size(tw);
  EXPECT_EQ(two.v, std::max<int>(ideal.v, frame + 2 * row));
}

TEST_F(TransferLayoutTest, ALongListsIdealHeightStopsAtTheScreenInWholeRows) {
  TransferWindow* tw = OpenLaidOut();
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("entry " + std::to_string(1000 + i));
  std::vector<FixtureItem> items;
  for (const std::string& name : names) items.push_back({name.c_str(), kItemFile, 1, kFixtureDate});
  Fill(tw, items);
  Resize(tw, 600, 400);
  const int row = RowHeight(tw);
  const int frame = NonRowHeight(tw);
  QRect screen = WidgetOf(tw)->screen()->availableGeometry();
  ASSERT_LT(frame + 400 * row, 16000);  // the screen, not the height limit, cuts it
  Point ideal = ideal_window_size(tw);
  EXPECT_LE(ideal.v, screen.height());
  EXPECT_GT(ideal.v + row, screen.height() - (WidgetOf(tw)->frameGeometry().height() - WidgetOf(tw)->height()));
  EXPECT_EQ((ideal.v - frame) % row, 0);
  EXPECT_LE(ideal.h, screen.width());

  // Zoomed out, the window shows the last screenful of rows.
  Utilities::WindowRef window = WindowOf(tw);
  window.SetInStandardState(true);
  ASSERT_TRUE(RunLoopUntil([&] { return window.IsInStandardState(); }));
  QTableView* view = ViewOf(tw);
  QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return view->viewport()->rect().contains(view->visualRect(last)); }))
      << view->visualRect(last).y() << " in " << view->viewport()->height();
}

TEST_F(TransferLayoutTest, ZoomingOutAndBackInReturnsTheColumnsToTheirWidths) {
  TransferWindow* tw = OpenLaidOut();
  Fill(tw, {{"A longer name than the column shows.txt", kItemFile, 123456789, kFixtureDate},
            {"short", kItemFile, 5, kFixtureDate + kDay},
            {"folder", kItemFolder, -1, kFixtureDate + 2 * kDay}});
  Resize(tw, 520, 300);
  ASSERT_TRUE(RunLoopUntil([&] { return ListWidth(tw) == 520; }));
  Utilities::WindowRef window = WindowOf(tw);
  const Rect before = Content(tw);
  const std::vector<int> widths = {Width(tw, kNameColumnProperty), Width(tw, kKindColumnProperty),
                                   Width(tw, kSizeColumnProperty), Width(tw, kDateColumnProperty)};
  ASSERT_FALSE(window.IsInStandardState());

  window.SetInStandardState(true);
  ASSERT_TRUE(RunLoopUntil([&] { return window.IsInStandardState(); }));
  // The long name now fits its column.
  QFontMetrics metrics(ViewOf(tw)->font());
  int longName = metrics.horizontalAdvance(QStringLiteral("A longer name than the column shows.txt"));
  EXPECT_GT(Width(tw, kNameColumnProperty), longName);
  EXPECT_GT(Content(tw).right - Content(tw).left, before.right - before.left);

  window.SetInStandardState(false);
  ASSERT_TRUE(RunLoopUntil([&] {
    Rect now = Content(tw);
    return now.right - now.left == before.right - before.left && now.bottom - now.top == before.bottom - before.top;
  }));
  FlushEvents();
  EXPECT_EQ(Width(tw, kNameColumnProperty), widths[0]);
  EXPECT_EQ(Width(tw, kKindColumnProperty), widths[1]);
  EXPECT_EQ(Width(tw, kSizeColumnProperty), widths[2]);
  EXPECT_EQ(Width(tw, kDateColumnProperty), widths[3]);
}

TEST_F(TransferLayoutTest, ScrollingByRowsStaysWithinTheList) {
  TransferWindow* tw = OpenLaidOut();
  std::vector<FixtureItem> items;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("item " + std::to_string(100 + i));
  for (const std::string& name : names) items.push_back({name.c_str(), kItemFile, 1, kFixtureDate});
  Fill(tw, items);
  Resize(tw, 600, 400);
  const UInt32 row = UInt32(RowHeight(tw));
  ControlRef list = ObjectOf(tw)->List().Get();
  auto top = [&] {
    UInt32 t = 0, l = 0;
    EXPECT_EQ(GetDataBrowserScrollPosition(list, &t, &l), noErr);
    return t;
  };
  ASSERT_EQ(top(), 0u);
  scroll_list_by_rows(tw, 3);
  EXPECT_EQ(top(), 3 * row);
  scroll_list_by_rows(tw, -1);
  EXPECT_EQ(top(), 2 * row);
  scroll_list_by_rows(tw, -10);
  EXPECT_EQ(top(), 0u);
  // At most to where the last row shows at the bottom.
  scroll_list_by_rows(tw, 1000);
  const UInt32 end = top();
  const UInt32 visible = UInt32(ViewOf(tw)->viewport()->height()) / row;
  EXPECT_EQ(end, (60 - visible) * row);
  scroll_list_by_rows(tw, 1);
  EXPECT_EQ(top(), end);
}

TEST_F(TransferLayoutTest, SortKeysFollowTheColumns) {
  TransferWindow* tw = Open();
  struct Case {
    SInt32 key;
    SInt32 shown;  // the key the list then reports
  };
  // Every name key sorts by the Name column, whose key the name preferences choose.
  const SInt32 name = sort_key_of_column(kNameColumn);
  for (Case c : {Case{kSortBySize, kSortBySize}, Case{kSortByDate, kSortByDate}, Case{kSortByKind, kSortByKind},
                 Case{kSortFoldersFirstExact, name}, Case{kSortNone, kSortNone}, Case{kSortByName, name}}) {
    SCOPED_TRACE(c.key);
    set_sort_key(tw, c.key);
    EXPECT_EQ(get_sort_key(tw), c.shown);
  }
  EXPECT_EQ(sort_key_of_column(7), kSortNone);
}

TEST_F(TransferLayoutTest, AFontTheSystemLacksFallsBackAndTheHeightSnapsToItsRows) {
  TransferWindow* tw = OpenLaidOut();
  Resize(tw, 600, 400);
  set_window_font(tw, "No Such Font Family Anywhere", 20);
  EXPECT_EQ(tw->font_size, 20);
  EXPECT_NE(tw->font_family, 0);  // the application's font stands in
  const int row = RowHeight(tw);
  EXPECT_GE(row, QFontMetrics(ViewOf(tw)->font()).height());
  ASSERT_TRUE(RunLoopUntil([&] { return ViewOf(tw)->viewport()->height() % row == 0; }))
      << ViewOf(tw)->viewport()->height() << " rows of " << row;
}

}  // namespace
