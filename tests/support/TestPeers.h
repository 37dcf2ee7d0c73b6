// Real peers for the tests: servers started on loopback with a port the
// kernel picks and a temporary folder, stopped by their process ids.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();
// Waits until something accepts connections on host:port; false after timeout.
bool WaitForPort(const std::string& host, int port, double timeout_seconds = 10);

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
  void Stop();

 private:
  pid_t pid_ = -1;
};

bool IsRoot();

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

 private:
  TempDir dir_;
  std::string host_;
  std::string root_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// vsftpd with a local user; needs root (it is skipped otherwise).
class Vsftpd {
 public:
  // Extra lines override the configuration (e.g. "pasv_enable=NO").
  explicit Vsftpd(const std::vector<std::string>& extra_config = {});
  bool Available() const { return available_; }
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const char* User() const { return "quoltftp"; }
  const char* Password() const { return "quoltsecret"; }

 private:
  TempDir dir_;
  std::string root_;
  int port_ = 0;
  bool available_ = false;
  std::unique_ptr<Process> process_;
};

// pure-ftpd with a virtual user, run from Debian's package unpacked into a
// cache folder by scripts/pure-ftpd-peer (the package conflicts with vsftpd);
// needs root. Not available: Why() says why.
class PureFtpd {
 public:
  PureFtpd();
  bool Available() const { return available_; }
  const std::string& Why() const { return why_; }
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const char* User() const { return "pureuser"; }
  const char* Password() const { return "puresecret"; }

 private:
  TempDir dir_;
  std::string root_;
  std::string why_;
  int port_ = 0;
  bool available_ = false;
  std::unique_ptr<Process> process_;
};

// proftpd with a virtual user from an AuthUserFile, run from Debian's package
// unpacked into a cache folder by scripts/proftpd-peer (the package conflicts
// with vsftpd); needs root. Not available: Why() says why.
class Proftpd {
 public:
  Proftpd();
  bool Available() const { return available_; }
  const std::string& Why() const { return why_; }
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const char* User() const { return "prouser"; }
  const char* Password() const { return "prosecret"; }

 private:
  TempDir dir_;
  std::string root_;
  std::string why_;
  int port_ = 0;
  bool available_ = false;
  std::unique_ptr<Process> process_;
};

}  // namespace testpeers
