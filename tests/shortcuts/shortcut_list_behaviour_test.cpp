/*
 * Checks how the shortcut list of an open bookmark window reacts to resizing, zooming, modifier
 * keys, wheel steps, typing and its contextual menu. The tests open a window, fill it where they
 * need records, act on it, and read the outcome back from the Data Browser control, the window or
 * the Qt view. Where rows are measured in pixels, the row height is first set to 16 so that the
 * numbers can be worked out. The typing interval and the download preferences outlive a test, so
 * tests that change them put the old values back.
 */
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "files/Alias.h"
#include "platform/HIToolbox/Cursors.h"
#include "platform/HIToolbox/Menus.h"
#include "prefs/Preferences.h"
#include "shortcuts/ShortcutListBehaviour.h"
#include "tests/support/TempFolder.h"
#include "ui/Cursor.h"
#include "ui/Event.h"
#include "ui/Window.h"
#include "ui/WindowUtilities.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

namespace {

using ShortcutListBehaviour = ShortcutListTest;
using Names = std::vector<std::string>;

int HeaderHeight(BookmarkWindow* window) {
  UInt16 height = 0;
  // EXPECT rather than ASSERT, because a fatal check cannot be used in a function that returns a
  // value. A failed call is recorded and the height stays 0.
  EXPECT_EQ(GetDataBrowserListViewHeaderBtnHeight(window->browser, &height), noErr);
  return height;
}

// Many records at once: one list change instead of one per record.
void FillMany(BookmarkWindow* window, int count) {
  std::vector<DataBrowserItemID> ids;
  for (int i = 0; i < count; ++i) {
    // Starting at 10000 gives every name five digits, so text order is number order. Each call
    // starts there again, so two calls give some records the same name.
    ShortcutRecord record = MakeShortcut("server " + std::to_string(10000 + i), "ftp://example.com/");
    UInt32 id = 0;
    ASSERT_GE(shortcut_list_append(window->shortcuts, &record, &id), 1);
    ids.push_back(id);
  }
  // The browser's items are the record ids, so the records go into the window's list first. A
  // failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(AddDataBrowserItems(window->browser, kDataBrowserNoItem, UInt32(ids.size()), ids.data(),
                                kDataBrowserItemNoProperty),
            noErr);
}

UInt32 ScrollTop(BookmarkWindow* window) {
  UInt32 top = 0, left = 0;
  EXPECT_EQ(GetDataBrowserScrollPosition(window->browser, &top, &left), noErr);
  return top;
}

TEST_F(ShortcutListBehaviour, ResizingKeepsWholeRowsWithinTheSizeLimits) {
  BookmarkWindow* window = Open();
  ASSERT_EQ(SetDataBrowserTableViewRowHeight(window->browser, 16), noErr);
  Utilities::WindowRef owner(window->window);
  const int header = HeaderHeight(window);
  for (int height : {203, 250, 317, 331}) {
    SCOPED_TRACE(height);
    Rect bounds = owner.GetBounds(kWindowContentRgn);
    bounds.bottom = SInt16(bounds.top + height);
    owner.SetBounds(kWindowContentRgn, bounds);
    // The window may settle on its final height after SetBounds returns, so the loop runs until
    // the rows fit. With a header of 17, for example, a height of 203 leaves 173 for rows; ten
    // rows take 160, so the window should end at 190.
    ASSERT_TRUE(RunLoopUntil([&] {
      Rect now = owner.GetBounds(kWindowContentRgn);
      return (now.bottom - now.top - (header + 13)) % 16 == 0;
    }));
    Rect now = owner.GetBounds(kWindowContentRgn);
    EXPECT_LE(now.bottom, bounds.bottom);
    // Together with the check above, this lets the window lose at most 15 pixels: it is cut down
    // to whole rows, never grown, and never short of a row that would fit.
    EXPECT_GT(now.bottom, bounds.bottom - 16);
    EXPECT_EQ(now.top, bounds.top);
  }
  const Point minimum = owner.GetMinimumSize();
  EXPECT_EQ(minimum.h, 200);
  EXPECT_EQ(minimum.v, 100);
  const Point maximum = owner.GetMaximumSize();
  // The largest value a 16-bit Point coordinate can hold, so in effect there is no upper limit.
  EXPECT_EQ(maximum.h, 32767);
  EXPECT_EQ(maximum.v, 32767);
}

