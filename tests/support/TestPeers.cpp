#include "tests/support/TestPeers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testpeers {

TempDir::TempDir() {
  std::string pattern = "/tmp/quolt-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  chmod(path_.c_str(), 0755);  // servers that drop to a test user must enter it
}

TempDir::~TempDir() {
  std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool WaitForPort(const std::string& host, int port, double timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
      int fd = socket(found->ai_family, SOCK_STREAM, 0);
      bool ok = connect(fd, found->ai_addr, found->ai_addrlen) == 0;
      close(fd);
      freeaddrinfo(found);
      if (ok) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no port to hold");
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

int ListeningPort(pid_t pid) {
  // The process's sockets, by inode...
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> inodes;
  if (DIR* fds = opendir(folder.c_str())) {
    while (dirent* entry = readdir(fds)) {
      char target[64] = {};
      ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      std::string link(target, n > 0 ? size_t(n) : 0);
      if (link.rfind("socket:[", 0) == 0) inodes.push_back(link.substr(8, link.size() - 9));
    }
    closedir(fds);
  }
  // ...and the one of them in the listening state (0A) in its network
  // namespace's tables.
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A") continue;
      for (auto& own : inodes)
        if (own == inode) return int(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Sha256OfFile(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  std::string text = fgets(line, sizeof line, pipe) != nullptr ? line : "";
  pclose(pipe);
  return text.substr(0, text.find(' '));
}

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                 const std::string& log_path) {
  std::vector<char*> args;
  std::vector<std::string> copies = argv;
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (extra_env.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
  }
  for (auto& [k, v] : extra_env) env_strings.push_back(k + "=" + v);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (!log_path.empty()) {
      int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
    }
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process() { Stop(); }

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
  WaitFor([&] { return !Running() || (port = ListeningPort(pid_)) != 0; }, timeout_seconds);
  return port;
}

void Process::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool IsRoot() { return geteuid() == 0; }

namespace {

// The folder that scripts/unpacked-peer unpacked a package into; empty on
// failure.
std::string UnpackedPeer(const std::string& package, const std::string& program) {
  FILE* pipe = popen((QUOLT_SOURCE_ROOT "/scripts/unpacked-peer " + package + " " + program).c_str(), "r");
  char line[4096] = {};
  std::string folder = pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr ? line : "";
  if (pipe != nullptr && pclose(pipe) != 0) folder.clear();
  while (!folder.empty() && folder.back() == '\n') folder.pop_back();
  return folder;
}

}  // namespace

PyFtpServer::PyFtpServer(const std::string& host, const std::vector<std::string>& refused) : host_(host) {
  std::string refused_list;
  for (auto& command : refused) refused_list += (refused_list.empty() ? "" : ",") + command;
  root_ = dir_ / "root";
  mkdir(root_.c_str(), 0755);
  std::string port_file = dir_ / "port";
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/python3", QUOLT_TEST_SUPPORT_DIR "/ftpd.py", root_, port_file, User(),
                               Password(), host},
      std::map<std::string, std::string>{{"QUOLT_FTPD_REFUSE", refused_list}}, dir_ / "log");
  // The script writes the port file (by a rename) once it listens.
  std::string text;
  WaitFor([&] { return !(text = ReadFile(port_file)).empty() || !process_->Running(); });
  if (text.empty()) throw std::runtime_error("pyftpdlib did not start: " + Log());
  port_ = std::atoi(text.c_str());
}

std::string PyFtpServer::Log() const { return ReadFile(dir_.Path() + "/log"); }

bool PyFtpServer::LogShows(const std::string& text, double timeout_seconds) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout_seconds);
}

