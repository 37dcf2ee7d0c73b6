// Lists: column layouts and their share of width changes, layouts kept in
// the preferences across a restart, the keys that scroll, the list helpers
// of the older modules, and in-place editing ending before a sheet.
#include "ui/DataBrowser.h"

#include "platform/HIToolbox/DataBrowserSorting.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Alert.h"
#include "ui/EventParameters.h"
#include "ui/NavigationServices.h"
#include "ui/WindowUtilities.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Utilities::DataBrowserLayout;
using UControlRef = Utilities::ControlRef;

// The binding log prints these codes as text, so its test looks for "Column name" and "Column
// size".
constexpr DataBrowserPropertyID kName = FOUR_CHAR_CODE("name");
constexpr DataBrowserPropertyID kSize = FOUR_CHAR_CODE("size");
constexpr DataBrowserPropertyID kDate = FOUR_CHAR_CODE("date");

// What the rows show: a name per item, which the user may edit.
std::map<DataBrowserItemID, std::string>& Names() {
  // Shared by the whole process, because the list's callbacks are plain functions and can't reach
  // the fixture. SetUp empties it for each test.
  static std::map<DataBrowserItemID, std::string> names;
  return names;
}

// Serves both directions. With setValue the list hands over edited text, which is stored under the
// item whatever the property; otherwise it asks for the text to show, and columns other than the
// name get the item's number.
OSStatus ItemData(ControlRef, DataBrowserItemID item, DataBrowserPropertyID property, DataBrowserItemDataRef data,
                  Boolean setValue) {
  if (setValue) {
    CFStringRef text = nullptr;
    // The text handed out belongs to the caller, hence the CFRelease once it is copied into the
    // map.
    GetDataBrowserItemDataText(data, &text);
    Names()[item] = Utilities::CFStringToUTF8(text);
    CFRelease(text);
    return noErr;
  }
  // Asking for an item without a name adds an empty one to the map and shows an empty cell.
  std::string shown = property == kName ? Names()[item] : std::to_string(item);
  return SetDataBrowserItemDataText(data, Whisper::MakeCFString(shown).Get());
}

// Ignores the property and the names. In an increasing list holding items 1 to n, item i therefore
// stands in row i - 1 whichever column sorts, and many expectations below count on that. Sorting
// by text would put "item 10" before "item 2".
Boolean CompareItems(ControlRef, DataBrowserItemID one, DataBrowserItemID two, DataBrowserPropertyID) {
  return one < two;
}

struct ColumnSpec {
  DataBrowserPropertyID property;
  UInt16 width, minimum, maximum;
  bool mutableCell;
};

class DataBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    Names().clear();
    // Leaves room for the list, whose right edge starts at 410, to be widened by 100 pixels inside
    // the window.
    QuoltWidgetOfWindow(window.Get())->resize(700, 500);
    window.Show();
  }
  void TearDown() override { FlushDeletions(); }

  // A list of 400 × 200 pixels at (10, 10) with the columns, in their order.
  UControlRef MakeList(std::initializer_list<ColumnSpec> columns, int items = 0) {
    // The order is top, left, bottom, right: 210 - 10 gives the height of 200 and 410 - 10 the
    // width of 400.
    Rect bounds{10, 10, 210, 410};
    ::ControlRef list = nullptr;
    EXPECT_EQ(CreateDataBrowserControl(window.Get(), &bounds, kDataBrowserListView, &list), noErr);
    DataBrowserCallbacks callbacks{};
    // InitDataBrowserCallbacks reads the version to know which callbacks to clear, so it is set
    // first, and the callbacks are filled in only afterwards.
    callbacks.version = kDataBrowserLatestCallbacks;
    InitDataBrowserCallbacks(&callbacks);
    callbacks.u.v1.itemDataCallback = ItemData;
    callbacks.u.v1.itemCompareCallback = CompareItems;
    EXPECT_EQ(SetDataBrowserCallbacks(list, &callbacks), noErr);
    for (const ColumnSpec& c : columns) {
      DataBrowserListViewColumnDesc desc{};
      // Only a column with the mutable flag lets the user edit its cells in place.
      desc.propertyDesc = {c.property, kDataBrowserTextType,
                           c.mutableCell ? DataBrowserPropertyFlags(kDataBrowserPropertyIsMutable) : 0u};
      desc.headerBtnDesc = {kDataBrowserListViewLatestHeaderDesc, c.minimum, c.maximum, 0, nullptr,
                            kDataBrowserOrderIncreasing};
      EXPECT_EQ(AddDataBrowserListViewColumn(list, &desc, kDataBrowserListViewAppendColumn), noErr);
      // The description carries just the limits, so the starting width is set once the column
      // exists.
      EXPECT_EQ(SetDataBrowserTableViewNamedColumnWidth(list, c.property, c.width), noErr);
    }
    std::vector<DataBrowserItemID> ids;
    // Item numbers start at 1, since 0 is kDataBrowserNoItem. The names are stored before the
    // items are added, so the data callback has them as soon as the list asks.
    for (int i = 1; i <= items; ++i) {
      ids.push_back(DataBrowserItemID(i));
      Names()[DataBrowserItemID(i)] = "item " + std::to_string(i);
    }
    EXPECT_EQ(AddDataBrowserItems(list, kDataBrowserNoItem, UInt32(ids.size()), ids.data(), kName), noErr);
    EXPECT_EQ(SetDataBrowserSortProperty(list, kName), noErr);
    return UControlRef(list);
  }

  // Keyed by property, so a comparison says nothing about the order of the columns; tests of the
  // order read the positions from the layout.
  static std::map<UInt32, UInt16> Widths(const UControlRef& list) {
    std::map<UInt32, UInt16> widths;
    for (const auto& [property, column] : list.GetDataBrowserLayout().columns) widths[property] = column.width;
    return widths;
  }

  // Moves only the right edge; a negative amount narrows the list. It goes through SetBounds
  // because a change of the bounds is what makes bound columns take their share.
  static void Widen(const UControlRef& list, int by) {
    Rect bounds = list.GetBounds();
    bounds.right = SInt16(bounds.right + by);
    list.SetBounds(bounds);
  }

  // The cast is unchecked and relies on a list view control being backed by a QTableView.
  static QTableView* ViewOf(const UControlRef& list) {
    return static_cast<QTableView*>(QuoltWidgetOfControl(list.Get()));
  }

  // What the user does by dragging the column's right edge.
  static void DragColumnEdge(const UControlRef& list, DataBrowserPropertyID property, int width) {
    DataBrowserTableViewColumnIndex position = 0;
    ASSERT_EQ(GetDataBrowserTableViewColumnPosition(list.Get(), property, &position), noErr);
    QHeaderView* header = ViewOf(list)->horizontalHeader();
    // The list reports the place where the column is seen, while Qt resizes by logical index. The
    // two differ once columns have been moved, so the place is translated first.
    header->resizeSection(header->logicalIndex(int(position)), width);
  }

  // The scroll position is in pixels, not rows, so callers compare it with row numbers times the
  // row height.
  static UInt32 Top(const UControlRef& list) {
    UInt32 top = 0, left = 0;
    EXPECT_EQ(GetDataBrowserScrollPosition(list.Get(), &top, &left), noErr);
    return top;
  }

  static void Focus(const UControlRef& list) {
    QWidget* view = ViewOf(list);
    // A widget gets the keyboard focus only in an active window, and the change may arrive through
    // the event loop, hence the wait. Keys sent before that could miss the list.
    QApplication::setActiveWindow(view->window());
    view->setFocus();
    ASSERT_TRUE(RunLoopUntil([&] { return QApplication::focusWidget() == view; }));
  }

  Utilities::Window window = LoadWindow("Connection");
};

}  // namespace