TEST_F(ShortcutListBehaviour, TheIdealHeightCountsRowsUpTo16000PixelsThenTheScreen) {
  BookmarkWindow* window = Open();
  ASSERT_EQ(SetDataBrowserTableViewRowHeight(window->browser, 16), noErr);
  const int header = HeaderHeight(window);
  FillMany(window, 10);
  EXPECT_EQ(shortcut_list_wanted_size(window).v, header + 160 + 15);
  // Now there are 2000 rows, which would need 32000 pixels. The rows' share stops at 16000, the
  // height of 1000 rows.
  FillMany(window, 1990);
  EXPECT_EQ(shortcut_list_wanted_size(window).v, header + 16000 + 15);

  // The window's own answer also takes the screen into account, which shortcut_list_wanted_size
  // does not.
  const Point ideal = Utilities::WindowRef(window->window).GetIdealSize();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(ideal.v, screen.height());
  EXPECT_GE(ideal.v, 100);
  // Cut by whole rows.
  EXPECT_EQ((header + 16000 + 15 - ideal.v) % 16, 0);
  EXPECT_GE(ideal.h, 200);
  // The width has no rows to keep whole, so it is simply the smaller of the wanted width and the
  // screen's.
  EXPECT_EQ(ideal.h, std::min(int(shortcut_list_wanted_size(window).h), screen.width()));
}

TEST_F(ShortcutListBehaviour, ZoomingFitsTheColumnsToTheirContents) {
  BookmarkWindow* window = Open();
  Fill(window, {"a rather long shortcut name for the name column", "short"});
  Utilities::WindowRef owner(window->window);
  // Zooming toggles between two states. Only from the user state does the event below lead to the
  // standard one, where the columns are fitted.
  ASSERT_FALSE(owner.IsInStandardState());
  ::WindowRef ref = window->window;
  Utilities::Event zoom = Utilities::Event::Create(kEventClassWindow, kEventWindowZoom);
  ASSERT_EQ(SetEventParameter(zoom.Get(), kEventParamDirectObject, typeWindowRef, sizeof ref, &ref), noErr);
  owner.SendEvent(zoom);
  for (const ColumnEntry& entry : window->columns) {
    // A column's property is the base plus its kind, so entries with a negative kind have no
    // property to ask for here.
    if (entry.kind < 0) continue;
    SCOPED_TRACE(entry.kind);
    UInt16 width = 0;
    ASSERT_EQ(
        GetDataBrowserTableViewNamedColumnWidth(window->browser, kShortcutColumnPropertyBase + entry.kind, &width),
        noErr);
    // The lock column keeps a fixed width of 70 whatever the rows hold.
    EXPECT_EQ(width, entry.kind == kShortcutListLockKind ? 70 : ideal_column_width(window, entry.kind));
  }
  // The long name decides its column: wider than twice the title.
  EXPECT_GT(ideal_column_width(window, kShortcutListNameKind),
            2 * (QFontMetrics(QApplication::font("QHeaderView")).horizontalAdvance("Name") + 44));
}

TEST_F(ShortcutListBehaviour, TheControlKeyAloneShowsTheContextualMenuCursor) {
  BookmarkWindow* window = Open();
  // The list answers the question only for the Control key alone; the
  // desktop draws the contextual-menu arrow as its plain arrow.
  const Point inside{40, 40};
  struct Case {
    EventModifiers modifiers;
    bool contextual;
  };
  const Case cases[] = {{controlKey, true}, {EventModifiers(controlKey | shiftKey), false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifiers);
    // Gives each case the same starting cursor. As the contextual cursor also shows as an arrow,
    // only the flag tells the cases apart; the shape check shows that no other cursor was left
    // behind.
    Utilities::Cursor::Arrow().Set();
    Boolean set = false;
    ASSERT_EQ(HandleControlSetCursor(window->browser, inside, c.modifiers, &set), noErr);
    EXPECT_EQ(bool(set), c.contextual);
    EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::ArrowCursor);
  }
}

TEST_F(ShortcutListBehaviour, WheelStepsMoveByRowsAndStopAtTheEnds) {
  BookmarkWindow* window = Open();
  ASSERT_EQ(SetDataBrowserTableViewRowHeight(window->browser, 16), noErr);
  FillMany(window, 60);
  FlushEvents();
  ASSERT_EQ(ScrollTop(window), 0u);
  // A positive step moves towards the top, where the list already is.
  EXPECT_EQ(scroll_shortcut_list_rows(window, 0, 1), noErr);
  EXPECT_EQ(ScrollTop(window), 0u);
  EXPECT_EQ(scroll_shortcut_list_rows(window, 0, -1), noErr);
  EXPECT_EQ(ScrollTop(window), 16u);
  // Three rows up from 16 would be 32 pixels above the top, so the position is held at 0.
  EXPECT_EQ(scroll_shortcut_list_rows(window, 0, 3), noErr);
  EXPECT_EQ(ScrollTop(window), 0u);
  // Far past the bottom stops at the last screenful.
  EXPECT_EQ(scroll_shortcut_list_rows(window, 0, -1000), noErr);
  const UInt32 bottom = ScrollTop(window);
  EXPECT_EQ(bottom, UInt32(ViewOf(window)->verticalScrollBar()->maximum()));
  // If all rows fitted in the window, the scroll bar's maximum would be 0 and the check above
  // would prove nothing.
  EXPECT_GT(bottom, 0u);
  EXPECT_EQ(scroll_shortcut_list_rows(window, 0, -1), noErr);
  EXPECT_EQ(ScrollTop(window), bottom);
}

