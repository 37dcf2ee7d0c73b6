// This test program as the running copy, heard on its port by peers of the
// user's own: ae_peer.py sends events and prints what comes back, and other
// scripts beside it play programs that talk to the copy.
#pragma once

#include "tests/windows/transfer_window_support.h"

#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/DownloadStates.h"
#include "engine/OpenConnections.h"
#include "engine/StartCommand.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "scripting/SuspendedEvents.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"
#include "ui/TextWindow.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Turns the test process into the listening copy of the program and lets child processes talk to
// it. SetUp points the runtime directory at a temporary folder, installs the program's hooks and
// takes the application port, and the test then starts peers that send to folder_. The peers are
// served by this process's own run loop, so the helpers keep that loop turning while they wait; a
// blocking wait would leave both sides stuck. Hook tables are shared by the whole process, so
// SetUp copies them before installing anything and TearDown writes the copies back.
class ScriptPeer : public testing::Test {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_ = runtime != nullptr ? runtime : "";
    // Changed before the port is taken, so whatever reads the variable from here on gets the
    // fixture's own folder.
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    make_window_table();
    register_list_view_callbacks();
    // The copies have to be taken before the install calls below, or TearDown would restore the
    // test's hooks instead of the earlier ones.
    saved_commands_ = command_hooks();
    saved_engine_ = connection_engine_hooks();
    // What the shell's modules install for a test is undone for the next.
    saved_openers_ = open_connection_hooks();
    saved_start_ = start_command_hooks();
    saved_downloads_ = download_state_hooks();
    saved_text_windows_ = text_window_hooks();
    install_command_starter();
    install_transfer_window_opening();
    install_apple_event_handlers();
    saved_sink_ = SetTranscriptSink([this](const std::string& entry) { transcript_ += entry; });
    ASSERT_TRUE(take_application_port());
    folder_ = QuoltMessagePortFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    release_application_port();
    for (TransferWindow* tw : transfer_windows_front_to_back()) close_transfer_window_now(tw);
    FlushEvents();
    HideWindow(transcript_window().Get());
    // The sink installed in SetUp captures this fixture, so it must be replaced before the fixture
    // is destroyed.
    SetTranscriptSink(saved_sink_);
    command_hooks() = saved_commands_;
    connection_engine_hooks() = saved_engine_;
    open_connection_hooks() = saved_openers_;
    start_command_hooks() = saved_start_;
    download_state_hooks() = saved_downloads_;
    text_window_hooks() = saved_text_windows_;
    scripting_starting_up = false;
    // A variable that was unset and one that was empty are both saved as an empty string, and both
    // end up unset here.
    if (saved_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  static std::string Script(const std::string& name) {
    return std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/app/one_copy/" + name;
  }

  // ae_peer.py with the arguments.
  static std::vector<std::string> PeerCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", Script("ae_peer.py")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  // Whether the process has ended, while this copy's loop runs.
  static bool RunLoopUntilEnded(const testpeers::Process& process, int limit_ms) {
    // A pidfd becomes readable when its process ends, and polling it does not reap the process, so
    // the caller can still collect the exit status with Wait().
    int handle = int(syscall(SYS_pidfd_open, process.Pid(), 0));
    if (handle < 0) return false;
    bool ended = RunLoopUntil(
        [&] {
          pollfd watch{handle, POLLIN, 0};
          // The zero timeout makes this a quick look; waiting here would stop the loop that has to
          // answer the peer.
          return poll(&watch, 1, 0) > 0;
        },
        limit_ms);
    close(handle);
    return ended;
  }

  // Runs the peer to its end while this copy's loop runs; its output.
  std::string RunPeer(const std::vector<std::string>& arguments, int limit_ms = 120000) {
    const std::string log = runtime_ / ("peer" + std::to_string(++peers_) + ".log");
    testpeers::Process process(PeerCommand(arguments), {}, log);
    bool ended = RunLoopUntilEnded(process, limit_ms);
    EXPECT_TRUE(ended) << "the peer did not end";
    // After a timeout the peer may still be running, so its status is not waited for; the log is
    // returned either way.
    if (ended) {
      EXPECT_EQ(process.Wait(), 0) << testpeers::ReadFile(log);
    }
    return testpeers::ReadFile(log);
  }

  testpeers::TempFolder runtime_{"runtime", 0700};
  std::string folder_;
  std::string transcript_;
  LoginStatesInstalled states_;
  int peers_ = 0;

 private:
  std::string saved_runtime_;
  CommandHooks saved_commands_;
  ConnectionEngineHooks saved_engine_;
  OpenConnectionHooks saved_openers_;
  StartCommandHooks saved_start_;
  DownloadStateHooks saved_downloads_;
  TextWindowHooks saved_text_windows_;
  TranscriptSink saved_sink_;
};