TEST_F(DataBrowserTest, BoundColumnsShareWidthChangesAndShrinkBackExactly) {
  UControlRef list =
      MakeList({{kName, 150, 20, 1000, false}, {kSize, 80, 20, 1000, false}, {kDate, 120, 20, 1000, false}});
  // The second argument is the part of a width change that the column takes. With 1 the name grows
  // by all 100 pixels, from 150 to 250, while the columns bound with 0 keep their widths.
  list.BindDataBrowserColumn(kName, 1);
  list.BindDataBrowserColumn(kSize, 0);
  list.BindDataBrowserColumn(kDate, 0);
  const auto before = Widths(list);
  Widen(list, 100);
  EXPECT_EQ(Widths(list), (std::map<UInt32, UInt16>{{kName, 250}, {kSize, 80}, {kDate, 120}}));
  Widen(list, -100);
  EXPECT_EQ(Widths(list), before);

  // Halves of odd steps are cut off each time, yet nothing piles up: every
  // width comes from where the resizing started.
  list.BindDataBrowserColumn(kName, 0.5);
  list.BindDataBrowserColumn(kDate, 0.5);
  // Seven steps of 3 make 21 pixels, and half of that, 10.5, is cut to 10: 150 becomes 160 and 120
  // becomes 130. Cutting every step and adding up the results would give only 7.
  for (int step = 0; step < 7; ++step) Widen(list, 3);
  EXPECT_EQ(Widths(list), (std::map<UInt32, UInt16>{{kName, 160}, {kSize, 80}, {kDate, 130}}));
  // Back at the starting bounds the widths must be the first ones again, not a pixel off.
  for (int step = 0; step < 7; ++step) Widen(list, -3);
  EXPECT_EQ(Widths(list), before);
}

TEST_F(DataBrowserTest, ColumnLimitsStopTheirShare) {
  UControlRef list = MakeList({{kName, 150, 120, 200, false}, {kSize, 80, 20, 1000, false}});
  list.BindDataBrowserColumn(kName, 1);
  struct Case {
    int by;
    UInt16 name;
  } cases[] = {{100, 200}, {-100, 120}, {20, 170}, {0, 150}};
  Rect start = list.GetBounds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by);
    // Every case sets bounds counted from the start, so the list goes straight from one case's
    // width to the next without returning in between.
    Rect bounds = start;
    bounds.right = SInt16(bounds.right + c.by);
    list.SetBounds(bounds);
    EXPECT_EQ(Widths(list)[kName], c.name);
    EXPECT_EQ(Widths(list)[kSize], 80);
  }
}

TEST_F(DataBrowserTest, AResizeAfterTheUserDraggedAColumnEdgeStartsFromIt) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}, {kSize, 80, 20, 1000, false}});
  list.BindDataBrowserColumn(kName, 1);
  Widen(list, 50);
  ASSERT_EQ(Widths(list)[kName], 200);
  DragColumnEdge(list, kSize, 120);
  DragColumnEdge(list, kName, 180);
  // The resize starts from the dragged widths: 180 + 100 = 280. Going on from the width before the
  // drags would give 300, and would set the size column back to 80.
  Widen(list, 100);
  EXPECT_EQ(Widths(list), (std::map<UInt32, UInt16>{{kName, 280}, {kSize, 120}}));
  Widen(list, -100);
  EXPECT_EQ(Widths(list), (std::map<UInt32, UInt16>{{kName, 180}, {kSize, 120}}));
}

TEST_F(DataBrowserTest, TheBindingLogShowsEachLayout) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}, {kSize, 80, 20, 1000, false}});
  list.BindDataBrowserColumn(kName, 1);
  std::ostringstream capture;
  Utilities::LogStream& log = Utilities::ColumnBindingLog();
  // The log is one object for the whole program. Its buffer is swapped for the capture and put
  // back before the capture goes out of scope, and it is switched on just for the one resize, so
  // the text holds only that change.
  auto* old = log.rdbuf(capture.rdbuf());
  log.SetEnabled(true);
  Widen(list, 10);
  log.SetEnabled(false);
  log.rdbuf(old);
  std::string text = capture.str();
  EXPECT_NE(text.find("ControlBoundsChangeHandler\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Current layout: \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Column name at position 0 is 150 pixels wide"), std::string::npos) << text;
  EXPECT_NE(text.find("New layout: \n"), std::string::npos) << text;
  // The name is bound with 1 and takes all 10 pixels: 150 before, 160 after.
  EXPECT_NE(text.find("Column name at position 0 is 160 pixels wide"), std::string::npos) << text;
  EXPECT_NE(text.find("Column size at position 1 is 80 pixels wide"), std::string::npos) << text;
}

TEST_F(DataBrowserTest, ALayoutNamingAMissingColumnSetsTheOthers) {
  UControlRef list =
      MakeList({{kName, 150, 20, 1000, false}, {kSize, 80, 20, 1000, false}, {kDate, 120, 20, 1000, false}});
  DataBrowserLayout layout(kSize);
  layout.sort_order = kDataBrowserOrderDecreasing;
  // The fields are width, least width, greatest width and position. The zero limits given here
  // aren't taken over: the list keeps the 20 and 1000 its columns were made with, as the last two
  // checks show.
  layout.columns[kName] = {111, 0, 0, 2};
  // Claims position 0 as the size column does. The list has no such column, so the entry is passed
  // over and the other three still get the places 0, 1 and 2.
  layout.columns[FOUR_CHAR_CODE("gone")] = {50, 0, 0, 0};
  layout.columns[kSize] = {77, 0, 0, 0};
  layout.columns[kDate] = {99, 0, 0, 1};
  list.SetDataBrowserLayout(layout);
  DataBrowserLayout now = list.GetDataBrowserLayout();
  EXPECT_EQ(now.sort_column, kSize);
  EXPECT_EQ(now.sort_order, kDataBrowserOrderDecreasing);
  ASSERT_EQ(now.columns.size(), 3u);
  EXPECT_EQ(now.columns[kSize].width, 77);
  EXPECT_EQ(now.columns[kSize].position, 0u);
  EXPECT_EQ(now.columns[kDate].width, 99);
  EXPECT_EQ(now.columns[kDate].position, 1u);
  EXPECT_EQ(now.columns[kName].width, 111);
  EXPECT_EQ(now.columns[kName].position, 2u);
  EXPECT_EQ(now.columns[kName].min_width, 20);
  EXPECT_EQ(now.columns[kName].max_width, 1000);
}

