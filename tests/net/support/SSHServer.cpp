/*
 * Runs a private OpenSSH server on the loopback address for a test and writes the client files
 * needed to reach it. The constructor does the whole set-up: it makes a temporary folder, puts
 * keys and configuration there, starts sshd and waits until it answers. Set-up problems are not
 * thrown but left as text in failure_, and whatever process was started is then stopped. pid_ ties
 * the parts together: it is negative exactly while no child is waiting to be reaped, which lets
 * stopping be repeated. The destructor stops the server before it removes the folder.
 */
#include "tests/net/support/SSHServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Binding with port 0, left by the zeroed address, makes the kernel pick an unused port, which
// getsockname reads back. The socket is closed before returning, so the number is only a hint:
// another process can take it before sshd binds. Returns 0 on failure.
unsigned FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  unsigned port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

bool Accepts(unsigned port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// Returns the child's pid, which the caller must reap, or -1. The argv pointers borrow from
// arguments, and posix_spawn does not search PATH, so the first argument has to be a full path. An
// empty log leaves the output streams inherited.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The file actions run in order: descriptor 1 must already be the log when it is copied to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

// Gives the exit code, or -1 when the program could not be started or was ended by a signal.
int SSHServer::Run(const std::vector<std::string>& arguments) {
  pid_t pid = Spawn(arguments, "/dev/null");
  if (pid < 0) return -1;
  int status = 0;
  // An interrupted wait leaves status at 0, which would read as a successful exit, so it is tried
  // again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SSHServer::SSHServer(const std::string& password_user) : password_user_(password_user) {
  // Start can fail with sshd still running, and Stop then ends and reaps it.
  if (!Start()) Stop();
}

SSHServer::~SSHServer() {
  Stop();
  if (!folder_.empty()) Run({"/bin/rm", "-rf", folder_});
}

std::string SSHServer::HostText() const { return "127.0.0.1:" + std::to_string(port_); }

bool SSHServer::Start() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char folder[] = "/tmp/quolt-sshd-XXXXXX";
  if (mkdtemp(folder) == nullptr) return failure_ = "mkdtemp failed", false;
  folder_ = folder;
  // sshd reads the authorized keys as the logging-in user.
  chmod(folder, 0755);
  root_ = folder_ + "/root";
  mkdir(root_.c_str(), 0755);
  mkdir((folder_ + "/keys").c_str(), 0755);
  if (passwd* pw = getpwuid(getuid())) user_ = pw->pw_name;

  for (const char* key : {"hostkey", "id_client"})
    if (Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder_ + "/" + key}) != 0)
      return failure_ = "ssh-keygen failed", false;
  // The file is named after the user because AuthorizedKeysFile below ends in %u.
  WriteFile(folder_ + "/keys/" + user_, ReadFile(folder_ + "/id_client.pub"));
  if (geteuid() == 0) mkdir("/run/sshd", 0755);  // a root sshd needs its privilege separation folder

  // Ends as soon as an attempt leaves a live server in pid_. Each attempt takes a new port and
  // rewrites the configuration to match.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = FreePort();
    WriteFile(folder_ + "/sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + folder_ +
                  "/hostkey\nPidFile " + folder_ + "/sshd.pid\nAuthorizedKeysFile " + folder_ +
                  "/keys/%u\nStrictModes no\nUsePAM no\nPubkeyAuthentication yes\nPasswordAuthentication " +
                  (password_user_.empty() ? "no" : "yes") +
                  "\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nAllowUsers " + user_ +
                  (password_user_.empty() ? "" : " " + password_user_) + "\nSubsystem sftp /usr/lib/openssh/sftp-server -d " + root_ + "\nLogLevel VERBOSE\n");
    // With -D sshd stays in the foreground, so pid_ is the server itself and its exit can be seen.
    // With -e it logs to stderr, which Spawn sends to sshd.log.
    pid_ = Spawn({"/usr/sbin/sshd", "-D", "-e", "-f", folder_ + "/sshd_config"}, folder_ + "/sshd.log");
    if (pid_ < 0) return failure_ = "sshd could not be started", false;
    // Ready once it says it listens: a test beside this one may have taken
    // the port meanwhile, and then that server would answer the connect. An
    // early exit (port taken) tries another port.
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
    // Waits at least ten seconds in all, 1000 rounds of 10 ms, before giving up.
    for (int i = 0; i < 1000; ++i) {
      if (ReadFile(folder_ + "/sshd.log").find(listening) != std::string::npos && Accepts(port_)) break;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped here, so its pid must be forgotten, or Stop could signal an
        // unrelated process that got the same number.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop above also ends by running out of rounds, so readiness is tested again. pid_ stays
    // set on this failure for Stop to use.
    if (pid_ >= 0 && (ReadFile(folder_ + "/sshd.log").find(listening) == std::string::npos || !Accepts(port_)))
      return failure_ = "sshd did not accept: " + ReadFile(folder_ + "/sshd.log"), false;
  }
  if (pid_ < 0) return failure_ = "sshd exited: " + ReadFile(folder_ + "/sshd.log"), false;

  std::string host_key = ReadFile(folder_ + "/hostkey.pub");
  // A port other than 22 needs the bracketed form in known_hosts. With this entry the strict host
  // key check passes without a question.
  WriteFile(folder_ + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + host_key);
  WriteFile(folder_ + "/ssh_config",
            "Host *\n  UserKnownHostsFile " + folder_ + "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
            "  StrictHostKeyChecking yes\n  IdentityFile " + folder_ + "/id_client\n  IdentitiesOnly yes\n"
            "  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n  LogLevel ERROR\n");
  ssh_program_ = folder_ + "/ssh";
  // Callers can use this script as if it were ssh: their arguments pass through unchanged, and -F
  // keeps the user's and the system's own ssh configuration out of the test.
  WriteFile(ssh_program_, "#!/bin/sh\nexec /usr/bin/ssh -F " + folder_ + "/ssh_config \"$@\"\n", 0755);
  prompt_tool_ = folder_ + "/askpass";
  // Appends each prompt to the prompts file and exits with 1, so a prompt is recorded but never
  // answered.
  WriteFile(prompt_tool_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + folder_ + "/prompts\nexit 1\n", 0755);
  return true;
}

void SSHServer::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}