TEST_F(ShortcutListBehaviour, TypingSelectsByNameAndTabMovesInNameOrder) {
  BookmarkWindow* window = Open();
  Fill(window, {"delta", "bravo", "alpha", "charlie", "beta"});
  QTableView* view = ViewOf(window);
  view->window()->activateWindow();
  view->setFocus();
  ASSERT_TRUE(RunLoopUntil([&] { return view->hasFocus(); }));
  auto selected = [&] { return ShownNames(window, true); };
  // A generous typing interval, so that a loaded machine cannot split a
  // burst of keys; the pauses below are measured in it.
  const int saved_interval = QApplication::doubleClickInterval();
  // This setting belongs to the whole application. Only EXPECT checks follow, and they do not
  // leave the test, so the restoring line at the end is reached.
  QApplication::setDoubleClickInterval(2000);

  QTest::keyClicks(view, "br");
  EXPECT_EQ(selected(), Names{"bravo"});
  // A space within the burst is not used and ends it: "r" starts anew, and
  // no name is at or after it, so the last one is chosen.
  QTest::keyClicks(view, "b r");
  EXPECT_EQ(selected(), Names{"delta"});
  QTest::keyClicks(view, "zz");
  EXPECT_EQ(selected(), Names{"delta"});

  // After a pause longer than the typing interval a letter starts again.
  const UInt32 pause = shortcut_type_select_interval() + 1;
  // Event time is in seconds and the function takes ticks, 60 to the second. The time is an
  // argument, so a pause is made by adding to it, without waiting.
  const UInt32 now = UInt32(GetCurrentEventTime() * 60) + pause;
  const UniChar b = u'b', e = u'e', c = u'c';
  EXPECT_TRUE(type_select_shortcut(window, &b, 1, now, 0));
  EXPECT_TRUE(type_select_shortcut(window, &e, 1, now + 1, 0));
  EXPECT_EQ(selected(), Names{"beta"});
  // This comes one tick more than the interval after "e", so "c" stands alone. Had it joined the
  // burst, "bec" would still have chosen "beta", the first name at or after it.
  EXPECT_TRUE(type_select_shortcut(window, &c, 1, now + 1 + pause, 0));
  EXPECT_EQ(selected(), Names{"charlie"});

  // The records were added with "beta" right after "charlie", so reaching "delta" shows that Tab
  // follows the names and not the order of adding. At either end the selection stays put.
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(selected(), Names{"delta"});
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(selected(), Names{"delta"});
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(selected(), Names{"charlie"});
  // Must count as a fresh start: joined to the earlier "c", the text "ca" would choose "charlie".
  QTest::keyClicks(view, "a");
  EXPECT_EQ(selected(), Names{"alpha"});
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(selected(), Names{"alpha"});

  // Command keys and delete are not for typing.
  const UniChar x = u'x', del = 0x7F;
  // False means that the key was not used, and the selection must then be left as it was.
  EXPECT_FALSE(type_select_shortcut(window, &x, 1, now, cmdKey));
  EXPECT_FALSE(type_select_shortcut(window, &del, 1, now, 0));
  EXPECT_EQ(selected(), Names{"alpha"});
  QApplication::setDoubleClickInterval(saved_interval);
}

// The contextual menu as it shows on opening.
struct ShownMenu {
  explicit ShownMenu(BookmarkWindow* window) : menu(make_shortcut_contextual_menu(window)) {
    // Sent by hand so that whatever adjusts the items on opening runs without the menu appearing
    // on screen.
    emit QuoltQMenuOfMenu(menu.Get())->aboutToShow();
  }
  QAction* Item(UInt32 command) const {
    for (QAction* action : QuoltQMenuOfMenu(menu.Get())->actions()) {
      // Cleared for each action, so that an item without a command cannot match through the one
      // before it.
      MenuCommand found = 0;
      GetMenuItemCommandID(menu.Get(), QuoltMenuItemIndexOfAction(menu.Get(), action), &found);
      if (found == command) return action;
    }
    ADD_FAILURE() << "no item for the command";
    return nullptr;
  }
  // A missing item also gives false, but Item records a failure, so a case that expects a hidden
  // item cannot pass because the item is absent.
  bool Shown(UInt32 command) const { return Item(command) != nullptr && Item(command)->isVisible(); }
  std::string Text(UInt32 command) const { return Item(command) != nullptr ? QuoltShownTextOfAction(Item(command)).toStdString() : ""; }
  Utilities::Menu menu;
};

