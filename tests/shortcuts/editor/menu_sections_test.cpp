// The Shortcuts, Recent Connections and Recent Folders sections of the menu
// bar (and of the toolbar's Recent item), opened and chosen from as a person would, against pyftpdlib and sshd
// (this program runs inside run-in-keyring.sh, where passwords go).
#include "tests/shortcuts/editor/editor_test_support.h"

#include "core/ErrorHandling.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/OpenConnections.h"
#include "engine/OpenTyped.h"
#include "engine/ProtocolObjects.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "net/FTP.h"
#include "net/ListingCache.h"
#include "net/sftpobj.h"
#include "platform/HIToolbox/Menus.h"
#include "remote/RecentConnections.h"
#include "shortcuts/NewConnection.h"
#include "shortcuts/RecentConnectionsMenuSection.h"
#include "shortcuts/RecentFoldersMenuSection.h"
#include "shortcuts/ShortcutsMenuSection.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/TestPeers.h"
#include "ui/IBNib.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QKeyEvent>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace editortest;

std::vector<std::string>& ReportedErrors() {
  static std::vector<std::string> reported;
  return reported;
}

// The menu bar with the three sections, once for the program; failures
// inside their handlers are collected as the program would show them.
void InstallMenuBarSections() {
  static const bool installed = [] {
    IBNib("Quolt").SetMenuBar("Main Menu Bar").Release();
    CapturedErrorHandlerScope errors(ErrorHandler([] { ReportedErrors().push_back(DescribeCurrentException().text); }));
    install_shortcuts_menu_section();
    install_recent_connections_menu_section();
    install_recent_folders_menu_section();
    return true;
  }();
  (void)installed;
}

Utilities::MenuRef Submenu(const char* command) {
  return Utilities::Menu::RootMenu().GetSubmenuOfCommand(
      FourCharCode(UInt8(command[0])) << 24 | FourCharCode(UInt8(command[1])) << 16 |
      FourCharCode(UInt8(command[2])) << 8 | FourCharCode(UInt8(command[3])));
}

QMenu* OpenMenu(const Utilities::MenuRef& menu) {
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  qmenu->popup(QPoint(10, 10));
  EXPECT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
  return qmenu;
}

void Close(QMenu* qmenu) {
  qmenu->close();
  FlushEvents();
}

void PressAlt(QMenu* qmenu, bool down) {
  QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Alt, down ? Qt::AltModifier : Qt::NoModifier);
  QCoreApplication::sendEvent(qmenu, &event);
}

// The items between the markers: text, shown.
struct Shown {
  std::string text;
  bool visible;
  bool enabled;
  bool operator==(const Shown&) const = default;
};

std::vector<std::pair<std::string, bool>> Visible(const std::vector<Shown>& shown) {
  std::vector<std::pair<std::string, bool>> visible;
  for (const Shown& s : shown) visible.emplace_back(s.text, s.visible);
  return visible;
}

