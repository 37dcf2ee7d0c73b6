// Documents handed to the running program as a desktop hands them: a second
// start of the built program with the file (`quolt FILE`), on a display with
// a window manager. The second start has its answer once the program has
// taken the document, whatever the document then asks the person and
// however long the person takes; what cannot be opened is said by the
// second start, and the program shows nothing that stops it.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

extern char** environ;

namespace {

testpeers::XSession& X() { return e2e::Display(); }

// A second start of the program with the arguments, in the running
// program's environment; its output and errors kept in one file.
class SecondStart {
 public:
  SecondStart(const e2e::QuoltProgram& quolt, const std::vector<std::string>& arguments)
      : log_(quolt.Home() + "/second-start-" + std::to_string(++count_) + ".log") {
    std::vector<std::string> argv{QUOLT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::map<std::string, std::string> environment = quolt.Environment();
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (environment.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
    }
    for (const auto& [key, value] : environment) env_strings.push_back(key + "=" + value);
    std::vector<char*> args, env;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
      dup2(out, 1);
      dup2(out, 2);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
  }
  ~SecondStart() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SecondStart(const SecondStart&) = delete;
  SecondStart& operator=(const SecondStart&) = delete;

  // Its exit status once it has ended within the time; nothing while it
  // still runs.
  std::optional<int> Ended(double timeout_seconds) {
    if (!status_) {
      int status = 0;
      if (testpeers::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_seconds))
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }
  std::string Output() const { return testpeers::ReadFile(log_); }

 private:
  static inline int count_ = 0;
  std::string log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A connection to the program's port that never sends a whole message.
int SilentConnection(const e2e::QuoltProgram& quolt) {
  const std::string path = quolt.Environment().at("XDG_RUNTIME_DIR") + "/quolt/QuLT";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The program's port gives a sender this long to send its whole message.
constexpr const char* kIdleSeconds = "1";

class ShortIdleLimit {
 public:
  ShortIdleLimit() { setenv("QUOLT_PORT_IDLE_SECONDS", kIdleSeconds, 1); }
  ~ShortIdleLimit() { unsetenv("QUOLT_PORT_IDLE_SECONDS"); }
  ShortIdleLimit(const ShortIdleLimit&) = delete;
  ShortIdleLimit& operator=(const ShortIdleLimit&) = delete;
};

}  // namespace

// A shortcut document of eleven folders asks before it opens their windows.
// The second start that handed it over ends at once, answered; the person
// answers the question only after the port's time for a sender has passed
// (a silent connection made after the hand-over has been closed for it),
// and the program lives on, takes the next hand-over and quits cleanly.
TEST(EndToEndHandOver, AQuestionAnsweredAfterThePortsIdleLimitLeavesTheProgramRunning) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  ShortIdleLimit limit;
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  ASSERT_TRUE(e2e::WaitForNoAlert(X(), 30));

  std::string lines;
  for (int i = 0; i < 11; ++i) lines += "DIR ftp://nobody@127.0.0.1:9/folder-" + std::to_string(i) + "/\r";
  const std::string document = quolt.Home() + "/Eleven folders";
  e2e::WriteTypedFile(document, lines, "AURLOrbT");

  SecondStart handing(quolt, {document});
  const std::string question = e2e::WaitForAlert(X(), 120);
  ASSERT_FALSE(question.empty()) << "no question about the windows\n" << handing.Output() << quolt.Log();
  // Answered once the program took the document, while the question waits.
  const std::optional<int> handed = handing.Ended(20);
  EXPECT_EQ(handed, std::optional<int>(0)) << handing.Output();

  const int silent = SilentConnection(quolt);
  ASSERT_GE(silent, 0) << std::strerror(errno);
  const std::string closed = "a connection sent no whole message in " + std::string(kIdleSeconds) + " s and was closed";
  EXPECT_TRUE(testpeers::WaitFor([&] { return quolt.Log().find(closed) != std::string::npos; }, 60))
      << quolt.Log();
  close(silent);

  // Cancel: no window opens.
  X().Activate(question);
  X().Key("Escape");
  EXPECT_TRUE(e2e::WaitForNoAlert(X(), 60));
  EXPECT_TRUE(quolt.Running()) << quolt.Log();
  EXPECT_TRUE(X().VisibleWindows("127\\.0\\.0\\.1").empty());

  // Alive, and listening: a start without arguments is answered.
  SecondStart again(quolt, {});
  EXPECT_EQ(again.Ended(60), std::optional<int>(0)) << again.Output() << quolt.Log();
  EXPECT_EQ(quolt.End(), 0) << quolt.Log();
}

// What cannot be opened, handed over from a shell: the second start says
// why and ends with status 1 at once, and the program shows no alert (a
// person at the desktop reads the same words in the terminal they typed
// in); the program goes on taking what is handed to it.
TEST(EndToEndHandOver, AFolderOrAnUnreadableFileIsRefusedByTheSecondStartWithoutAnAlert) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt.Log();
  ASSERT_TRUE(e2e::WaitForNoAlert(X(), 30));
  const std::string folder = quolt.Home() + "/A folder";
  std::filesystem::create_directories(folder);
  const std::string unreadable = quolt.Home() + "/unreadable.txt";
  testpeers::WriteFile(unreadable, "secret\n");
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  const bool root = geteuid() == 0;  // root reads it all the same

  struct Case {
    std::string argument, says;
  };
  std::vector<Case> cases{{folder, "\"" + folder + "\" was not opened: it is a folder"}};
  if (!root) cases.push_back({unreadable, "\"" + unreadable + "\" was not opened: Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    SecondStart handing(quolt, {c.argument});
    EXPECT_EQ(handing.Ended(20), std::optional<int>(1)) << handing.Output() << quolt.Log();
    EXPECT_NE(handing.Output().find(c.says), std::string::npos) << handing.Output();
    EXPECT_TRUE(e2e::Alerts(X()).empty()) << "the program showed an alert";
  }
  SecondStart again(quolt, {});
  EXPECT_EQ(again.Ended(60), std::optional<int>(0)) << again.Output() << quolt.Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty());
  EXPECT_EQ(quolt.End(), 0) << quolt.Log();
}
