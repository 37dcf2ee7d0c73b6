/*
 * Builds a Kerberos realm in a temporary folder by running the Kerberos tools as child processes,
 * and starts an FTP server that uses its keys. The realm's constructor checks for the programs,
 * then Start writes the configuration, creates the database and keytabs through Run, launches the
 * KDC and finishes with GetTicket. The pieces meet through files in the folder, which the
 * environment maps name for each process. ScopedEnvironment can lay such a map over the test
 * process and undo it afterwards. A step that fails leaves its reason in why_.
 */
#include "tests/support/KerberosRealm.h"

#include "tests/support/Ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace testpeers {

// Changes the environment of the whole process, so objects that set the same names must be
// destroyed in reverse order, or an older value comes back too early.
ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied because setenv may invalidate the pointer from getenv. An empty
    // optional marks a name that was not set, which differs from one set to an empty string.
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

namespace {

// Checked before anything is started, so that an absent package ends up in missing_ and not in
// why_.
const char* const kPrograms[] = {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit",
                                 "/usr/bin/kdestroy"};

}  // namespace

KerberosRealm::KerberosRealm() {
  for (const char* program : kPrograms) {
    if (access(program, X_OK) != 0) {
      missing_ = std::string(program) +
                 " is not installed (scripts/deps installs krb5-kdc, krb5-admin-server and "
                 "krb5-user)";
      return;
    }
  }
  available_ = Start();
}

KerberosRealm::~KerberosRealm() {
  // kdc_ is null when a program was missing, when the setup failed or when no attempt got the KDC
  // running.
  if (kdc_) kdc_->Stop();
}

// GetTicket fills ccache and DropTicket empties it. Nothing here creates none.keytab, so the
// client is given no service keys.
std::map<std::string, std::string> KerberosRealm::ClientEnvironment() const {
  return {{"KRB5_CONFIG", folder_ / "krb5.conf"},
          {"KRB5_KDC_PROFILE", folder_ / "kdc.conf"},
          {"KRB5CCNAME", "FILE:" + folder_ / "ccache"},
          {"KRB5_KTNAME", "FILE:" + folder_ / "none.keytab"},
          {"KRB5RCACHEDIR", folder_.Path()}};
}

// The separate server.ccache keeps the server away from the user's ticket. Start and
// AddServicePrincipal put the keys into ftp.keytab.
std::map<std::string, std::string> KerberosRealm::ServerEnvironment() const {
  return {{"KRB5_CONFIG", folder_ / "krb5.conf"},
          {"KRB5_KDC_PROFILE", folder_ / "kdc.conf"},
          {"KRB5CCNAME", "FILE:" + folder_ / "server.ccache"},
          {"KRB5_KTNAME", "FILE:" + folder_ / "ftp.keytab"},
          {"KRB5RCACHEDIR", folder_.Path()}};
}

std::map<std::string, std::string> KerberosRealm::AdminEnvironment() const { return ServerEnvironment(); }

bool KerberosRealm::Run(const std::vector<std::string>& argv, const std::string& what) {
  std::string log = folder_ / "setup.log";
  // The temporary Process lives until the end of this statement, so the tool has finished before
  // its log is read.
  int status = Process(argv, AdminEnvironment(), log).Wait();
  if (status == 0) return true;
  why_ = what + " failed (exit " + std::to_string(status) + "): " + ReadFile(log);
  return false;
}

