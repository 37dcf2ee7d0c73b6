// Shortcuts, item specs and the New Connection dialog's answer open a window
// that logs in to pyftpdlib: with the keychain's password and no question,
// or waiting in CONNECTING_ASK_PASS_FIRST for the password sheet; without a
// user nothing is asked; a shortcut to a file opens its parent and goes on
// to get the file.
#include "tests/engine/opening/opening_test_support.h"

#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "files/FileRef.h"
#include "prefs/Preferences.h"
#include "tests/support/TempFolder.h"
#include "ui/TextEntrySheet.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

// The password sheet needs a widget application, made before anything
// makes a plain one; it stays to the end, as the window table's ports live
// in its loop.
class WidgetApplication : public testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "quolt-opening-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
};
testing::Environment* const kWidgetApplication = testing::AddGlobalTestEnvironment(new WidgetApplication);

class OpeningConnections : public OpeningTest {
 protected:
  void SetUp() override {
    OpeningTest::SetUp();
    std::filesystem::create_directories(server.Root() + "/dir");
    std::ofstream(server.Root() + "/dir/file.txt") << "the file's text\n";
    base = "ftp://test@127.0.0.1:" + std::to_string(server.Port());
  }
  // The two roads by which a saved record opens a connection.
  struct Road {
    const char* name;
    std::function<void(OpeningConnections*, const ShortcutRecord&)> open;
  };
  static std::vector<Road> Roads() {
    return {
        {"shortcut", [](OpeningConnections*, const ShortcutRecord& record) { open_shortcut_record(record); }},
        {"dialog",
         [](OpeningConnections* test, const ShortcutRecord& record) {
           open_connection_hooks().run_new_connection_dialog =
               [record, test](const std::string& title, TransferWindow* tw, const ShortcutRecord*, SInt16, bool) {
                 test->dialog_titles.push_back(title);
                 EXPECT_EQ(tw, nullptr);
                 return std::optional<ShortcutRecord>(record);
               };
           EXPECT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
         }},
    };
  }
  bool RestsIn(TransferWindow* tw, const char* folder) {
    // A failed log-in closes the window or leaves it unconnected: no use
    // waiting any longer.
    return OpeningLoopUntil([&] {
             return (tw->quolt_state == IDLE && tw->file_list_valid) || !tw->window || tw->quolt_state == NOT_CONNECTED;
           }) &&
           tw->quolt_state == IDLE && std::string(tw->work_dir) == folder;
  }

  // How often test logged in so far.
  size_t LogIns() const {
    std::string log = server.Log();
    size_t count = 0;
    for (size_t at = log.find("USER 'test' logged in"); at != std::string::npos;
         at = log.find("USER 'test' logged in", at + 1))
      ++count;
    return count;
  }

  testpeers::PyFtpServer server;
  std::string base;
  std::vector<std::string> dialog_titles;
};

TEST_F(OpeningConnections, TheKeychainPasswordLogsInWithoutAsking) {
  SaveKeychainPassword("test", server.Port(), server.Password());
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    road.open(this, Shortcut(base + "/dir/", kItemFolder));
    TransferWindow* tw = NewWindow();
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->quolt_state, CONNECTING);
    ASSERT_TRUE(RestsIn(tw, "/dir")) << conn_state_name(tw->quolt_state) << " " << tw->work_dir;
    EXPECT_TRUE(sheets.empty());
    EXPECT_STREQ(tw->password, server.Password());
    EXPECT_STREQ(tw->host, ("127.0.0.1:" + std::to_string(server.Port())).c_str());
    EXPECT_TRUE(server.LogShows("USER 'test' logged in")) << server.Log();
    EXPECT_TRUE(alerts_shown.empty());
    free_window_record(tw);
  }
  EXPECT_EQ(dialog_titles, std::vector<std::string>{"New Connection"});
}

TEST_F(OpeningConnections, WithoutAKeychainPasswordTheWindowWaitsForTheSheet) {
  // The real sheet, offscreen: the password is typed into it.
  std::vector<::WindowRef> shown;
  SetSheetPresenter([&](SheetRequest request) {
    sheets.push_back(request);
    shown.push_back(Utilities::ShowTextEntrySheet(
        nullptr,
        Utilities::TextEntrySheetParams{request.prompt, request.text, request.secure, request.ok, request.cancel}));
  });
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    sheets.clear();
    shown.clear();
    size_t logins_before = LogIns();
    road.open(this, Shortcut(base + "/dir/", kItemFolder));
    TransferWindow* tw = NewWindow();
    ASSERT_NE(tw, nullptr);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].window, tw);
    EXPECT_TRUE(sheets[0].secure);
    EXPECT_EQ(sheets[0].prompt, "Enter password for user test on 127.0.0.1:" + std::to_string(server.Port()) + ".");
    // However often it is woken, it waits for the answer without a word to
    // the server.
    for (int i = 0; i < 5; ++i) {
      post_window_idle(tw);
      Drain();
      EXPECT_EQ(tw->quolt_state, CONNECTING_ASK_PASS_FIRST);
    }
    EXPECT_EQ(LogIns(), logins_before) << server.Log();
    ASSERT_EQ(shown.size(), 1u);
    QWidget* sheet = QuoltWidgetOfWindow(shown[0]);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    QLineEdit* field = sheet->findChild<QLineEdit*>("TextEntryField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    field->setText(server.Password());
    QPointer<QWidget> open(sheet);
    sheet->findChild<QPushButton*>("TextEntryOK")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
    ASSERT_TRUE(RestsIn(tw, "/dir")) << conn_state_name(tw->quolt_state);
    EXPECT_TRUE(server.LogShows("USER 'test' logged in")) << server.Log();
    EXPECT_EQ(sheets.size(), 1u);
    free_window_record(tw);
  }
}