std::vector<Shown> Section(const Utilities::MenuRef& menu, const char* start, const char* end) {
  std::vector<Shown> items;
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  bool inside = false;
  for (QAction* action : qmenu->actions()) {
    const QString command = action->property("commandID").toString();
    Utilities::MenuItemRef item(menu, MenuItemIndex(qmenu->actions().indexOf(action) + 1));
    const std::string id = [&] {
      UInt32 c = item.GetCommandID();
      return std::string{char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
    }();
    if (id == end) break;
    if (inside) items.push_back({item.GetText(), action->isVisible(), action->isEnabled()});
    if (id == start) inside = true;
  }
  return items;
}

QAction* ItemAction(const Utilities::MenuRef& menu, MenuItemIndex index) {
  return QuoltActionOfMenuItem(menu.Get(), index);
}

MenuItemIndex IndexOf(const Utilities::MenuRef& menu, const char* command) {
  return menu
      .GetItemWithCommandID(FourCharCode(UInt8(command[0])) << 24 | FourCharCode(UInt8(command[1])) << 16 |
                            FourCharCode(UInt8(command[2])) << 8 | FourCharCode(UInt8(command[3])))
      .GetIndex();
}

// Clicks the shown item as a person would.
void Click(QMenu* qmenu, QAction* action) {
  ASSERT_TRUE(action->isVisible());
  QTest::mouseClick(qmenu, Qt::LeftButton, {}, qmenu->actionGeometry(action).center());
}

// The menu item's command as the menu sends it to the window in front.
void ChooseInWindow(const Utilities::WindowRef& window, const Utilities::MenuRef& menu, MenuItemIndex index) {
  HICommandExtended command{};
  command.attributes = kHICommandFromMenu;
  command.commandID = Utilities::MenuItemRef(menu, index).GetCommandID();
  command.source.menu.menuRef = menu.Get();
  command.source.menu.menuItemIndex = index;
  Utilities::Event event = Utilities::Event::Create(kEventClassCommand, kEventCommandProcess);
  SetEventParameter(event.Get(), kEventParamDirectObject, typeHICommand, sizeof command, &command);
  window.SendEvent(event);
}

// A pyftpdlib server whose one account is the given user (the account sshd
// logs in), so that both servers are reached as one user on one host.
class FtpServerForUser {
 public:
  explicit FtpServerForUser(const std::string& user) : user_(user) {
    root_ = folder_ / "root";
    mkdir(root_.c_str(), 0755);
    const std::string port_file = folder_ / "port";
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/support/ftpd.py", root_,
                                 port_file, user, "same-user-secret"},
        std::map<std::string, std::string>{}, folder_ / "log");
    std::string text;
    testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); });
    port_ = std::atoi(text.c_str());
  }
  int Port() const { return port_; }
  const std::string& Root() const { return root_; }

 private:
  testpeers::TempFolder folder_{"ftpd-same-user"};
  std::string user_;
  std::string root_;
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

class MenuSectionsTest : public MainShortcutsTest {
 protected:
  void SetUp() override {
    MainShortcutsTest::SetUp();
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    saved_open_ = open_connection_hooks();
    install_command_starter();
    install_transfer_window_opening();
    install_connection_openers();
    install_new_connection_dialog();
    listing_cache_startup();
    InstallMenuBarSections();
    ReportedErrors().clear();
  }
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) menu->close();
    for (TransferWindow* tw : transfer_windows_front_to_back()) close_transfer_window_now(tw);
    FlushEvents();
    listing_cache_close();
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    open_connection_hooks() = saved_open_;
    MainShortcutsTest::TearDown();
  }

  static bool Listed(TransferWindow* tw) {
    return RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, 30000);
  }

  // The window that opens next, listed.
  static TransferWindow* NextListedWindow(size_t before) {
    if (!RunLoopUntil([&] { return transfer_windows_front_to_back().size() > before; }, 30000)) return nullptr;
    TransferWindow* tw = transfer_windows_front_to_back().front();
    return Listed(tw) ? tw : nullptr;
  }

  // A window on the server with the Recent Folders layer every transfer
  // window gets, that has listed the folders in this order.
  static void OpenAndVisit(const testpeers::PyFtpServer& server, std::initializer_list<const char*> paths,
                           TransferWindow** out) {
    std::optional<RemoteItemSpec> item = RemoteItemSpec::TryParseURL(
        "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/", MakeEncodingList(kCFStringEncodingUTF8));
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(open_item_access_spec(ItemAccessSpec(*item, SessionOptions())));
    TransferWindow* tw = NextListedWindow(0);
    ASSERT_NE(tw, nullptr);
    auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
    ASSERT_NE(object, nullptr);
    install_recent_folders_window_layer(object->nib_window, object->nib_window, true);
    for (const char* path : paths) {
      open_path_or_url(tw, path, false, false, false);
      ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == path && Listed(tw); }, 30000))
          << path << " list_dir " << tw->list_dir << " state " << tw->quolt_state << " home " << tw->home_dir;
    }
    *out = tw;
  }

  static bool ToFront(TransferWindow* tw) {
    dynamic_cast<TransferWindowObject*>(tw->window.get())->nib_window.Select();
    QWidget* window = TransferWindowTest::WidgetOf(tw);
    window->activateWindow();
    return RunLoopUntil([&] { return QApplication::activeWindow() == window; });
  }

  LoginStatesInstalled states_;
  ScopedSetting<bool> no_proxy_{UseProxyServer, false};
  ScopedSetting<bool> no_socks_{UseSocksGateway, false};
  ScopedSetting<PrefULong> encoding_{PreferredEncoding, PrefULong(kCFStringEncodingUTF8)};

 private:
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  OpenConnectionHooks saved_open_;
};

