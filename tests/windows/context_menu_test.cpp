// The transfer window's contextual menu: which items show for the window's
// state and selection, the titles for several items, the Option alternates
// while Alt is held, and the clicks that open it.
#include "tests/windows/transfer_window_support.h"

#include "engine/ConnectionStates.h"
#include "platform/HIToolbox/Menus.h"
#include "prefs/Preferences.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/TransferContextMenu.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

// The same packing as in the command tests, first byte on top. It serves the IDs with a byte above
// 0x7F, which are given by number so that they do not depend on the encoding of the source.
constexpr UInt32 Code(UInt8 a, UInt8 b, UInt8 c, UInt8 d) {
  return UInt32(a) << 24 | UInt32(b) << 16 | UInt32(c) << 8 | d;
}
constexpr UInt32 kGet = Code('G', 'S', 0xC4, '!');
constexpr UInt32 kView = Code(0xB0, 'S', 'L', '!');
constexpr UInt32 kViewAs = Code(0xB0, 'S', 'A', '!');
constexpr UInt32 kEdit = Code(0xA5, 'S', 'L', '!');
constexpr UInt32 kEditWith = Code(0xA5, 'S', 'W', '!');
constexpr UInt32 kDuplicate = FOUR_CHAR_CODE("DUP!"), kOpenFolder = FOUR_CHAR_CODE("ODR!"),
                 kRename = FOUR_CHAR_CODE("RNM!"), kInfo = FOUR_CHAR_CODE("SI?!"), kQuickInfo = FOUR_CHAR_CODE("QI?!"),
                 kDelete = FOUR_CHAR_CODE("XXS!"), kRefresh = FOUR_CHAR_CODE("RFD!"),
                 kNewFolder = FOUR_CHAR_CODE("MKD!"), kNewShortcut = FOUR_CHAR_CODE("+ST!"),
                 kNewWindow = FOUR_CHAR_CODE("CLW!"), kCopyURL = FOUR_CHAR_CODE("CPU!"),
                 kCopyPlainURL = FOUR_CHAR_CODE("CPY!");
// The commands whose visibility the cases compare. A command left out here goes unchecked, and
// each one listed must exist in the menu, because Shown looks up its action without testing for
// null.
const UInt32 kRuled[] = {kGet,       kDuplicate,   kOpenFolder, kRename,    kView,        kViewAs,
                         kEdit,      kEditWith,    kInfo,       kQuickInfo, kDelete,      kRefresh,
                         kNewFolder, kNewShortcut, kNewWindow,  kCopyURL,   kCopyPlainURL};

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  // A variable that is unset or empty falls back to the current folder.
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

// The menu's items by command, as they stand once it opened.
class ItemsOf {
 public:
  // Takes its snapshot of the actions once, so build it after the menu has been filled. Visibility
  // and text are read afresh on each call.
  explicit ItemsOf(QMenu* menu) : menu_(menu) {
    ::MenuRef ref = QuoltMenuFromQMenu(menu);
    for (QAction* action : menu->actions()) {
      // Stays 0 for separators and other entries without a command, which are then left out of the
      // map.
      MenuCommand command = 0;
      GetMenuItemCommandID(ref, QuoltMenuItemIndexOfAction(ref, action), &command);
      if (command != 0) actions_[command] = action;
    }
  }
  // Not hidden by its rule (an alternate may still wait for its key).
  bool Shown(UInt32 command) const {
    MenuItemAttributes attributes = 0;
    ::MenuRef ref = QuoltMenuFromQMenu(menu_);
    // The menu calls address an item by its index, so the action is translated back to one. The
    // attribute is read instead of QAction::isVisible(), which is also false for an alternate
    // whose key is up.
    GetMenuItemAttributes(ref, QuoltMenuItemIndexOfAction(ref, Action(command)), &attributes);
    return (attributes & kMenuItemAttrHidden) == 0;
  }
  std::set<UInt32> ShownOfRuled() const {
    std::set<UInt32> shown;
    for (UInt32 command : kRuled)
      if (Shown(command)) shown.insert(command);
    return shown;
  }
  QAction* Action(UInt32 command) const {
    auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
  }
  std::string Text(UInt32 command) const { return QuoltShownTextOfAction(Action(command)).toStdString(); }