TEST_F(OpeningConnections, CancellingTheSheetClosesTheWindowQuietly) {
  open_shortcut_record(Shortcut(base + "/dir/", kItemFolder));
  TransferWindow* tw = NewWindow();
  ASSERT_NE(tw, nullptr);
  ASSERT_EQ(sheets.size(), 1u);
  sheets[0].cancel();
  EXPECT_TRUE(OpeningLoopUntil([&] { return tw->window == nullptr; }));
  EXPECT_TRUE(alerts_shown.empty());
  EXPECT_EQ(server.Log().find("USER 'test'"), std::string::npos) << server.Log();
}

TEST_F(OpeningConnections, AShortcutWithoutAUserNeverAsks) {
  // Even a keychain item for the anonymous account is not read.
  SaveKeychainPassword("anonymous", server.Port(), "not-to-be-sent");
  std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/dir/";
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    road.open(this, Shortcut(url, kItemFolder));
    TransferWindow* tw = NewWindow();
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->quolt_state, CONNECTING);
    ASSERT_TRUE(RestsIn(tw, "/dir")) << conn_state_name(tw->quolt_state);
    EXPECT_TRUE(sheets.empty());
    EXPECT_TRUE(server.LogShows("USER 'anonymous' logged in")) << server.Log();
    EXPECT_EQ(server.Log().find("not-to-be-sent"), std::string::npos);
    free_window_record(tw);
  }
}

TEST_F(OpeningConnections, AShortcutToAFileOpensItsParentAndGoesOnToGetTheFile) {
  install_download_states();
  testpeers::TempFolder downloads("downloads");
  Setting<bool> use_folder(UseDownloadFolder, false);
  DownloadFolderChooser saved_chooser = SetDownloadFolderChooser(
      [&](TransferWindow*, const std::string&, const std::function<void(FSVolumeRefNum, SInt32)>& chosen,
          const std::function<void()>&) {
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(downloads.Path().c_str()), &ref, nullptr), noErr);
        Utilities::FileRef folder(ref, false);
        chosen(folder.GetVolume(), SInt32(folder.GetNodeID()));
      });
  SaveKeychainPassword("test", server.Port(), server.Password());
  open_shortcut_record(Shortcut(base + "/dir/file.txt", kItemFile));
  TransferWindow* tw = NewWindow();
  ASSERT_NE(tw, nullptr);
  EXPECT_STREQ(tw->initial_path, "dir/");
  // The window logs in at the parent, tries the item as a folder, and, the
  // server refusing, takes it for a file and gets it.
  const std::string arrived = downloads.Path() + "/file.txt";
  ASSERT_TRUE(OpeningLoopUntil([&] {
    return (tw->quolt_state == IDLE && tw->command == 0 && std::filesystem::exists(arrived)) ||
           tw->quolt_state == NOT_CONNECTED;
  })) << conn_state_name(tw->quolt_state);
  SetDownloadFolderChooser(saved_chooser);
  EXPECT_NE(tw->quolt_state, NOT_CONNECTED);
  EXPECT_STREQ(tw->work_dir, "/dir");
  EXPECT_TRUE(server.LogShows("/dir/file.txt 550")) << server.Log();
  std::ifstream in(arrived);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "the file's text\n");
  EXPECT_TRUE(sheets.empty());
  EXPECT_TRUE(alerts_shown.empty());
}

TEST_F(OpeningConnections, AShortcutToAFolderListsThatFolder) {
  SaveKeychainPassword("test", server.Port(), server.Password());
  open_shortcut_record(Shortcut(base + "/dir/", kItemFolder));
  TransferWindow* tw = NewWindow();
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(RestsIn(tw, "/dir"));
  item_rec first;
  ASSERT_TRUE(get_item_at_row(tw->file_list, 1, &first));
  EXPECT_STREQ(first.name, "file.txt");
  EXPECT_EQ(tw->command, 0);
}