TEST_F(DataBrowserTest, LayoutsDifferInSortColumnWidthsAndPlacesOnly) {
  DataBrowserLayout base(kName);
  base.columns[kName] = {150, 20, 1000, 0};
  base.columns[kSize] = {80, 20, 1000, 1};
  // Each case changes one thing in a copy of the base layout and says whether the two still count
  // as equal. The sort order and the width limits may differ; the last four changes may not.
  struct Case {
    const char* change;
    std::function<void(DataBrowserLayout&)> apply;
    bool equal;
  } cases[] = {
      {"sort order", [](DataBrowserLayout& l) { l.sort_order = kDataBrowserOrderDecreasing; }, true},
      {"limits", [](DataBrowserLayout& l) { l.columns[kName].min_width = 90, l.columns[kSize].max_width = 90; }, true},
      {"sort column", [](DataBrowserLayout& l) { l.sort_column = kSize; }, false},
      {"width", [](DataBrowserLayout& l) { l.columns[kSize].width = 81; }, false},
      {"position", [](DataBrowserLayout& l) { l.columns[kSize].position = 0; }, false},
      {"another column", [](DataBrowserLayout& l) { l.columns[kDate] = {}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    DataBrowserLayout changed = base;
    c.apply(changed);
    EXPECT_EQ(changed == base, c.equal);
    // Compared the other way round too. With the added column, a comparison that walked only the
    // base's columns would find all of them matched and call the layouts equal.
    EXPECT_EQ(base == changed, c.equal);
  }
}

// Each half runs as a process of its own, as two starts of the program do.
TEST_F(DataBrowserTest, ALayoutBoundToThePreferencesSurvivesARestart) {
  // The variable tells the roles apart. Without it this is the outer run, which starts the same
  // test twice in new processes; with it this is one of the two halves.
  const char* step = std::getenv("QUOLT_LAYOUT_STEP");
  if (step == nullptr) {
    // Lives in the outer run, so the folder outlasts both halves and carries the saved preferences
    // from the first to the second.
    testpeers::TempFolder config;
    for (const char* half : {"write", "read"})
      ASSERT_EQ(testpeers::RunTestsInNewProcess("DataBrowserTest.ALayoutBoundToThePreferencesSurvivesARestart",
                                                {{"QUOLT_LAYOUT_STEP", half}, {"QUOLT_LAYOUT_CONFIG", config.Path()}}),
                0)
          << half;
    return;
  }
  // Set before the preferences are loaded, so that both halves use the shared folder and leave the
  // user's own settings alone.
  setenv("XDG_CONFIG_HOME", std::getenv("QUOLT_LAYOUT_CONFIG"), 1);
  // Saving the preferences must not reach the secret store of whoever runs
  // the tests.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  StartInternetConfig();
  LoadPreferences();
  UControlRef list =
      MakeList({{kName, 150, 20, 1000, false}, {kSize, 80, 20, 1000, false}, {kDate, 120, 20, 1000, false}});
  if (std::string(step) == "write") {
    ASSERT_EQ(bindListLayoutToPreference(list.Get(), TransferWindowColumnLayout), noErr);
    // Dragging alone isn't relied on to store the width; the resize after it does that. No column
    // is bound to a share here, so the date column keeps its 140.
    DragColumnEdge(list, kDate, 140);
    Widen(list, 40);  // a change of the list's bounds stores the layout
    EXPECT_EQ(TransferWindowColumnLayout.Get().columns.at(kDate).width, 140);
    // Moves the column without touching the bounds, so the preference still has the old position 2
    // until the window closes.
    ASSERT_EQ(SetDataBrowserTableViewColumnPosition(list.Get(), kDate, 0), noErr);
    EXPECT_EQ(TransferWindowColumnLayout.Get().columns.at(kDate).position, 2u);
    ::WindowRef closing = window.Release().Get();
    DisposeWindow(closing);  // closing the window stores what changed since
    EXPECT_EQ(TransferWindowColumnLayout.Get().columns.at(kDate).position, 0u);
    // Up to here the layout changed only in this process; the second half can find it only once it
    // is written out.
    ASSERT_EQ(SavePreferences(), noErr);
  } else {
    // The list was made with the first widths and order, so the 140 and the date column in front
    // can only come from the stored layout.
    list.SetDataBrowserLayout(TransferWindowColumnLayout.Get());
    DataBrowserLayout now = list.GetDataBrowserLayout();
    EXPECT_EQ(now.columns[kName].width, 150);
    EXPECT_EQ(now.columns[kDate].width, 140);
    EXPECT_EQ(now.columns[kDate].position, 0u);
    EXPECT_EQ(now.columns[kName].position, 1u);
    EXPECT_EQ(now.sort_column, kName);
  }
}

TEST_F(DataBrowserTest, FittingColumnsFillsTheListWidth) {
  // 400 wide less the scroll bar's 15: 385 pixels to fill.
  struct Case {
    UInt16 name, size, date;
    std::map<UInt32, UInt16> fitted;
  } cases[] = {
      {100, 80, 100, {{kName, 200}, {kSize, 85}, {kDate, 100}}},  // the name stops at 200
      {150, 80, 155, {{kName, 150}, {kSize, 80}, {kDate, 155}}},  // exactly full
      {200, 100, 120, {{kName, 200}, {kSize, 95}, {kDate, 90}}},  // the date stops at 90
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    UControlRef list =
        MakeList({{kName, c.name, 20, 200, false}, {kSize, c.size, 60, 1000, false}, {kDate, c.date, 90, 1000, false}});
    list.FitDataBrowserColumns();
    EXPECT_EQ(Widths(list), c.fitted);
  }
}

TEST_F(DataBrowserTest, HomeAndEndScrollAndTheArrowsRevealTheSelection) {
  // Two columns of 300 in a list 400 wide and 100 rows make it scroll both ways, so the test can
  // show that Home and End leave the sideways position alone.
  UControlRef list = MakeList({{kName, 300, 20, 1000, false}, {kSize, 300, 20, 1000, false}}, 100);
  Utilities::InstallDataBrowserKeyHandler(list);
  Focus(list);
  QTableView* view = ViewOf(list);
  ASSERT_EQ(SetDataBrowserScrollPosition(list.Get(), 0, 30), noErr);
  QTest::keyClick(view, Qt::Key_End);
  EXPECT_EQ(Top(list), UInt32(view->verticalScrollBar()->maximum()));
  // If everything fitted, the greatest scroll value would be 0 and the check above would hold
  // without any scrolling.
  EXPECT_GT(Top(list), 0u);
  EXPECT_EQ(view->horizontalScrollBar()->value(), 30);
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_EQ(Top(list), 0u);
  EXPECT_EQ(view->horizontalScrollBar()->value(), 30);

  // The selection far below the rows shown: the arrow moves it there.
  DataBrowserItemID item = 40;
  ASSERT_EQ(SetDataBrowserSelectedItems(list.Get(), 1, &item, kDataBrowserItemsAssign), noErr);
  // The arrow key starts from Qt's current row, so row 39, which holds item 40, is made current as
  // well as selected. This may scroll to the row, so the list is put back to the top afterwards.
  view->setCurrentIndex(view->model()->index(39, 0));
  ASSERT_EQ(SetDataBrowserScrollPosition(list.Get(), 0, 0), noErr);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(firstSelectedDataBrowserItem(list.Get()), 41u);
  UInt16 height = 0;
  GetDataBrowserTableViewRowHeight(list.Get(), &height);
  UInt32 top = Top(list);
  // Item 41 is in row 40 and covers the pixels from 40 to 41 row heights. Both ends must lie
  // within the part shown.
  EXPECT_LE(top, 40u * height);
  EXPECT_GE(top + UInt32(view->viewport()->height()), 41u * height);
}

// Without the program's own handler the keys move the current row as in a
// list: Home and End reach the first and last rows, Shift extends the
// selection from the row clicked, the column stays the one clicked, and
// Left and Right only scroll sideways.
TEST_F(DataBrowserTest, TheNavigationKeysMoveFromRowToRow) {
  UControlRef list = MakeList({{kName, 300, 20, 1000, false}, {kSize, 300, 20, 1000, false}}, 100);
  Focus(list);
  QTableView* view = ViewOf(list);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int row;                    // the current row afterwards
    UInt32 selected;            // how many items are selected then
    DataBrowserItemID reached;  // selected among them
    int sideways;               // single steps of the horizontal scroll bar
  } cases[] = {
      {Qt::Key_End, Qt::NoModifier, 99, 1, 100, 0},     {Qt::Key_Home, Qt::NoModifier, 0, 1, 1, 0},
      {Qt::Key_End, Qt::ShiftModifier, 99, 61, 100, 0}, {Qt::Key_Home, Qt::ShiftModifier, 0, 40, 1, 0},
      {Qt::Key_Down, Qt::NoModifier, 40, 1, 41, 0},     {Qt::Key_Up, Qt::NoModifier, 38, 1, 39, 0},
      {Qt::Key_Right, Qt::NoModifier, 39, 1, 40, 1},    {Qt::Key_Left, Qt::NoModifier, 39, 1, 40, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString());
    const QModelIndex clicked = view->model()->index(39, 1);
    // The case before may have scrolled far away, and a click reaches only a row that is in view.
    view->scrollTo(clicked);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(clicked).center());
    ASSERT_EQ(firstSelectedDataBrowserItem(list.Get()), 40u);
    QScrollBar* bar = view->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Starting halfway leaves room to scroll either way, so neither Left nor Right is stopped at
    // an end.
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    QTest::keyClick(view, c.key, c.modifiers);
    EXPECT_EQ(view->currentIndex().row(), c.row);
    EXPECT_EQ(view->currentIndex().column(), 1);
    UInt32 count = 0;
    ASSERT_EQ(GetDataBrowserItemCount(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemIsSelected, &count),
              noErr);
    EXPECT_EQ(count, c.selected);
    EXPECT_TRUE(IsDataBrowserItemSelected(list.Get(), c.reached));
    // The clicked row is where the extended selection starts, so it has to stay selected.
    if (c.modifiers & Qt::ShiftModifier) {
      EXPECT_TRUE(IsDataBrowserItemSelected(list.Get(), 40));
    }
    if (c.sideways != 0) {
      // The expected value is clamped and could equal the old one, so the movement is checked
      // separately.
      EXPECT_NE(bar->value(), before);
      EXPECT_EQ(bar->value(), std::clamp(before + c.sideways * bar->singleStep(), 0, bar->maximum()));
    }
  }
}

