// The hidden Debug menu: its visibility across starts, the log items, and
// the diagnostics it writes to standard error.
#include "ui/DebugMenu.h"

#include "core/LogStream.h"
#include "net/CStreamOT.h"
#include "net/StepLog.h"
#include "net/sftpobj.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "tests/support/Process.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace Utilities {
namespace {

QAction* ActionOf(const MenuItemRef& item) { return QuoltActionOfMenuItem(item.GetMenu().Get(), item.GetIndex()); }

// What the user does: opens the menu (its items are brought up to date)
// and chooses the item, whose command runs once the menu's signal has
// returned.
void Open(const MenuRef& menu) { emit QuoltQMenuOfMenu(menu.Get())->aboutToShow(); }
void Choose(const MenuItemRef& item) {
  ActionOf(item)->trigger();
  QCoreApplication::processEvents();
}

// The Debug menu's title in the menu bar as the window shows it.
QAction* MenuBarActionOf(const MenuRef& menu) {
  for (QAction* action : QuoltMenuBar()->actions())
    if (action->menu() == QuoltQMenuOfMenu(menu.Get())) return action;
  return nullptr;
}

std::optional<MenuItemRef> ItemWithText(const MenuRef& menu, const std::string& text) {
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item)
    if (item.GetText() == text) return item;
  return std::nullopt;
}

// What a command writes to standard error.
std::string StandardErrorOf(const std::function<void()>& body) {
  std::ostringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  body();
  std::cerr.rdbuf(old);
  return captured.str();
}

class DebugMenuTest : public testing::Test {
 protected:
  void SetUp() override { first_ = root_.CountItems(); }
  void TearDown() override {
    // The menus of the test go with their items; the installed one is
    // forgotten as it goes.
    if (root_.CountItems() > first_) root_.erase(root_.GetItem(MenuItemIndex(first_ + 1)), root_.end());
    FlushDeletions();
    DebugMenuVisible.Set(false);
  }

  MenuRef Install() {
    MenuRef menu = AppendDebugMenu(root_);
    InstallDebugMenu(menu);
    return menu;
  }

  Menu root_ = Menu::RootMenu();
  UInt16 first_ = 0;
};

void ExpectShown(const MenuRef& menu, bool shown) {
  EXPECT_EQ(!menu.TestAttributes(kMenuAttrHidden), shown);
  QAction* title = MenuBarActionOf(menu);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->isVisible(), shown);
}

TEST_F(DebugMenuTest, IsHiddenAtStartAndShownByItsItemAlsoAtTheNextStart) {
  MenuRef menu = Install();
  ASSERT_EQ(InstalledDebugMenu(), menu);
  ASSERT_EQ(root_.GetSubmenuOfCommand(kDebugMenuCommand), menu);
  ExpectShown(menu, false);

  MenuItemRef show = menu.GetItemWithCommandID(kDebugShowMenuCommand);
  Open(menu);
  EXPECT_TRUE(show.IsEnabled());
  Choose(show);
  ExpectShown(menu, true);
  EXPECT_TRUE(DebugMenuVisible.Get());
  // The program saves its settings as it quits; the next start reads them.
  ASSERT_EQ(SavePreferences(), noErr);
  EXPECT_EQ(testpeers::RunTestsInNewProcess("DebugMenuNextStart.DISABLED_ShowsTheMenuFromTheStart", {}), 0);

  Choose(show);
  ExpectShown(menu, false);
  EXPECT_FALSE(DebugMenuVisible.Get());
}

// Runs only in the second process that the test above starts.
TEST(DebugMenuNextStart, DISABLED_ShowsTheMenuFromTheStart) {
  Menu root = Menu::RootMenu();
  MenuRef menu = AppendDebugMenu(root);
  InstallDebugMenu(menu);
  ExpectShown(menu, true);
}

struct LogCase {
  const char* name;
  // What the program itself asks before it writes the log.
  std::function<bool()> enabled;
};