Vsftpd::Vsftpd(const std::vector<std::string>& extra_config) {
  if (!IsRoot()) {
    missing_ = "vsftpd logs in a local user, which only root can make";
    return;
  }
  if (access("/usr/sbin/vsftpd", X_OK) != 0) {
    missing_ = "vsftpd is not installed (/usr/sbin/vsftpd; scripts/deps installs it)";
    return;
  }
  // A local user for the log-in; Debian's PAM wants a shell from /etc/shells.
  if (std::system("id quoltftp >/dev/null 2>&1 || useradd -M -d / -s /bin/sh quoltftp") != 0) {
    why_ = "useradd could not make the test user quoltftp";
    return;
  }
  // vsftpd enters the user's home before local_root, so the home must exist.
  if (std::system("[ \"$(getent passwd quoltftp | cut -d: -f6)\" = / ] || usermod -d / quoltftp") != 0 ||
      std::system("echo 'quoltftp:quoltsecret' | chpasswd") != 0) {
    why_ = "usermod or chpasswd failed for the test user quoltftp";
    return;
  }
  root_ = dir_ / "root";
  std::string empty = dir_ / "empty";
  mkdir(root_.c_str(), 0755);
  mkdir(empty.c_str(), 0755);
  if (std::system(("chown quoltftp: '" + root_ + "'").c_str()) != 0) {
    why_ = "cannot give the test user its folder";
    return;
  }
  // Port 0: the kernel picks it, and it is read back from the listener.
  std::ostringstream config;
  config << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=0"
         << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
         << "local_root=" << root_ << "\nchroot_local_user=NO\npam_service_name=vsftpd\n"
         << "secure_chroot_dir=" << empty << "\npasv_enable=YES\npasv_address=127.0.0.1\n"
         << "port_enable=YES\nconnect_from_port_20=NO\ntext_userdb_names=YES\nseccomp_sandbox=NO\n"
         << "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << (dir_ / "vsftpd.log") << "\n";
  for (auto& line : extra_config) config << line << "\n";
  WriteFile(dir_ / "vsftpd.conf", config.str());
  process_ = std::make_unique<Process>(std::vector<std::string>{"/usr/sbin/vsftpd", dir_ / "vsftpd.conf"},
                                       std::map<std::string, std::string>{}, dir_ / "stderr");
  port_ = process_->WaitUntilListening();
  available_ = port_ != 0;
  if (!available_) why_ = "vsftpd did not start: " + ReadFile(dir_ / "stderr") + ReadFile(dir_ / "vsftpd.log");
}

std::string UnpackedFtpd::Prepare(const std::string& package, const std::string& program) {
  if (!IsRoot()) {
    missing_ = package + " maps its users onto a test account, which only root can make";
    return {};
  }
  // scripts/deps fetches the package beforehand, so a failure here is one.
  std::string folder = UnpackedPeer(package, program);
  if (folder.empty() || access((folder + "/" + program).c_str(), X_OK) != 0) {
    why_ = package + " could not be fetched with apt-get download (scripts/unpacked-peer)";
    return {};
  }
  if (std::system("id quoltftp >/dev/null 2>&1 || useradd -M -d / -s /bin/sh quoltftp") != 0) {
    why_ = "no test user";
    return {};
  }
  root_ = dir_ / "root";
  mkdir(root_.c_str(), 0755);
  if (std::system(("chown quoltftp: '" + root_ + "'").c_str()) != 0) {
    why_ = "cannot give the test user its folder";
    return {};
  }
  return folder;
}

void UnpackedFtpd::Start(const std::function<std::vector<std::string>(int port)>& command, bool takes_port_zero,
                         const std::string& log_name) {
  // A server that cannot take port 0 gets a candidate port; when another
  // program takes it first, the server does not come to listen there and
  // starts again on another.
  for (int attempt = 0; attempt < 5 && !available_; ++attempt) {
    int wanted = takes_port_zero ? 0 : FreePort();
    std::vector<std::string> line = command(wanted);
    process_ = std::make_unique<Process>(line, std::map<std::string, std::string>{}, dir_ / "stderr");
    port_ = process_->WaitUntilListening();
    available_ = port_ != 0 && (wanted == 0 || port_ == wanted);
    if (!available_)
      why_ = line[0] + " did not start: " + ReadFile(dir_ / "stderr") + (log_name.empty() ? "" : ReadFile(dir_ / log_name));
    if (!available_) process_.reset();
    if (takes_port_zero) break;
  }
}