// A key that lands on the row already current chooses it, as one that moves
// there does: Home on the first row after the selection was cleared (a
// click beside the rows) leaves that row chosen, for Copy and Get to act on.
TEST_F(DataBrowserTest, HomeOnTheCurrentRowChoosesItAgain) {
  UControlRef list = MakeList({{kName, 300, 20, 1000, false}}, 5);
  Focus(list);
  QTableView* view = ViewOf(list);
  for (const Qt::Key key : {Qt::Key_Home, Qt::Key_End}) {
    const int row = key == Qt::Key_Home ? 0 : 4;
    view->setCurrentIndex(view->model()->index(row, 0));
    // Clears the selection but leaves the current row as it is. The key then has nowhere to move,
    // and code that selects only when the current row changes would choose nothing.
    view->clearSelection();
    ASSERT_EQ(firstSelectedDataBrowserItem(list.Get()), 0u);
    QTest::keyClick(view, key);
    EXPECT_EQ(view->currentIndex().row(), row);
    EXPECT_TRUE(IsDataBrowserItemSelected(list.Get(), DataBrowserItemID(row + 1)));
  }
}

// Where the style is asked to draw focus frames.
class FocusFrames : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    // Notes the rectangle and still draws, so the list paints as it would without the recorder.
    if (element == PE_FrameFocusRect) drawn.push_back(option->rect);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
  // Mutable because drawPrimitive is const.
  mutable std::vector<QRect> drawn;
};

TEST_F(DataBrowserTest, TheFocusFrameGoesRoundTheWholeCurrentRow) {
  UControlRef list =
      MakeList({{kName, 150, 20, 1000, false}, {kSize, 80, 20, 1000, false}, {kDate, 120, 20, 1000, false}}, 10);
  QTableView* view = ViewOf(list);
  auto* style = new FocusFrames;
  // A widget doesn't take ownership of a style set on it, so the view is made its parent and
  // deletes it.
  style->setParent(view);
  view->setStyle(style);
  Focus(list);
  for (int column : {0, 2}) {
    SCOPED_TRACE(column);
    view->setCurrentIndex(view->model()->index(3, column));
    // Emptied after the move, so that only the painting done by grab, which draws at once, is
    // counted.
    style->drawn.clear();
    view->grab();
    const QRect row = view->visualRect(view->model()->index(3, 0));
    // One frame from the left edge across 150 + 80 + 120 = 350 pixels, the same whether the first
    // or the last column is current.
    EXPECT_EQ(style->drawn, (std::vector<QRect>{QRect(0, row.top(), 350, row.height())}));
  }
}

