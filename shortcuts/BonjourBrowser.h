// Bonjour: the live lists of FTP and SFTP servers that advertise themselves
// on the local network, one browser per service type, the observers told of
// their changes, and the resolve that turns a chosen service into a host
// name and a port.
#pragma once

#include "prefs/Preference.h"
#include "remote/Protocol.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CFNetServiceBrowser;

// Whether the browsers search at all; read once, when they are built.
extern Preference<bool> RendezvousEnabled;

// A found service: (name, domain), both UTF-8.
using RendezvousServiceKey = std::pair<std::string, std::string>;

// Names compared without regard to letter case; the domain takes no part.
struct ServiceNameLess {
  bool operator()(const RendezvousServiceKey& a, const RendezvousServiceKey& b) const;
};

class RendezvousBrowser;

// Told of every report and of the end of every burst of reports.
class RendezvousClient {
 public:
  virtual void ServiceAdded(RendezvousBrowser& browser, const RendezvousServiceKey& key) = 0;
  virtual void ServiceRemoved(RendezvousBrowser& browser, const RendezvousServiceKey& key) = 0;
  virtual void ServicesChanged(RendezvousBrowser& browser) = 0;

  void AddBrowser(RendezvousBrowser& browser);
  void RemoveBrowser(RendezvousBrowser& browser);
  const std::vector<RendezvousBrowser*>& GetBrowsers() const { return browsers_; }

 protected:
  RendezvousClient() = default;
  // Detaches from every browser.
  ~RendezvousClient();
  RendezvousClient(const RendezvousClient&) = delete;
  RendezvousClient& operator=(const RendezvousClient&) = delete;

 private:
  std::vector<RendezvousBrowser*> browsers_;
};

class RendezvousBrowser {
 public:
  // Starts browsing for the protocol's Bonjour type unless RendezvousEnabled
  // is off; when the search cannot start the browser stays silent.
  explicit RendezvousBrowser(const Protocol& protocol);
  ~RendezvousBrowser();
  RendezvousBrowser(const RendezvousBrowser&) = delete;
  RendezvousBrowser& operator=(const RendezvousBrowser&) = delete;

  // Lists the client once; tells it ServicesChanged in every case.
  void AddClient(RendezvousClient* client);
  void RemoveClient(RendezvousClient* client);
  const std::vector<RendezvousClient*>& GetClients() const { return clients_; }

  std::vector<RendezvousServiceKey> GetServices() const;
  // How many reports keep the service listed; 0 when it is not.
  SInt32 GetReportCount(const RendezvousServiceKey& key) const;
  const Protocol& GetProtocol() const { return protocol_; }
  bool IsSearching() const { return browser_ != nullptr; }

  // One report of the system browser (kCFNetServiceFlag... flags).
  void HandleBrowseResult(const std::string& name, const std::string& domain, UInt32 flags);

  struct BrowserCallbackInfo;

 private:
  const Protocol& protocol_;
  std::vector<RendezvousClient*> clients_;
  std::unique_ptr<CFNetServiceBrowser> browser_;
  std::map<RendezvousServiceKey, SInt32, ServiceNameLess> services_;
  std::shared_ptr<BrowserCallbackInfo> info_;
};

// The three browsers of the application, made on first use: FTP
// ("_ftp._tcp."), SFTP ("_sftp-ssh._tcp.") and SFTP for plain ssh servers
// ("_ssh._tcp.").
RendezvousBrowser& ftp_rendezvous_browser();
RendezvousBrowser& sftp_rendezvous_browser();
RendezvousBrowser& ssh_rendezvous_browser();

// (protocol, service name, host name ending with a dot, port).
using ResolveCompletion =
    std::function<void(const Protocol* protocol, const std::string& name, const std::string& host, UInt16 port)>;

// Starts resolving the service; returns as soon as the resolve runs. After 3
// seconds a progress window shows, whose Cancel ends the resolve quietly.
// The completion runs at most once, later, from the event loop; a failure
// goes to the error handler captured now, under the failure description
// current now. Throws OSError -3264 when the resolve cannot start.
void ResolveService(const Protocol& protocol, const std::string& name, const std::string& domain,
                    ResolveCompletion completion);

// ---- The SRV reply ----

// "Lab.Server", "_ftp._tcp.", "local." gives "Lab\.Server._ftp._tcp.local.".
std::string ServiceInstanceDNSName(const std::string& name, const std::string& type, const std::string& domain);

// The reply readers, each with cursor inside [msg, msg + len): 0 on success.
int ReadDomainName(const UInt8** cursor, const UInt8* msg, size_t len, std::string* out);
int SkipQuestion(const UInt8** cursor, const UInt8* msg, size_t len);
int ReadAnswerRecord(const UInt8** cursor, const UInt8* msg, size_t len, std::string* host, UInt16* port, bool* srv);

// The resolver's result and reply (result bytes, at most 1500 read): the
// first answer's SRV target and port. A result under 12 throws OSError
// -3264; a malformed reply, none that answers, or a first answer that is not
// an SRV record throws OSError -3150.
void ParseServiceReply(const UInt8* reply, int result, std::string& host, UInt16& port);
