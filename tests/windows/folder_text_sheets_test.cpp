// The go-to-folder, new-folder, Get and error sheets of transfer windows
// connected to real pyftpdlib servers (one of them answering SYST as a VMS
// server), offscreen, as a person fills them in.
#include "tests/windows/transfer_sheets_support.h"

#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/OpenTyped.h"
#include "net/FTP.h"
#include "ui/DataTag.h"
#include "windows/transfer/FolderSheets.h"
#include "windows/transfer/PasswordSheet.h"
#include "windows/transfer/TextSheets.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

using namespace sheets_test;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// pyftpdlib answering SYST as a VMS server does; everything else as usual.
class VmsSystServer {
 public:
  VmsSystServer() {
    mkdir(root_.c_str(), 0755);
    const std::string port_file = dir_ / "port";
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/windows/vms_syst_ftpd.py",
                                 root_, port_file},
        std::map<std::string, std::string>{}, dir_ / "log");
    std::string text;
    testpeers::WaitFor([&] {
      text = ReadAll(port_file);
      return !text.empty() || !process_->Running();
    });
    port_ = std::atoi(text.c_str());
  }
  int Port() const { return port_; }
  std::string Log() const { return ReadAll(dir_ / "log"); }

 private:
  testpeers::TempFolder dir_{"vms", 0755};
  std::string root_ = dir_ / "root";
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

class FolderTextSheets : public LiveWindowTest {
 protected:
  std::string Url(const testpeers::PyFtpServer& server, const std::string& path = "/") const {
    return "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + path;
  }
  static QLineEdit* Field(QDialog* sheet) { return Child<QLineEdit>(sheet, "textField"); }
  static QPushButton* OK(QDialog* sheet) { return Child<QPushButton>(sheet, "okButton"); }
  static void Type(QDialog* sheet, const QString& text) {
    Field(sheet)->selectAll();
    QTest::keyClicks(Field(sheet), text);
    FlushEvents();
  }
  // Waits until the window rests on the folder with its listing.
  static bool ListsFolder(TransferWindow* tw, const std::string& folder) {
    return RunLoopUntil([&] { return Rests(tw, 100) && std::string(tw->list_dir) == folder; }, 30000);
  }

  testpeers::PyFtpServer server_;
};