TEST_F(DataBrowserTest, ListHelpersCountFindAndReveal) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}}, 100);
  // A fixed row height makes the counts below exact: ten rows take 160 pixels.
  ASSERT_EQ(SetDataBrowserTableViewRowHeight(list.Get(), 16), noErr);
  UInt16 header = 0;
  ASSERT_EQ(GetDataBrowserListViewHeaderBtnHeight(list.Get(), &header), noErr);
  struct RowsCase {
    int height;
    bool horizontal;
    // The heights are built from the header, 15 pixels for a horizontal scroll bar where there is
    // one, and the rows. A row cut short doesn't count: 159 pixels hold 9 rows. Without the bar
    // its 15 pixels go to the rows, but 175 is still only 10 whole ones.
    UInt16 rows;
  } rows[] = {{header + 15 + 160, true, 10},
              {header + 15 + 159, true, 9},
              {header + 15 + 160, false, 10},
              {header + 160, false, 10},
              {header + 159, false, 9}};
  for (const RowsCase& c : rows) {
    SCOPED_TRACE(c.height);
    SetDataBrowserHasScrollBars(list.Get(), c.horizontal, true);
    Rect bounds = list.GetBounds();
    bounds.bottom = SInt16(bounds.top + c.height);
    list.SetBounds(bounds);
    EXPECT_EQ(countVisibleDataBrowserRows(list.Get()), c.rows);
  }
  EXPECT_EQ(countDataBrowserItems(list.Get()), 100u);

  // The lowest row, not the lowest ID; decreasing order turns it round.
  EXPECT_EQ(firstSelectedDataBrowserItem(list.Get()), kDataBrowserNoItem);
  // Given out of order on purpose: the answer must follow the rows, so 7 is first in increasing
  // order and 60 in decreasing order.
  DataBrowserItemID chosen[] = {60, 7, 40};
  ASSERT_EQ(SetDataBrowserSelectedItems(list.Get(), 3, chosen, kDataBrowserItemsAssign), noErr);
  EXPECT_EQ(firstSelectedDataBrowserItem(list.Get()), 7u);
  ASSERT_EQ(SetDataBrowserSortOrder(list.Get(), kDataBrowserOrderDecreasing), noErr);
  EXPECT_EQ(firstSelectedDataBrowserItem(list.Get()), 60u);
  EXPECT_EQ(countDataBrowserItems(list.Get()), 100u);
  ASSERT_EQ(SetDataBrowserSortOrder(list.Get(), kDataBrowserOrderIncreasing), noErr);

  // Each revealed row ends up among those shown.
  Rect bounds = list.GetBounds();
  bounds.bottom = SInt16(bounds.top + header + 15 + 160);
  list.SetBounds(bounds);
  // The jumps go down, up, to the very last row and back to the middle, so rows are revealed from
  // both directions.
  for (DataBrowserItemID item : {51u, 3u, 100u, 50u}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(revealDataBrowserItem(list.Get(), item, kDataBrowserItemNoProperty, kDataBrowserRevealOnly), noErr);
    UInt32 top = Top(list);
    UInt32 row = item - 1;
    EXPECT_LE(top, row * 16);
    EXPECT_GE(top + UInt32(ViewOf(list)->viewport()->height()), (row + 1) * 16);
  }
  // The list holds items 1 to 100, so this one must be reported as missing.
  EXPECT_EQ(revealDataBrowserItem(list.Get(), 555, kDataBrowserItemNoProperty, kDataBrowserRevealOnly),
            errDataBrowserItemNotFound);
}

TEST_F(DataBrowserTest, InPlaceEditingEndsWithItsTextBeforeASheetOpens) {
  UControlRef list = MakeList({{kName, 200, 20, 1000, true}, {kSize, 80, 20, 1000, false}}, 5);
  QTableView* view = ViewOf(list);
  // Opens the cell's editor and replaces its text without committing it. The names stay as they
  // were until something ends the editing, which is what the sheets are expected to do.
  auto typeInto = [&](DataBrowserItemID item, const QString& text) {
    ASSERT_EQ(SetDataBrowserEditItem(list.Get(), item, kName), noErr);
    DataBrowserItemID editing = 0;
    GetDataBrowserEditItem(list.Get(), &editing, nullptr);
    ASSERT_EQ(editing, item);
    // The list makes the edited cell the current one, so its editor is found through the current
    // index.
    auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(view->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
  };

  // A file dialog sheet.
  typeInto(3, QStringLiteral("renamed for a sheet"));
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  // Returns while the sheet is still open, so the checks below see the state right after it
  // opened. The chosen file doesn't matter here.
  Utilities::ChooseFile(
      window, "Choose:", [](const Utilities::FileRef&) {}, options);
  EXPECT_EQ(Names()[3], "renamed for a sheet");
  // Starts as a value other than kDataBrowserNoItem, so the check fails if the call leaves it
  // untouched.
  DataBrowserItemID editing = 1;
  GetDataBrowserEditItem(list.Get(), &editing, nullptr);
  EXPECT_EQ(editing, kDataBrowserNoItem);
  QFileDialog* sheet = QuoltWidgetOfWindow(window.Get())->findChild<QFileDialog*>();
  ASSERT_NE(sheet, nullptr);
  // Closes the sheet so that the window is free for the second edit and the alert.
  sheet->reject();

  // An alert sheet.
  typeInto(4, QStringLiteral("renamed for an alert"));
  Utilities::AlertParams params;
  Utilities::Window alert = Utilities::CreateStandardSheet(kAlertNoteAlert, "Message", "Explanation", params);
  alert.Show(window);
  EXPECT_EQ(Names()[4], "renamed for an alert");
  GetDataBrowserEditItem(list.Get(), &editing, nullptr);
  EXPECT_EQ(editing, kDataBrowserNoItem);
  alert.Hide();
}

TEST_F(DataBrowserTest, ScrollingTheListEndsInPlaceEditing) {
  // Sixty rows don't fit into 200 pixels, so there is something to scroll.
  UControlRef list = MakeList({{kName, 200, 20, 1000, true}}, 60);
  Utilities::InstallScrollBarHandlers(list);
  ASSERT_EQ(SetDataBrowserEditItem(list.Get(), 2, kName), noErr);
  QTableView* view = ViewOf(list);
  auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(view->currentIndex()));
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("kept"));
  // Scrolls through the list's own interface, with no mouse involved. The handlers installed above
  // have to end the editing here too and keep its text.
  ASSERT_EQ(SetDataBrowserScrollPosition(list.Get(), 100, 0), noErr);
  DataBrowserItemID editing = 1;
  GetDataBrowserEditItem(list.Get(), &editing, nullptr);
  EXPECT_EQ(editing, kDataBrowserNoItem);
  EXPECT_EQ(Names()[2], "kept");
}

TEST_F(DataBrowserTest, TheClickActivationQueryGetsTheGivenAnswer) {
  Utilities::SetClickActivation(window, 2);
  // The query is made and sent by hand, so no real click is needed; the answer comes back as a
  // parameter of the same event.
  Utilities::Event query = Utilities::Event::Create(kEventClassWindow, kEventWindowGetClickActivation);
  EXPECT_TRUE(window.SendEvent(query));
  EXPECT_EQ(query.GetParameter<Utilities::eventParamClickActivation>(), 2u);
}

TEST_F(DataBrowserTest, AClickOnAColumnHeaderSortsByItAndASecondOneTurnsTheOrder) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}, {kSize, 80, 20, 1000, false}}, 3);
  // The names run against the item numbers, so an order by number shows as "bca" and can't be
  // mistaken for one by name, "abc".
  Names() = {{1, "b"}, {2, "c"}, {3, "a"}};
  ASSERT_EQ(SetDataBrowserSortProperty(list.Get(), kSize), noErr);
  QTableView* view = ViewOf(list);
  // Reads the first column from the model row by row, which gives the order as displayed.
  auto rows = [&] {
    std::string order;
    for (int row = 0; row < view->model()->rowCount(); ++row)
      order += view->model()->index(row, 0).data().toString().toStdString();
    return order;
  };
  // The compare callback orders by item ID.
  EXPECT_EQ(rows(), "bca");
  // Clicks 10 pixels inside the section's left edge, since a press on the edge itself would begin
  // to resize a column.
  auto clickHeader = [&](DataBrowserPropertyID property) {
    DataBrowserTableViewColumnIndex position = 0;
    GetDataBrowserTableViewColumnPosition(list.Get(), property, &position);
    QHeaderView* header = view->horizontalHeader();
    int logical = header->logicalIndex(int(position));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(logical) + 10, header->height() / 2));
  };
  // The list is already sorted by this column, so the click turns the order: items 3, 2, 1 show as
  // "acb". The click on the name then picks a new column and starts in increasing order again.
  clickHeader(kSize);
  DataBrowserLayout layout = list.GetDataBrowserLayout();
  EXPECT_EQ(layout.sort_column, kSize);
  EXPECT_EQ(layout.sort_order, kDataBrowserOrderDecreasing);
  EXPECT_EQ(rows(), "acb");
  clickHeader(kName);
  EXPECT_EQ(list.GetDataBrowserLayout().sort_column, kName);
  EXPECT_EQ(list.GetDataBrowserLayout().sort_order, kDataBrowserOrderIncreasing);
  EXPECT_EQ(rows(), "bca");
}

