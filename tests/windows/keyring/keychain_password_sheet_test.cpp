// Passwords asked in the password sheet log real connections in: an FTP
// URL with a user and no known password asks, and the keychain box keeps
// the password for the next connection; a key's passphrase typed in the
// sheet opens an SFTP connection.
#include "tests/windows/ftp_windows_fixture.h"

#include "engine/ChildProcesses.h"
#include "engine/OpenConnections.h"
#include "engine/SSHPrompts.h"
#include "net/CTask.h"
#include "net/ChildExitHandling.h"
#include "net/SSHPromptHelper.h"
#include "net/sftpobj.h"
#include "tests/support/SSHLoginPeer.h"
#include "tests/support/TestPeers.h"
#include "windows/transfer/PasswordSheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <string>
#include <vector>

namespace {

QDialog* ShownSheet() {
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->objectName() == QLatin1String("EnterPasswordSheet") && widget->isVisible())
      return qobject_cast<QDialog*>(widget);
  return nullptr;
}

// The output of a command line.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

class PasswordSheetLogins : public FtpWindows {
 protected:
  void SetUp() override {
    FtpWindows::SetUp();
    install_password_sheet();
    command_hooks().ask_connection_password = ask_connection_password_sheet;
  }
  void TearDown() override {
    FtpWindows::TearDown();
    SetPasswordSheetPresenter(nullptr);
  }
  // Types the answer into the sheet that the window shows and presses OK.
  static void Answer(const std::string& password, bool keep) {
    QDialog* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QLineEdit*>("password")->setText(QString::fromStdString(password));
    sheet->findChild<QCheckBox*>("addToKeychain")->setChecked(keep);
    sheet->findChild<QPushButton*>("okButton")->click();
  }
};

TEST_F(PasswordSheetLogins, TheSheetsPasswordLogsInAndTheKeychainBoxKeepsItForTheNextConnection) {
  testpeers::PyFtpServer server;
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string url = std::string("ftp://") + server.User() + ":@" + host + "/";
  const std::string search = "secret-tool search --all server 127.0.0.1 user test 2>&1";
  struct Case {
    const char* name;
    bool keep;
    bool asked;
  };
  for (const Case& c : {Case{"unchecked", false, true}, Case{"checked", true, true}, Case{"kept", false, false}}) {
    SCOPED_TRACE(c.name);
    TransferWindow* tw = Issue(url);
    ASSERT_NE(tw, nullptr);
    if (c.asked) {
      ASSERT_TRUE(RunLoopUntil([] { return ShownSheet() != nullptr; }));
      EXPECT_EQ(ShownSheet()->findChild<QLabel*>("prompt")->text().toStdString(),
                "Enter password for user test on 127.0.0.1.");
      // A plain FTP connection: the note shows, the box is offered.
      EXPECT_TRUE(ShownSheet()->findChild<QLabel*>("unprotectedNote")->isVisible());
      EXPECT_TRUE(ShownSheet()->findChild<QCheckBox*>("addToKeychain")->isVisible());
      Answer(server.Password(), c.keep);
    }
    ASSERT_TRUE(Listed(tw)) << tw->quolt_state;
    EXPECT_EQ(ShownSheet(), nullptr);
    const std::string kept = CommandOutput(search);
    if (c.keep || !c.asked) {
      EXPECT_NE(kept.find("attribute.server = 127.0.0.1"), std::string::npos) << kept;
      EXPECT_NE(kept.find("attribute.user = test"), std::string::npos) << kept;
      EXPECT_NE(kept.find("attribute.port = " + std::to_string(server.Port())), std::string::npos) << kept;
      EXPECT_NE(kept.find("attribute.protocol = ftp"), std::string::npos) << kept;
      EXPECT_NE(kept.find("secret = " + std::string(server.Password())), std::string::npos);
    } else {
      EXPECT_EQ(kept.find("attribute.server"), std::string::npos) << kept;
    }
    close_transfer_window_now(tw);
    FlushEvents();
  }
}

class PassphraseSheet : public FtpWindows {
 protected:
  void SetUp() override {
    FtpWindows::SetUp();
    ASSERT_EQ(peer_.Failure(), "");
    install_password_sheet();
    install_child_reaper();
    SFTP::SetPromptToolPath(ASKWREN);
    SFTP::SetProgramPath(peer_.SSHProgram(testpeers::SSHLoginPeer::Login::kPassphraseKey, true));
    prompt_port_ = std::make_unique<SSHPromptHelper>(
        [this](SSHPromptSender sender, const SSHPromptMessage& message, SInt32 ssh_process) {
          prompts_.push_back(message.prompt);
          answer_ssh_prompt(sender, message, ssh_process);
        });
  }
  void TearDown() override {
    for (QWidget* widget : QApplication::allWidgets())
      if (widget->objectName() == QLatin1String("EnterPasswordSheet") && widget->isVisible())
        if (auto* cancel = widget->findChild<QPushButton*>("cancelButton")) cancel->click();
    FtpWindows::TearDown();
    prompt_port_.reset();
    SetPasswordSheetPresenter(nullptr);
    install_child_exit_handling(nullptr);
    RunLoopUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  testpeers::SSHLoginPeer peer_;
  std::unique_ptr<SSHPromptHelper> prompt_port_;
  std::vector<std::string> prompts_;
};

TEST_F(PassphraseSheet, AKeysPassphraseTypedInTheSheetLogsIn) {
  auto object = std::make_unique<TransferWindowObject>();
  TransferWindowObject* raw = object.get();
  TransferWindow* tw = take_free_window(std::move(object));
  tw->in_use = 1;
  tw->conn_kind = kConnSFTP;
  new_item_list(&tw->file_list);
  new_item_list(&tw->namelist);
  set_window_host(tw, peer_.Server().HostText().c_str());
  set_window_user(tw, peer_.Server().User().c_str());
  set_window_password(tw, "");
  raw->Attach(tw);
  raw->nib_window.Show();
  set_conn_state(tw, CONNECTING);
  ASSERT_TRUE(RunLoopUntil([&] { return ShownSheet() != nullptr || tw->quolt_state != CONNECTING; }, 30000));
  QDialog* sheet = ShownSheet();
  ASSERT_NE(sheet, nullptr);
  const std::string asked = "Enter passphrase for key '" + peer_.Server().Folder() + "/id_pass': ";
  EXPECT_EQ(prompts_, std::vector<std::string>{asked});
  EXPECT_EQ(sheet->findChild<QLabel*>("prompt")->text().toStdString(), asked);
  // ssh's own connection is encrypted: no note, and no keychain box.
  EXPECT_FALSE(sheet->findChild<QLabel*>("unprotectedNote")->isVisible());
  EXPECT_FALSE(sheet->findChild<QCheckBox*>("addToKeychain")->isVisible());
  EXPECT_EQ(sheet->findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
  sheet->findChild<QLineEdit*>("password")->setText(testpeers::SSHLoginPeer::kPassphrase);
  sheet->findChild<QPushButton*>("okButton")->click();
  ASSERT_TRUE(RunLoopUntil(
      [&] { return (tw->quolt_state == IDLE || tw->quolt_state == NOT_CONNECTED) && tw->command == 0; }, 30000));
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_TRUE(tw->work_dir_valid);
}

}  // namespace
