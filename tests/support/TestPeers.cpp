/*
 * Starts FTP servers as child processes, each with its own temporary folder, and records how that
 * went. For vsftpd and the unpacked servers, a step that fails sets missing_ or why_ and returns
 * early with available_ still false; PyFtpServer throws instead. The port a server really listens
 * on is read back, from a file for PyFtpServer and through WaitUntilListening for the others. The
 * unpacked servers call Prepare before Start, because their command lines need the folder it
 * returns. process_ is declared after dir_, so the Process is destroyed before the folder the
 * server writes in.
 */
#include "tests/support/TestPeers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testpeers {

namespace {

// The folder that scripts/unpacked-peer unpacked a package into; empty on
// failure.
std::string UnpackedPeer(const std::string& package, const std::string& program) {
  FILE* pipe = popen((QUOLT_SOURCE_ROOT "/scripts/unpacked-peer " + package + " " + program).c_str(), "r");
  char line[4096] = {};
  // Only the first line of the script's output counts; a pipe that does not open or prints nothing
  // leaves folder empty.
  std::string folder = pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr ? line : "";
  // The script's exit status is known only from pclose, and a nonzero one discards a folder that
  // was already printed.
  if (pipe != nullptr && pclose(pipe) != 0) folder.clear();
  while (!folder.empty() && folder.back() == '\n') folder.pop_back();
  return folder;
}

}  // namespace

PyFtpServer::PyFtpServer(const std::string& host, const std::vector<std::string>& refused) : host_(host) {
  std::string refused_list;
  // {"PASV", "EPSV"} becomes "PASV,EPSV"; an empty list gives an empty string.
  for (auto& command : refused) refused_list += (refused_list.empty() ? "" : ",") + command;
  root_ = dir_ / "root";
  mkdir(root_.c_str(), 0755);
  std::string port_file = dir_ / "port";
  process_ =
      std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3", QUOLT_TEST_SUPPORT_DIR "/ftpd.py", root_,
                                                         port_file, User(), Password(), host},
                                std::map<std::string, std::string>{{"QUOLT_FTPD_REFUSE", refused_list}}, dir_ / "log");
  // The script writes the port file (by a rename) once it listens.
  std::string text;
  // The wait also ends when the process exits, so a script that dies at once does not cost the
  // whole timeout. An empty text afterwards covers both that case and the timeout.
  WaitFor([&] { return !(text = ReadFile(port_file)).empty() || !process_->Running(); }, kPeerStartSeconds);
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
  // vsftpd enters the user's home before local_root, so the home must be "/".
  if (!MakeTestAccount("quoltftp", "quoltsecret")) {
    why_ = "useradd, usermod or chpasswd could not make the test user quoltftp";
    return;
  }
  root_ = dir_ / "root";
  std::string empty = dir_ / "empty";
  mkdir(root_.c_str(), 0755);
  mkdir(empty.c_str(), 0755);
  // The folder was made by root with mode 0755, so without this the test user could not upload
  // into it. The colon with no group after it gives the folder the user's login group too.
  if (std::system(("chown quoltftp: '" + root_ + "'").c_str()) != 0) {
    why_ = "cannot give the test user its folder";
    return;
  }
  // Port 0: the kernel picks it, and it is read back from the listener.
  std::ostringstream config;
  // background=NO keeps vsftpd in the process that Process started, so that Pid() and the search
  // for its listening port concern the server itself.
  config << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=0"
         << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
         << "local_root=" << root_ << "\nchroot_local_user=NO\npam_service_name=vsftpd\n"
         << "secure_chroot_dir=" << empty << "\npasv_enable=YES\npasv_address=127.0.0.1\n"
         << "port_enable=YES\nconnect_from_port_20=NO\ntext_userdb_names=YES\nseccomp_sandbox=NO\n"
         << "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << (dir_ / "vsftpd.log") << "\n";
  // These lines come last so that they win over the same options above.
  for (auto& line : extra_config) config << line << "\n";
  WriteFile(dir_ / "vsftpd.conf", config.str());
  process_ = std::make_unique<Process>(std::vector<std::string>{"/usr/sbin/vsftpd", dir_ / "vsftpd.conf"},
                                       std::map<std::string, std::string>{}, dir_ / "stderr");
  // A port of 0 means that no listener was found, and the server then counts as not started.
  port_ = process_->WaitUntilListening();
  available_ = port_ != 0;
  if (!available_) why_ = "vsftpd did not start: " + ReadFile(dir_ / "stderr") + ReadFile(dir_ / "vsftpd.log");
}