// A long listing arrives in many small batches: each batch takes its places
// among the sorted rows, which end as one sort of all the items would leave
// them (equal ones in the order they came), either way round, whether the
// items come scrambled or already in the list's order (as most servers send
// a folder), with small numbers or large ones, shown batch by batch or many
// at once; an item listed already is not listed twice. The same holds when
// the owner sorts the items itself, and when its sort declines and the
// comparisons sort them.
TEST_F(DataBrowserTest, ItemsAddedInBatchesTakeTheirPlacesInTheSortedRows) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}});
  DataBrowserCallbacks callbacks{};
  callbacks.version = kDataBrowserLatestCallbacks;
  InitDataBrowserCallbacks(&callbacks);
  callbacks.u.v1.itemDataCallback = ItemData;
  // Seven classes of equal items.
  const DataBrowserItemCompareProcPtr compare = [](ControlRef, DataBrowserItemID one, DataBrowserItemID two,
                                                   DataBrowserPropertyID) -> Boolean { return one % 7 < two % 7; };
  callbacks.u.v1.itemCompareCallback = compare;
  QTableView* view = ViewOf(list);
  const struct {
    const char* name;
    bool in_order;
    DataBrowserItemID base;
  } arrivals[] = {
      {"scrambled", false, 0},
      {"in the list's order", true, 0},
      {"scrambled, large numbers", false, 1u << 24},
      {"in order, large numbers", true, 0xFFFFF000u},
  };
  const struct {
    const char* name;
    // The sort takes the whole array of items and returns whether it sorted them; false sends the
    // list back to single comparisons, as does having no callback.
    QuoltDataBrowserSortItemsProcPtr sort;
  } owners[] = {
      {"compared", nullptr},
      {"sorted by the owner",
       [](ControlRef, DataBrowserItemID* items, UInt32 count, DataBrowserPropertyID, Boolean decreasing) -> Boolean {
         std::stable_sort(items, items + count, [decreasing](DataBrowserItemID a, DataBrowserItemID b) {
           // Decreasing order swaps the operands. Reversing an increasing result would also
           // reverse equal items, which have to stay in the order they came.
           return decreasing ? b % 7 < a % 7 : a % 7 < b % 7;
         });
         return true;
       }},
      {"the owner's sort declining",
       [](ControlRef, DataBrowserItemID*, UInt32, DataBrowserPropertyID, Boolean) -> Boolean { return false; }},
  };
  for (const auto& owner : owners) {
    // The owner's sort is registered for the compare function and not for one list, so the list
    // finds it through the compare callback it was given.
    QuoltSetDataBrowserSortItemsCallback(compare, owner.sort);
    ASSERT_EQ(SetDataBrowserCallbacks(list.Get(), &callbacks), noErr);
    for (const auto& arrival : arrivals) {
      // The lowest bit picks the sort direction, and 2 and 3 ask the list a question after every
      // batch: four runs for each owner and arrival.
      for (int way = 0; way < 4; ++way) {
        const DataBrowserSortOrder order = way % 2 ? kDataBrowserOrderDecreasing : kDataBrowserOrderIncreasing;
        const bool each_shown = way >= 2;
        SCOPED_TRACE(std::string(owner.name) + ", " + arrival.name +
                     (order == kDataBrowserOrderDecreasing ? ", decreasing" : "") +
                     (each_shown ? ", each batch shown" : ""));
        auto less = [order](DataBrowserItemID a, DataBrowserItemID b) {
          return order == kDataBrowserOrderDecreasing ? b % 7 < a % 7 : a % 7 < b % 7;
        };
        // A count of 0 with no array removes every item, so each run starts from an empty list.
        ASSERT_EQ(RemoveDataBrowserItems(list.Get(), kDataBrowserNoItem, 0, nullptr, kName), noErr);
        ASSERT_EQ(SetDataBrowserSortOrder(list.Get(), order), noErr);
        std::vector<DataBrowserItemID> arrived;
        // 37 and 301 have no common factor, so the remainders for 1 to 300 are the numbers 1 to
        // 300, each once and never 0: 37, 74, 111 and so on, with 9 * 37 = 333 wrapping round to
        // 32.
        for (DataBrowserItemID i = 1; i <= 300; ++i) arrived.push_back(arrival.base + i * 37 % 301);
        if (arrival.in_order) std::stable_sort(arrived.begin(), arrived.end(), less);
        // Each name is the item's own number, which lets the rows be read back as items further
        // down.
        for (DataBrowserItemID item : arrived) Names()[item] = std::to_string(item);
        // Batches of 13 don't divide 300: after 23 full ones a last batch brings a single new
        // item.
        for (size_t from = 0; from < arrived.size(); from += 13) {
          std::vector<DataBrowserItemID> batch(arrived.begin() + std::ptrdiff_t(from),
                                               arrived.begin() + std::ptrdiff_t(std::min(from + 13, arrived.size())));
          // Every later batch repeats the very first item, which is listed by then and must not be
          // counted or shown again.
          if (from > 0) batch.push_back(arrived.front());
          ASSERT_EQ(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, UInt32(batch.size()), batch.data(), kName),
                    noErr);
          // A question to the list shows the rows added so far.
          DataBrowserPropertyID sorted_by = 0;
          if (each_shown) {
            ASSERT_EQ(GetDataBrowserSortProperty(list.Get(), &sorted_by), noErr);
          }
        }
        std::vector<DataBrowserItemID> expected = arrived;
        std::stable_sort(expected.begin(), expected.end(), less);
        // Counted at once, the rows waiting to show included.
        UInt32 count = 0;
        ASSERT_EQ(GetDataBrowserItemCount(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count),
                  noErr);
        EXPECT_EQ(arrived.size(), count);
        // On the screen within a moment, without anybody asking.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() == int(expected.size()); }, 10000));
        std::vector<DataBrowserItemID> rows;
        for (int row = 0; row < view->model()->rowCount(); ++row)
          rows.push_back(DataBrowserItemID(view->model()->index(row, 0).data().toString().toUInt()));
        EXPECT_EQ(rows, expected);
        // An item taken out can be listed again, once.
        const DataBrowserItemID again[] = {arrived[5], arrived[5]};
        ASSERT_EQ(RemoveDataBrowserItems(list.Get(), kDataBrowserNoItem, 1, again, kName), noErr);
        ASSERT_EQ(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 2, again, kName), noErr);
        ASSERT_EQ(GetDataBrowserItemCount(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count),
                  noErr);
        EXPECT_EQ(arrived.size(), count);
      }
    }
  }
  // The registration isn't tied to this list, so it is taken back at the end.
  QuoltSetDataBrowserSortItemsCallback(compare, nullptr);
}

