// SFTP logins whose ssh asks: the saved password, a key's passphrase and an
// unknown host, answered by the engine through Askwren, against a real sshd.
#include "core/TextEncodings.h"
#include "net/sftpobj.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/RemoteItemSpec.h"
#include "tests/engine/ssh/ssh_engine_test_support.h"
#include "tests/support/Ports.h"
#include "tests/support/SSHLoginPeer.h"

#include <QImage>
#include <QPixmap>

#include <sys/stat.h>

#include <cstdlib>

namespace {

using testpeers::SSHLoginPeer;
using Login = SSHLoginPeer::Login;

// Shared by the whole SSHPromptAnswers suite: built before its first test, deleted after its last
// and null outside it. AcceptedLogins reads through it without a check, so call that only from
// tests of this suite.
SSHLoginPeer* peer = nullptr;

// Without QUOLT_SCREENSHOT_DIR the bare name is returned, so the picture lands in the current
// working directory.
std::string ScreenshotPath(const std::string& name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

// How many times sshd let the account in, by its log.
int AcceptedLogins(const std::string& method, const std::string& user) {
  // The log keeps growing while the shared server runs, so the count covers earlier tests and
  // attempts too. Callers take the count before an attempt and compare the difference.
  std::string log = testpeers::ReadFile(peer->Server().Folder() + "/sshd.log");
  // The space at the end closes the user name; without it a login of "anna" would also count for
  // "ann".
  std::string line = "Accepted " + method + " for " + user + " ";
  int count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

class SSHPromptAnswers : public EngineWindows {
 protected:
  static void SetUpTestSuite() { peer = new SSHLoginPeer; }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    EngineWindows::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a peer
    // that did not start.
    ASSERT_EQ(peer->Failure(), "");
    SFTP::SetPromptToolPath(ASKWREN);
  }
  // Picks the ssh program for this login kind first and then opens the window, because the path is
  // set on the SFTP class and not on the window. With host_known false, ssh has a host key
  // question to ask.
  TransferWindow* OpenSFTP(Login login, bool host_known, const std::string& user, const std::string& password) {
    SFTP::SetProgramPath(peer->SSHProgram(login, host_known));
    return Open(kConnSFTP, peer->Server().HostText(), user, password);
  }
};

// Both rows start from a saved password and expect no sheet. The right one is asked for once and
// logs in; the wrong one is asked for again, which ends the attempt with one error. That same
// window then gets the right password and must log in, which shows that a refusal does not use up
// the offer for later attempts.
TEST_F(SSHPromptAnswers, TheSavedPasswordIsSentOnceAndARefusedOneEndsTheAttemptAtTheSecondPrompt) {
  struct Case {
    const char* name;
    bool right;
  };
  for (const Case& c : {Case{"right password", true}, Case{"wrong password", false}}) {
    SCOPED_TRACE(c.name);
    prompts_.clear();
    // The base for the later comparisons: a success must add exactly one to it and a refusal
    // nothing.
    int accepted_before = AcceptedLogins("password", peer->PasswordUser());
    TranscriptCapture transcript;
    TransferWindow* tw =
        OpenSFTP(Login::kPassword, true, peer->PasswordUser(), c.right ? peer->Password() : "not-the-password");
    ASSERT_TRUE(UntilRests(tw)) << conn_state_name(tw->quolt_state);
    std::string asked = peer->PasswordUser() + "@127.0.0.1's password: ";
    EXPECT_TRUE(sheets_.empty());
    if (c.right) {
      EXPECT_EQ(tw->quolt_state, IDLE) << transcript.text;
      EXPECT_EQ(prompts_, std::vector<std::string>{asked});
      EXPECT_EQ(AcceptedLogins("password", peer->PasswordUser()), accepted_before + 1);
      EXPECT_TRUE(Errors(tw).empty());
    } else {
      EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
      // A lower bound, because the second prompt proves the refusal and further ones would not
      // matter here. The size must be asserted before the two elements are read.
      ASSERT_GE(prompts_.size(), 2u);
      EXPECT_EQ(prompts_[0], asked);
      EXPECT_EQ(prompts_[1], asked);
      EXPECT_EQ(tw->connect_error, -30003);
      ASSERT_EQ(Errors(tw).size(), 1u);
      EXPECT_EQ(Errors(tw)[0].code, -30003);
      EXPECT_EQ(AcceptedLogins("password", peer->PasswordUser()), accepted_before);
      // The next attempt of the same window offers its password again.
      set_window_password(tw, peer->Password().c_str());
      prompts_.clear();
      // Setting the state starts the second attempt on the same record, so its saved fields are
      // reused. The refused attempt added no accepted login, so the count after this one is again
      // accepted_before + 1.
      set_conn_state(tw, CONNECTING);
      ASSERT_TRUE(UntilRests(tw)) << conn_state_name(tw->quolt_state);
      EXPECT_EQ(tw->quolt_state, IDLE);
      EXPECT_EQ(prompts_, std::vector<std::string>{asked});
      EXPECT_EQ(AcceptedLogins("password", peer->PasswordUser()), accepted_before + 1);
    }
    // The password never went to the transcript.
    EXPECT_EQ(transcript.text.find(peer->Password()), std::string::npos);
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }
}

// A password prompt that is not this connection's own (a jump host's, say)
// never gets the saved password: it is asked in the sheet.
TEST_F(SSHPromptAnswers, AnotherAccountsPasswordPromptIsAskedInTheSheet) {
  // The window's user differs from the account ssh logs in as.
  std::string program = peer->SSHProgram(Login::kPassword, true);
  std::string wrapper = program + "-as";
  testpeers::WriteFile(wrapper, "#!/bin/sh\nfor a; do shift; case \"$a\" in someone@*) a=" + peer->PasswordUser() +
                                    "@${a#someone@};; esac; set -- \"$@\" \"$a\"; done\nexec " + program + " \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  SFTP::SetProgramPath(wrapper);
  TransferWindow* tw = Open(kConnSFTP, peer->Server().HostText(), "someone", "saved-secret");
  // The wait also ends when the attempt leaves CONNECTING, so a login that fails without asking is
  // caught by the sheet count below instead of running into the time limit.
  ASSERT_TRUE(RunUntil([&] { return !sheets_.empty() || tw->quolt_state != CONNECTING; }))
      << conn_state_name(tw->quolt_state);
  ASSERT_EQ(sheets_.size(), 1u);
  EXPECT_EQ(sheets_[0].Prompt(), peer->PasswordUser() + "@127.0.0.1's password: ");
  EXPECT_TRUE(sheets_[0].Hidden());
  EXPECT_FALSE(tw->offered_saved_password);
  // The typed password is the account's real one and differs from "saved-secret", so reaching IDLE
  // proves that the sheet's answer is what ssh received.
  sheets_[0].Type(peer->Password());
  sheets_[0].Ok();
  ASSERT_TRUE(UntilRests(tw));
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_TRUE(Errors(tw).empty());
}

// Each row opens a new window with an empty saved password and a key that needs a passphrase. The
// prompt must reach the sheet unchanged and hidden, and the window must stay in CONNECTING until
// the sheet is answered.
TEST_F(SSHPromptAnswers, AKeysPassphraseIsTypedInTheSheet) {
  struct Case {
    const char* name;
    std::string typed;
    SInt16 rests_in;
    const char* error;  // the error shown, if any
  };
  const Case cases[] = {
      {"passphrase", SSHLoginPeer::kPassphrase, IDLE, nullptr},
      // Cut to fit, it would be another passphrase: nothing is sent.
      {"too long", std::string(150, 'p'), NOT_CONNECTED, "The answer is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sheets_.clear();
    prompts_.clear();
    TransferWindow* tw = OpenSFTP(Login::kPassphraseKey, true, peer->Server().User(), "");
    ASSERT_TRUE(RunUntil([&] { return !sheets_.empty() || tw->quolt_state != CONNECTING; }))
        << conn_state_name(tw->quolt_state);
    ASSERT_EQ(sheets_.size(), 1u);
    std::string asked = "Enter passphrase for key '" + peer->Server().Folder() + "/id_pass': ";
    EXPECT_EQ(prompts_, std::vector<std::string>{asked});
    EXPECT_EQ(sheets_[0].Prompt(), asked);
    EXPECT_TRUE(sheets_[0].Hidden());
    EXPECT_EQ(tw->quolt_state, CONNECTING);
    sheets_[0].Type(c.typed);
    sheets_[0].Ok();
    ASSERT_TRUE(UntilRests(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(tw->quolt_state, c.rests_in);
    if (c.error == nullptr) {
      EXPECT_TRUE(Errors(tw).empty());
    } else {
      // The long row types 150 bytes against a limit of 99. One error must carry both the reason
      // and the limit, so each is searched for separately in its text.
      ASSERT_EQ(Errors(tw).size(), 1u);
      EXPECT_NE(Errors(tw)[0].text.find(c.error), std::string::npos) << Errors(tw)[0].text;
      EXPECT_NE(Errors(tw)[0].text.find("at most 99 bytes"), std::string::npos) << Errors(tw)[0].text;
    }
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }
}

// The picture of the sheet, saved, and whether its message was drawn: dark
// text on the light sheet where the message label is.
bool ShootAndSeeText(QWidget* sheet, const std::string& name) {
  // Lets pending layout and paint events run first, so that the grab shows the sheet in its
  // finished form.
  QCoreApplication::processEvents();
  QImage image = sheet->grab().toImage();
  EXPECT_TRUE(image.save(QString::fromStdString(ScreenshotPath(name))));
  QLabel* message = nullptr;
  for (QLabel* label : sheet->findChildren<QLabel*>())
    if (label->text().contains("accept the host key")) message = label;
  if (message == nullptr) return false;
  // Widget positions are in logical units and the image is in device pixels, so both corner and
  // size are scaled. At a ratio of 2, a 300 by 40 label at (20, 10) covers 600 by 80 pixels from
  // (40, 20).
  QRect area(message->mapTo(sheet, QPoint(0, 0)) * image.devicePixelRatio(),
             message->size() * image.devicePixelRatio());
  int dark = 0, light = 0;
  for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
    for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
      int gray = qGray(image.pixel(x, y));
      // Grays from 96 to 160 count as neither, which keeps the soft edges of the letters out of
      // both totals.
      if (gray < 96) ++dark;
      if (gray > 160) ++light;
    }
  // A blank label has no dark pixels and fails the first condition; an area filled with dark fails
  // the second. Text passes because its strokes are many but cover less than the background.
  return dark > 200 && light > dark;
}

// Two rows answer the sheet and one turns the question off. Connecting, whether by the button or
// unasked, must leave the host's key in the known hosts file; Cancel must leave it out.
TEST_F(SSHPromptAnswers, AnUnknownHostIsAskedAboutInTheHostKeySheet) {
  struct Case {
    const char* name;
    bool ask;
    const char* button;  // the sheet's button chosen; null: no sheet
    SInt16 rests_in;
  };
  const Case cases[] = {
      {"Connect", true, "Connect", IDLE},
      {"Cancel", true, "Cancel", NOT_CONNECTED},
      {"not asked", false, nullptr, IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setting<bool> ask{AskAboutUnknownHosts, c.ask};
    host_key_sheets_.clear();
    prompts_.clear();
    std::string program = peer->SSHProgram(Login::kKey, false);
    // The known hosts file shares the ending of the program's name: a path ending in "-x" goes
    // with known_hosts-x. Cutting at the last dash keeps dashes in the folder's name from
    // mattering.
    std::string known = peer->Server().Folder() + "/known_hosts-" + program.substr(program.rfind('-') + 1);
    SFTP::SetProgramPath(program);
    TransferWindow* tw = Open(kConnSFTP, peer->Server().HostText(), peer->Server().User(), "");
    if (c.button != nullptr) {
      ASSERT_TRUE(RunUntil([&] { return !host_key_sheets_.empty() || tw->quolt_state != CONNECTING; }))
          << conn_state_name(tw->quolt_state);
      ASSERT_EQ(host_key_sheets_.size(), 1u);
      // A reference into the vector, valid only while no sheet is added or cleared. It is last
      // used to find the button, before the click lets the connection go on.
      const ShownHostKeySheet& sheet = host_key_sheets_[0];
      ASSERT_EQ(prompts_.size(), 1u);
      // ssh's question with its answers, and the sheet's message.
      EXPECT_NE(prompts_[0].find("(yes/no/[fingerprint])"), std::string::npos) << prompts_[0];
      // A search from the end limited to position 0 matches only at the start, so a result of 0
      // means "begins with". The two spaces at the end stand where ssh's question had a line
      // break.
      EXPECT_EQ(sheet.message.rfind("The authenticity of host '[127.0.0.1]:" + std::to_string(peer->Server().Port()) +
                                        " ([127.0.0.1]:" + std::to_string(peer->Server().Port()) +
                                        ")' can't be established.  ",
                                    0),
                0u)
          << sheet.message;
      EXPECT_NE(sheet.message.find("key fingerprint is SHA256:"), std::string::npos) << sheet.message;
      EXPECT_EQ(sheet.message.find("yes/no"), std::string::npos) << sheet.message;
      EXPECT_EQ(sheet.message.find('\n'), std::string::npos) << sheet.message;
      const std::string ending = "Are you sure you want to accept the host key, and continue connecting?";
      ASSERT_GE(sheet.message.size(), ending.size());
      EXPECT_EQ(sheet.message.substr(sheet.message.size() - ending.size()), ending);
      EXPECT_EQ(sheet.help_anchor, "Messages/HostAuthenticity");
      ASSERT_NE(sheet.widget, nullptr);
      EXPECT_TRUE(sheet.widget->isVisible());
      if (std::string(c.button) == "Connect") {
        EXPECT_TRUE(ShootAndSeeText(sheet.widget, "ssh-host-key-sheet.png"));
      }
      EXPECT_EQ(tw->quolt_state, CONNECTING);
      QPushButton* button = sheet.Button(c.button);
      ASSERT_NE(button, nullptr);
      button->click();
    }
    ASSERT_TRUE(UntilRests(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(tw->quolt_state, c.rests_in);
    // A cancel is never shown.
    EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
    bool learned =
        testpeers::ReadFile(known).find("[127.0.0.1]:" + std::to_string(peer->Server().Port())) != std::string::npos;
    EXPECT_EQ(learned, c.rests_in == IDLE);
    if (c.rests_in == NOT_CONNECTED) {
      // Though no error is shown, the record still keeps the cancel as its connect_error.
      EXPECT_EQ(tw->connect_error, -128);
    }
    if (c.button == nullptr) {
      EXPECT_TRUE(host_key_sheets_.empty());
    }
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }
}

// A server on an IPv6 address whose zone is named by its interface, as a
// person types it in New Connection or a shortcut keeps it: the first
// connection asks about the host by that name and keeps the key under it;
// the next one finds the key there and asks nothing.
TEST_F(SSHPromptAnswers, AHostWhoseZoneIsNamedIsAskedAboutOnceByThatName) {
  // The interface's name differs between systems, so it is looked up and then used in the URL, the
  // host text and the expected known hosts line.
  const std::string lo = testpeers::LoopbackName();
  ASSERT_FALSE(lo.empty()) << "no loopback interface";
  testpeers::SSHServer server("", "::1");
  ASSERT_EQ(server.Failure(), "");
  const std::string folder = server.Folder();
  const std::string known = folder + "/known_hosts-zone";
  testpeers::WriteFile(known, "");
  // Password and keyboard logins are off and the key is named, so the host question is the one
  // expected. The global known hosts file is /dev/null, so that an entry on the test machine
  // cannot answer it.
  testpeers::WriteFile(folder + "/ssh_config-zone",
                       "Host *\n  UserKnownHostsFile " + known +
                           "\n  GlobalKnownHostsFile /dev/null\n  IdentitiesOnly yes\n  IdentityFile " + folder +
                           "/id_client\n  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n"
                           "  LogLevel ERROR\n  StrictHostKeyChecking ask\n");
  const std::string program = folder + "/ssh-zone";
  testpeers::WriteFile(program, "#!/bin/sh\nexec /usr/bin/ssh -F " + folder + "/ssh_config-zone \"$@\"\n");
  chmod(program.c_str(), 0755);
  SFTP::SetProgramPath(program);
  Setting<bool> ask{AskAboutUnknownHosts, true};
  // The window's host as a shortcut's URL gives it (New Connection makes
  // the same from its fields).
  const std::string port = std::to_string(server.Port());
  // In a URL the percent sign is itself escaped as %25. With an interface called lo, "[::1%25lo]"
  // must come out as the host "::1%lo", and the display text puts the brackets back to keep the
  // port apart from the address.
  RemoteItemSpec shortcut("sftp://[::1%25" + lo + "]:" + port + "/", MakeEncodingList(kCFStringEncodingUTF8));
  ASSERT_EQ(shortcut.GetHost(), "::1%" + lo);
  const std::string host =
      HostAddress(shortcut.GetProtocol(), shortcut.GetHost(), shortcut.GetPort()).GetDisplayText();
  ASSERT_EQ(host, "[::1%" + lo + "]:" + port);

  // The order matters: both passes share one known hosts file, which starts empty and gets its key
  // in the first. The second pass can only stay silent because of that entry.
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first connection" : "second connection");
    host_key_sheets_.clear();
    TransferWindow* tw = Open(kConnSFTP, host, server.User(), "");
    if (first) {
      ASSERT_TRUE(RunUntil([&] { return !host_key_sheets_.empty() || tw->quolt_state != CONNECTING; }))
          << conn_state_name(tw->quolt_state);
      // A missing sheet does not mean that an error was shown, so the list is checked before its
      // first text is read. Where the list itself is expected to be empty, a failure already
      // proves there is one.
      ASSERT_EQ(host_key_sheets_.size(), 1u) << (Errors(tw).empty() ? "" : Errors(tw)[0].text);
      const std::string& message = host_key_sheets_[0].message;
      EXPECT_EQ(message.rfind("The authenticity of host '" + host + " (", 0), 0u) << message;
      QPushButton* connect = host_key_sheets_[0].Button("Connect");
      ASSERT_NE(connect, nullptr);
      connect->click();
    }
    ASSERT_TRUE(UntilRests(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(tw->quolt_state, IDLE) << (Errors(tw).empty() ? "" : Errors(tw)[0].text);
    EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
    // The first pass must have a sheet and the second none; comparing with !first states both in
    // one line.
    EXPECT_TRUE(host_key_sheets_.empty() == !first);
    // Kept by the name typed, not by the interface's number.
    EXPECT_EQ(testpeers::ReadFile(known).rfind(host + " ssh-ed25519 ", 0), 0u) << testpeers::ReadFile(known);
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }
}

// Needs no server. Line breaks become two spaces, and the closing question is replaced together
// with its list of answers, both in the form that offers a fingerprint and in the plain (yes/no)
// form.
TEST(HostKeySheetMessage, SshsQuestionBecomesTheSheetsOwn) {
  struct Case {
    const char* prompt;
    const char* message;
  };
  const Case cases[] = {
      {"The authenticity of host 'h (1.2.3.4)' can't be established.\nED25519 key fingerprint is SHA256:abc.\n"
       "This key is not known by any other names.\nAre you sure you want to continue connecting "
       "(yes/no/[fingerprint])? ",
       "The authenticity of host 'h (1.2.3.4)' can't be established.  ED25519 key fingerprint is SHA256:abc.  "
       "This key is not known by any other names.  Are you sure you want to accept the host key, and continue "
       "connecting?"},
      {"The authenticity of host 'h' can't be established.\nRSA key fingerprint is 12:34.\n"
       "Are you sure you want to continue connecting (yes/no)? ",
       "The authenticity of host 'h' can't be established.  RSA key fingerprint is 12:34.  "
       "Are you sure you want to accept the host key, and continue connecting?"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_key_sheet_message(c.prompt), c.message);
}

}  // namespace