std::string Vsftpd::Log() const { return ReadFile(dir_ / "vsftpd.log"); }

// Gets everything ready that does not depend on the particular server. Callers need only test the
// result for empty, since each early return has already set missing_ or why_.
std::string UnpackedFtpd::Prepare(const std::string& package, const std::string& program) {
  if (!IsRoot()) {
    missing_ = package + " maps its users onto a test account, which only root can make";
    return {};
  }
  // scripts/deps fetches the package beforehand, so a failure here is one.
  std::string folder = UnpackedPeer(package, program);
  // The program is checked as well as the folder, because a folder name alone does not prove that
  // the package holds something that can be run.
  if (folder.empty() || access((folder + "/" + program).c_str(), X_OK) != 0) {
    why_ = package + " could not be fetched with apt-get download (scripts/unpacked-peer)";
    return {};
  }
  if (!MakeTestAccount("quoltftp", "quoltsecret")) {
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
    // The command is built anew for each attempt, so a configuration file written by it carries
    // the port of that attempt.
    int wanted = takes_port_zero ? 0 : FreePort();
    std::vector<std::string> line = command(wanted);
    process_ = std::make_unique<Process>(line, std::map<std::string, std::string>{}, dir_ / "stderr");
    port_ = process_->WaitUntilListening();
    // With port 0 any listener will do. With a candidate such as 40001, only 40001 itself counts;
    // 0 or another port makes the attempt fail.
    available_ = port_ != 0 && (wanted == 0 || port_ == wanted);
    if (!available_)
      why_ = line[0] + " did not start: " + ReadFile(dir_ / "stderr") +
             (log_name.empty() ? "" : ReadFile(dir_ / log_name));
    // The failed server goes before the next attempt starts. why_ keeps its text even if a later
    // attempt succeeds, so available_ is what tells the outcome.
    if (!available_) process_.reset();
    // A server that lets the kernel choose has no port clash to escape, so it gets a single
    // attempt.
    if (takes_port_zero) break;
  }
}

PureFtpd::PureFtpd() {
  std::string folder = Prepare("pure-ftpd", "usr/sbin/pure-ftpd");
  if (folder.empty()) return;
  std::string database = dir_ / "pureftpd.pdb";
  // The password is piped in twice because pure-pw asks for it again to confirm. With -m and -F
  // the tool also builds the database that the server reads, not just the text file given with -f.
  std::string command = "printf '" + std::string(Password()) + "\\n" + Password() + "\\n' | '" + folder +
                        "/usr/bin/pure-pw' useradd " + User() + " -u quoltftp -g quoltftp -D '" + root_ + "' -f '" +
                        (dir_ / "pureftpd.passwd") + "' -m -F '" + database + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    why_ = "pure-pw could not make the user";
    return;
  }
  // The lambda holds references to locals, which is fine because Start calls it only before
  // returning. The empty log name leaves just the error output for Why().
  Start(
      [&](int port) {
        return std::vector<std::string>{folder + "/usr/sbin/pure-ftpd",
                                        "-S",
                                        "127.0.0.1," + std::to_string(port),
                                        "-4",
                                        "-E",
                                        "-H",
                                        "-l",
                                        "puredb:" + database,
                                        "-P",
                                        "127.0.0.1",
                                        "-Y",
                                        "0"};
      },
      true, "");
}

Proftpd::Proftpd() {
  std::string folder = Prepare("proftpd-core", "usr/sbin/proftpd");
  if (folder.empty()) return;
  // getpwnam returns a record in static storage that a later look-up may overwrite, so both ids
  // are copied into strings right away.
  passwd* account = getpwnam("quoltftp");
  if (account == nullptr) {
    why_ = "no test user";
    return;
  }
  std::string uid = std::to_string(account->pw_uid), gid = std::to_string(account->pw_gid);
  // The virtual user maps onto the test account's ids; the tool is the package's own.
  std::string users = dir_ / "ftpd.passwd", groups = dir_ / "ftpd.group";
  std::string tool = "perl '" + folder + "/usr/sbin/ftpasswd' ";
  // The steps are joined with && so that a failure in either ftpasswd run or in chmod reaches the
  // one exit status checked below.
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
