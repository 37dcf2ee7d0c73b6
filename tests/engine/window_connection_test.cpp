#include "net/ChildExitHandling.h"
#include "tests/engine/connection_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/TestPeers.h"

#include <sys/wait.h>

#include <cerrno>
#include <fstream>

namespace {

class WindowConnection : public ConnectionTest {};

// A real server of each kind, the window's connection details, and a way to
// stop it with its sessions.
struct RealPeer {
  std::string name;
  SInt32 kind = kConnFTP;
  std::string host, user, password, root;
  std::function<void()> stop;
  std::string missing;
};

TEST_F(WindowConnection, AnIdleWindowNoticesOnceThatItsServerStopped) {
  std::unique_ptr<testpeers::PyFtpServer> pyftpd = std::make_unique<testpeers::PyFtpServer>();
  std::unique_ptr<testpeers::Vsftpd> vsftpd = std::make_unique<testpeers::Vsftpd>();
  std::unique_ptr<testpeers::SSHServer> sshd = std::make_unique<testpeers::SSHServer>();
  std::vector<RealPeer> peers;
  peers.push_back({"pyftpdlib", kConnFTP, "127.0.0.1:" + std::to_string(pyftpd->Port()), pyftpd->User(),
                   pyftpd->Password(), pyftpd->Root(), [&] { pyftpd.reset(); }, ""});
  peers.push_back({"vsftpd", kConnFTP, "127.0.0.1:" + std::to_string(vsftpd->Port()), vsftpd->User(),
                   vsftpd->Password(), vsftpd->Root(), [&] { KillServerTree(vsftpd->Pid()); }, vsftpd->Missing()});
  if (!vsftpd->Missing().empty())
    std::cout << "vsftpd: " << vsftpd->Missing() << std::endl;
  else
    ASSERT_TRUE(vsftpd->Available()) << vsftpd->Why();
  ASSERT_EQ(sshd->Failure(), "");
  SFTP::SetProgramPath(sshd->SSHProgram());
  SFTP::SetPromptToolPath(sshd->PromptTool());
  peers.push_back(
      {"sshd", kConnSFTP, sshd->HostText(), sshd->User(), "", sshd->Root(), [&] { KillServerTree(sshd->Pid()); }, ""});

  for (RealPeer& peer : peers) {
    SCOPED_TRACE(peer.name);
    if (!peer.missing.empty()) continue;
    std::ofstream(peer.root + "/one.txt") << "one";
    std::ofstream(peer.root + "/two.txt") << "two";
    TransferWindow* tw = Window(peer.kind);
    TranscriptCapture transcript;
    ASSERT_TRUE(Connect(tw, peer.host, peer.user.c_str(), peer.password.c_str()));
    SInt32 listed = tw->file_list->count;
    EXPECT_GE(listed, 2);

    // Woken while the server is there, the window stays where it is.
    for (int i = 0; i < 3; ++i) {
      post_window_idle(tw);
      Drain();
      EXPECT_EQ(tw->quolt_state, IDLE);
      EXPECT_TRUE(ftp_idle(tw));
    }

    peer.stop();
    ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state != IDLE; })) << transcript.text;
    EXPECT_EQ(tw->quolt_state, IDLE_DISC);
    EXPECT_EQ(tw->file_list->count, listed);
    EXPECT_TRUE(tw->file_list_valid);
    EXPECT_TRUE(tw->work_dir_valid);
    EXPECT_TRUE(Errors(tw).empty());
    // Said once, however often the window is woken afterwards.
    post_window_idle(tw);
    Drain();
    std::string said = "The connection to " + std::string(tw->host) + " was closed by the server.";
    EXPECT_EQ(View(tw).statuses, std::vector<std::string>{said});
    size_t first = transcript.text.find(said);
    EXPECT_NE(first, std::string::npos) << transcript.text;
    EXPECT_EQ(transcript.text.find(said, first + 1), std::string::npos) << transcript.text;
    free_window_record(tw);
  }
}

