/*
 * Runs the scripted FTP server under Python in the given mode, its output kept in a temporary
 * folder, and learns the port by watching where the process listens.
 */
#include "tests/support/SilentFtpServer.h"

#include <map>
#include <vector>

namespace testpeers {

SilentFtpServer::SilentFtpServer(const std::string& mode) {
  const std::string script = std::string(QUOLT_TEST_SUPPORT_DIR) + "/silent_ftpd.py";
  process_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3", script, mode},
                                       std::map<std::string, std::string>{}, folder_ / "log");
  port_ = process_->WaitUntilListening();
}

std::string SilentFtpServer::Log() const { return ReadFile(folder_ / "log"); }

}  // namespace testpeers