 private:
  QMenu* menu_;
  std::map<UInt32, QAction*> actions_;
};

class ContextMenuTest : public TransferWindowTest {
 protected:
  // A menu made for the window, opened as the toolkit opens one.
  QMenu* Opened(TransferWindow* tw, bool on_selection) {
    // The fixture keeps the menu alive until TearDown, so the QMenu pointer returned stays usable
    // for the rest of the test. The unique_ptr keeps the menu in place when the vector grows.
    menus_.emplace_back(
        std::make_unique<Utilities::Menu>(make_contextual_menu(tw, ObjectOf(tw)->List(), on_selection)));
    QMenu* menu = QuoltQMenuOfMenu(menus_.back()->Get());
    // Emitting the signal prepares the items without putting a popup on the screen, so many cases
    // can run without waiting for a window.
    emit menu->aboutToShow();
    return menu;
  }
  // Selects the items of those names, and only them.
  static void Select(TransferWindow* tw, std::initializer_list<const char*> names) {
    // Rows count from 1, and the four match the items Listed puts in. Adding an item there means
    // raising this limit, or the new row would keep its old selection.
    for (SInt32 row = 1; row <= 4; ++row) {
      item_rec item;
      ASSERT_TRUE(get_item_at_view_row(row, &item, tw));
      bool chosen = false;
      for (const char* name : names) chosen |= std::string(item.name) == name;
      // Sets the row either way, so the selection of an earlier case is cleared; an empty list of
      // names deselects all four rows.
      select_item_at_row(chosen, row, tw);
    }
    FlushEvents();
  }
  static TransferWindow* Listed(TransferWindow* tw) {
    // Two plain files, a folder and a link are enough to form the kinds of selection that the
    // rules tell apart. Select goes by name, so the order the rows are shown in does not matter.
    Fill(tw, {{"docs", kItemFolder, 0, kFixtureDate},
              {"a.txt", kItemFile, 10, kFixtureDate},
              {"b.txt", kItemFile, 20, kFixtureDate},
              {"link", kItemLink, 0, kFixtureDate}});
    return tw;
  }
  void TearDown() override {
    // The menus were made for the test's window, so they go before the base class tears down.
    menus_.clear();
    TransferWindowTest::TearDown();
  }

  std::vector<std::unique_ptr<Utilities::Menu>> menus_;
};

