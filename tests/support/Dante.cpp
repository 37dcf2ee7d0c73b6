/*
 * Runs two SOCKS gateways as child processes, each listening on a loopback port. Each constructor
 * first checks that the program it needs is installed and fills missing_ if it is not. Otherwise
 * it launches the process, polls until that is ready or has exited, and then either sets port_ and
 * available_ or fills why_. Port() means something only when Available() is true.
 */
#include "tests/support/Dante.h"

#include "tests/support/Ports.h"

#include <unistd.h>

#include <map>
#include <sstream>
#include <vector>

namespace testpeers {

Dante::Dante() {
  if (access("/usr/sbin/danted", X_OK) != 0) {
    missing_ = "dante-server is not installed (/usr/sbin/danted; scripts/deps installs it)";
    return;
  }
  // Dante takes no port 0: a free candidate, and another when something
  // took it first.
  for (int attempt = 0; attempt < 5 && !available_; ++attempt) {
    int port = FreePort();
    std::ostringstream config;
    config << "logoutput: " << (dir_ / "danted.log") << "\n"
           << "internal: 127.0.0.1 port = " << port << "\n"
           << "external: 127.0.0.1\n"
           << "socksmethod: none\n"
           << "clientmethod: none\n";
    // Only root can switch users, so the two user lines are left out for anyone else.
    if (IsRoot()) config << "user.privileged: root\nuser.unprivileged: nobody\n";
    config << "client pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  log: error connect disconnect\n}\n"
           << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: bind connect bindreply\n"
           << "  log: error connect disconnect\n}\n"
           << "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  log: error connect\n}\n";
    WriteFile(dir_ / "danted.conf", config.str());
    // On a retry the new Process is built before the assignment destroys the one from the attempt
    // before.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/danted", "-f", dir_ / "danted.conf", "-p", dir_ / "danted.pid", "-N", "1"},
        std::map<std::string, std::string>{}, dir_ / "stderr");
    // Listening is not enough: it must answer, which it does once its
    // children run.
    bool listening = WaitFor([&] { return !process_->Running() || Accepts("127.0.0.1", port); }, kPeerStartSeconds);
    // The wait also ends when danted exits, so its result alone does not prove that danted is the
    // one listening.
    if (listening && process_->Running()) {
      port_ = port;
      available_ = true;
    }
  }
  if (!available_) why_ = "danted did not start: " + ReadFile(dir_ / "stderr") + Log();
}

std::string Dante::Log() const { return ReadFile(dir_ / "danted.log"); }

Socks4aPeer::Socks4aPeer(const std::string& user_id) {
  if (access("/usr/bin/python3", X_OK) != 0) {
    missing_ = "/usr/bin/python3 is not installed";
    return;
  }
  std::string port_file = dir_ / "port";
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/python3", QUOLT_TEST_SUPPORT_DIR "/socks4a_peer.py", port_file, user_id},
      std::map<std::string, std::string>{}, dir_ / "log");
  // The script writes the port file (by a rename) once it listens.
  std::string text;
  // The lambda keeps its last read in text; an exit or a timeout leaves that empty.
  WaitFor([&] { return !(text = ReadFile(port_file)).empty() || !process_->Running(); }, kPeerStartSeconds);
  // atoi gives 0 for empty text, and 0 stands for "not started" below.
  port_ = std::atoi(text.c_str());
  available_ = port_ != 0;
  if (!available_) why_ = "socks4a_peer.py did not start: " + Log();
}

std::string Socks4aPeer::Log() const { return ReadFile(dir_ / "log"); }

}  // namespace testpeers
