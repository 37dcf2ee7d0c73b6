// The step log of the FTP log-in: with the log on, a log-in to vsftpd writes
// one line per change of step, naming both steps, in the order the log-in
// takes them; with it off, nothing.
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/net/step_log_capture.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testpeers::Vsftpd;

// Runs one whole log-in on the caller's object and leaves the session open, so that more commands
// can follow; the caller closes it. The connection has to be prepared before the log-in is driven.
SInt16 LogIn(TestFTP& ftp, const Vsftpd& server) {
  EXPECT_EQ(ftp.prepare_connection(CountingOwner::kKey, nullptr), 0);
  // The log-in is handed a writable buffer and its size, so the password is copied. The lambda
  // holds this buffer and the host by reference, and both live until Drive returns.
  char password[64];
  copyCStringBounded(password, server.Password(), sizeof password);
  std::string host = "127.0.0.1:" + std::to_string(server.Port());
  return ftp.Drive(
      [&] { return ftp.connect_and_login(host.c_str(), server.User(), password, sizeof password, 0, false); });
}

// Logs in with an owner and an object of its own, for tests that need only the steps. The status
// is kept before the session is closed, so the result is the log-in's.
SInt16 LogIn(const Vsftpd& server) {
  CountingOwner owner;
  TestFTP ftp;
  SInt16 status = LogIn(ftp, server);
  ftp.close_session();
  return status;
}

struct Case {
  const char* name;
  bool probe;  // the security probe goes out before USER
  // Compared as a whole, so a missing, extra or misplaced line fails. Each line starts from the
  // step the line before it ended on, and the chain returns to "start": 11 lines without the
  // probe, 13 with its two reply steps.
  std::vector<std::string> steps;
};

TEST(FTPLoginStepLog, EveryStepChangeOfALogInToVsftpdIsOneLine) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const Case cases[] = {
      {"plain log-in",
       false,
       {"FTP step: login start -> connecting", "FTP step: login connecting -> greeting",
        "FTP step: login greeting -> security", "FTP step: login security -> send USER",
        "FTP step: login send USER -> reply to USER", "FTP step: login reply to USER -> before the password",
        "FTP step: login before the password -> send PASS", "FTP step: login send PASS -> reply to PASS",
        "FTP step: login reply to PASS -> send FEAT", "FTP step: login send FEAT -> reply to FEAT",
        "FTP step: login reply to FEAT -> start"}},
      {"log-in with the security probe",
       true,
       {"FTP step: login start -> connecting", "FTP step: login connecting -> greeting",
        "FTP step: login greeting -> security", "FTP step: login security -> reply to ADAT probe",
        "FTP step: login reply to ADAT probe -> reply to AUTH probe",
        "FTP step: login reply to AUTH probe -> send USER", "FTP step: login send USER -> reply to USER",
        "FTP step: login reply to USER -> before the password", "FTP step: login before the password -> send PASS",
        "FTP step: login send PASS -> reply to PASS", "FTP step: login reply to PASS -> send FEAT",
        "FTP step: login send FEAT -> reply to FEAT", "FTP step: login reply to FEAT -> start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setting<bool> probe(WarnCleartextSecureServer, c.probe);
    // The same in both cases, so only the setting above decides whether the probe is sent.
    Setting<bool> adat(NoAdat, false);
    // Made anew for each case, before the log-in, so that the first step is caught.
    StepLogCapture log(true);
    ASSERT_EQ(LogIn(server), 0);
    EXPECT_EQ(log.Lines(), c.steps);
  }
}

TEST(FTPLoginStepLog, NothingIsWrittenWithTheLogOff) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  StepLogCapture log(false);
  // The log-in must succeed, or an empty log would prove nothing.
  ASSERT_EQ(LogIn(server), 0);
  EXPECT_TRUE(log.Lines().empty());
}

// The one-command operations share their two steps; each line names the
// operation.
TEST(FTPLoginStepLog, ItemCommandsNameTheirOperation) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  CountingOwner owner;
  TestFTP ftp;
  ASSERT_EQ(LogIn(ftp, server), 0);
  // Capturing starts after the log-in, which keeps the log-in's own steps out of the lines
  // compared below.
  StepLogCapture log(true);
  char folder[512] = "";
  EXPECT_EQ(ftp.Drive([&] { return ftp.cwd("/"); }), 0);
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, sizeof folder); }), 0);
  // Each command leaves "send command" and comes back to it, so two commands give four lines.
  const std::vector<std::string> expected = {
      "FTP step: cwd send command -> read reply", "FTP step: cwd read reply -> send command",
      "FTP step: pwd send command -> read reply", "FTP step: pwd read reply -> send command"};
  EXPECT_EQ(log.Lines(), expected);
  ftp.close_session();
}

}  // namespace
