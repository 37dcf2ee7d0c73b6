// The real FTP servers of the tests: started on loopback with a port the
// kernel picks and a temporary folder, stopped by their process ids.
#pragma once

#include "tests/support/Ports.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testpeers {

// A real peer that cannot run here: Missing() names what the machine lacks
// (not root, a program not installed), and the test is skipped; a peer that
// could run but did not start fails the test with Why().
#define QUOLT_REQUIRE_PEER(server)                                       \
  do {                                                                   \
    if (!(server).Missing().empty()) GTEST_SKIP() << (server).Missing(); \
    ASSERT_TRUE((server).Available()) << (server).Why();                 \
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
  TempFolder dir_{"test", 0755};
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
  // The server's log: with log_ftp_protocol, every command it was sent.
  std::string Log() const;
  const char* User() const { return "quoltftp"; }
  const char* Password() const { return "quoltsecret"; }
  // The listening process, parent of the session processes.
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }

 private:
  TempFolder dir_{"test", 0755};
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

  TempFolder dir_{"test", 0755};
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

}  // namespace testpeers