TEST_F(WindowConnection, DisconnectingAnIdleFTPWindowQuitsWithoutWaiting) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Window();
  ASSERT_TRUE(Connect(tw, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password()));
  SInt32 listed = tw->file_list->count;
  TranscriptCapture transcript;
  UInt32 before = TickCount();
  disconnect_window(tw, false, false);
  EXPECT_LT(TickCount() - before, kQuitWaitTicks);
  // The server had the QUIT: it answered it, and closed the session.
  EXPECT_NE(transcript.text.find("QUIT\n221"), std::string::npos) << transcript.text;
  EXPECT_TRUE(server.LogShows("FTP session closed")) << server.Log();
  EXPECT_EQ(tw->quolt_state, IDLE_DISC);
  EXPECT_EQ(tw->file_list->count, listed);
  EXPECT_STREQ(tw->password, server.Password());

  disconnect_window(tw, true, true);
  EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
  EXPECT_EQ(tw->file_list->count, 0);
  EXPECT_FALSE(tw->work_dir_valid);
  EXPECT_TRUE(View(tw).history.empty());
  EXPECT_EQ(tw->password[0], '\0');
}

TEST_F(WindowConnection, DisconnectingAnSFTPWindowReapsItsSSHAndKeepsThePassword) {
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "");
  SFTP::SetProgramPath(sshd.SSHProgram());
  SFTP::SetPromptToolPath(sshd.PromptTool());
  TransferWindow* tw = Window(kConnSFTP);
  ASSERT_TRUE(Connect(tw, sshd.HostText(), sshd.User().c_str(), "kept secret"));
  // As the application does at start-up: ended children are reaped by their pids.
  std::vector<pid_t> ended;
  install_child_exit_handling([&](pid_t pid, int) { ended.push_back(pid); });
  pid_t ssh = tw->gftp->child_pid();
  ASSERT_GT(ssh, 0);
  disconnect_window(tw, false, false);
  EXPECT_EQ(tw->quolt_state, IDLE_DISC);
  // Gone and reaped: no zombie is left to wait for.
  EXPECT_TRUE(LoopUntil([&] { return kill(ssh, 0) == -1; }));
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(waitpid(ssh, nullptr, WNOHANG), -1);
  EXPECT_STREQ(tw->password, "kept secret");
  disconnect_window(tw, true, false);
  EXPECT_STREQ(tw->password, "kept secret");
  disconnect_window(tw, true, true);
  EXPECT_EQ(tw->password[0], '\0');
}

