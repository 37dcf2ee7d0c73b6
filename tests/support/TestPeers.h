// Real peers for the tests: servers started on loopback with a port the
// kernel picks and a temporary folder, stopped by their process ids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testpeers {

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now: only a
// candidate, since another program may take it at any moment. A server
// started on it is checked to listen there itself (ListeningPort), and
// started again on another candidate when it does not.
int FreePort();
// Waits until something accepts connections on host:port; false after timeout.
bool WaitForPort(const std::string& host, int port, double timeout_seconds = 10);

// A port on 127.0.0.1 that refuses connections for as long as the object
// lives: bound, never listening, so no other program can take it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The TCP port on which process pid itself (not another program) listens,
// read from /proc; 0 while it listens on none.
int ListeningPort(pid_t pid);

// Waits until the condition holds, checking it every few milliseconds, for
// at most timeout_seconds; whether it held.
template <typename Condition>
bool WaitFor(Condition condition, double timeout_seconds = 10);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Hex SHA-256 of a file, from the sha256sum tool.
std::string Sha256OfFile(const std::string& path);

// A child process, killed and reaped by its own pid when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {},
          const std::string& log_path = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits until the process listens on a port of its own and returns it;
  // 0 when it ends first or does not listen within the time.
  int WaitUntilListening(double timeout_seconds = 10);
  void Stop();

 private:
  pid_t pid_ = -1;
};

bool IsRoot();

// A real peer that cannot run here: Missing() names what the machine lacks
// (not root, a program not installed), and the test is skipped; a peer that
// could run but did not start fails the test with Why().
#define QUOLT_REQUIRE_PEER(server)                                         \
  do {                                                                     \
    if (!(server).Missing().empty()) GTEST_SKIP() << (server).Missing();  \
    ASSERT_TRUE((server).Available()) << (server).Why();                  \
  } while (0)

// pyftpdlib (Debian's python3-pyftpdlib) serving a temporary folder, with one
// user of all rights and read-only anonymous log-in.
class PyFtpServer {
 public:
  // refused: commands the server answers "502 ... switched off." (such as
  // {"PASV", "EPSV"}), to stand for a server with a mode turned off.
  explicit PyFtpServer(const std::string& host = "127.0.0.1", const std::vector<std::string>& refused = {});
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const std::string& Host() const { return host_; }
  const char* User() const { return "test"; }
  const char* Password() const { return "secret"; }
  std::string Log() const;
  // Waits until the log holds text (the server writes it after its reply).
  bool LogShows(const std::string& text, double timeout_seconds = 10) const;

 private:
  TempDir dir_;
  std::string host_;
  std::string root_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// vsftpd with a local user; needs root.
class Vsftpd {
 public:
  // Extra lines override the configuration (e.g. "pasv_enable=NO").
  explicit Vsftpd(const std::vector<std::string>& extra_config = {});
  bool Available() const { return available_; }
  const std::string& Missing() const { return missing_; }
  const std::string& Why() const { return why_; }
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const char* User() const { return "quoltftp"; }
  const char* Password() const { return "quoltsecret"; }

 private:
  TempDir dir_;
  std::string root_;
  std::string missing_, why_;
  int port_ = 0;
  bool available_ = false;
  std::unique_ptr<Process> process_;
};

// A server run from its Debian package, unpacked into a cache folder by
// scripts/unpacked-peer (such packages conflict with vsftpd), with a virtual
// user mapped onto the test account; needs root.
class UnpackedFtpd {
 public:
  bool Available() const { return available_; }
  const std::string& Missing() const { return missing_; }
  const std::string& Why() const { return why_; }
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }

 protected:
  // The unpacked package's folder, with the test account and its root
  // folder ready; empty (and missing_ or why_ set) when it cannot be had.
  std::string Prepare(const std::string& package, const std::string& program);
  // Runs the server (command(port) is its command line for a port, 0 for
  // one the kernel picks) until it listens on a port of its own; a log it
  // writes itself (log_name, may be empty) joins its error output in Why()
  // when it does not start.
  void Start(const std::function<std::vector<std::string>(int port)>& command, bool takes_port_zero,
             const std::string& log_name);

  TempDir dir_;
  std::string root_;
  std::string missing_, why_;
  int port_ = 0;
  bool available_ = false;
  std::unique_ptr<Process> process_;
};

class PureFtpd : public UnpackedFtpd {
 public:
  PureFtpd();
  const char* User() const { return "pureuser"; }
  const char* Password() const { return "puresecret"; }
};

// Its users come from an AuthUserFile.
class Proftpd : public UnpackedFtpd {
 public:
  Proftpd();
  const char* User() const { return "prouser"; }
  const char* Password() const { return "prosecret"; }
};

template <typename Condition>
bool WaitFor(Condition condition, double timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testpeers
