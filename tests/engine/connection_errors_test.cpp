/*
 * Feeds failures to report_conn_error and checks which outlet receives them: the window's error
 * list, the script command completer, the close_window hook, or none. Further tests cover the
 * wording chosen for a code and the alerts sent through the presenter. The callbacks are shared by
 * the whole program, so the code that replaces one keeps the former value and puts it back
 * afterwards. Two tests need real replies and connect to a local FTP server first; the others set
 * the window's state by hand.
 */
#include "engine/ConnectionErrors.h"
#include "net/FTP.h"
#include "tests/engine/connection_test_support.h"
#include "tests/support/TestPeers.h"

namespace {

// Keeps what the alerts would show, and restores the presenter after.
class RecordedAlerts {
 public:
  // Both callbacks capture this, so the object has to stay in place while they are installed; the
  // destructor takes them out before the vectors are destroyed.
  RecordedAlerts() {
    AlertPresenter presenter;
    presenter.note = [this](TransferWindow* tw, const std::string& message, const std::string& informative) {
      notes.push_back({tw, message, informative});
    };
    presenter.security_warning = [this](const std::string& message, const std::string& anchor) {
      warnings.push_back({message, anchor});
      // Answers the warning with a refusal, which security_warning_alert is expected to hand back
      // to its caller.
      return false;
    };
    previous_ = SetAlertPresenter(presenter);
  }
  ~RecordedAlerts() { SetAlertPresenter(previous_); }
  struct Note {
    TransferWindow* window;
    std::string message, informative;
  };
  std::vector<Note> notes;
  std::vector<std::pair<std::string, std::string>> warnings;

 private:
  AlertPresenter previous_;
};

// A suspended script command: two descriptors that hold data.
void Suspend(TransferWindow* tw) {
  const char event[] = "event";
  // A failed ASSERT returns from this helper only, and the calling test carries on. The size
  // counts the terminating zero, so the descriptor holds 6 bytes.
  ASSERT_EQ(AECreateDesc(typeChar, event, sizeof event, &tw->event), 0);
  ASSERT_EQ(AECreateDesc(typeChar, event, sizeof event, &tw->reply), 0);
}

// Replaces the script command completer for the length of a test and records the codes it is
// given. The base class is set up first and torn down last, so the completer is exchanged only
// while the base fixture is ready.
class ConnectionErrors : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    previous_ = SetScriptCommandCompleter([this](AEDesc* event, AEDesc* reply, SInt16 code) {
      answers.push_back(code);
      // The completer has to dispose of both descriptors itself; the suspended-command test later
      // expects null data handles in the window.
      AEDisposeDesc(event);
      AEDisposeDesc(reply);
    });
  }
  void TearDown() override {
    SetScriptCommandCompleter(previous_);
    ConnectionTest::TearDown();
  }
  std::vector<SInt16> answers;

 private:
  ScriptCommandCompleter previous_;
};

TEST_F(ConnectionErrors, AServerReplyReachesTheErrorHandlerWithTheFailure) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Window();
  ASSERT_TRUE(Connect(tw, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password()));
  // Any nonzero value would do: it makes the reset to 0 visible after the report.
  tw->command = 7;
  SInt16 status = DriveWindow(tw, [&] { return tw->gftp->cwd("no-such-folder"); });
  ASSERT_LT(status, 0);
  report_conn_error(tw, status, tw->gftp->reply_text(), false, false);
  ASSERT_EQ(Errors(tw).size(), 1u);
  const ShownError& shown = Errors(tw)[0];
  EXPECT_EQ(shown.code, status);
  EXPECT_EQ(shown.detail, tw->gftp->reply_text());
  EXPECT_NE(shown.detail.find("No such file or directory"), std::string::npos) << shown.detail;
  EXPECT_FALSE(shown.ends_connection);
  EXPECT_EQ(tw->command, 0);
  EXPECT_EQ(tw->quolt_state, IDLE);
}

