#include "tests/support/SSHServer.h"

#include "tests/support/Ports.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testpeers {

namespace {

void WriteProgram(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  chmod(path.c_str(), 0755);
}

}  // namespace

SSHServer::SSHServer(const std::string& password_user, const std::string& address)
    : password_user_(password_user), address_(address) {
  if (!Start()) Stop();
}

SSHServer::~SSHServer() { Stop(); }

std::string SSHServer::HostText() const {
  return (address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

bool SSHServer::Start() {
  const std::string folder = folder_.Path();
  // sshd reads the authorized keys as the logging-in user, hence the
  // folder's mode 0755.
  root_ = folder + "/root";
  mkdir(root_.c_str(), 0755);
  mkdir((folder + "/keys").c_str(), 0755);
  if (passwd* pw = getpwuid(getuid())) user_ = pw->pw_name;

  for (const char* key : {"hostkey", "id_client"})
    if (RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/" + key}) != 0)
      return failure_ = "ssh-keygen failed", false;
  WriteFile(folder + "/keys/" + user_, ReadFile(folder + "/id_client.pub"));
  if (geteuid() == 0) mkdir("/run/sshd", 0755);  // a root sshd needs its privilege separation folder

  const std::string log = folder + "/sshd.log";
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    port_ = unsigned(FreePort());
    WriteFile(folder + "/sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress " + address_ + "\nHostKey " + folder + "/hostkey\nPidFile " +
                  folder + "/sshd.pid\nAuthorizedKeysFile " + folder +
                  "/keys/%u\nStrictModes no\nUsePAM no\nPubkeyAuthentication yes\nPasswordAuthentication " +
                  (password_user_.empty() ? "no" : "yes") +
                  "\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nAllowUsers " + user_ +
                  (password_user_.empty() ? "" : " " + password_user_) +
                  "\nSubsystem sftp /usr/lib/openssh/sftp-server -d " + root_ +
                  // sshd starts each session's server through the account's
                  // shell, and bash reads the account's .bashrc for a session
                  // of sshd unless it is nested (SHLVL): what an account sets
                  // up there (a version manager, say) costs seconds on every
                  // connection and is no part of what the tests try.
                  "\nSetEnv SHLVL=1\nLogLevel VERBOSE\n");
    process_ =
        std::make_unique<Process>(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", folder + "/sshd_config"},
                                  std::map<std::string, std::string>{}, log);
    // Ready once it says it listens: a test beside this one may have taken
    // the port meanwhile, and then that server would answer the connect. An
    // early exit (port taken) tries another port.
    const std::string listening = "Server listening on " + address_ + " port " + std::to_string(port_) + ".";
    auto ready = [&] { return ReadFile(log).find(listening) != std::string::npos && Accepts(address_, int(port_)); };
    WaitFor([&] { return ready() || !process_->Running(); }, kPeerStartSeconds);
    if (!process_->Running()) {
      process_.reset();
      continue;
    }
    if (!ready()) return failure_ = "sshd did not accept: " + ReadFile(log), false;
  }
  if (!process_) return failure_ = "sshd exited: " + ReadFile(log), false;

  std::string host_key = ReadFile(folder + "/hostkey.pub");
  WriteFile(folder + "/known_hosts", "[" + address_ + "]:" + std::to_string(port_) + " " + host_key);
  WriteFile(folder + "/ssh_config",
            "Host *\n  UserKnownHostsFile " + folder +
                "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
                "  StrictHostKeyChecking yes\n  IdentityFile " +
                folder +
                "/id_client\n  IdentitiesOnly yes\n"
                "  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n  LogLevel ERROR\n");
  ssh_program_ = folder + "/ssh";
  WriteProgram(ssh_program_, "#!/bin/sh\nexec /usr/bin/ssh -F " + folder + "/ssh_config \"$@\"\n");
  prompt_tool_ = folder + "/askpass";
  WriteProgram(prompt_tool_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + folder + "/prompts\nexit 1\n");
  return true;
}

void SSHServer::KnowAs(const std::string& name) const {
  const std::string known = Folder() + "/known_hosts";
  WriteFile(known, ReadFile(known) + name + " " + ReadFile(Folder() + "/hostkey.pub"));
}

void SSHServer::Stop() { process_.reset(); }

}  // namespace testpeers