TEST_F(DebugMenuTest, ALogsItemSwitchesTheLogAndShowsItsState) {
  // The program's logs are made as it starts, before the menu exists.
  const LogCase cases[] = {
      {"SFTP log", [] { return SFTPLogEnabled(); }},
      {"OpenTransport log", [] { return CStreamOT::OpenTransportLog().IsEnabled(); }},
      {"Step log", [] { return steplog::Enabled(); }},
  };
  MenuRef menu = Install();
  MenuRef logs = menu.GetSubmenuOfCommand(kDebugLogListCommand);
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MenuItemRef> item = ItemWithText(logs, c.name);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetCommandID(), kDebugToggleLogCommand);
    ASSERT_FALSE(c.enabled());
    for (bool on : {true, false}) {
      Choose(*item);
      EXPECT_EQ(c.enabled(), on);
      Open(logs);
      EXPECT_EQ(item->IsChecked(), on);
      EXPECT_EQ(ActionOf(*item)->isChecked(), on);
      EXPECT_TRUE(item->IsEnabled());
    }
  }
}

TEST_F(DebugMenuTest, ALogMadeLaterGetsItsItemAtOnceAndANewMenuListsEveryLog) {
  std::ostringstream target;
  {
    MenuRef menu = Install();
    LogStream late("Late log", target, false);
    MenuRef logs = menu.GetSubmenuOfCommand(kDebugLogListCommand);
    std::optional<MenuItemRef> item = ItemWithText(logs, "Late log");
    ASSERT_TRUE(item);
    Choose(*item);
    EXPECT_TRUE(late.IsEnabled());
  }
  // The log is gone; its item stays but switches nothing.
  MenuRef first = *InstalledDebugMenu();
  MenuRef firstLogs = first.GetSubmenuOfCommand(kDebugLogListCommand);
  std::optional<MenuItemRef> orphan = ItemWithText(firstLogs, "Late log");
  ASSERT_TRUE(orphan);
  Open(firstLogs);
  EXPECT_FALSE(orphan->IsEnabled());

  // Another Debug menu in place of the first one lists every log again.
  root_.erase(root_.GetItem(MenuItemIndex(first_ + 1)), root_.end());
  FlushDeletions();
  EXPECT_FALSE(InstalledDebugMenu());
  MenuRef second = Install();
  MenuRef logs = second.GetSubmenuOfCommand(kDebugLogListCommand);
  std::vector<std::string> listed;
  for (MenuItemRef item = logs.begin(); item != logs.end(); ++item) listed.push_back(item.GetText());
  std::vector<std::string> expected;
  for (LogStream* log : AllLogStreams()) expected.push_back(log->GetName());
  EXPECT_EQ(listed, expected);
}

TEST_F(DebugMenuTest, DumpMenusWritesEveryMenuAndItemFourBlanksALevel) {
  ASSERT_EQ(first_, 0) << "the menu bar is the test's own";
  Menu file(0, 0);
  MenuItemRef fileTitle = root_.Append("File");
  fileTitle.SetSubmenu(file);
  MenuItemRef open = file.Append("Open");
  open.SetCommandKey('o');
  open.SetCommandID(FOUR_CHAR_CODE("open"));

  // A Debug menu of two items, as a nib may give it.
  Menu debug(0, 0);
  MenuItemRef debugTitle = root_.Append("Debug");
  debugTitle.SetCommandID(kDebugMenuCommand);
  debugTitle.SetSubmenu(debug);
  debug.Append("Dump Menus").SetCommandID(kDebugDumpMenusCommand);
  Menu nested(0, 0);
  debug.Append("Nested").SetSubmenu(nested);
  nested.Append("Inner").SetCommandID(FOUR_CHAR_CODE("innr"));
  DebugMenuVisible.Set(true);
  InstallDebugMenu(debug);

  std::string written = StandardErrorOf([&] { Choose(debug.GetItem(1)); });
  auto address = [](const MenuRef& menu) {
    std::ostringstream text;
    text << static_cast<const void*>(menu.Get());
    return text.str();
  };
  EXPECT_EQ(written,
            "\"File\"\n"
            "Submenu: " +
                address(file) +
                "\n"
                "    \"Open\"\n"
                "    command + o\n"
                "    Command ID: open\n"
                "\"Debug\"\n"
                "Command ID: DBGm\n"
                "Submenu: " +
                address(debug) +
                "\n"
                "    \"Dump Menus\"\n"
                "    Command ID: DMPM\n"
                "    \"Nested\"\n"
                "    Submenu: " +
                address(nested) +
                "\n"
                "        \"Inner\"\n"
                "        Command ID: innr\n");
}

