// An idle program sleeps: connected to a server with its window in front and
// nothing to do, its main thread is not woken over several seconds, and the
// only message ports it listens on are its own and its one window's, not one
// for every window it could open. The built program runs on the tests'
// display with a window manager against pyftpdlib on 127.0.0.1.
#include "tests/e2e/e2e_support.h"

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-ports-7k";

testpeers::XSession& X() { return e2e::Display(); }

// Times the main thread of the process went to sleep and was woken: both
// kinds of switch, read from /proc.
long long Switches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long long total = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::stoll(line.substr(line.find(':') + 1));
  return total;
}

// The socket files of the program's message ports.
int PortSockets(const std::string& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_socket()) ++count;
  return count;
}

TEST(EndToEndIdle, AConnectedWindowWithNothingToDoSleepsAndListensOnlyOnItsOwnPorts) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/one.txt", "one\n");
  e2e::ConnectedProgram p;
  ASSERT_NO_FATAL_FAILURE(p.Connect(X(), QUOLT_BINARY, server));
  const pid_t pid = p.quolt->Pid();
  const std::string ports = p.quolt->Environment().at("XDG_RUNTIME_DIR") + "/quolt";

  // The application's port, the ssh prompt port, the main-thread port and
  // the one window's: a few, not one per slot of the window table.
  const int sockets = PortSockets(ports);
  EXPECT_GE(sockets, 2) << ports;
  EXPECT_LE(sockets, 8) << ports;

  // Once the connection has settled (its greeting, log-in and listing are
  // done and the window is drawn), a few seconds pass with almost no
  // wake-up of the main thread. A timer that polls three times a second
  // would wake it more than 20 times in the span.
  ASSERT_TRUE(server.LogShows("LIST") || server.LogShows("MLSD")) << server.Log();
  // In front and active, as a person leaves it: the program's idle work
  // would run three times a second.
  X().Activate(p.window);
  X().Click(e2e::Row(p.place, 0));
  constexpr int kSpanSeconds = 8;
  long long fewest = -1;
  // The program may still finish drawing as the span starts: the quietest
  // of three spans counts.
  for (int round = 0; round < 3 && fewest != 0; ++round) {
    const long long before = Switches(pid);
    // The span is watched, not slept through: a program that ends fails here.
    ASSERT_FALSE(testpeers::WaitFor([&] { return !p.quolt->Running(); }, kSpanSeconds)) << p.quolt->Log();
    const long long woken = Switches(pid) - before;
    if (fewest < 0 || woken < fewest) fewest = woken;
  }
  std::printf("main thread woken %lld times in %d s\n", fewest, kSpanSeconds);
  EXPECT_LE(fewest, 6) << "the main thread was woken " << fewest << " times in " << kSpanSeconds << " s";
  EXPECT_TRUE(p.quolt->Running()) << p.quolt->Log();
  p.quolt->End();
}

// The same program started from a URL on a screen of its own (no window
// manager): its window is in front and active there, so an idle timer that
// polls would run at full pace. Connected and listed, or done with the file
// the URL named, it sleeps: the timers that pace a transfer's status and the
// window's updates stop with the transfer.
void StartedFromAURLSleepsOnceDone(const std::string& path, bool download) {
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/one.txt", "one\n");
  testpeers::TempFolder home("idle-home");
  mkdir((home / "run").c_str(), 0700);
  testpeers::Process quolt({QUOLT_BINARY, "ftp://" + std::string(server.User()) + ":" + kPassword + "@127.0.0.1:" +
                                              std::to_string(server.Port()) + path},
                           {{"HOME", home.Path()},
                            {"XDG_CONFIG_HOME", home / "config"},
                            {"XDG_RUNTIME_DIR", home / "run"},
                            {"QT_QPA_PLATFORM", "offscreen"}},
                           home / "quolt.log");
  if (download) {
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return testpeers::ReadFile(home / "Downloads/one.txt") == "one\n"; }, 120))
        << server.Log() << testpeers::ReadFile(home / "quolt.log");
  } else {
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return server.Commands("LIST") + server.Commands("MLSD") + server.Commands("NLST") > 0; }, 120))
        << server.Log() << testpeers::ReadFile(home / "quolt.log");
  }
  EXPECT_LE(PortSockets(home / "run/quolt"), 8);
  constexpr int kSpanSeconds = 8;
  long long fewest = -1;
  for (int round = 0; round < 3 && fewest != 0; ++round) {
    const long long before = Switches(quolt.Pid());
    ASSERT_FALSE(testpeers::WaitFor([&] { return !quolt.Running(); }, kSpanSeconds))
        << testpeers::ReadFile(home / "quolt.log");
    const long long woken = Switches(quolt.Pid()) - before;
    if (fewest < 0 || woken < fewest) fewest = woken;
  }
  std::printf("main thread woken %lld times in %d s\n", fewest, kSpanSeconds);
  EXPECT_LE(fewest, 6) << "the main thread was woken " << fewest << " times in " << kSpanSeconds << " s";
}

TEST(EndToEndIdle, AProgramConnectedFromAURLSleepsOnceItsListingIsShown) { StartedFromAURLSleepsOnceDone("/pub/", false); }

TEST(EndToEndIdle, AProgramThatGotTheFileOfItsURLSleepsOnceTheFileIsWhole) {
  StartedFromAURLSleepsOnceDone("/pub/one.txt", true);
}

}  // namespace