TEST_F(MenuSectionsTest, TheShortcutsMenuListsTheMainShortcutsAndOpensThem) {
  testpeers::PyFtpServer server;
  mkdir((server.Root() + "/pub").c_str(), 0755);
  std::ofstream(server.Root() + "/pub/readme.txt") << "hello";
  const std::string url = "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  for (const ShortcutRecord& record : {RecordOf("", "ftp://untitled.example.com/"),
                                       RecordOf("Beta", "ftp://beta.example.com/"), RecordOf("Served", url)})
    add_shortcut_record(&record, main_);
  ASSERT_STREQ(shortcut_record_name(&Rows(main_).at(2)), "Served") << "rows are sorted by name";

  using Pairs = std::vector<std::pair<std::string, bool>>;
  Utilities::MenuRef menu = Submenu("SCTm");
  QMenu* qmenu = OpenMenu(menu);
  EXPECT_EQ(Visible(Section(menu, "SCT{", "}SCT")), (Pairs{{"<untitled>", true},
                                                           {"<untitled>...", false},
                                                           {"Beta", true},
                                                           {"Beta...", false},
                                                           {"Served", true},
                                                           {"Served...", false}}));
  // The 5th and 6th items stand for row 3.
  const MenuItemIndex start = IndexOf(menu, "SCT{");
  EXPECT_EQ(ShortcutForMenuItem(Utilities::MenuItemRef(menu, MenuItemIndex(start + 5))).GetName(), "Served");
  EXPECT_EQ(ShortcutForMenuItem(Utilities::MenuItemRef(menu, MenuItemIndex(start + 6))).GetName(), "Served");
  PressAlt(qmenu, true);
  EXPECT_EQ(Visible(Section(menu, "SCT{", "}SCT")), (Pairs{{"<untitled>", false},
                                                           {"<untitled>...", true},
                                                           {"Beta", false},
                                                           {"Beta...", true},
                                                           {"Served", false},
                                                           {"Served...", true}}));
  FlushEvents();
  ASSERT_TRUE(qmenu->grab().toImage().save(QString::fromStdString(ScreenshotPath("shortcuts-menu-alt.png"))));
  PressAlt(qmenu, false);
  EXPECT_TRUE(ItemAction(menu, MenuItemIndex(start + 5))->isVisible());

  // The shortcut opens a window listing its folder.
  const size_t before = transfer_windows_front_to_back().size();
  Click(qmenu, ItemAction(menu, MenuItemIndex(start + 5)));
  TransferWindow* tw = NextListedWindow(before);
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(TransferWindowTest::Column(tw, 0), std::vector<std::string>{"readme.txt"});
  EXPECT_TRUE(server.LogShows("USER 'test' logged in"));

  // With the option key, the New Connection dialog filled from it.
  bool filled = false;
  OnDialog("NewConnectionDialog", 29, [&](QWidget* form) {
    EXPECT_EQ(Field(form, 3)->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(Field(form, 4)->text().toStdString(), "test");
    EXPECT_EQ(Field(form, 22)->text().toStdString(), std::to_string(server.Port()));
    EXPECT_EQ(Field(form, 20)->text().toStdString(), "pub/");
    filled = true;
  });
  qmenu = OpenMenu(menu);
  PressAlt(qmenu, true);
  Click(qmenu, ItemAction(menu, MenuItemIndex(start + 6)));
  EXPECT_TRUE(RunLoopUntil([&] { return filled; }, 20000));

  // A row deleted since the menu opened cannot be used.
  qmenu = OpenMenu(menu);
  PressAlt(qmenu, false);
  delete_shortcut_at_row(3, main_);
  const size_t windows = transfer_windows_front_to_back().size();
  Click(qmenu, ItemAction(menu, MenuItemIndex(start + 5)));
  ASSERT_TRUE(RunLoopUntil([&] { return !ReportedErrors().empty(); }));
  EXPECT_NE(ReportedErrors().front().find("The shortcut cannot be used"), std::string::npos)
      << ReportedErrors().front();
  FlushEvents();
  EXPECT_EQ(transfer_windows_front_to_back().size(), windows) << "nothing opened";
}