TEST_F(OpeningConnections, AStoppedAttemptOffersTheDialogAgainForItsWindow) {
  SaveKeychainPassword("test", server.Port(), server.Password());
  std::vector<std::pair<TransferWindow*, SInt16>> offered;
  open_connection_hooks().run_new_connection_dialog = [&](const std::string&, TransferWindow* given,
                                                          const ShortcutRecord*, SInt16 code, bool) {
    offered.emplace_back(given, code);
    return std::optional<ShortcutRecord>(Shortcut(base + "/dir/", kItemFolder));
  };
  open_shortcut_record(Shortcut(base + "/", kItemFolder));
  TransferWindow* tw = NewWindow();
  ASSERT_NE(tw, nullptr);
  RecordErrors(tw);
  ASSERT_EQ(tw->quolt_state, CONNECTING);
  stop_current_operation(tw);
  // The same window connects again to what the dialog answered.
  ASSERT_TRUE(RestsIn(tw, "/dir")) << conn_state_name(tw->quolt_state) << " " << tw->work_dir;
  EXPECT_EQ(offered, (std::vector<std::pair<TransferWindow*, SInt16>>{{tw, SInt16(-128)}}));
  EXPECT_EQ(NewWindows(), std::vector<TransferWindow*>{tw});
  EXPECT_TRUE(error_sheets.empty());
  EXPECT_TRUE(alerts_shown.empty());
  EXPECT_TRUE(sheets.empty());
}

// What the dialog's answer leaves in the window, its steps held so that no
// connection is tried.
TEST_F(OpeningConnections, TheDialogsAnswerFillsTheWindow) {
  SteppedWindows held;
  SaveKeychainPassword("anna", 2121, "kept");
  struct Case {
    const char* url;
    UInt8 kind;
    const char* host;
    const char* password;
    SInt16 state;
  };
  const Case cases[] = {
      {"ftp://anna@ftp.example.org/pub/", kConnFTP, "ftp.example.org", "", CONNECTING_ASK_PASS_FIRST},
      {"ftp://anna@127.0.0.1:2121/pub/", kConnFTP, "127.0.0.1:2121", "kept", CONNECTING},
      {"ftp://anna:given@127.0.0.1:2121/", kConnFTP, "127.0.0.1:2121", "given", CONNECTING},
      {"ftp://anonymous@127.0.0.1:2121/", kConnFTP, "127.0.0.1:2121", "", CONNECTING},
      {"ftp://anna:given@127.0.0.1:2121/", kConnFTPGSSAPI, "127.0.0.1:2121", "", CONNECTING},
      {"ftp://anna:given@127.0.0.1:2121/", kConnFTPKerberosIV, "127.0.0.1:2121", "", CONNECTING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " kind " + std::to_string(c.kind));
    sheets.clear();
    ShortcutRecord record = Shortcut(c.url, kItemFolder, c.kind);
    record.retry_count = 3;
    open_connection_hooks().run_new_connection_dialog = [&](const std::string&, TransferWindow*, const ShortcutRecord*,
                                                            SInt16,
                                                            bool) { return std::optional<ShortcutRecord>(record); };
    ASSERT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
    TransferWindow* tw = NewWindow();
    ASSERT_NE(tw, nullptr);
    EXPECT_STREQ(tw->host, c.host);
    EXPECT_STREQ(tw->password, c.password);
    EXPECT_EQ(tw->conn_kind, c.kind);
    EXPECT_EQ(tw->quolt_state, c.state);
    EXPECT_EQ(sheets.size(), c.state == CONNECTING_ASK_PASS_FIRST ? 1u : 0u);
    // The secured logins' password field holds no byte of a password.
    if (c.kind == kConnFTPGSSAPI || c.kind == kConnFTPKerberosIV) {
      for (char byte : tw->password) EXPECT_EQ(byte, '\0');
    }
    free_window_record(tw);
  }
}

TEST_F(OpeningConnections, ACancelledDialogLeavesTheGivenWindowAsItWas) {
  SteppedWindows held;
  TransferWindow* tw = take_free_window(std::make_unique<TestView>());
  tw->in_use = 1;
  set_window_host(tw, "ftp.example.org");
  set_window_user(tw, "anna");
  set_window_password(tw, "old");
  int asked = 0;
  open_connection_hooks().run_new_connection_dialog = [&](const std::string&, TransferWindow* given,
                                                          const ShortcutRecord*, SInt16 code, bool) {
    ++asked;
    EXPECT_EQ(given, tw);
    EXPECT_EQ(code, -30003);
    return std::optional<ShortcutRecord>();
  };
  EXPECT_FALSE(show_new_connection_dialog(tw, nullptr, -30003, false));
  EXPECT_EQ(asked, 1);
  EXPECT_STREQ(tw->host, "ftp.example.org");
  EXPECT_STREQ(tw->password, "old");
  EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
  EXPECT_TRUE(tw->window);
  free_window_record(tw);
}

TEST_F(OpeningConnections, AFailedOpeningShowsItsAlertAndClosesTheWindow) {
  SteppedWindows held;
  // A user name longer than the window's field is refused, never cut.
  std::string url = "ftp://" + std::string(150, 'u') + "@127.0.0.1:2121/";
  open_connection_hooks().run_new_connection_dialog = [&](const std::string&, TransferWindow*, const ShortcutRecord*,
                                                          SInt16, bool) {
    return std::optional<ShortcutRecord>(Shortcut(url, kItemFolder));
  };
  EXPECT_TRUE(show_new_connection_dialog(nullptr, nullptr, 0, false));
  EXPECT_EQ(alerts_shown.size(), 1u);
  EXPECT_TRUE(NewWindows().empty());
}

}  // namespace
