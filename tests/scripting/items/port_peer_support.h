// Another program of the user talks to the running copy (this test program)
// over its message port: the copy takes its port in a private runtime
// folder, and a peer script runs to its end while the copy's loop runs.
#pragma once

#include "tests/scripting/items/remote_item_scripts_support.h"

#include "app/OneRunningCopy.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "tests/support/Process.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

class PortPeerTest : public LiveWindowTest {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_ = runtime != nullptr ? runtime : "";
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    LiveWindowTest::SetUp();
    install_apple_event_handlers();
    ASSERT_TRUE(take_application_port());
    folder_ = QuoltMessagePortFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    release_application_port();
    LiveWindowTest::TearDown();
    if (saved_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  // Runs tests/<script> with the port's folder and the arguments to its end
  // while this copy's loop runs; its output.
  std::string RunPeerScript(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/" + script, folder_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string log = runtime_ / ("peer" + std::to_string(++peers_) + ".log");
    testpeers::Process process(argv, {}, log);
    int handle = int(syscall(SYS_pidfd_open, process.Pid(), 0));
    EXPECT_GE(handle, 0);
    bool ended = RunLoopUntil(
        [&] {
          pollfd watch{handle, POLLIN, 0};
          return poll(&watch, 1, 0) > 0;
        },
        90000);
    close(handle);
    EXPECT_TRUE(ended) << "the peer did not end";
    if (ended) {
      EXPECT_EQ(process.Wait(), 0) << testpeers::ReadFile(log);
    }
    return testpeers::ReadFile(log);
  }

  testpeers::TempFolder runtime_{"runtime", 0700};
  std::string folder_;
  int peers_ = 0;

 private:
  std::string saved_runtime_;
};