// The last reply ("250 ...", "150 Opening ... data connection") explains
// nothing of a lost connection, a network failure or a local limit: such an
// error shows no reply as its detail, while one a reply caused keeps it.
TEST_F(ConnectionErrors, TheLastReplyIsTheDetailOnlyOfAnErrorItCaused) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Window();
  ASSERT_TRUE(Connect(tw, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password()));
  // A successful command leaves a reply that is not empty but has nothing to do with the codes
  // reported below.
  ASSERT_EQ(DriveWindow(tw, [&] { return tw->gftp->noop(); }), 0);
  const std::string reply = tw->gftp->reply_text();
  ASSERT_FALSE(reply.empty());
  const struct {
    SInt16 code;
    bool shown;
  } cases[] = {
      {kFTPErrorUnexpectedReply, true}, {kFTPErrorTransferFailed, true}, {kFTPErrorPermissionDenied, true},
      {kFTPErrorConnectionLost, false}, {kConnectionClosed, false},      {-3253, false},  // reset
      {kFTPErrorFolderTooLong, false},  {memFullErr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Emptied on each round so that the size check counts only this round's error.
    Errors(tw).clear();
    tw->command = 7;
    report_conn_error(tw, c.code, reply.c_str(), false, false);
    ASSERT_EQ(Errors(tw).size(), 1u);
    EXPECT_EQ(Errors(tw)[0].detail, c.shown ? reply : "");
  }
  // A detail of the caller's own is always shown.
  Errors(tw).clear();
  // The code is one that hid the reply in the table above; only the text differs, so the code
  // alone does not suppress a detail.
  report_conn_error(tw, kFTPErrorConnectionLost, "while sending big.bin", false, false);
  ASSERT_EQ(Errors(tw).size(), 1u);
  EXPECT_EQ(Errors(tw)[0].detail, "while sending big.bin");
}

TEST_F(ConnectionErrors, CancelsShowNothingButClearTheQueuedCommand) {
  for (SInt16 code : {SInt16(kUserCancelled), SInt16(kKerberosIVCancelled)}) {
    SCOPED_TRACE(code);
    TransferWindow* tw = Window();
    set_conn_state(tw, IDLE);
    tw->command = 3;
    bool completed = false;
    // The completion must be dropped without being run: the window's copy ends up empty and
    // completed stays false.
    tw->completion = [&] { completed = true; };
    report_conn_error(tw, code, "426 aborted", false, false);
    EXPECT_TRUE(Errors(tw).empty());
    EXPECT_EQ(tw->command, 0);
    EXPECT_FALSE(tw->completion);
    EXPECT_FALSE(completed);
    EXPECT_EQ(tw->quolt_state, IDLE);
  }
}

TEST_F(ConnectionErrors, ASuspendedScriptCommandGetsTheCodeAndNoSheet) {
  TransferWindow* tw = Window();
  set_conn_state(tw, IDLE);
  Suspend(tw);
  report_conn_error(tw, -30006, "550 No such folder", false, false);
  EXPECT_EQ(answers, std::vector<SInt16>{-30006});
  EXPECT_TRUE(Errors(tw).empty());
  // Empty handles show that the command is no longer pending, so a later failure cannot answer it
  // twice.
  EXPECT_EQ(tw->event.dataHandle, nullptr);
  EXPECT_EQ(tw->reply.dataHandle, nullptr);

  // With the partner's too, when a server-to-server transfer fails.
  TransferWindow* partner = Window();
  tw->partner = partner;
  partner->partner = tw;
  // Only the partner has a pending command now, since the first report emptied the window's own.
  // The single new code, -21016, is therefore the partner's answer, reached through the link set
  // above.
  Suspend(partner);
  report_conn_error(tw, -21016, nullptr, false, true);
  EXPECT_EQ(answers, (std::vector<SInt16>{-30006, -21016}));
  EXPECT_TRUE(Errors(tw).empty());
}

TEST_F(ConnectionErrors, AQuietConnectionEndingFailureDisconnectsAndOffersNoDialogYet) {
  TransferWindow* tw = Window();
  set_conn_state(tw, CONNECTING);
  std::vector<TransferWindow*> closed;
  auto& hooks = connection_engine_hooks();
  auto previous = hooks.close_window;
  hooks.close_window = [&](TransferWindow* w) { closed.push_back(w); };
  // The same code with the fourth argument false leaves a window IDLE in the cancel test; here
  // true takes it from CONNECTING to NOT_CONNECTED and calls the close hook, still without an
  // error shown.
  report_conn_error(tw, kUserCancelled, nullptr, true, false);
  // Restored before the test ends, because the hook refers to the local vector closed.
  hooks.close_window = previous;
  EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
  EXPECT_EQ(closed, std::vector<TransferWindow*>{tw});
  EXPECT_TRUE(Errors(tw).empty());
}