TEST_F(FolderTextSheets, GoToListsTheFolderAndOnlyThatWindowsNextSheetShowsItSelected) {
  ASSERT_EQ(mkdir((server_.Root() + "/pub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((server_.Root() + "/pub/sub").c_str(), 0755), 0);
  WriteFile(server_.Root() + "/pub/sub/inside.txt", "in sub");
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);

  goto_folder_sheet(tw);
  QDialog* sheet = WaitForSheet("EnterLongNameSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(HasText(LabelTexts(sheet), "Go to the folder:"));
  EXPECT_EQ(Field(sheet)->text(), "");
  EXPECT_FALSE(OK(sheet)->isEnabled());
  Type(sheet, "/pub/sub");
  ASSERT_TRUE(RunLoopUntil([&] { return OK(sheet)->isEnabled(); }));
  OK(sheet)->click();
  ASSERT_TRUE(ListsFolder(tw, "/pub/sub")) << server_.Log();
  EXPECT_GT(find_item_row(tw->file_list, "inside.txt", true), 0);

  goto_folder_sheet(tw);
  sheet = WaitForSheet("EnterLongNameSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Field(sheet)->text(), "/pub/sub");
  EXPECT_EQ(Field(sheet)->selectedText(), "/pub/sub");
  Child<QPushButton>(sheet, "cancelButton")->click();
  ASSERT_TRUE(RunLoopUntil([&] { return SheetOn(tw) == nullptr; }));

  TransferWindow* other = Open(Url(server_), true);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, tw);
  goto_folder_sheet(other);
  sheet = WaitForSheet("EnterLongNameSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Field(sheet)->text(), "");
  Child<QPushButton>(sheet, "cancelButton")->click();
}

TEST_F(FolderTextSheets, OnAVmsServerTheSheetsStartInsideTheBracketsUnlessATextIsRemembered) {
  VmsSystServer vms;
  ASSERT_GT(vms.Port(), 0) << vms.Log();
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(vms.Port()) + "/");
  ASSERT_NE(tw, nullptr) << vms.Log();
  ASSERT_TRUE(tw->gftp);
  ASSERT_EQ(tw->gftp->server_type(), kServerVMS) << vms.Log();

  struct Case {
    const char* name;
    void (*show)(TransferWindow*);
  };
  for (const Case& c : {Case{"go to", goto_folder_sheet}, Case{"new folder", new_folder_sheet},
                        Case{"new folder again", new_folder_sheet}}) {
    SCOPED_TRACE(c.name);
    c.show(tw);
    QDialog* sheet = WaitForSheet("EnterLongNameSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Field(sheet)->text(), "[.]");
    EXPECT_EQ(Field(sheet)->cursorPosition(), 2);
    EXPECT_FALSE(Field(sheet)->hasSelectedText());
    Child<QPushButton>(sheet, "cancelButton")->click();
    ASSERT_TRUE(RunLoopUntil([&] { return SheetOn(tw) == nullptr; }));
  }

  // A text the window remembers wins over the brackets.
  Utilities::WindowPropertyTag<std::string>(ObjectOf(tw)->nib_window, Utilities::kApplicationPropertyCreator,
                                            kGotoFolderTag)
      .Set("DKA0:[PUB]");
  goto_folder_sheet(tw);
  QDialog* sheet = WaitForSheet("EnterLongNameSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Field(sheet)->text(), "DKA0:[PUB]");
  EXPECT_EQ(Field(sheet)->selectedText(), "DKA0:[PUB]");
  Child<QPushButton>(sheet, "cancelButton")->click();
}

TEST_F(FolderTextSheets, ANewFolderGetsItsUtf8NameAndANameTooLongIsRefusedWithTheSheetStillUp) {
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);
  new_folder_sheet(tw);
  QDialog* sheet = WaitForSheet("EnterLongNameSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(HasText(LabelTexts(sheet), "Enter a name for the new folder:"));
  EXPECT_FALSE(OK(sheet)->isEnabled());
  QLabel* refusal = Child<QLabel>(sheet, "refusal");
  EXPECT_FALSE(refusal->isVisible());

  // 600 bytes: refused whole, nothing made, the sheet stays for a shorter one.
  Type(sheet, QString(600, QLatin1Char('n')));
  ASSERT_TRUE(RunLoopUntil([&] { return OK(sheet)->isEnabled(); }));
  OK(sheet)->click();
  FlushEvents();
  EXPECT_EQ(ShownSheet("EnterLongNameSheet"), sheet);
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_NE(refusal->text().toStdString().find("511"), std::string::npos) << refusal->text().toStdString();
  EXPECT_EQ(server_.Log().find("MKD"), std::string::npos);

  const std::string name = "Ördner für Bücher ✓";
  // Typed as a person would; the test's keyboard knows no such letters.
  Field(sheet)->setText(QString::fromStdString(name + "x"));
  Field(sheet)->end(false);
  QTest::keyClick(Field(sheet), Qt::Key_Backspace);
  FlushEvents();
  OK(sheet)->click();
  ASSERT_TRUE(RunLoopUntil(
      [&] { return IsFolder(server_.Root() + "/" + name) && find_item_row(tw->file_list, name.c_str(), true) > 0; },
      30000))
      << server_.Log();
}

TEST_F(FolderTextSheets, GetStartsWithTheSelectedNameAndDownloadsATypedOneFromTheCurrentFolder) {
  WriteFile(server_.Root() + "/first.dat", "the first");
  WriteFile(server_.Root() + "/second.dat", "the second");
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);

  Select(tw, {"first.dat"});
  get_by_name_sheet(tw);
  QDialog* sheet = WaitForSheet("EnterTextSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(HasText(LabelTexts(sheet), "Enter the name or URL of the file or folder to get:"));
  EXPECT_EQ(Field(sheet)->text(), "first.dat");
  Child<QPushButton>(sheet, "cancelButton")->click();
  ASSERT_TRUE(RunLoopUntil([&] { return SheetOn(tw) == nullptr; }));

  // Get with nothing selected asks in the same sheet, as start-up sets it up.
  open_typed_hooks().show_get_sheet = get_by_name_sheet;
  struct Unhook {
    ~Unhook() { open_typed_hooks().show_get_sheet = nullptr; }
  } unhook;
  Select(tw, {});
  open_selected_items(tw, false);
  sheet = WaitForSheet("EnterTextSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Field(sheet)->text(), "");
  EXPECT_FALSE(OK(sheet)->isEnabled());
  Type(sheet, "second.dat");
  ASSERT_TRUE(RunLoopUntil([&] { return OK(sheet)->isEnabled(); }));
  OK(sheet)->click();
  ASSERT_TRUE(LogShows(server_, server_.Root() + "/second.dat completed=1")) << server_.Log();
  EXPECT_EQ(server_.Log().find("RETR " + server_.Root() + "/first.dat"), std::string::npos);
  ASSERT_TRUE(RunLoopUntil([&] { return tw->command == 0; }, 30000));
}

TEST_F(FolderTextSheets, AUrlOfAnotherServerIsGotOverANewConnectionFromItsParentFolder) {
  testpeers::PyFtpServer other;
  ASSERT_EQ(mkdir((other.Root() + "/pub").c_str(), 0755), 0);
  WriteFile(other.Root() + "/pub/far.dat", "from far away");
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);

  get_by_name_sheet(tw);
  QDialog* sheet = WaitForSheet("EnterTextSheet");
  ASSERT_NE(sheet, nullptr);
  Type(sheet, QString::fromStdString(Url(other, "/pub/far.dat")));
  OK(sheet)->click();
  ASSERT_TRUE(LogShows(other, other.Root() + "/pub/far.dat completed=1")) << other.Log();
  // Another window fetched it from the parent folder; this one stayed.
  TransferWindow* fetcher = nullptr;
  for (int i = 0; i < kWindowTableSize; ++i) {
    TransferWindow* record = window_table_record(i);
    if (record != nullptr && record->window && record != tw) fetcher = record;
  }
  ASSERT_NE(fetcher, nullptr);
  EXPECT_TRUE(RunLoopUntil([&] { return std::string(fetcher->work_dir) == "/pub"; }, 30000)) << fetcher->work_dir;
  EXPECT_EQ(server_.Log().find("far.dat"), std::string::npos);
}

TEST_F(FolderTextSheets, APlainNameInAWindowWithoutAConnectionIsRefusedClearlyAndNothingIsIssued) {
  WriteFile(server_.Root() + "/first.dat", "the first");
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);
  disconnect_window(tw, true, false);
  ASSERT_EQ(tw->quolt_state, NOT_CONNECTED);
  std::vector<std::string> notes;
  AlertPresenter saved = SetAlertPresenter(
      AlertPresenter{[&](TransferWindow*, const std::string& message, const std::string&) { notes.push_back(message); },
                     nullptr, nullptr});

  get_by_name_sheet(tw);
  QDialog* sheet = WaitForSheet("EnterTextSheet");
  ASSERT_NE(sheet, nullptr);
  Type(sheet, "first.dat");
  OK(sheet)->click();
  FlushEvents();
  SetAlertPresenter(saved);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("not connected"), std::string::npos) << notes[0];
  EXPECT_EQ(tw->command, 0);
  EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
  EXPECT_EQ(server_.Log().find("RETR"), std::string::npos);
}

TEST_F(FolderTextSheets, AFailedCommandShowsTheExplanationAndTheServersReplyInTheErrorSheet) {
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);
  goto_folder_sheet(tw);
  QDialog* sheet = WaitForSheet("EnterLongNameSheet");
  ASSERT_NE(sheet, nullptr);
  Type(sheet, "/no-such-folder");
  OK(sheet)->click();

  QWidget* error = nullptr;
  ASSERT_TRUE(RunLoopUntil(
      [&] { return (error = SheetOn(tw)) != nullptr && error->objectName() != "EnterLongNameSheet"; }, 30000))
      << server_.Log();
  std::string explained;
  for (const std::string& text : LabelTexts(error))
    if (text.find("Server responded:") != std::string::npos) explained = text;
  // The explanation, a line break, then the reply in double quotes.
  const size_t at = explained.find("\nServer responded: \"No such file or directory.\"");
  ASSERT_NE(at, std::string::npos) << explained;
  EXPECT_GT(at, 0u);
  EXPECT_EQ(explained.back(), '"');
  EXPECT_EQ(explained.find('\r'), std::string::npos);
  for (QLabel* label : error->findChildren<QLabel*>())
    if (label->text().contains(QLatin1String("Server responded"))) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  FlushEvents();
  ASSERT_TRUE(error->grab().save(QString::fromStdString(ScreenshotPath("error-sheet-550.png"))));

  // A second error while this one is up shows nothing more.
  AlertAnswerer alerts;
  show_error_sheet(tw, paramErr, "550 Another one.", false);
  FlushEvents();
  EXPECT_EQ(SheetOn(tw), error);
  EXPECT_TRUE(alerts.texts.empty());
  ASSERT_TRUE(DismissErrorSheet(tw));
  // Not a disconnecting error: the window stays connected.
  EXPECT_TRUE(RunLoopUntil([&] { return Rests(tw, 100); }, 30000));
}

// What this side refused or gave up on (a name the encoding lacks, a line
// break, a line too long, a reply that does not end, a silent server) comes
// with the program's own reason: no server said it, so it follows the
// explanation on its own line, never as "Server responded".
TEST_F(FolderTextSheets, AReasonOfThisSideFollowsTheExplanationOnItsOwnLine) {
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);
  const std::string reason = "The name was not sent because the server's encoding has no \"\xE6\x97\xA5\".";
  for (SInt32 code : {kFTPErrorNameNotInEncoding, kFTPErrorLineBreakInCommand, kFTPErrorCommandTooLong,
                      kFTPErrorReplyTooLong, kFTPErrorTimedOut}) {
    SCOPED_TRACE(code);
    show_error_sheet(tw, code, reason, false);
    QWidget* error = nullptr;
    ASSERT_TRUE(RunLoopUntil([&] { return (error = SheetOn(tw)) != nullptr; }));
    std::string explained;
    for (const std::string& text : LabelTexts(error)) {
      EXPECT_EQ(text.find("Server responded"), std::string::npos) << text;
      if (text.find(reason) != std::string::npos) explained = text;
    }
    const size_t at = explained.find("\n" + reason);
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(LabelTexts(error));
    EXPECT_GT(at, 0u);
    EXPECT_EQ(at + 1 + reason.size(), explained.size());
    ASSERT_TRUE(DismissErrorSheet(tw));
  }
}

TEST_F(FolderTextSheets, WithoutAnExplanationTheErrorSheetShowsOnlyTheReplyAsPlainText) {
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);
  show_error_sheet(tw, 0, "550 <b>Gone</b>.", false);
  QWidget* error = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] { return (error = SheetOn(tw)) != nullptr; }));
  EXPECT_TRUE(HasText(LabelTexts(error), "550 <b>Gone</b>.")) << testing::PrintToString(LabelTexts(error));
  for (const std::string& text : LabelTexts(error)) EXPECT_EQ(text.find("Server responded"), std::string::npos);
  ASSERT_TRUE(DismissErrorSheet(tw));
}

