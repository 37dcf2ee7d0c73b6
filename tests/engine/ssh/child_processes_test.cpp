// An ssh that ends ends its connection; other children keep their exit
// status; Stop and the view window's hooks, against real servers.
#include "net/sftpobj.h"
#include "tests/engine/ssh/ssh_engine_test_support.h"
#include "tests/support/SSHLoginPeer.h"
#include "tests/support/TestPeers.h"

#include <QProcess>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

using testpeers::SSHLoginPeer;
using Login = SSHLoginPeer::Login;

SSHLoginPeer* peer = nullptr;

class ChildProcesses : public EngineWindows {
 protected:
  static void SetUpTestSuite() { peer = new SSHLoginPeer; }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    EngineWindows::SetUp();
    ASSERT_EQ(peer->Failure(), "");
    SFTP::SetPromptToolPath(ASKWREN);
  }
  TransferWindow* OpenSFTP(Login login, bool host_known) {
    SFTP::SetProgramPath(peer->SSHProgram(login, host_known));
    return Open(kConnSFTP, peer->Server().HostText(), peer->Server().User(), "");
  }
  // Opens a window whose ssh waits for the answer in a sheet.
  TransferWindow* OpenWaitingAtASheet(bool host_key) {
    TransferWindow* tw = host_key ? OpenSFTP(Login::kKey, false) : OpenSFTP(Login::kPassphraseKey, true);
    EXPECT_TRUE(RunUntil([&] {
      return !sheets_.empty() || !host_key_sheets_.empty() || tw->quolt_state != CONNECTING;
    })) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(tw->quolt_state, CONNECTING);
    return tw;
  }
};

TEST_F(ChildProcesses, AnSSHKilledDuringLoginEndsTheAttemptWith24107) {
  for (bool host_key : {false, true}) {
    SCOPED_TRACE(host_key ? "at the host-key sheet" : "at the passphrase sheet");
    sheets_.clear();
    host_key_sheets_.clear();
    TransferWindow* tw = OpenWaitingAtASheet(host_key);
    ASSERT_EQ(tw->quolt_state, CONNECTING);
    pid_t ssh = tw->gftp->child_pid();
    ASSERT_GT(ssh, 0);
    ASSERT_EQ(kill(ssh, SIGKILL), 0);
    ASSERT_TRUE(UntilRests(tw)) << conn_state_name(tw->quolt_state);
    EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
    EXPECT_EQ(tw->connect_error, 24107);
    ASSERT_EQ(Errors(tw).size(), 1u);
    EXPECT_EQ(Errors(tw)[0].code, 24107);
    // Reaped: no zombie is left.
    EXPECT_TRUE(RunUntil([&] { return kill(ssh, 0) == -1 && errno == ESRCH; }));
    // The sheet's later answer goes to an Askwren whose ssh is gone, and
    // changes nothing.
    if (host_key) {
      ASSERT_EQ(host_key_sheets_.size(), 1u);
      host_key_sheets_[0].Button("Cancel")->click();
    } else {
      ASSERT_EQ(sheets_.size(), 1u);
      sheets_[0].Cancel();
    }
    Drain();
    EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
    EXPECT_EQ(Errors(tw).size(), 1u);
    free_window_record(tw);
  }
}

TEST_F(ChildProcesses, AnSSHKilledWhileIdleClosesTheConnectionAndTheNextStepFindsItGone) {
  TransferWindow* tw = OpenSFTP(Login::kKey, true);
  ASSERT_TRUE(UntilRests(tw));
  ASSERT_EQ(tw->quolt_state, IDLE);
  pid_t ssh = tw->gftp->child_pid();
  ASSERT_GT(ssh, 0);
  ASSERT_EQ(kill(ssh, SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return tw->quolt_state == IDLE_DISC && !tw->busy; })) << conn_state_name(tw->quolt_state);
  EXPECT_FALSE(tw->gftp && tw->gftp->is_connected());
  ASSERT_FALSE(View(tw).statuses.empty());
  EXPECT_EQ(View(tw).statuses.back(), "The connection to " + peer->Server().HostText() + " was closed by the server.");
  EXPECT_TRUE(Errors(tw).empty());
  // Reaped: no zombie is left.
  EXPECT_TRUE(RunUntil([&] { return kill(ssh, 0) == -1 && errno == ESRCH; }));
  // The next command connects again.
  set_conn_state(tw, CONNECTING);
  ASSERT_TRUE(UntilRests(tw));
  EXPECT_EQ(tw->quolt_state, IDLE);
}