bool KerberosRealm::Start() {
  const std::string dir = folder_.Path();
  // Several attempts: the port is only a candidate until the KDC holds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    kdc_port_ = FreePort();
    const std::string port = std::to_string(kdc_port_);
    WriteFile(dir + "/krb5.conf",
              "[libdefaults]\n"
              "    default_realm = TEST.LOCAL\n"
              "    dns_lookup_kdc = false\n"
              "    dns_lookup_realm = false\n"
              "    dns_canonicalize_hostname = false\n"
              "    qualify_shortname = \"\"\n"
              "    rdns = false\n"
              "    forwardable = true\n"
              "    udp_preference_limit = 1\n"
              "[realms]\n"
              "    TEST.LOCAL = {\n"
              "        kdc = 127.0.0.1:" +
                  port +
                  "\n"
                  "    }\n"
                  "[domain_realm]\n"
                  "    localhost = TEST.LOCAL\n");
    WriteFile(dir + "/kdc.conf",
              "[kdcdefaults]\n"
              "    kdc_listen = 127.0.0.1:" +
                  port +
                  "\n"
                  "    kdc_tcp_listen = 127.0.0.1:" +
                  port +
                  "\n"
                  "[realms]\n"
                  "    TEST.LOCAL = {\n"
                  "        database_name = " +
                  dir +
                  "/principal\n"
                  "        key_stash_file = " +
                  dir +
                  "/stash\n"
                  "        acl_file = " +
                  dir +
                  "/kadm5.acl\n"
                  "    }\n"
                  "[logging]\n"
                  "    kdc = FILE:" +
                  dir +
                  "/kdc.log\n"
                  "    admin_server = FILE:" +
                  dir +
                  "/kadmin.log\n"
                  "    default = FILE:" +
                  dir + "/krb5lib.log\n");
    // The database and keys do not depend on the port, so later attempts reuse them; kdb5_util
    // create would fail on a database that exists.
    if (attempt == 0) {
      WriteFile(dir + "/kadm5.acl", "");
      // The order matters: the database, then each principal, then its key. The -s switch stashes
      // the master key, so that the KDC can start without asking for it. The first failure ends
      // the chain, with why_ already set by Run.
      if (!Run({"/usr/sbin/kdb5_util", "create", "-s", "-r", kRealm, "-P", "master-pw"}, "kdb5_util create") ||
          !Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "addprinc -randkey alice"}, "addprinc alice") ||
          !Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "ktadd -k " + dir + "/alice.keytab alice"},
               "ktadd alice") ||
          !Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "addprinc -randkey ftp/localhost"},
               "addprinc ftp/localhost") ||
          !Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "ktadd -k " + dir + "/ftp.keytab ftp/localhost"},
               "ktadd ftp/localhost"))
        return false;
    }
    // With -n the KDC stays in the foreground, so Pid() is the KDC's own and Stop reaches it.
    kdc_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/krb5kdc", "-n", "-r", kRealm, "-P", dir + "/kdc.pid"}, AdminEnvironment(),
        dir + "/krb5kdc.out");
    bool listening =
        WaitFor([&] { return ListeningPort(kdc_->Pid()) == kdc_port_ || !kdc_->Running(); }, kPeerStartSeconds);
    // A failing kinit is not retried on another port: Start returns false with the reason from
    // GetTicket.
    if (listening && kdc_->Running()) return GetTicket();
    kdc_->Stop();
    kdc_.reset();
  }
  why_ = "krb5kdc did not start: " + ReadFile(dir + "/krb5kdc.out") + ReadFile(dir + "/kdc.log");
  return false;
}

bool KerberosRealm::GetTicket() {
  std::map<std::string, std::string> env = ClientEnvironment();
  std::string log = folder_ / "kinit.log";
  // The key comes from alice.keytab, so there is no password prompt; -f asks for a forwardable
  // ticket.
  int status = Process({"/usr/bin/kinit", "-f", "-k", "-t", folder_ / "alice.keytab", kUser}, env, log).Wait();
  if (status == 0) return true;
  why_ = "kinit failed: " + ReadFile(log);
  return false;
}

// The exit status is ignored, so calling this without a ticket is not treated as an error.
void KerberosRealm::DropTicket() { Process({"/usr/bin/kdestroy", "-q"}, ClientEnvironment(), "/dev/null").Wait(); }

// The name becomes part of a kadmin command line, so it must not contain spaces. The key joins
// those already in ftp.keytab.
bool KerberosRealm::AddServicePrincipal(const std::string& name) {
  return Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "addprinc -randkey " + name}, "addprinc " + name) &&
         Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "ktadd -k " + (folder_ / "ftp.keytab") + " " + name},
             "ktadd " + name);
}

// Only the database entry goes; a key already in ftp.keytab stays there. -force skips the
// confirmation prompt.
bool KerberosRealm::DeletePrincipal(const std::string& name) {
  return Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", "delprinc -force " + name}, "delprinc " + name);
}

// The server is given paths into the realm's folder, so the realm must outlive it. The switches
// follow the three fixed arguments.
GssFtpServer::GssFtpServer(const KerberosRealm& realm, const std::vector<std::string>& switches) {
  root_ = folder_ / "root";
  mkdir(root_.c_str(), 0755);
  std::string port_file = folder_ / "port";
  std::vector<std::string> argv{"/usr/bin/python3", QUOLT_TEST_SUPPORT_DIR "/ftpd_gss.py", root_, port_file,
                                folder_ / "log"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  process_ = std::make_unique<Process>(argv, realm.ServerEnvironment(), folder_ / "stderr");
  // The script writes the port file (by a rename) once it listens.
  std::string text;
  WaitFor([&] { return !(text = ReadFile(port_file)).empty() || !process_->Running(); }, kPeerStartSeconds);
  // Empty text, after an exit or a timeout, gives 0, which Available() reads as not started.
  port_ = std::atoi(text.c_str());
  if (port_ == 0) why_ = "ftpd_gss.py did not start: " + ReadFile(folder_ / "stderr");
}

std::string GssFtpServer::Log() const { return ReadFile(folder_ / "log"); }

bool GssFtpServer::LogShows(const std::string& text, double timeout_seconds) const {
  // Reads the whole log again at each poll, so text from an earlier session matches at once.
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout_seconds);
}

std::string GssFtpServer::LastSent() const { return ReadFile(folder_ / "log.sent"); }

}  // namespace testpeers