// '∞' and 'ƒ' lie outside ASCII, so a character literal would depend on the source encoding. The
// numbers hold their Mac Roman codes, B0 and C4.
constexpr UInt32 kView = 0xB0534C21;    // '∞SL!'
constexpr UInt32 kViewAs = 0xB0534121;  // '∞SA!'
constexpr UInt32 kGet = 0x4753C421;     // 'GSƒ!'
constexpr UInt32 kOpenShortcut = FOUR_CHAR_CODE("OSS!");
constexpr UInt32 kEdit = FOUR_CHAR_CODE("ESC!");
constexpr UInt32 kNewShortcut = FOUR_CHAR_CODE("+ST!");

TEST_F(ShortcutListBehaviour, TheContextualMenuShowsWhatFitsTheSelection) {
  BookmarkWindow* window = Open();
  Fill(window, {"folder"}, kFolderShortcut);
  Fill(window, {"file"}, kFileShortcut);
  // Key 0 keeps the order of adding, so the folder is row 1 and the file row 2. Sorted by name,
  // "file" would come first and the cases would be swapped.
  set_shortcut_list_sort_key(window, 0);
  struct Case {
    std::vector<SInt32> rows;
    bool open_shortcut, view, edit, get;
  };
  const Case cases[] = {
      {{1}, true, false, true, true},  // one folder
      {{2}, false, true, true, true},  // one file
      {{1, 2}, false, false, false, true},
      {{}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.rows));
    SelectRows(window, c.rows);
    ShownMenu shown(window);
    EXPECT_EQ(shown.Shown(kOpenShortcut), c.open_shortcut);
    EXPECT_EQ(shown.Shown(kView), c.view);
    EXPECT_EQ(shown.Shown(kViewAs), c.view);
    EXPECT_EQ(shown.Shown(kEdit), c.edit);
    EXPECT_EQ(shown.Shown(kGet), c.get);
    EXPECT_TRUE(shown.Shown(kNewShortcut));
    // No separator opens or ends the menu, and none follows another.
    bool previous_separator = true;
    QAction* last_visible = nullptr;
    for (QAction* action : QuoltQMenuOfMenu(shown.menu.Get())->actions()) {
      // Hidden items are skipped without touching previous_separator, so two separators with only
      // hidden items between them count as neighbours. The flag starts as true so that a leading
      // separator fails too.
      if (!action->isVisible()) continue;
      EXPECT_FALSE(action->isSeparator() && previous_separator);
      previous_separator = action->isSeparator();
      last_visible = action;
    }
    ASSERT_NE(last_visible, nullptr);
    EXPECT_FALSE(last_visible->isSeparator());
  }
}

TEST_F(ShortcutListBehaviour, GetReadsGetOnlyWithADownloadFolderThatIsAFolder) {
  BookmarkWindow* window = Open();
  Fill(window, {"folder"}, kFolderShortcut);
  SelectRows(window, {1});
  testpeers::TempFolder temp("shortcut-list-get");
  const std::string file = temp.Path() + "/plain file";
  // The unnamed stream is closed at the end of this statement, so the file exists before an alias
  // to it is made.
  std::ofstream(file) << "not a folder";
  const bool saved_use = UseDownloadFolder.Get();
  const Utilities::Alias saved_folder = DownloadFolder.Get();
  struct Case {
    bool use;
    std::string folder;
    const char* title;
  };
  const Case cases[] = {
      {true, temp.Path(), "Get"},
      {false, temp.Path(), "Get..."},
      {true, file, "Get..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (c.use ? " used" : " not used"));
    UseDownloadFolder.Set(c.use);
    // Both preferences must be set before ShownMenu is built, as its title is settled by the time
    // the menu has opened.
    DownloadFolder.Set(Utilities::Alias::FromPath(c.folder));
    ShownMenu shown(window);
    EXPECT_EQ(shown.Text(kGet), c.title);
  }
  UseDownloadFolder.Set(saved_use);
  DownloadFolder.Set(saved_folder);
}

}  // namespace