TEST_F(MenuSectionsTest, RecentConnectionsTellTwinsApartReconnectAndClearForGood) {
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "");
  SFTP::SetProgramPath(sshd.SSHProgram());
  SFTP::SetPromptToolPath(sshd.PromptTool());
  FtpServerForUser same(sshd.User());
  ASSERT_NE(same.Port(), 0);
  testpeers::PyFtpServer other;
  shortcut_list_clear(&RecentConnectionsList());
  SaveRecentConnections();

  const std::vector<std::string> urls = {
      "ftp://" + sshd.User() + ":same-user-secret@127.0.0.1:" + std::to_string(same.Port()) + "/",
      "sftp://" + sshd.User() + ":unused@" + sshd.HostText() + "/",
      "ftp://test:secret@127.0.0.1:" + std::to_string(other.Port()) + "/"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    std::optional<RemoteItemSpec> item = RemoteItemSpec::TryParseURL(url, MakeEncodingList(kCFStringEncodingUTF8));
    ASSERT_TRUE(item.has_value());
    const size_t before = transfer_windows_front_to_back().size();
    ASSERT_TRUE(open_item_access_spec(ItemAccessSpec(*item, SessionOptions())));
    TransferWindow* opened = NextListedWindow(before);
    ASSERT_NE(opened, nullptr)
        << (transfer_windows_front_to_back().empty() ? -1 : transfer_windows_front_to_back().front()->quolt_state)
        << " "
        << (transfer_windows_front_to_back().empty() ? 0 : transfer_windows_front_to_back().front()->connect_error);
  }
  ASSERT_EQ(record_list_count(&RecentConnectionsList()), 3);

  Utilities::MenuRef menu = Submenu("RCTm");
  QMenu* qmenu = OpenMenu(menu);
  std::vector<Shown> shown = Section(menu, "RCT{", "}RCT");
  ASSERT_EQ(shown.size(), 6u);
  std::vector<std::string> titles;
  for (size_t i = 0; i < shown.size(); i += 2) {
    titles.push_back(shown[i].text);
    EXPECT_TRUE(shown[i].visible);
    EXPECT_FALSE(shown[i + 1].visible) << "alternates show only with Alt";
    EXPECT_EQ(shown[i + 1].text, shown[i].text + "...");
  }
  // None of the servers listens on its scheme's own port, so each title
  // names its port.
  const std::string user = sshd.User() + "@127.0.0.1:";
  const std::string ftp_title = user + std::to_string(same.Port()) + " (FTP)";
  const std::string sftp_title = user + std::to_string(sshd.Port()) + " (SFTP)";
  // Entries of one second have no order of their own.
  std::vector<std::string> sorted = titles;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected{ftp_title, sftp_title, "test@127.0.0.1:" + std::to_string(other.Port())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  ASSERT_TRUE(qmenu->grab().toImage().save(QString::fromStdString(ScreenshotPath("recent-connections-menu.png"))));
  EXPECT_TRUE(ItemAction(menu, IndexOf(menu, "-RC!"))->isEnabled());

  // Choosing an entry reconnects (the keyring has the password it needs).
  ASSERT_TRUE(AddInternetPassword(CopyDefaultKeychain(), "127.0.0.1", sshd.User(), "", UInt16(same.Port()),
                                  kSecProtocolTypeFTP, kSecAuthenticationTypeDefault, "same-user-secret", true)
                  .has_value());
  const size_t ftp_entry = size_t(std::find(titles.begin(), titles.end(), ftp_title) - titles.begin());
  ASSERT_LT(ftp_entry, titles.size());
  const size_t before = transfer_windows_front_to_back().size();
  Click(qmenu, ItemAction(menu, MenuItemIndex(IndexOf(menu, "RCT{") + 2 * ftp_entry + 1)));
  TransferWindow* again = NextListedWindow(before);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again->user), sshd.User());
  EXPECT_EQ(again->conn_kind, kConnFTP);

  // A restart reads the saved list.
  ResetOldPreferencesState();
  shortcut_list_clear(&RecentConnectionsList());
  LoadRecentConnections();
  EXPECT_EQ(record_list_count(&RecentConnectionsList()), 3);

  // Clear Menu empties it, for good.
  qmenu = OpenMenu(menu);
  Click(qmenu, ItemAction(menu, IndexOf(menu, "-RC!")));
  EXPECT_TRUE(RunLoopUntil([] { return record_list_count(&RecentConnectionsList()) == 0; }));
  qmenu = OpenMenu(menu);
  EXPECT_TRUE(Section(menu, "RCT{", "}RCT").empty());
  EXPECT_FALSE(ItemAction(menu, IndexOf(menu, "-RC!"))->isEnabled());
  for (QAction* action : qmenu->actions())
    EXPECT_FALSE(action->isSeparator() && action->isVisible()) << "no stray separator";
  Close(qmenu);
  ResetOldPreferencesState();
  LoadRecentConnections();
  EXPECT_EQ(record_list_count(&RecentConnectionsList()), 0) << "still empty after a restart";
}

