// A throwaway Kerberos realm for tests: its database, configuration, KDC
// (krb5kdc on 127.0.0.1 and a port of its own), a user with a ticket and the
// FTP service's key in a keytab, all in a temporary folder. Nothing points at
// the machine's Kerberos files: the environment of the test and of the
// server names the realm's own.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testpeers {

// Environment variables set for the life of the object (the old values come back).
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class KerberosRealm {
 public:
  KerberosRealm();
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  // As the other peers: what the machine lacks (the test is skipped), or why
  // the realm did not come up (the test fails).
  bool Available() const { return available_; }
  const std::string& Missing() const { return missing_; }
  const std::string& Why() const { return why_; }

  static constexpr const char* kRealm = "TEST.LOCAL";
  static constexpr const char* kUser = "alice";
  const std::string& Folder() const { return folder_.Path(); }
  int KdcPort() const { return kdc_port_; }

  // For the client (the test process): the realm's configuration and the
  // user's ticket cache.
  std::map<std::string, std::string> ClientEnvironment() const;
  // For a server: the configuration, the service keytab, a replay cache
  // folder and a ticket cache of its own.
  std::map<std::string, std::string> ServerEnvironment() const;

  // A forwardable ticket for the user in the client's cache.
  bool GetTicket();
  // Empties the client's ticket cache.
  void DropTicket();
  // A service principal with its key in the servers' keytab (e.g. "ftp/::1").
  bool AddServicePrincipal(const std::string& name);
  // Removes a principal from the realm (e.g. "ftp/localhost").
  bool DeletePrincipal(const std::string& name);

 private:
  bool Start();
  bool Run(const std::vector<std::string>& argv, const std::string& what);
  std::map<std::string, std::string> AdminEnvironment() const;

  TempFolder folder_{"krb5", 0755};
  bool available_ = false;
  std::string missing_, why_;
  int kdc_port_ = 0;
  std::unique_ptr<Process> kdc_;
};

// The scripted FTP server with RFC 2228 security (ftpd_gss.py), keyed in a
// realm, serving a folder of its own; switches name its misbehaviour.
class GssFtpServer {
 public:
  GssFtpServer(const KerberosRealm& realm, const std::vector<std::string>& switches = {});
  bool Available() const { return port_ != 0; }
  const std::string& Why() const { return why_; }
  int Port() const { return port_; }
  const std::string& Root() const { return root_; }
  std::string Log() const;
  // Waits until the log holds text.
  bool LogShows(const std::string& text, double timeout_seconds = 10) const;
  // The bytes of the last listing or download, as the server sent them.
  std::string LastSent() const;

 private:
  TempFolder folder_{"ftpd-gss", 0755};
  std::string root_, why_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace testpeers