TEST_F(ContextMenuTest, ItemsFollowTheStateTheSelectionAndThePreference) {
  TransferWindow* tw = Listed(Open());
  // Expected for the empty area when idle, and also when busy if the power user preference is on.
  const std::set<UInt32> kWindowItems = {kRefresh, kNewFolder, kNewShortcut, kNewWindow, kCopyURL, kCopyPlainURL};
  struct Case {
    const char* name;
    SInt16 state;
    bool power_user;
    bool on_selection;
    std::initializer_list<const char*> selected;
    std::set<UInt32> shown;
  };
  // The first case selects a file but opens the menu on the empty area, which shows that the
  // selection is then ignored. While busy without the preference, Refresh and New Folder drop out.
  // Among the selections, Rename appears for a single item, and the view and edit items disappear
  // as soon as a folder is included.
  const Case cases[] = {
      {"the window's empty area, idle", IDLE, false, false, {"a.txt"}, kWindowItems},
      {"the window's empty area, busy",
       GETTING_LIST,
       false,
       false,
       {},
       {kNewShortcut, kNewWindow, kCopyURL, kCopyPlainURL}},
      {"the window's empty area, busy, power user", GETTING_LIST, true, false, {}, kWindowItems},
      {"two plain files",
       IDLE,
       false,
       true,
       {"a.txt", "b.txt"},
       {kGet, kDuplicate, kView, kViewAs, kEdit, kEditWith, kInfo, kQuickInfo, kDelete, kRefresh, kNewFolder,
        kNewShortcut, kNewWindow, kCopyURL, kCopyPlainURL}},
      {"a folder and a file",
       IDLE,
       false,
       true,
       {"docs", "a.txt"},
       {kGet, kInfo, kQuickInfo, kDelete, kRefresh, kNewFolder, kNewShortcut, kNewWindow, kCopyURL, kCopyPlainURL}},
      {"one folder",
       IDLE,
       false,
       true,
       {"docs"},
       {kGet, kOpenFolder, kRename, kInfo, kQuickInfo, kDelete, kRefresh, kNewFolder, kNewShortcut, kNewWindow,
        kCopyURL, kCopyPlainURL}},
      {"a link",
       IDLE,
       false,
       true,
       {"link"},
       {kGet, kOpenFolder, kRename, kView, kViewAs, kEdit, kEditWith, kInfo, kQuickInfo, kDelete, kRefresh, kNewFolder,
        kNewShortcut, kNewWindow, kCopyURL, kCopyPlainURL}},
      {"not connected", NOT_CONNECTED, false, true, {"a.txt", "b.txt"}, {kCopyURL, kCopyPlainURL}},
  };
  // The preference outlives the test, so it is put back after the loop. The checks inside the loop
  // are EXPECTs, which do not leave the test early and skip that.
  const bool saved = PowerUserAsync.Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is written straight into the window, so no server is needed. State, preference and
    // selection must all be set before Opened, which makes the menu from them.
    tw->quolt_state = c.state;
    PowerUserAsync.Set(c.power_user);
    Select(tw, c.selected);
    ItemsOf items(Opened(tw, c.on_selection));
    EXPECT_EQ(items.ShownOfRuled(), c.shown);
    // The plural needs both a menu on the selection and more than one item: "two plain files"
    // gives 2 > 1 and "Delete Items", "one folder" gives "Delete". The titles are compared even
    // where the item is hidden, as Delete is in the "not connected" case.
    const bool several = c.on_selection && c.selected.size() > 1;
    EXPECT_EQ(items.Text(kDelete), several ? "Delete Items" : "Delete");
    EXPECT_EQ(items.Text(kCopyURL), several ? "Copy URLs" : "Copy URL");
    EXPECT_EQ(items.Text(kCopyPlainURL), several ? "Copy Plain URLs" : "Copy Plain URL");
  }
  PowerUserAsync.Set(saved);
  // A window that never listed has no URLs to copy.
  tw->quolt_state = NOT_CONNECTED;
  // Both flags are cleared: in the "not connected" case above, with the list still in place, the
  // two copy commands remain.
  tw->file_list_valid = 0;
  tw->file_list_was_valid = 0;
  EXPECT_EQ(ItemsOf(Opened(tw, false)).ShownOfRuled(), std::set<UInt32>{});
}

