// The send-commands sheet of transfer windows on real servers: raw lines on
// vsftpd (one command per line, listings in a text window, SITE UMASK
// before a put), USER and PASS on pyftpdlib, and the sheet's own modes,
// keys and refusals, offscreen.
#include "tests/windows/transfer_sheets_support.h"

#include "core/Transcript.h"
#include "engine/DownloadStates.h"
#include "windows/transfer/SendCommandsSheet.h"

#include <sys/stat.h>

#include <deque>

namespace {

using namespace sheets_test;

class SendCommands : public LiveWindowTest {
 protected:
  void SetUp() override {
    LiveWindowTest::SetUp();
    saved_start_ = start_command_hooks();
    saved_download_ = download_state_hooks();
    // The listing's text window, as the application makes it, keeps its text here.
    start_command_hooks().make_listing_window = [this](TransferWindow*, const std::string&) {
      listings_.emplace_back();
      return std::optional<WindowRef>(reinterpret_cast<WindowRef>(listings_.size()));
    };
    download_state_hooks().append_text = [this](WindowRef window, const std::string& text) {
      listings_.at(reinterpret_cast<size_t>(window) - 1) += text;
    };
    download_state_hooks().show_text_from_start = [](WindowRef) {};
  }
  void TearDown() override {
    LiveWindowTest::TearDown();
    start_command_hooks() = saved_start_;
    download_state_hooks() = saved_download_;
  }

  static QDialog* Show(TransferWindow* tw) {
    send_commands_sheet(tw);
    return WaitForSheet("SendFTPCommandsSheet");
  }
  static QPushButton* OK(QDialog* sheet) { return Child<QPushButton>(sheet, "okButton"); }
  static QPlainTextEdit* Commands(QDialog* sheet) { return Child<QPlainTextEdit>(sheet, "commandsField"); }
  static QRadioButton* Mode(QDialog* sheet, const char* name) { return Child<QRadioButton>(sheet, name); }

  // Sends the text from the commands field and waits until the window
  // rests again; an error sheet the server's refusal brought up is put away.
  static void SendLines(TransferWindow* tw, const QString& text) {
    QDialog* sheet = Show(tw);
    ASSERT_NE(sheet, nullptr);
    Commands(sheet)->setPlainText(text);
    ASSERT_TRUE(RunLoopUntil([&] { return OK(sheet)->isEnabled(); }));
    OK(sheet)->click();
    ASSERT_TRUE(RunLoopUntil([&] { return tw->command == 0 && Rests(tw, 100); }, 30000));
    if (SheetOn(tw) != nullptr) {
      EXPECT_TRUE(DismissErrorSheet(tw));
    }
  }

  static std::string VsftpdCommand(const std::string& line) { return ", \"" + line + "\""; }

  std::deque<std::string> listings_;