TEST_F(WindowConnection, SecurityLoginsLoseTheirPasswordAtEveryDisconnect) {
  struct Case {
    SInt32 kind;
    bool reset, forget, wiped;
  };
  const Case cases[] = {
      {kConnFTPGSSAPI, false, false, true}, {kConnFTPKerberosIV, false, false, true},
      {kConnFTP, false, false, false},      {kConnFTP, true, false, false},
      {kConnFTP, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TransferWindow* tw = Window(c.kind);
    set_window_password(tw, "secret");
    set_conn_state(tw, GETTING_LIST);
    disconnect_window(tw, c.reset, c.forget);
    EXPECT_EQ(tw->quolt_state, c.reset ? NOT_CONNECTED : IDLE_DISC);
    EXPECT_EQ(tw->password[0] == '\0', c.wiped);
  }
}

// While the polite QUIT waits, the window is held busy: its steps do not run
// and its object is out of reach.
TEST_F(WindowConnection, APoliteQuitToASilentServerHoldsTheWindowBusyAndEnds) {
  ScriptedServer server("220 ready\r\n", {"331 password\r\n", "230 in\r\n"});
  TransferWindow* tw = Window();
  set_window_host(tw, ("127.0.0.1:" + std::to_string(server.Port())).c_str());
  set_window_user(tw, "user");
  set_window_password(tw, "pw");
  ASSERT_EQ(make_protocol_object(tw), 0);
  ASSERT_EQ(
      DriveWindow(
          tw,
          [&] { return tw->gftp->connect_and_login(tw->host, tw->user, tw->password, sizeof tw->password, 0, false); }),
      0);
  std::strcpy(tw->work_dir, "/");
  std::strcpy(tw->list_dir, "/");
  tw->server_info_valid = tw->work_dir_valid = tw->file_list_valid = 1;
  advance_connection(tw, false);
  ASSERT_EQ(tw->quolt_state, IDLE);

  static int idle_steps;
  idle_steps = 0;
  StateHandler idle = SetStateHandler(IDLE, [](TransferWindow*) {
    ++idle_steps;
    return false;
  });
  struct Watch {
    TransferWindow* tw;
    int turns = 0;
    bool always_busy = true;
    bool object_held = true;
  } watch{tw};
  CFRunLoopTimerContext context{0, &watch, nullptr, nullptr, nullptr};
  CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
      nullptr, CFAbsoluteTimeGetCurrent(), 0.01, 0, 0,
      [](CFRunLoopTimerRef, void* info) {
        auto* w = static_cast<Watch*>(info);
        ++w->turns;
        w->always_busy = w->always_busy && w->tw->busy;
        w->object_held = w->object_held && !w->tw->gftp;
        // The step is asked for, by a message and directly.
        post_window_idle(w->tw);
        transfer_window_idle_step(w->tw, nullptr);
        // Time runs on faster than the clock, so the test need not wait.
        QuoltAdvanceTickCount(20);
      },
      &context);
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
  UInt32 before = TickCount();
  disconnect_window(tw, false, false);
  CFRunLoopTimerInvalidate(timer);
  CFRelease(timer);
  SetStateHandler(IDLE, idle);

  EXPECT_GE(TickCount() - before, kQuitWaitTicks);
  EXPECT_GT(watch.turns, 0);
  EXPECT_TRUE(watch.always_busy);
  EXPECT_TRUE(watch.object_held);
  EXPECT_EQ(idle_steps, 0);
  EXPECT_EQ(tw->busy, 0);
  EXPECT_EQ(tw->quolt_state, IDLE_DISC);
  ASSERT_TRUE(tw->gftp);
  tw->gftp->close_session();
  std::vector<std::string> commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "QUIT"), commands.end());
}

TEST_F(WindowConnection, AStepAskedForDuringAnotherWindowsNestedLoopDoesNothing) {
  static TransferWindow* outer;
  static TransferWindow* inner;
  static int inner_steps;
  static bool inner_stepped_inside;
  outer = Window();
  inner = Window();
  inner_steps = 0;
  inner_stepped_inside = false;
  // Two states without handlers of their own yet, one per window.
  StateHandler outer_previous = SetStateHandler(QUOTE_CMD, [](TransferWindow* tw) {
    // A sheet or alert would run the loop here.
    post_window_idle(inner);
    transfer_window_idle_step(inner, nullptr);
    for (int i = 0; i < 5; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    inner_stepped_inside = inner_steps > 0;
    stop_polling(tw);
    set_conn_state(tw, IDLE_DISC);
    return false;
  });
  StateHandler inner_previous = SetStateHandler(SITE_INDEX_CMD, [](TransferWindow* tw) {
    ++inner_steps;
    set_conn_state(tw, IDLE_DISC);
    return false;
  });
  set_conn_state(inner, SITE_INDEX_CMD);
  set_conn_state(outer, QUOTE_CMD);
  transfer_window_idle_step(outer, nullptr);
  EXPECT_FALSE(inner_stepped_inside);
  // Afterwards the inner window's step comes by itself.
  EXPECT_TRUE(LoopUntil([] { return inner_steps == 1; }));
  EXPECT_EQ(inner->quolt_state, IDLE_DISC);
  SetStateHandler(QUOTE_CMD, outer_previous);
  SetStateHandler(SITE_INDEX_CMD, inner_previous);
}

TEST_F(WindowConnection, StepsOfClosingRecordsAndUnnamedStatesDoNothing) {
  TransferWindow* tw = Window();
  set_conn_state(tw, 250);
  run_conn_state(tw);
  EXPECT_EQ(tw->quolt_state, 250);
  set_conn_state(tw, ABORTING);
  UInt32 key = tw->stream_key;
  tw->stream_key = 0;
  run_conn_state(tw);
  EXPECT_EQ(tw->quolt_state, ABORTING);
  tw->stream_key = key;
}

}  // namespace
