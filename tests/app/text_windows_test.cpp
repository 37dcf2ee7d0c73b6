// A server's multi-line replies show in the connection's server messages
// window, and a file viewed as text in a window titled with its name; each
// window's closing is told to the connection.
#include "app/TextWindows.h"

#include "core/StringUtilities.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/ProtocolObjects.h"
#include "net/ItemRecords.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestPeers.h"
#include "ui/Control.h"
#include "ui/TextWindow.h"

#include <QPlainTextEdit>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>

using namespace window_shell_test;

namespace {

testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("text-windows-test"));

std::string TextOf(WindowRef window) {
  Utilities::ControlRef view = Utilities::WindowRef(window).GetControlByID(Utilities::ControlID(1));
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(view.Get()))->toPlainText().toStdString();
}

class ServerTextWindows : public WindowShellTest {
 protected:
  void SetUp() override {
    StartWindowShell();
    UseProxyServer.Set(false);
    UseSocksGateway.Set(false);
    DisplayMessages.Set(true);
  }
  void TearDown() override {
    WindowShellTest::TearDown();
    unsetenv("QUOLT_FTPD_BANNER");
  }

  // The window a Refresh of the URL chose, once it rests with its listing.
  static TransferWindow* Connect(const std::string& url) {
    TransferWindow* tw = nullptr;
    EXPECT_EQ(noErr, issue_command(CMD_REFRESH, nullptr, url.c_str(), nullptr, nullptr, kWordNotRecorded, nullptr,
                                   nullptr, &tw, true));
    if (tw == nullptr) return nullptr;
    EXPECT_TRUE(RunLoopUntil(
        [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, 30000))
        << conn_state_name(tw->quolt_state);
    return tw;
  }
};

}  // namespace

TEST_F(ServerTextWindows, AMultiLineGreetingShowsInTheServerMessagesWindow) {
  // Over 75 characters, pyftpdlib sends its greeting as a multi-line reply.
  setenv("QUOLT_FTPD_BANNER",
         "Welcome to the test server, which greets its users on more than one line.\r\nPlease be nice.", 1);
  testpeers::PyFtpServer pyftpd;
  TransferWindow* tw = Connect("ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(tw->messages_window.has_value());
  WindowRef messages = *tw->messages_window;
  EXPECT_EQ(GetWindowKind(messages), kTextWindowKind);
  EXPECT_TRUE(IsWindowVisible(messages));
  // The reply reader names the host as the connection gave it, port and all.
  EXPECT_EQ(Utilities::WindowRef(messages).GetTitle(), "127.0.0.1:" + std::to_string(pyftpd.Port()) + " messages");
  std::string text = TextOf(messages);
  EXPECT_NE(text.find("220-Welcome to the test server, which greets its users on more than one line.\n"
                      "Please be nice.\n"),
            std::string::npos)
      << text;

  // Closing the window makes the connection forget it.
  DisposeWindow(messages);
  EXPECT_FALSE(tw->messages_window.has_value());
}

TEST_F(ServerTextWindows, AViewedFileOpensAWindowTitledWithItsName) {
  testpeers::PyFtpServer pyftpd;
  { std::ofstream(pyftpd.Root() + "/notes.txt", std::ios::binary) << "first line\r\nsecond line\r\n"; }
  ::chmod((pyftpd.Root() + "/notes.txt").c_str(), 0644);
  const std::string url = "ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/";
  TransferWindow* tw = Connect(url);
  ASSERT_NE(tw, nullptr);

  RecordList* names = nullptr;
  new_item_list(&names);
  item_rec item;
  init_item(&item);
  copyCStringBounded(item.name, "notes.txt", sizeof item.name);
  item.code = kItemFile;
  append_item(names, &item, nullptr);
  TransferWindow* chosen = nullptr;
  EXPECT_EQ(noErr, issue_command(CMD_VIEW, tw, url.c_str(), names, nullptr, kWordNotRecorded, nullptr, nullptr, &chosen,
                                 false));
  dispose_item_list(&names);

  std::optional<Utilities::WindowRef> viewed;
  ASSERT_TRUE(RunLoopUntil([&] {
    viewed = Utilities::FindFrontWindowOfKind(kTextWindowKind, true);
    return viewed && viewed->GetTitle() == "notes.txt" && TextOf(viewed->Get()) == "first line\nsecond line\n";
  }));
  ASSERT_TRUE(tw->file_list_window.has_value());
  EXPECT_EQ(*tw->file_list_window, viewed->Get());
  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == IDLE && tw->command == 0; }));
  DisposeWindow(viewed->Get());
  EXPECT_FALSE(tw->file_list_window.has_value()) << "the connection hears of the closing";
}
