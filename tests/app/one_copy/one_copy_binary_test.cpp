// The program itself: the first copy opens its own URL; a copy that was
// killed leaves its socket, a new start takes the port over, and later
// starts hand it their command lines and end.
#include "app/OneRunningCopy.h"
#include "tests/app/one_copy/one_copy_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether a copy listens on the port's socket.
bool Accepting(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(OneCopyProgram, ANewStartTakesOverTheSocketOfAKilledCopyAndIsHandedLaterStarts) {
  testpeers::PyFtpServer pyftpd;
  mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
  mkdir((pyftpd.Root() + "/pub/docs").c_str(), 0755);
  const std::string server = "ftp://127.0.0.1:" + std::to_string(pyftpd.Port());
  testpeers::TempFolder runtime("runtime", 0700);
  const auto environment = ProgramEnvironment(runtime);
  const std::string socket_path = runtime.Path() + "/quolt/" + kApplicationPortName;

  // The first copy opens its own URL once started.
  testpeers::Process killed({QUOLT_BINARY, server + "/pub/"}, environment, runtime / "killed.log");
  ASSERT_TRUE(testpeers::WaitFor([&] { return Accepting(socket_path); }, 60))
      << testpeers::ReadFile(runtime / "killed.log");
  EXPECT_TRUE(pyftpd.LogShows("CWD " + pyftpd.Root() + "/pub 250", 30)) << pyftpd.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return Occurrences(pyftpd.Log(), "listing command") == 1; }, 30))
      << pyftpd.Log();
  kill(killed.Pid(), SIGKILL);
  killed.Wait();
  ASSERT_TRUE(testpeers::Exists(socket_path)) << "a killed copy leaves its socket";
  ASSERT_FALSE(Accepting(socket_path));

  testpeers::Process running({QUOLT_BINARY}, environment, runtime / "running.log");
  ASSERT_TRUE(testpeers::WaitFor([&] { return Accepting(socket_path); }, 60))
      << testpeers::ReadFile(runtime / "running.log");
  EXPECT_TRUE(running.Running());

  testpeers::Process handing({QUOLT_BINARY, server + "/pub/docs/"}, environment, runtime / "handing.log");
  EXPECT_EQ(handing.Wait(), 0) << testpeers::ReadFile(runtime / "handing.log");
  // The running copy went to the folder and listed it.
  EXPECT_TRUE(pyftpd.LogShows("CWD " + pyftpd.Root() + "/pub/docs 250", 30)) << pyftpd.Log();
  EXPECT_TRUE(testpeers::WaitFor([&] { return Occurrences(pyftpd.Log(), "listing command") == 2; }, 30))
      << pyftpd.Log();

  testpeers::Process reopening({QUOLT_BINARY}, environment, runtime / "reopening.log");
  EXPECT_EQ(reopening.Wait(), 0) << testpeers::ReadFile(runtime / "reopening.log");
  EXPECT_TRUE(running.Running());

  // Its exit status is the shut-down's business: until the quit sequence
  // closes the windows, the transfer window still open at exit is reported
  // by the leak checker.
  kill(running.Pid(), SIGTERM);
  running.Wait();
  EXPECT_FALSE(testpeers::Exists(socket_path)) << "a copy that quits removes its socket";
}

// A start without arguments shows the New Connection dialog; a URL handed
// meanwhile closes it and lists its folder, a handed text file opens in a
// text window, and a quit sent by another program is answered and ends the
// copy, which closes that window on its way out. The quit's steps are
// written to standard error only where the quit log is asked for
// (QUOLT_QUIT_LOG=1); otherwise no internal name reaches it.
TEST(OneCopyProgram, AHandedURLClosesTheDialogOfAStartWithoutWindowsAndAQuitFromAnotherProgramEndsTheCopy) {
  for (bool quit_log : {true, false}) {
    SCOPED_TRACE(quit_log ? "with the quit log" : "without the quit log");
    testpeers::PyFtpServer pyftpd;
    mkdir((pyftpd.Root() + "/pub").c_str(), 0755);
    const std::string server = "ftp://127.0.0.1:" + std::to_string(pyftpd.Port());
    testpeers::TempFolder runtime("runtime", 0700);
    auto environment = ProgramEnvironment(runtime);
    if (quit_log) environment["QUOLT_QUIT_LOG"] = "1";
    const std::string socket_path = runtime.Path() + "/quolt/" + kApplicationPortName;
    const std::string log = runtime / "running.log";
    testpeers::Process running({QUOLT_BINARY}, environment, log);
    ASSERT_TRUE(testpeers::WaitFor([&] { return Accepting(socket_path); }, 60)) << testpeers::ReadFile(log);

    testpeers::Process handing({QUOLT_BINARY, server + "/pub/"}, environment, runtime / "handing.log");
    EXPECT_EQ(handing.Wait(), 0) << testpeers::ReadFile(runtime / "handing.log");
    EXPECT_TRUE(testpeers::WaitFor([&] { return Occurrences(pyftpd.Log(), "listing command") == 1; }, 30))
        << pyftpd.Log();

    const std::string notes = runtime / "notes.txt";
    testpeers::WriteFile(notes, "notes\n");
    testpeers::Process opening({QUOLT_BINARY, notes}, environment, runtime / "opening.log");
    EXPECT_EQ(opening.Wait(), 0) << testpeers::ReadFile(runtime / "opening.log");

    const std::string answer = runtime / "quit.log";
    testpeers::Process quitting(
        {"/usr/bin/python3", std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/app/one_copy/ae_peer.py", "send",
         runtime.Path() + "/quolt", "aevt", "quit"},
        {}, answer);
    EXPECT_EQ(quitting.Wait(), 0);
    EXPECT_EQ(testpeers::ReadFile(answer), "errn 0\n");
    // Its end makes the process's own descriptor readable.
    const int handle = int(syscall(SYS_pidfd_open, running.Pid(), 0));
    ASSERT_GE(handle, 0);
    const bool ended = testpeers::WaitFor(
        [&] {
          pollfd watch{handle, POLLIN, 0};
          return poll(&watch, 1, 0) > 0;
        },
        30);
    close(handle);
    ASSERT_TRUE(ended) << "the copy runs on after its quit";
    EXPECT_EQ(running.Wait(), 0) << testpeers::ReadFile(log);
    const std::string output = testpeers::ReadFile(log);
    if (quit_log) {
      EXPECT_NE(output.find("do_quit_close_window (kNavUserActionReviewDocuments) notes.txt"), std::string::npos)
          << output;
    } else {
      EXPECT_EQ(output.find("do_quit"), std::string::npos) << output;
      EXPECT_EQ(output.find("kNavUserAction"), std::string::npos) << output;
    }
    EXPECT_FALSE(testpeers::Exists(socket_path));
  }
}

}  // namespace