// A listing that keeps the loop busy gives its timers no turn: rows added
// all the while still show every so often, each within a tenth of a second
// of the next addition, rather than all at once when the loop is free
// again.
TEST_F(DataBrowserTest, RowsAddedWhileTheLoopNeverTurnsStillShowAsTheyCome) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}});
  QTableView* view = ViewOf(list);
  // When each item was added, on the monotonic clock; no event is handled
  // until the end.
  std::vector<qint64> added_at;
  QElapsedTimer clock;
  clock.start();
  // Runs for a second of clock time, so the number of items depends on the machine's speed; the
  // checks below work from the recorded times for that reason.
  for (DataBrowserItemID item = 1; clock.elapsed() < 1000; ++item) {
    Names()[item] = "item " + std::to_string(item);
    ASSERT_EQ(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 1, &item, kName), noErr);
    added_at.push_back(clock.elapsed());
    const qint64 until = clock.elapsed() + 2;
    // Waits without giving the event loop a turn, so no timer can fire between additions.
    while (clock.elapsed() < until) {
    }
  }
  // Every item added more than the showing interval (with room to spare)
  // before the last one shows; before, only the first one did.
  const qint64 last = added_at.back();
  // With the last addition near 1000 ms, this counts the items added before about 600 ms.
  const auto old_enough = std::count_if(added_at.begin(), added_at.end(), [&](qint64 at) { return at < last - 400; });
  // Makes sure the next check asks for more than the first few rows.
  ASSERT_GT(old_enough, 10);
  // Reads the model directly; asking the list for its count would show the waiting rows and hide
  // what is tested.
  EXPECT_GE(view->model()->rowCount(), int(old_enough));
}

// Many items selected at once keep exactly their rows selected, through a
// sort either way round and a removal of some of them.
TEST_F(DataBrowserTest, ManySelectedItemsStaySelectedThroughSortsAndRemovals) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}}, 3000);
  std::vector<DataBrowserItemID> chosen;
  // Leaves gaps all over the list: multiples of three are out, and so are 7, 1007 and 2007. What
  // remains comes in short runs such as 1, 2 and 4, 5.
  for (DataBrowserItemID item = 1; item <= 3000; ++item)
    if (item % 3 != 0 && item % 1000 != 7) chosen.push_back(item);
  ASSERT_EQ(SetDataBrowserSelectedItems(list.Get(), UInt32(chosen.size()), chosen.data(), kDataBrowserItemsAssign),
            noErr);
  auto selected = [&] {
    Handle items = NewHandle(0);
    EXPECT_EQ(GetDataBrowserItems(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemIsSelected, items), noErr);
    std::vector<DataBrowserItemID> found(size_t(GetHandleSize(items)) / sizeof(DataBrowserItemID));
    // The handle is followed only after the call has filled it, since growing it may move its
    // block.
    std::memcpy(found.data(), *items, found.size() * sizeof(DataBrowserItemID));
    DisposeHandle(items);
    // The items come in row order; sorting them lets the result be compared with the chosen ones
    // in either direction.
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(selected(), chosen);
  for (DataBrowserSortOrder order : {kDataBrowserOrderDecreasing, kDataBrowserOrderIncreasing}) {
    ASSERT_EQ(SetDataBrowserSortOrder(list.Get(), order), noErr);
    EXPECT_EQ(selected(), chosen) << order;
  }
  // Items 1 and 2 were selected, 3 and 1500 weren't, so the removal takes rows of both kinds and
  // the rest of the selection has to move up with its items.
  const DataBrowserItemID gone[] = {1, 2, 3, 1500};
  ASSERT_EQ(RemoveDataBrowserItems(list.Get(), kDataBrowserNoItem, 4, gone, kName), noErr);
  chosen.erase(
      std::remove_if(chosen.begin(), chosen.end(), [](DataBrowserItemID item) { return item <= 3 || item == 1500; }),
      chosen.end());
  EXPECT_EQ(selected(), chosen);
  EXPECT_TRUE(IsDataBrowserItemSelected(list.Get(), 2999));
  EXPECT_FALSE(IsDataBrowserItemSelected(list.Get(), 2007));
}

// Rows that wait to show are there for every question to the list: its
// items in row order right after they were added, in their sorted places.
TEST_F(DataBrowserTest, AddedItemsAreInTheAnswersBeforeTheyShow) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}});
  DataBrowserCallbacks callbacks{};
  callbacks.version = kDataBrowserLatestCallbacks;
  InitDataBrowserCallbacks(&callbacks);
  callbacks.u.v1.itemDataCallback = ItemData;
  callbacks.u.v1.itemCompareCallback = [](ControlRef, DataBrowserItemID one, DataBrowserItemID two,
                                          DataBrowserPropertyID) -> Boolean { return one < two; };
  ASSERT_EQ(SetDataBrowserCallbacks(list.Get(), &callbacks), noErr);
  ASSERT_EQ(SetDataBrowserSortProperty(list.Get(), kName), noErr);
  for (DataBrowserItemID i = 1; i <= 9; ++i) Names()[i] = std::to_string(i);
  const DataBrowserItemID first[] = {5, 3}, second[] = {9, 1}, third[] = {7};
  ASSERT_EQ(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 2, first, kName), noErr);
  ASSERT_EQ(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 2, second, kName), noErr);
  // A starting value that can't be right, so an answer that was never written shows up.
  DataBrowserTableViewRowIndex row = 99;
  ASSERT_EQ(GetDataBrowserTableViewItemRow(list.Get(), 9, &row), noErr);
  // Rows count from 0: after both batches the order is 1, 3, 5, 9, which puts item 9 in row 3.
  EXPECT_EQ(3u, row);
  ASSERT_EQ(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 1, third, kName), noErr);
  Handle items = NewHandle(0);
  ASSERT_EQ(GetDataBrowserItems(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, items), noErr);
  std::vector<DataBrowserItemID> rows(size_t(GetHandleSize(items)) / sizeof(DataBrowserItemID));
  std::memcpy(rows.data(), *items, rows.size() * sizeof(DataBrowserItemID));
  DisposeHandle(items);
  EXPECT_EQ((std::vector<DataBrowserItemID>{1, 3, 5, 7, 9}), rows);
  // Removing every item takes those that wait too.
  ASSERT_EQ(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 1, third, kName), noErr);
  ASSERT_EQ(RemoveDataBrowserItems(list.Get(), kDataBrowserNoItem, 0, nullptr, kName), noErr);
  UInt32 count = 99;
  ASSERT_EQ(GetDataBrowserItemCount(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count), noErr);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0, ViewOf(list)->model()->rowCount());
}