TEST_F(FolderTextSheets, AnErrorWhileThePasswordSheetIsUpIsAModalAlertThatDoesNotDisconnect) {
  TransferWindow* tw = Open(Url(server_));
  ASSERT_NE(tw, nullptr);
  int cancelled = 0;
  ask_window_password_sheet(
      tw, "", false, false, std::nullopt,
      [](TransferWindow*, const Utilities::WindowRef&, const std::string&, const RemoteItemSpec&) {},
      [&](TransferWindow*, const Utilities::WindowRef&) { ++cancelled; });
  QDialog* password = WaitForSheet("EnterPasswordSheet");
  ASSERT_NE(password, nullptr);

  AlertAnswerer alerts;
  show_error_sheet(tw, 0, "421 Closing, but not yet.", true);
  ASSERT_EQ(alerts.texts.size(), 1u);
  EXPECT_TRUE(HasText(alerts.texts[0], "421 Closing, but not yet."));
  // The connection is still usable, so it is kept; the password sheet too.
  EXPECT_EQ(SheetOn(tw), password);
  EXPECT_TRUE(RunLoopUntil([&] { return Rests(tw, 100); }, 30000));
  EXPECT_TRUE(tw->gftp);
  Child<QPushButton>(password, "cancelButton")->click();
  FlushEvents();
  EXPECT_EQ(cancelled, 1);
}

TEST_F(FolderTextSheets, OkOnADisconnectingErrorOffersANewConnectionWhoseCancelClosesTheWindow) {
  std::vector<SInt32> offered;
  connection_engine_hooks().show_new_connection_dialog = [&](TransferWindow*, SInt32 code) {
    offered.push_back(code);
    return false;  // the dialog's Cancel
  };
  TransferWindow* tw = nullptr;
  ASSERT_EQ(issue_command(CMD_REFRESH, nullptr, Url(server_).replace(11, 6, "wrongs").c_str(), nullptr, nullptr,
                          kWordNotRecorded, nullptr, nullptr, &tw, true),
            noErr);
  ASSERT_NE(tw, nullptr);
  const UInt32 key = tw->stream_key;
  QWidget* error = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] { return (error = SheetOn(tw)) != nullptr; }, 30000)) << server_.Log();
  EXPECT_TRUE(offered.empty());
  QList<QPushButton*> buttons = error->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons.front()->click();
  ASSERT_TRUE(RunLoopUntil([&] { return find_window_by_key(key) == nullptr; }, 30000));
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_NE(offered[0], 0);
}

}  // namespace