TEST_F(MenuSectionsTest, RecentFoldersGoToTheFoldersVisitedOnTheWindowsServer) {
  testpeers::PyFtpServer server;
  for (const char* folder : {"/alpha", "/beta", "/beta/inner"}) mkdir((server.Root() + folder).c_str(), 0755);
  std::ofstream(server.Root() + "/beta/inner/deep.txt") << "deep";
  TransferWindow* tw = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenAndVisit(server, {"/alpha", "/beta"}, &tw));
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  std::vector<std::string> visited;
  {
    Handle block = NewHandle(0);
    cached_listing_paths(tw->host, tw->user, block);
    for (const char* p = *block; p < *block + GetHandleSize(block) && *p != '\0'; p += std::strlen(p) + 1)
      visited.emplace_back(p);
    DisposeHandle(block);
  }
  ASSERT_EQ(visited.size(), 3u) << "the home folder and the two visited";

  ASSERT_TRUE(ToFront(tw));
  Utilities::MenuRef menu = Submenu("DIRm");
  QMenu* qmenu = OpenMenu(menu);
  std::vector<Shown> shown = Section(menu, "DIR{", "}DIR");
  ASSERT_EQ(shown.size(), 3u);
  const MenuItemIndex start = IndexOf(menu, "DIR{");
  MenuItemIndex beta = 0;
  std::optional<Utilities::IconRef> home_icon, folder_icon;
  for (MenuItemIndex i = 1; i <= 3; ++i) {
    Utilities::MenuItemRef entry(menu, MenuItemIndex(start + i));
    EXPECT_EQ(entry.GetText(), visited[i - 1]);
    EXPECT_TRUE(shown[i - 1].enabled);
    std::optional<Utilities::IconRef> icon = entry.GetIcon();
    ASSERT_TRUE(icon.has_value());
    std::optional<Utilities::IconRef>& kind = visited[i - 1] == tw->home_dir ? home_icon : folder_icon;
    if (kind) {
      EXPECT_EQ(kind->Get(), icon->Get()) << visited[i - 1];
    }
    kind = icon;
    if (visited[i - 1] == "/beta") beta = MenuItemIndex(start + i);
  }
  ASSERT_TRUE(home_icon && folder_icon) << "the home folder is among them";
  EXPECT_NE(home_icon->Get(), folder_icon->Get());
  ASSERT_TRUE(qmenu->grab().toImage().save(QString::fromStdString(ScreenshotPath("recent-folders-menu.png"))));
  EXPECT_TRUE(ItemAction(menu, IndexOf(menu, "-DR!"))->isEnabled());
  Close(qmenu);

  // Choosing one lists it once the menu has closed.
  open_path_or_url(tw, "/alpha/", false, false, false);
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/alpha" && Listed(tw); }, 30000));
  ASSERT_NE(beta, 0);
  ASSERT_TRUE(ToFront(tw));
  qmenu = OpenMenu(menu);
  ASSERT_EQ(Section(menu, "DIR{", "}DIR").size(), 3u);
  Close(qmenu);
  ChooseInWindow(object->nib_window, menu, beta);
  EXPECT_NE(std::string(tw->list_dir), "/beta") << "not while the menu is tracking";
  EXPECT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/beta" && Listed(tw); }, 30000));
  EXPECT_EQ(TransferWindowTest::Column(tw, 0), std::vector<std::string>{"inner"});

  // A busy window lists none, unless commands may start while it is busy.
  const SInt16 idle = tw->quolt_state;
  for (bool power_user : {false, true}) {
    SCOPED_TRACE(power_user);
    ScopedSetting<bool> setting(PowerUserAsync, power_user);
    ASSERT_TRUE(ToFront(tw));
    tw->quolt_state = GETTING_LIST;
    qmenu = OpenMenu(menu);
    EXPECT_EQ(Section(menu, "DIR{", "}DIR").size(), power_user ? 3u : 0u);
    Close(qmenu);
    tw->quolt_state = idle;
  }

  // Forget Recent Folders removes them, from the cache file too.
  ChooseInWindow(object->nib_window, menu, IndexOf(menu, "-DR!"));
  EXPECT_TRUE(RunLoopUntil([&] { return no_cached_listings(tw->host, tw->user) != 0; }));
  listing_cache_close();
  listing_cache_startup();
  EXPECT_NE(no_cached_listings(tw->host, tw->user), 0);
  ASSERT_TRUE(ToFront(tw));
  qmenu = OpenMenu(menu);
  EXPECT_TRUE(Section(menu, "DIR{", "}DIR").empty());
  EXPECT_FALSE(ItemAction(menu, IndexOf(menu, "-DR!"))->isEnabled());
  Close(qmenu);

  // With no transfer window in front the section is empty and Forget off.
  open_path_or_url(tw, "/alpha/", false, false, false);
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/alpha" && Listed(tw); }, 30000));
  ShowWindow(main_->window);
  QWidget* list_window = QuoltWidgetOfWindow(main_->window);
  list_window->activateWindow();
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == list_window; }));
  qmenu = OpenMenu(menu);
  EXPECT_TRUE(Section(menu, "DIR{", "}DIR").empty());
  EXPECT_FALSE(ItemAction(menu, IndexOf(menu, "-DR!"))->isEnabled());
  Close(qmenu);
}