TEST_F(ConnectionErrors, TextsOfCodes) {
  struct Case {
    SInt32 code;
    const char* detail;
    const char* text;
  };
  // A detail normally replaces the built-in text, even for code 0; 20000 is the exception,
  // dropping "ignored" and giving error number 0.
  const Case cases[] = {
      {0, "", "No Error."},
      {0, "all fine", "all fine"},
      {-30102, "", "GSSAPI error."},
      {-30102, "GSS-API error: no credentials", "GSS-API error: no credentials"},
      {20000, "ignored", "Kerberos IV error 0."},
      {-30006, "550 No such folder", "550 No such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(error_text_for_code(c.code, std::string(c.detail)), c.text);
  }
  {
    // The statuses of the program's own limits and of a connection cut
    // short say what happened in the shipped table's words, never a bare
    // number.
    const std::string previous = QuoltBundleGetPath(CFBundleGetMainBundle());
    // The texts come from the resources folder under QUOLT_SOURCE_DIR, which must be set, as a
    // std::string cannot be made from a null pointer. The path is shared state, so the former one
    // is put back after the loop.
    QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources").c_str());
    const Case shipped[] = {
        {-20002, "",
         "The action could not be completed because the server sent a line longer than the buffer. (A line longer than "
         "the buffer was received; the first 4096 "
         "characters are kept.)"},
        {-21018, "",
         "The action could not be completed because the folders are nested too deeply. (The folder nesting of a "
         "recursive walk became too deep (more than 62 "
         "levels), or the server's working folder is too long to be kept.)"},
        {-3253, "",
         "The action could not be completed because the server reset the connection. (The connection was cut before "
         "the server finished its reply or its data. "
         "What arrived is incomplete; try again.)"},
    };
    for (const Case& c : shipped) {
      SCOPED_TRACE(c.code);
      const std::string text = error_text_for_code(c.code, std::string(c.detail));
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(text.find("error has occurred"), std::string::npos);
    }
    QuoltSetMainBundlePath(previous.c_str());
  }
  // 20257 is not a Kerberos status: without a detail it has the system's text.
  EXPECT_EQ(error_text_for_code(20257, std::string()).find("Kerberos"), std::string::npos);
  char small[8];
  // This overload writes into the caller's buffer and cuts to fit: 8 bytes hold 7 characters and
  // the terminating zero, so "0123456789" becomes "0123456".
  error_text_for_code(0, "0123456789", small, sizeof small);
  EXPECT_STREQ(small, "0123456");
}

TEST_F(ConnectionErrors, AlertsGoThroughThePresenter) {
  RecordedAlerts alerts;
  show_error_alert(-30006, "550 No such folder");
  ASSERT_EQ(alerts.notes.size(), 1u);
  EXPECT_EQ(alerts.notes[0].window, nullptr);
  EXPECT_EQ(alerts.notes[0].message, "550 No such folder");

  try {
    // Lives only inside the try block: unwinding destroys it before the handler runs, so it covers
    // the throw but not the alert.
    ErrorReportSuppressor quiet;
    throw Error("The folder could not be read.", "It is gone.");
  } catch (...) {
    // Takes no argument and works on the exception being handled, so it has to be called inside a
    // catch block.
    show_current_exception_alert();
  }
  ASSERT_EQ(alerts.notes.size(), 2u);
  EXPECT_NE(alerts.notes[1].message.find("The folder could not be read."), std::string::npos)
      << alerts.notes[1].message;
  EXPECT_EQ(alerts.notes[1].informative, "It is gone.");

  EXPECT_FALSE(security_warning_alert(-30024, nullptr));
  // Both calls pass null, yet only this code yields a help anchor, so the anchor follows from the
  // code; -30024 gives an empty one.
  EXPECT_FALSE(security_warning_alert(-30023, nullptr));
  ASSERT_EQ(alerts.warnings.size(), 2u);
  EXPECT_EQ(alerts.warnings[0].first, "Warning: the server does not support encryption.");
  EXPECT_EQ(alerts.warnings[0].second, "");
  EXPECT_EQ(alerts.warnings[1].second, "Messages/PasswordInTheClear");
}

}  // namespace