// The reaper takes only the connections' own ssh processes, by their
// numbers: every other child keeps its exit status for its owner.
TEST_F(ChildProcesses, OtherChildrenKeepTheirExitStatus) {
  TransferWindow* tw = OpenSFTP(Login::kKey, true);
  ASSERT_TRUE(UntilRests(tw));
  ASSERT_EQ(tw->quolt_state, IDLE);

  QProcess exits;
  exits.start("/bin/sh", {"-c", "exit 7"});
  ASSERT_TRUE(exits.waitForFinished(10000));
  EXPECT_EQ(exits.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(exits.exitCode(), 7);

  QProcess killed;
  killed.start("/bin/sleep", {"60"});
  ASSERT_TRUE(killed.waitForStarted(10000));
  ::kill(pid_t(killed.processId()), SIGKILL);
  ASSERT_TRUE(killed.waitForFinished(10000));
  EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);

  pid_t child = fork();
  if (child == 0) _exit(3);
  ASSERT_GT(child, 0);
  // The child's end reaches the main loop: let it turn there first.
  ASSERT_TRUE(RunUntil([&] {
    siginfo_t info{};
    return waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
  }));
  Drain();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The connection did not mind.
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_TRUE(tw->gftp->is_connected());
}

TEST_F(ChildProcesses, AStopWhileConnectingEndsTheAttemptQuietly) {
  TransferWindow* tw = OpenWaitingAtASheet(true);
  ASSERT_EQ(tw->quolt_state, CONNECTING);
  pid_t ssh = tw->gftp->child_pid();
  stop_current_operation(tw);
  ASSERT_TRUE(UntilRests(tw));
  EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
  EXPECT_EQ(tw->connect_error, -128);
  EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
  EXPECT_TRUE(RunUntil([&] { return kill(ssh, 0) == -1; }));
}

// The listing step that closes the window's text window as soon as part of
// a long listing has arrived.
TransferWindow* listing_window = nullptr;
::WindowRef listing_text_window = nullptr;
StateHandler engine_listing = nullptr;
bool ListingThenCloseTheTextWindow(TransferWindow* tw) {
  bool again = engine_listing(tw);
  if (tw == listing_window && tw->quolt_state == GETTING_LIST && tw->file_list->count > 0)
    view_window_closed(listing_text_window);
  return again;
}

TEST_F(ChildProcesses, ClosingTheTextWindowOfARunningListingStopsItAndAfterwardsNothing) {
  testpeers::PyFtpServer server;
  std::string folder = server.Root() + "/many";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (int i = 0; i < 5000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/file%05d.txt", i);
    int fd = open((folder + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  Utilities::Window text = LoadToolkitWindow();
  TransferWindow* tw = Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password());
  copyCStringBounded(tw->initial_path, "/many", sizeof tw->initial_path);
  tw->file_list_window = text.Get();
  listing_window = tw;
  listing_text_window = text.Get();
  engine_listing = SetStateHandler(GETTING_LIST, ListingThenCloseTheTextWindow);
  ASSERT_TRUE(RunUntil([&] { return tw->quolt_state == IDLE && !tw->busy; })) << conn_state_name(tw->quolt_state);
  SetStateHandler(GETTING_LIST, engine_listing);
  listing_window = nullptr;

  EXPECT_TRUE(WentThrough(View(tw).states, {GETTING_LIST, ABORTING, IDLE}));
  EXPECT_FALSE(tw->file_list_window.has_value());
  EXPECT_TRUE(Errors(tw).empty());
  EXPECT_LT(tw->file_list->count, 5000);

  // At rest: closing the text window again, the cancel key in it and Stop
  // change nothing.
  tw->file_list_window = text.Get();
  size_t states = View(tw).states.size();
  EXPECT_FALSE(view_window_cancel(text.Get(), true));
  stop_current_operation(tw);
  view_window_closed(text.Get());
  Drain();
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_EQ(View(tw).states.size(), states);
  EXPECT_FALSE(tw->file_list_window.has_value());
}

}  // namespace