// A double click opens the row under both its presses, though the rows were
// shown anew between them (the end of a listing shown, a sort): such a
// change used to make the second press only choose the row again. A change
// that puts another item under the pointer makes it no double click.
TEST_F(DataBrowserTest, ADoubleClickOpensItsRowThoughTheRowsChangedBetweenItsClicks) {
  // Static because the notification callback is a plain function and can't capture a local; it is
  // emptied for each case.
  static std::vector<DataBrowserItemID> opened;
  struct Case {
    const char* between;
    std::function<void(ControlRef)> change;
    // The item whose opening is expected, or kDataBrowserNoItem for none, and the item selected at
    // the end.
    DataBrowserItemID opens, chosen;
  };
  const Case cases[] = {
      {"nothing", [](ControlRef) {}, 3, 3},
      {"an update sorting the rows again",
       [](ControlRef list) { UpdateDataBrowserItems(list, kDataBrowserNoItem, 0, nullptr, kName, kName); }, 3, 3},
      {"a row added after it",
       [](ControlRef list) {
         const DataBrowserItemID added[] = {9};
         Names()[9] = "item 9";
         AddDataBrowserItems(list, kDataBrowserNoItem, 1, added, kName);
         UInt32 count = 0;  // a question shows the added rows at once
         GetDataBrowserItemCount(list, kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count);
       },
       3, 3},
      {"a row above it removed",
       [](ControlRef list) {
         const DataBrowserItemID gone[] = {1};
         RemoveDataBrowserItems(list, kDataBrowserNoItem, 1, gone, kName);
       },
       kDataBrowserNoItem, 4},
  };
  for (const Case& c : cases) {
    UControlRef list = MakeList({{kName, 150, 20, 1000, false}}, 5);
    DataBrowserCallbacks callbacks{};
    callbacks.version = kDataBrowserLatestCallbacks;
    InitDataBrowserCallbacks(&callbacks);
    callbacks.u.v1.itemDataCallback = ItemData;
    callbacks.u.v1.itemCompareCallback = CompareItems;
    callbacks.u.v1.itemNotificationCallback = [](ControlRef, DataBrowserItemID item,
                                                 DataBrowserItemNotification message) {
      if (message == kDataBrowserItemDoubleClicked) opened.push_back(item);
    };
    ASSERT_EQ(SetDataBrowserCallbacks(list.Get(), &callbacks), noErr);
    opened.clear();
    QTableView* view = ViewOf(list);
    QWidget* rows = view->viewport();
    // Taken before the change and used for all four mouse events, as a pointer that stays still.
    // Row 2 holds item 3 at this time.
    const QPoint at = view->visualRect(view->model()->index(2, 0)).center();
    auto send = [&](QEvent::Type type) {
      // The buttons given are those held after the event, so a release reports none.
      QMouseEvent event(type, QPointF(at), QPointF(rows->mapToGlobal(at)), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(rows, &event);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    c.change(list.Get());
    // Qt sends the second press of a double click as this event in place of a plain press, so no
    // other press goes before it.
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
    if (c.opens != kDataBrowserNoItem) {
      ASSERT_TRUE(RunLoopUntil([] { return !opened.empty(); })) << c.between;
      EXPECT_EQ(opened, std::vector<DataBrowserItemID>{c.opens}) << c.between;
    } else {
      // The notification may come later through the event loop, so pending events get a turn
      // before the list of opened items is taken to be empty.
      QCoreApplication::processEvents();
      EXPECT_TRUE(opened.empty()) << c.between;
    }
    // Whatever the clicks did, the row under the pointer is the one chosen.
    EXPECT_TRUE(IsDataBrowserItemSelected(list.Get(), c.chosen)) << c.between;
    // Lists of earlier cases stay in the window at the same place; hiding them keeps each out of
    // the way of the next.
    HideControl(list.Get());
  }
}

// A long list answers an item's row from an index of its rows: after every
// kind of change each item's row is its place among the rows, and an item
// gone has none, also once the items' numbers lie too far apart to index.
TEST_F(DataBrowserTest, EveryItemsRowIsItsPlaceAfterEachChangeOfALongList) {
  UControlRef list = MakeList({{kName, 150, 20, 1000, false}}, 300);
  // Asks the list for its items in row order, the reference against which the single row answers
  // are checked.
  auto rows = [&] {
    Handle items = NewHandle(0);
    EXPECT_EQ(GetDataBrowserItems(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, items), noErr);
    std::vector<DataBrowserItemID> found(size_t(GetHandleSize(items)) / sizeof(DataBrowserItemID));
    std::memcpy(found.data(), *items, found.size() * sizeof(DataBrowserItemID));
    DisposeHandle(items);
    return found;
  };
  // Taken from the start, the middle and near the end, so rows shift at different places.
  const DataBrowserItemID gone[] = {1, 150, 299};
  const DataBrowserItemID added[] = {400, 301, 350};
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // Tells the check at the end of the loop whether the three items should be missing yet; until
  // they are removed, each must still have a row.
  bool removed = false;
  // The changes build on one another, so their order matters: the moved item, for instance, is
  // placed in a list that is sorted the other way and has already lost and gained rows.
  const Change changes[] = {
      {"as made", [] {}},
      {"sorted the other way", [&] { SetDataBrowserSortOrder(list.Get(), kDataBrowserOrderDecreasing); }},
      {"items removed",
       [&] {
         RemoveDataBrowserItems(list.Get(), kDataBrowserNoItem, 3, gone, kName);
         removed = true;
       }},
      {"items added",
       [&] {
         for (DataBrowserItemID item : added) Names()[item] = "item " + std::to_string(item);
         AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 3, added, kName);
       }},
      {"an item moved", [&] { SetDataBrowserTableViewItemRow(list.Get(), 200, 5); }},
      // Numbers too far apart for an index of them: the rows are searched.
      {"an item numbered far above the rest",
       [&] {
         const DataBrowserItemID far[] = {9000000};
         Names()[far[0]] = "item far";
         AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 1, far, kName);
       }},
      {"sorted back", [&] { SetDataBrowserSortOrder(list.Get(), kDataBrowserOrderIncreasing); }},
  };
  for (const Change& change : changes) {
    change.make();
    const std::vector<DataBrowserItemID> order = rows();
    ASSERT_GT(order.size(), 64u) << change.what;
    // Compares the two ways of asking for every row, so a single stale entry after a change is
    // found and named.
    for (size_t place = 0; place < order.size(); ++place) {
      DataBrowserTableViewRowIndex row = 0;
      ASSERT_EQ(GetDataBrowserTableViewItemRow(list.Get(), order[place], &row), noErr) << change.what;
      EXPECT_EQ(row, place) << change.what << ": item " << order[place];
    }
    for (DataBrowserItemID item : gone) {
      DataBrowserTableViewRowIndex row = 0;
      // Compares the outcome with the flag, so this requires "found" before the removal and "not
      // found" after it, through all the later changes.
      EXPECT_EQ(GetDataBrowserTableViewItemRow(list.Get(), item, &row) == errDataBrowserItemNotFound, removed)
          << change.what;
    }
  }
}