TEST_F(MenuSectionsTest, TheToolbarsRecentItemListsTheWindowsFoldersAndGoesToTheChosenOne) {
  testpeers::PyFtpServer server;
  for (const char* folder : {"/alpha", "/beta"}) mkdir((server.Root() + folder).c_str(), 0755);
  std::ofstream(server.Root() + "/beta/only-in-beta.txt") << "b";
  TransferWindow* tw = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenAndVisit(server, {"/beta", "/alpha"}, &tw));
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  ASSERT_TRUE(ToFront(tw));

  // Pressed as a person would, the item pops up its menu.
  QToolButton* recent = nullptr;
  const QString identifier = QString::fromStdString(toolbar_item_identifier("directories"));
  QToolBar* toolbar = QuoltQToolBarOfToolbar(object->toolbar.Get());
  ASSERT_NE(toolbar, nullptr);
  for (QAction* action : toolbar->actions())
    if (action->objectName() == identifier) recent = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
  ASSERT_NE(recent, nullptr);
  const Utilities::MenuRef menu = transfer_toolbar_directories_menu();
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  QTest::mousePress(recent, Qt::LeftButton);
  ASSERT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
  std::vector<Shown> shown = Section(menu, "DIR{", "}DIR");
  std::vector<std::string> texts;
  for (const Shown& entry : shown) {
    texts.push_back(entry.text);
    EXPECT_TRUE(entry.visible && entry.enabled) << entry.text;
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{tw->home_dir, "/alpha", "/beta"}));
  EXPECT_FALSE(ItemAction(menu, IndexOf(menu, "DIR{"))->isVisible());
  EXPECT_TRUE(ItemAction(menu, IndexOf(menu, "-DR!"))->isEnabled());

  // A chosen folder is listed in the window.
  MenuItemIndex beta = 0;
  for (MenuItemIndex i = IndexOf(menu, "DIR{") + 1; i < IndexOf(menu, "}DIR"); ++i)
    if (Utilities::MenuItemRef(menu, i).GetText() == "/beta") beta = i;
  ASSERT_NE(beta, 0);
  Click(qmenu, ItemAction(menu, beta));
  EXPECT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/beta" && Listed(tw); }, 30000));
  EXPECT_EQ(TransferWindowTest::Column(tw, 0), std::vector<std::string>{"only-in-beta.txt"});

  // Forget Recent Folders from it forgets the server's folders.
  ASSERT_TRUE(ToFront(tw));
  QTest::mousePress(recent, Qt::LeftButton);
  ASSERT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
  Click(qmenu, ItemAction(menu, IndexOf(menu, "-DR!")));
  EXPECT_TRUE(RunLoopUntil([&] { return no_cached_listings(tw->host, tw->user) != 0; }));
}

}  // namespace