TEST_F(DebugMenuTest, DumpViewsWritesTheFrontDocumentWindowOrItsSheet) {
  MenuRef menu = Install();
  MenuItemRef dump = menu.GetItemWithCommandID(kDebugDumpViewsCommand);
  Open(menu);
  EXPECT_TRUE(dump.IsEnabled());

  Window back = LoadWindow("Connection");
  back.SetTitle("Back");
  back.Show();
  Window front = LoadWindow("Connection");
  front.Show();
  front.Select();
  ASSERT_TRUE(RunLoopUntil([&] { return GetFrontWindowOfClass(kDocumentWindowClass, true) == front; }));

  std::ostringstream expected;
  front.GetRootControl().DumpViewTree(expected);
  std::string written = StandardErrorOf([&] { Choose(dump); });
  EXPECT_EQ(written, expected.str());
  // The nib window's edit fields are among its views, one level deeper.
  EXPECT_NE(written.find("\n    "), std::string::npos) << written;

  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReference(Whisper::MakeCFString("Toolkit").Get(), &nib), noErr);
  ::WindowRef raw = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, Whisper::MakeCFString("GoToFolder").Get(), &raw), noErr);
  DisposeNibReference(nib);
  Window sheet(raw);
  sheet.Show(front);
  ASSERT_EQ(front.GetSheet(), sheet);
  std::ostringstream sheetViews;
  sheet.GetRootControl().DumpViewTree(sheetViews);
  EXPECT_EQ(StandardErrorOf([&] { Choose(dump); }), sheetViews.str());
  sheet.Hide();
}

TEST_F(DebugMenuTest, ActivateAllWindowsActivatesEachFromFrontToBack) {
  MenuRef menu = Install();
  std::vector<Window> windows;
  for (const char* title : {"One", "Two", "Three"}) {
    windows.push_back(LoadWindow("Connection"));
    windows.back().SetTitle(title);
    windows.back().Show();
    windows.back().Select();
    ASSERT_TRUE(RunLoopUntil([&] { return windows.back().IsActive(); }));
  }
  // Front to back: Three, Two, One; Three is already the active one.
  std::vector<std::string> activated;
  for (const Window& window : windows)
    InstallTypedEventHandler<kEventClassWindow, kEventWindowActivated>(window, [&activated](const WindowRef& w) {
      activated.push_back(w.GetTitle());
      return false;
    });
  Choose(menu.GetItemWithCommandID(kDebugActivateWindowsCommand));
  ASSERT_TRUE(RunLoopUntil([&] { return windows.front().IsActive(); }));
  EXPECT_EQ(activated, (std::vector<std::string>{"Two", "One"}));
}

// The diagnostics of transfer windows and of the Shortcuts window are usable
// once the program gives them their targets, the timings only with a
// transfer window in front; the others always.
TEST_F(DebugMenuTest, ItemsAreEnabledWhenWhatTheyWorkOnIsThere) {
  MenuRef menu = Install();
  const DebugMenuHooks saved = debug_menu_hooks();
  bool transfer_window = false;
  auto enabled = [&](MenuCommand command) {
    Open(menu);
    return menu.GetItemWithCommandID(command).IsEnabled();
  };
  const MenuCommand always[] = {kDebugDumpMenusCommand,  kDebugDumpViewsCommand,   kDebugActivateWindowsCommand,
                                kDebugDumpTypesCommand,  kDebugShowMenuCommand,    kDebugWakeWindowsCommand,
                                kDebugPlayNoticeCommand, kDebugDescribeArchiverCommand};
  const MenuCommand hooked[] = {kDebugIdealWindowSizeCommand, kDebugResizeWindowCommand, kDebugImportFavoritesCommand,
                                kDebugImportBookmarksCommand};
  debug_menu_hooks() = {};
  for (MenuCommand command : always) EXPECT_TRUE(enabled(command)) << command;
  for (MenuCommand command : hooked) EXPECT_FALSE(enabled(command)) << "without its hook: " << command;

  debug_menu_hooks() = {[&] { return transfer_window; }, [] {}, [] {}, [] {}, [] {}};
  EXPECT_FALSE(enabled(kDebugIdealWindowSizeCommand)) << "no transfer window";
  EXPECT_FALSE(enabled(kDebugResizeWindowCommand)) << "no transfer window";
  transfer_window = true;
  for (MenuCommand command : hooked) EXPECT_TRUE(enabled(command)) << command;
  debug_menu_hooks() = saved;
}

}  // namespace
}  // namespace Utilities