PureFtpd::PureFtpd() {
  std::string folder = Prepare("pure-ftpd", "usr/sbin/pure-ftpd");
  if (folder.empty()) return;
  std::string database = dir_ / "pureftpd.pdb";
  std::string command = "printf '" + std::string(Password()) + "\\n" + Password() + "\\n' | '" + folder +
                        "/usr/bin/pure-pw' useradd " + User() + " -u quoltftp -g quoltftp -D '" + root_ + "' -f '" +
                        (dir_ / "pureftpd.passwd") + "' -m -F '" + database + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    why_ = "pure-pw could not make the user";
    return;
  }
  Start(
      [&](int port) {
        return std::vector<std::string>{folder + "/usr/sbin/pure-ftpd", "-S", "127.0.0.1," + std::to_string(port),
                                        "-4", "-E", "-H", "-l", "puredb:" + database, "-P", "127.0.0.1", "-Y", "0"};
      },
      true, "");
}

Proftpd::Proftpd() {
  std::string folder = Prepare("proftpd-core", "usr/sbin/proftpd");
  if (folder.empty()) return;
  passwd* account = getpwnam("quoltftp");
  if (account == nullptr) {
    why_ = "no test user";
    return;
  }
  std::string uid = std::to_string(account->pw_uid), gid = std::to_string(account->pw_gid);
  // The virtual user maps onto the test account's ids; the tool is the package's own.
  std::string users = dir_ / "ftpd.passwd", groups = dir_ / "ftpd.group";
  std::string tool = "perl '" + folder + "/usr/sbin/ftpasswd' ";
  std::string command = "printf '%s' '" + std::string(Password()) + "' | " + tool + "--passwd --file='" + users +
                        "' --name=" + User() + " --uid=" + uid + " --gid=" + gid + " --home='" + root_ +
                        "' --shell=/bin/false --stdin >/dev/null 2>&1 && " + tool + "--group --file='" + groups +
                        "' --name=quoltftp --gid=" + gid + " --member=" + User() + " >/dev/null 2>&1 && chmod 600 '" +
                        users + "' '" + groups + "'";
  if (std::system(command.c_str()) != 0) {
    why_ = "ftpasswd could not make the user";
    return;
  }
  // Port 0 switches a proftpd server off, so it takes a candidate port.
  auto configuration = [&](int port) {
    std::ostringstream config;
    config << "ServerName \"quolt test\"\nServerType standalone\nUseIPv6 off\nDefaultAddress 127.0.0.1\n"
           << "SocketBindTight on\nPort " << port << "\nUser quoltftp\nGroup quoltftp\n"
           << "PidFile " << (dir_ / "proftpd.pid") << "\nScoreboardFile " << (dir_ / "proftpd.scoreboard") << "\n"
           << "DelayTable none\nWtmpLog off\nUseReverseDNS off\n"
           << "SystemLog " << (dir_ / "proftpd.log") << "\nTransferLog " << (dir_ / "xfer.log") << "\n"
           << "AuthOrder mod_auth_file.c\nAuthUserFile " << users << "\nAuthGroupFile " << groups << "\n"
           << "RequireValidShell off\nAllowOverwrite on\nAllowStoreRestart on\nAllowRetrieveRestart on\nUmask 022\n"
           << "<IfModule mod_ident.c>\n  IdentLookups off\n</IfModule>\n"
           // Otherwise it binds its control socket under /run.
           << "<IfModule mod_ctrls.c>\n  ControlsEngine off\n  ControlsSocket " << (dir_ / "proftpd.sock")
           << "\n</IfModule>\n";
    WriteFile(dir_ / "proftpd.conf", config.str());
    return std::vector<std::string>{folder + "/usr/sbin/proftpd", "-n", "-c", dir_ / "proftpd.conf"};
  };
  Start(configuration, false, "proftpd.log");
}

}  // namespace testpeers
