// Network services: browsing for and resolving services that advertise
// themselves on the local network (DNS-SD over multicast DNS), and the
// resolver's record query for their names. Built on avahi-daemon through its
// D-Bus API on the system bus; every report arrives on the main event loop,
// also while a menu is tracked or a modal loop runs.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Flags of a browse report.
enum : UInt32 {
  kCFNetServiceFlagMoreComing = 1,  // more reports follow at once
  kCFNetServiceFlagIsDomain = 2,
  kCFNetServiceFlagRemove = 8,
};

// Stream errors: a domain and a number in it.
enum : SInt32 {
  kCFStreamErrorDomainPOSIX = 1,
  kCFStreamErrorDomainMacOSStatus = 2,
  kCFStreamErrorDomainNetServices = 10,
};
enum : SInt32 {
  kCFNetServicesErrorUnknown = -72000,
  kCFNetServicesErrorNotFound = -72002,
  kCFNetServicesErrorTimeout = -72007,
};

struct CFStreamError {
  SInt32 domain = 0;
  SInt32 error = 0;
};

// One search for services of a type ("_ftp._tcp.") in a domain ("" for the
// default browse domains). Each service seen, or gone, is reported once per
// network interface and address family it is seen on. Reports that arrive
// together carry kCFNetServiceFlagMoreComing, all but the last.
class CFNetServiceBrowser {
 public:
  using Callback =
      std::function<void(const std::string& name, const std::string& type, const std::string& domain, UInt32 flags)>;

  explicit CFNetServiceBrowser(Callback callback);
  ~CFNetServiceBrowser();  // no report after this
  CFNetServiceBrowser(const CFNetServiceBrowser&) = delete;
  CFNetServiceBrowser& operator=(const CFNetServiceBrowser&) = delete;

  // False when the search cannot start: no system bus, no avahi-daemon, or
  // a type it refuses. Nothing is ever reported then.
  bool SearchForServices(const std::string& domain, const std::string& type);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Finds a service by name, type and domain. The callback runs once, from the
// event loop, with error 0 when the service answered, else with the error;
// never after the object is gone.
class CFNetServiceResolve {
 public:
  using Callback = std::function<void(CFStreamError)>;

  CFNetServiceResolve(std::string domain, std::string type, std::string name);
  ~CFNetServiceResolve();
  CFNetServiceResolve(const CFNetServiceResolve&) = delete;
  CFNetServiceResolve& operator=(const CFNetServiceResolve&) = delete;

  const std::string& GetDomain() const { return domain_; }
  const std::string& GetType() const { return type_; }
  const std::string& GetName() const { return name_; }

  // False when the resolve cannot start (no bus or daemon).
  bool Resolve(Callback callback);
  // Ends the resolve without a report.
  void Cancel();

  class Impl;

 private:
  std::string domain_;
  std::string type_;
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

// The resolver's query for a record of a class and type, as res_query
// answers it: a DNS reply message of at most answer_size bytes, or -1 for no
// answer. Names under "local." are asked of avahi-daemon alone (never of a
// unicast DNS server) and answered later from the event loop; other names go
// to the system's resolver. The result arrives through done, never after
// the returned handle is dropped.
class DNSQuery;
std::shared_ptr<DNSQuery> res_query_async(const std::string& name, UInt16 dns_class, UInt16 type, size_t answer_size,
                                          std::function<void(int result, const std::vector<UInt8>& answer)> done);