 private:
  StartCommandHooks saved_start_;
  DownloadStateHooks saved_download_;
};

TEST_F(SendCommands, TheUmaskFieldTakesOctalDigitsAndSiteUmaskSetsTheModeOfTheNextPut) {
  testpeers::Vsftpd server({"local_umask=077"});
  QUOLT_REQUIRE_PEER(server);
  TransferWindow* tw = Open("ftp://quoltftp:quoltsecret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  QDialog* sheet = Show(tw);
  ASSERT_NE(sheet, nullptr);
  QLineEdit* umask = Child<QLineEdit>(sheet, "umaskField");
  Mode(sheet, "umaskMode")->click();
  ASSERT_TRUE(RunLoopUntil([&] { return umask->hasFocus() || QApplication::focusWidget() == nullptr; }));
  QTest::keyClicks(umask, "758");
  ASSERT_TRUE(RunLoopUntil([&] { return umask->text() == "75"; })) << umask->text().toStdString();
  umask->selectAll();
  QTest::keyClicks(umask, "022");
  ASSERT_TRUE(RunLoopUntil([&] { return umask->text() == "022" && OK(sheet)->isEnabled(); }));
  EXPECT_TRUE(OK(sheet)->isDefault());
  // Return in a one-line field sends.
  QTest::keyClick(umask, Qt::Key_Return);
  ASSERT_TRUE(
      RunLoopUntil([&] { return server.Log().find(VsftpdCommand("SITE UMASK 022")) != std::string::npos; }, 30000))
      << server.Log();
  ASSERT_TRUE(RunLoopUntil([&] { return tw->command == 0 && Rests(tw, 100); }, 30000));

  testpeers::TempFolder local{"put"};
  const std::string path = local / "umasked.dat";
  WriteFile(path, "mode follows the umask");
  auto data = FilesData({path});
  ASSERT_TRUE(Drop(tw, data.get(), PointOf(tw, nullptr)));
  const std::string put = server.Root() + "/umasked.dat";
  struct stat info {};
  ASSERT_TRUE(
      RunLoopUntil([&] { return Rests(tw, 100) && stat(put.c_str(), &info) == 0 && info.st_size == 22; }, 30000))
      << server.Log();
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(SendCommands, ALoneListingLineShowsItsListingAndEveryOtherLineGoesRawOnePerLine) {
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  WriteFile(server.Root() + "/listed-here.txt", "x");
  TransferWindow* tw = Open("ftp://quoltftp:quoltsecret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  struct Case {
    const char* typed;
    bool listing;
    std::vector<std::string> raw;  // in the order the server gets them
  };
  const Case cases[] = {
      {"LIST -al", true, {}},
      {"nlst", true, {}},
      {"list\t", true, {}},
      {"LISTX", false, {"LISTX"}},
      {"LIST\nNOOP", false, {"LIST"}},
      {"NOOP\n\nSYST", false, {"NOOP", "SYST"}},
      {"NOOP\r\nSTAT\r", false, {"NOOP", "STAT"}},
      {"USER", false, {"USER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    const size_t logged = server.Log().size();
    const size_t listed = listings_.size();
    SendLines(tw, QString::fromUtf8(c.typed));
    if (c.listing) {
      ASSERT_EQ(listings_.size(), listed + 1);
      EXPECT_NE(listings_.back().find("listed-here.txt"), std::string::npos) << listings_.back();
      continue;
    }
    EXPECT_EQ(listings_.size(), listed);
    size_t at = 0;
    for (const std::string& line : c.raw) {
      // The server writes its log after it answers.
      ASSERT_TRUE(
          RunLoopUntil([&] { return server.Log().find(VsftpdCommand(line), logged + at) != std::string::npos; }, 30000))
          << line << "\n"
          << server.Log().substr(logged);
      at = server.Log().find(VsftpdCommand(line), logged + at) - logged + 1;
    }
    // Nothing of a line was sent as a command of its own.
    EXPECT_EQ(server.Log().find(VsftpdCommand(""), logged), std::string::npos) << server.Log().substr(logged);
  }
}

TEST_F(SendCommands, AUserLineAsksThePasswordAndSendsUserAndPassTogetherWithThePasswordMasked) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  std::string transcript;
  TranscriptSink previous = SetTranscriptSink([&](const std::string& entry) { transcript += entry; });
  const size_t logged = server.Log().size();

  QDialog* sheet = Show(tw);
  ASSERT_NE(sheet, nullptr);
  Commands(sheet)->setPlainText("user test");
  ASSERT_TRUE(RunLoopUntil([&] { return OK(sheet)->isEnabled(); }));
  OK(sheet)->click();
  QDialog* password = WaitForSheet("EnterPasswordSheet");
  ASSERT_NE(password, nullptr);
  // Nothing goes before the password is there.
  EXPECT_EQ(server.Log().find("USER", logged), std::string::npos);
  Child<QLineEdit>(password, "password")->setText("secret");
  Child<QPushButton>(password, "okButton")->click();
  ASSERT_TRUE(server.LogShows("USER 'test' logged in", 30)) << server.Log();
  ASSERT_TRUE(RunLoopUntil([&] { return tw->command == 0 && Rests(tw, 100); }, 30000));
  SetTranscriptSink(previous);
  EXPECT_EQ(SheetOn(tw), nullptr);
  EXPECT_NE(transcript.find("PASS"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("secret"), std::string::npos) << transcript;
}

TEST_F(SendCommands, TypingChoosesTheModeOKFollowsTheFieldAndLongLinesAreRefusedWhole) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  QDialog* sheet = Show(tw);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(Mode(sheet, "commandsMode")->isChecked());
  EXPECT_FALSE(OK(sheet)->isEnabled());
  EXPECT_FALSE(OK(sheet)->isDefault());
  ASSERT_TRUE(sheet->grab().save(QString::fromStdString(ScreenshotPath("send-commands-sheet.png"))));

  // Typing in the search field turns its mode on and makes OK the default.
  QLineEdit* search = Child<QLineEdit>(sheet, "searchField");
  QTest::keyClicks(search, "needle");
  ASSERT_TRUE(RunLoopUntil([&] { return Mode(sheet, "searchMode")->isChecked(); }));
  EXPECT_FALSE(Mode(sheet, "commandsMode")->isChecked());
  EXPECT_TRUE(OK(sheet)->isEnabled());
  EXPECT_TRUE(OK(sheet)->isDefault());
  search->selectAll();
  QTest::keyClick(search, Qt::Key_Backspace);
  ASSERT_TRUE(RunLoopUntil([&] { return !OK(sheet)->isEnabled(); }));

  // Return in the commands field starts a new line; the keypad's Enter sends.
  QPlainTextEdit* commands = Commands(sheet);
  commands->setFocus();
  QTest::keyClicks(commands, "NOOP");
  ASSERT_TRUE(RunLoopUntil([&] { return Mode(sheet, "commandsMode")->isChecked() && OK(sheet)->isEnabled(); }));
  EXPECT_FALSE(OK(sheet)->isDefault());
  QTest::keyClick(commands, Qt::Key_Return);
  QTest::keyClicks(commands, std::string(600, 'x').c_str());
  EXPECT_EQ(commands->toPlainText().toStdString(), "NOOP\n" + std::string(600, 'x'));
  EXPECT_EQ(ShownSheet("SendFTPCommandsSheet"), sheet);

  // A line the server cannot take: nothing goes, the sheet stays and says why.
  const size_t logged = server.Log().size();
  QTest::keyClick(commands, Qt::Key_Enter, Qt::KeypadModifier);
  FlushEvents();
  EXPECT_EQ(ShownSheet("SendFTPCommandsSheet"), sheet);
  QLabel* refusal = Child<QLabel>(sheet, "refusal");
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_NE(refusal->text().toStdString().find("511"), std::string::npos);
  EXPECT_EQ(tw->command, 0);

  commands->setPlainText("MKD sent-by-enter");
  QTest::keyClick(commands, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(RunLoopUntil([&] { return ShownSheet("SendFTPCommandsSheet") == nullptr; }));
  struct stat made {};
  ASSERT_TRUE(RunLoopUntil([&] { return stat((server.Root() + "/sent-by-enter").c_str(), &made) == 0; }, 30000))
      << server.Log();
  EXPECT_EQ(server.Log().find(std::string(600, 'x'), logged), std::string::npos);
  ASSERT_TRUE(RunLoopUntil([&] { return tw->command == 0 && Rests(tw, 100); }, 30000));
}

}  // namespace
