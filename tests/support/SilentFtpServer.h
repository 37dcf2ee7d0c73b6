// tests/support/silent_ftpd.py in one of its ways of failing: a scripted FTP
// server on loopback for replies and stalls that real servers do not give.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>

namespace testpeers {

class SilentFtpServer {
 public:
  // mode: one of the script's (see its description). Port() is 0 when it
  // did not start.
  explicit SilentFtpServer(const std::string& mode);
  int Port() const { return port_; }
  // What it printed: "ACCEPT", "CMD <line>", "STALLED".
  std::string Log() const;

 private:
  TempFolder folder_{"silentftpd"};
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace testpeers
