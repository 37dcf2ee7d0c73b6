/*
 * Starts child programs with fork and execve, and builds the handling of test accounts and the
 * rerun of this test program on that. The calls on a child share pid_, which is positive until the
 * child is reaped and -1 afterwards. Whichever call reaps it sets -1, and later calls then return
 * at once, so that no signal goes to a pid the kernel may have given to another process.
 */
#include "tests/support/Process.h"

#include "tests/support/Ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace testpeers {

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                 const std::string& log_path) {
  // Both pointer arrays are made before fork, so the child need not allocate: another thread could
  // have held the heap's lock at the fork. Pointers are taken only once the vector of strings is
  // complete, as its growth could move them.
  std::vector<char*> args;
  std::vector<std::string> copies = argv;
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Compares the name alone, "PATH" of "PATH=/bin", so that an overridden variable does not
    // appear twice.
    if (extra_env.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
  }
  for (auto& [k, v] : extra_env) env_strings.push_back(k + "=" + v);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input >= 0) dup2(input, 0);
    if (!log_path.empty()) {
      int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
    }
    execve(args[0], args.data(), env.data());
    // Reached only when execve fails. _exit leaves out the exit handlers and stdio buffers copied
    // from the parent; Wait then returns 127.
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process() { Stop(); }

// A child found to have ended is reaped here and its exit status dropped, so a later Wait returns
// -1.
bool Process::Running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int Process::WaitUntilListening(double timeout_seconds) {
  int port = 0;
  // Running comes first: once the child has ended, pid_ is -1 and must not be looked up, and port
  // stays 0.
  WaitFor([&] { return !Running() || (port = ListeningPort(pid_)) != 0; }, timeout_seconds);
  return port;
}

void Process::Stop() {
  if (pid_ <= 0) return;
  // The process's own descriptor becomes readable when it ends: up to two
  // seconds for SIGTERM, then SIGKILL.
  int pidfd = int(syscall(SYS_pidfd_open, pid_, 0));
  kill(pid_, SIGTERM);
  // Without the descriptor there is no wait, and SIGKILL follows at once.
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do ready = poll(&ended, 1, 2000);
    while (ready < 0 && errno == EINTR);
    close(pidfd);
    if (ready > 0 && waitpid(pid_, nullptr, 0) == pid_) {
      pid_ = -1;
      return;
    }
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

int Process::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& argv) { return Process(argv, {}, "/dev/null").Wait(); }

namespace {
constexpr const char* kAccountsLock = "/tmp/quolt-test-accounts.lock";
}

// With sh -c, $0 is the name and $1 the password. An existing account is kept, its home corrected
// if needed, and its password set anew each time.
bool MakeTestAccount(const std::string& name, const std::string& password) {
  // The name and the password reach the shell as its arguments, never as its text.
  return RunProgram({"/usr/bin/flock", kAccountsLock, "/bin/sh", "-c",
                     "{ id \"$0\" >/dev/null 2>&1 || /usr/sbin/useradd -M -d / -s /bin/sh \"$0\"; } && "
                     "{ [ \"$(getent passwd \"$0\" | cut -d: -f6)\" = / ] || /usr/sbin/usermod -d / \"$0\"; } && "
                     "printf '%s:%s\\n' \"$0\" \"$1\" | /usr/sbin/chpasswd",
                     name, password}) == 0;
}

void RemoveTestAccount(const std::string& name) {
  RunProgram({"/usr/bin/flock", kAccountsLock, "/usr/sbin/userdel", name});
}

int RunTestsInNewProcess(const std::string& filter, const std::map<std::string, std::string>& extra_env) {
  // The second halves of such tests are DISABLED_: they run only when asked
  // for here, never on their own.
  return Process({"/proc/self/exe", "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"}, extra_env).Wait();
}

bool IsRoot() { return geteuid() == 0; }

int DisplayNumberInLog(const std::string& log) {
  size_t start = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = log.substr(start, end - start);
    // Only lines ended by a newline get here, so a half-written number is not taken. At most 8
    // digits pass, which fits an int.
    if (!line.empty() && line.size() < 9 && line.find_first_not_of("0123456789") == std::string::npos)
      return std::stoi(line);
  }
  return -1;
}

}  // namespace testpeers