TEST_F(ContextMenuTest, TwoSelectedFilesShowTheirMenuAndAltSwapsInTheAlternates) {
  TransferWindow* tw = Listed(Open());
  Select(tw, {"a.txt", "b.txt"});
  QMenu* menu = show_contextual_menu(tw, true, 40, 40);
  ASSERT_NE(menu, nullptr);
  // The popup may appear only once events run, so the test waits before it looks at the items.
  ASSERT_TRUE(RunLoopUntil([&] { return menu->isVisible(); }));
  ItemsOf items(menu);
  // Each plain item with the alternate that takes its place while Alt is down.
  const std::pair<UInt32, UInt32> kGroups[] = {
      {kView, kViewAs}, {kEdit, kEditWith}, {kInfo, kQuickInfo}, {kCopyURL, kCopyPlainURL}};
  for (auto [plain, alternate] : kGroups) {
    // Here isVisible() is the right question, unlike in ItemsOf::Shown: an alternate that its rule
    // allows is still invisible until the key is held.
    EXPECT_TRUE(items.Action(plain)->isVisible());
    EXPECT_FALSE(items.Action(alternate)->isVisible());
  }
  // Hidden by their rules and not by a key, since two files are selected.
  EXPECT_FALSE(items.Action(kOpenFolder)->isVisible());
  EXPECT_FALSE(items.Action(kRename)->isVisible());

  QImage shot = menu->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("contextual-menu-two-files.png"))));
  // Every visible item's text is drawn in its row; no row is drawn for the
  // hidden ones.
  int rows = 0;
  for (QAction* action : menu->actions()) {
    if (!action->isVisible() || action->isSeparator()) continue;
    ++rows;
    // The row is in the menu's own coordinates, which serve directly as pixel positions in the
    // grabbed image; that holds at a device pixel ratio of 1.
    QRect row = menu->actionGeometry(action);
    // Counts pixels with a lightness below 110 of 255 as text. More than ten are required, so a
    // row that was laid out but left blank fails.
    int dark = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = row.left(); x <= row.right(); ++x)
        if (shot.valid(x, y) && shot.pixelColor(x, y).lightness() < 110) ++dark;
    EXPECT_GT(dark, 10) << action->text().toStdString();
  }
  // The fifteen items the rules show, less the four alternates.
  EXPECT_EQ(rows, 11);

  // Sent to the open menu itself, which has to swap the items while it stays up.
  QTest::keyPress(menu, Qt::Key_Alt, Qt::AltModifier);
  for (auto [plain, alternate] : kGroups) {
    EXPECT_FALSE(items.Action(plain)->isVisible());
    EXPECT_TRUE(items.Action(alternate)->isVisible());
  }
  // Letting go must bring the plain items back, so the swap is checked in both directions.
  QTest::keyRelease(menu, Qt::Key_Alt, Qt::NoModifier);
  for (auto [plain, alternate] : kGroups) {
    EXPECT_TRUE(items.Action(plain)->isVisible());
    EXPECT_FALSE(items.Action(alternate)->isVisible());
  }
  menu->close();
  FlushEvents();
}

// The menu that a click opened, while it is up.
QMenu* OpenMenu() {
  // A popup menu is a top-level widget, so no parent is needed to find it. The first visible one
  // is returned, so close one menu before opening another; null means that none is up.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) return menu;
  return nullptr;
}

TEST_F(ContextMenuTest, ARightClickOnTheListOrAMetaClickOnTheWindowOpensIt) {
  TransferWindow* tw = Listed(Open());
  Select(tw, {"a.txt"});
  QWidget* viewport = ViewOf(tw)->viewport();
  // Carries the same point twice, in the viewport's coordinates and in the screen's, as a real
  // right click would.
  QContextMenuEvent on_list(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(viewport, &on_list);
  ASSERT_TRUE(RunLoopUntil([] { return OpenMenu() != nullptr; }));
  // Opened for the list's items: the selection counts.
  EXPECT_TRUE(ItemsOf(OpenMenu()).Shown(kGet));
  OpenMenu()->close();
  // Waits until the first menu is gone; otherwise the next wait could succeed at once with the old
  // menu.
  ASSERT_TRUE(RunLoopUntil([] { return OpenMenu() == nullptr; }));

  // Clicks two pixels in from the bottom left corner of the window widget, so the click goes to
  // the window and not to the list's viewport. The file selected above stays selected for the
  // checks that follow.
  QTest::mouseClick(WidgetOf(tw), Qt::LeftButton, Qt::MetaModifier, QPoint(2, WidgetOf(tw)->height() - 2));
  ASSERT_TRUE(RunLoopUntil([] { return OpenMenu() != nullptr; }));
  // Opened for the window: the selection does not count.
  ItemsOf items(OpenMenu());
  EXPECT_FALSE(items.Shown(kGet));
  EXPECT_TRUE(items.Shown(kRefresh));
  OpenMenu()->close();
  FlushEvents();
}

}  // namespace
