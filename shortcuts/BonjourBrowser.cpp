/*
 * Keeps a counted map of the services the system reports for one service type, tells attached
 * clients of each report, and turns a chosen service into a host and port. Reports enter through
 * HandleBrowseResult, which updates the map before any client hears of them. A resolve runs in two
 * steps: ResolveCallback gets the service's type and domain and asks DNS for its SRV record, then
 * FinishResolve parses the reply and runs the completion. Between the steps RunningResolves owns
 * the resolve's state; the callbacks hold weak pointers, so erasing the state there silences them.
 */
#include "shortcuts/BonjourBrowser.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "platform/CFNetwork/DNSNames.h"
#include "platform/CFNetwork/NetServices.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "ui/Control.h"
#include "ui/IBNib.h"
#include "ui/Timer.h"
#include "ui/Window.h"

#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

Preference<bool> RendezvousEnabled(CoreFoundationPreferenceStorage<bool>("RendezvousEnabled"),
                                   ConstantDefaultPreferenceStorage<bool>(true), AlwaysValid<bool>);

namespace {

// The statuses of a resolve that cannot start or cannot be answered, and
// of a reply that cannot be read.
constexpr OSStatus kResolveFailed = -3264;
constexpr OSStatus kBadReply = -3150;
// What the resolver is given to answer into.
constexpr size_t kReplySize = 1500;
constexpr UInt16 kClassIN = 1;
constexpr UInt16 kTypeSRV = 33;
// Priority, weight and port come before the target of an SRV record.
constexpr size_t kShortestSRVData = 7;

// Reads a number in network byte order: the bytes 0x00 0x15 give 21. It checks no bounds, so
// callers first make sure that two bytes are there.
UInt16 Get16(const UInt8* p) { return UInt16(p[0] << 8 | p[1]); }

void ReportToClients(const std::vector<RendezvousClient*>& clients,
                     const std::function<void(RendezvousClient*)>& report) {
  // A client may detach while it is told: the list is copied first.
  std::vector<RendezvousClient*> copy = clients;
  for (RendezvousClient* client : copy) report(client);
}

// Only writes the message and returns, so each caller decides how to go on. The number is a fixed
// label passed in, not a position in this source.
void WriteAssertion(int line) { std::fprintf(stderr, "Quolt ASSERT Failed RendezvousClient, line %d\n", line); }

}  // namespace

bool ServiceNameLess::operator()(const RendezvousServiceKey& a, const RendezvousServiceKey& b) const {
  // Converted from UTF-8 first, so that letters beyond ASCII are compared without case too. "Lab"
  // and "LAB" are equivalent here and share one map entry, which keeps the spelling and domain
  // inserted first.
  return QString::fromStdString(a.first).compare(QString::fromStdString(b.first), Qt::CaseInsensitive) < 0;
}

// ---- Clients ---------------------------------------------------------------------------------------------------

RendezvousClient::~RendezvousClient() {
  while (!browsers_.empty()) RemoveBrowser(*browsers_.front());
}

void RendezvousClient::AddBrowser(RendezvousBrowser& browser) {
  if (std::find(browsers_.begin(), browsers_.end(), &browser) != browsers_.end()) WriteAssertion(14);
  // Entered before the browser is told: AddClient calls ServicesChanged at once, and the client
  // may look at GetBrowsers from there.
  browsers_.push_back(&browser);
  browser.AddClient(this);
}

void RendezvousClient::RemoveBrowser(RendezvousBrowser& browser) {
  auto found = std::find(browsers_.begin(), browsers_.end(), &browser);
  if (found == browsers_.end()) {
    WriteAssertion(23);
    return;
  }
  browser.RemoveClient(this);
  // RemoveClient leaves browsers_ alone, so the iterator is still valid. One entry goes per call,
  // which is what lets the destructor's loop come to its end.
  browsers_.erase(found);
}

// ---- Browsers --------------------------------------------------------------------------------------------------

struct RendezvousBrowser::BrowserCallbackInfo {
  // The description and handler in force when the browser was built, put back around each report,
  // which arrives long after those scopes have ended.
  std::string description;
  ErrorHandler handler;
  // A plain pointer is enough: the browser owns this record, and the callback reaches it only
  // through a weak pointer.
  RendezvousBrowser* browser;
};

RendezvousBrowser::RendezvousBrowser(const Protocol& protocol) : protocol_(protocol) {
  // When off, browser_ and info_ stay null: clients can still attach, but the list stays empty and
  // IsSearching answers false.
  if (!RendezvousEnabled.Get()) return;
  CapturedErrorHandlerScope logged(ErrorHandler([] { LogCurrentException(); }));
  info_ = std::make_shared<BrowserCallbackInfo>(
      BrowserCallbackInfo{GetFailureDescription(), ErrorHandler::Captured(), this});
  // A shared pointer in the callback would keep the record alive beyond its browser, and its
  // pointer would then lead nowhere.
  std::weak_ptr<BrowserCallbackInfo> weak = info_;
  browser_ = std::make_unique<CFNetServiceBrowser>(
      [weak](const std::string& name, const std::string&, const std::string& domain, UInt32 flags) {
        std::shared_ptr<BrowserCallbackInfo> info = weak.lock();
        if (!info) return;
        FailureDescriptionScope description(info->description);
        ErrorHandlerScope handler(info->handler);
        try {
          info->browser->HandleBrowseResult(name, domain, flags);
        } catch (...) {
          ErrorHandler::HandleCurrentException();
        }
      });
  // No daemon: nothing is ever reported, and nobody is told.
  if (!browser_->SearchForServices("", protocol.GetServiceType())) browser_.reset();
}

RendezvousBrowser::~RendezvousBrowser() {
  browser_.reset();
  info_.reset();
}

void RendezvousBrowser::AddClient(RendezvousClient* client) {
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
  // Services found before the client came are not reported to it one by one; this call is its cue
  // to read GetServices.
  client->ServicesChanged(*this);
}

void RendezvousBrowser::RemoveClient(RendezvousClient* client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

std::vector<RendezvousServiceKey> RendezvousBrowser::GetServices() const {
  // A copy in the map's order, by name without regard to case; later reports do not change it.
  std::vector<RendezvousServiceKey> keys;
  for (const auto& entry : services_) keys.push_back(entry.first);
  return keys;
}

SInt32 RendezvousBrowser::GetReportCount(const RendezvousServiceKey& key) const {
  auto found = services_.find(key);
  return found == services_.end() ? 0 : found->second;
}

void RendezvousBrowser::HandleBrowseResult(const std::string& name, const std::string& domain, UInt32 flags) {
  // Such a report names a domain to browse, not a service.
  if (flags & kCFNetServiceFlagIsDomain) return;
  RendezvousServiceKey key(name, domain);
  auto found = services_.find(key);
  if (flags & kCFNetServiceFlagRemove) {
    // A service can be reported several times, and names in different domains share one count. Two
    // adds make 2, the first removal leaves 1 and keeps the entry, the second erases it. Clients
    // hear ServiceRemoved each time, so GetReportCount tells whether the service is really gone.
    if (found != services_.end() && --found->second <= 0) services_.erase(found);
    ReportToClients(clients_, [&](RendezvousClient* client) { client->ServiceRemoved(*this, key); });
  } else {
    if (found != services_.end())
      ++found->second;
    else
      services_.emplace(key, 1);
    ReportToClients(clients_, [&](RendezvousClient* client) { client->ServiceAdded(*this, key); });
  }
  // The flag marks a report with others right behind it. Three reports with the flag on the first
  // two give three single calls but one ServicesChanged, sparing clients two rebuilds.
  if ((flags & kCFNetServiceFlagMoreComing) == 0)
    ReportToClients(clients_, [&](RendezvousClient* client) { client->ServicesChanged(*this); });
}

// Built at their first use and kept until exit.
RendezvousBrowser& ftp_rendezvous_browser() {
  static RendezvousBrowser browser(Protocol::FTP);
  return browser;
}

RendezvousBrowser& sftp_rendezvous_browser() {
  static RendezvousBrowser browser(Protocol::SFTP);
  return browser;
}

RendezvousBrowser& ssh_rendezvous_browser() {
  static RendezvousBrowser browser(Protocol::SSHServiceSFTP);
  return browser;
}

// ---- The SRV reply ---------------------------------------------------------------------------------------------

std::string ServiceInstanceDNSName(const std::string& name, const std::string& type, const std::string& domain) {
  std::string escaped;
  for (char c : name) {
    // A bare dot would split the name into two DNS labels, and a bare backslash would be read as
    // an escape. The dots of type and domain do separate labels and stay as they are.
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '.')
      escaped += "\\.";
    else
      escaped.push_back(c);
  }
  return escaped + "." + type + domain;
}

int ReadDomainName(const UInt8** cursor, const UInt8* msg, size_t len, std::string* out) {
  // Moves the cursor past the name; with a null out the name is only skipped.
  return DNSNames::ReadName(cursor, msg, len, out);
}

int SkipQuestion(const UInt8** cursor, const UInt8* msg, size_t len) {
  if (*cursor < msg || *cursor >= msg + len) return -1;
  if (ReadDomainName(cursor, msg, len, nullptr) != 0) return -2;
  // Type and class follow the name, two bytes each. Comparing what is left avoids forming a
  // pointer past the end; exactly 4 bytes left is enough.
  if (size_t(msg + len - *cursor) < 4) return -4;
  *cursor += 4;
  return 0;
}

int ReadAnswerRecord(const UInt8** cursor, const UInt8* msg, size_t len, std::string* host, UInt16* port, bool* srv) {
  *srv = false;
  if (*cursor < msg || *cursor >= msg + len) return -1;
  if (ReadDomainName(cursor, msg, len, nullptr) != 0) return -2;
  // Type, class, time to live and data length.
  if (size_t(msg + len - *cursor) <= 10) return -3;
  UInt16 type = Get16(*cursor);
  // After the name come type at 0, class at 2, time to live at 4 and data length at 8, so the data
  // starts at 10.
  size_t data_length = Get16(*cursor + 8);
  *cursor += 10;
  const UInt8* data = *cursor;
  if (size_t(msg + len - data) < data_length) return -3;
  // A record of another type is stepped over and still counts as success; srv stays false and the
  // caller decides.
  if (type == kTypeSRV) {
    if (data_length < kShortestSRVData) return -3;
    *port = Get16(data + 4);
    // A separate pointer, because a compressed name ends before the record does or jumps
    // elsewhere; the cursor moves on by the data length instead.
    const UInt8* target = data + 6;
    // The target is read within the record's data, though it may point back.
    if (ReadDomainName(&target, msg, size_t(data + data_length - msg), host) != 0) return -2;
    *srv = true;
  }
  *cursor = data + data_length;
  return 0;
}

void ParseServiceReply(const UInt8* reply, int result, std::string& host, UInt16& port) {
  constexpr int kHeaderSize = 12;
  // A failed query arrives here as -1 and is answered like a reply too short for the DNS header.
  if (result < kHeaderSize) throw OSError(kResolveFailed);
  size_t len = std::min(size_t(result), kReplySize);
  const UInt8* cursor = reply + kHeaderSize;
  UInt16 questions = Get16(reply + 4);
  UInt16 answers = Get16(reply + 6);
  // The reply repeats the question, and names vary in length, so the questions must be walked to
  // find where the answers begin.
  for (UInt16 i = 0; i < questions; ++i)
    if (SkipQuestion(&cursor, reply, len) != 0) throw OSError(kBadReply);
  // Without an SRV answer there is no host to go to.
  if (answers == 0) throw OSError(kBadReply);
  bool srv = false;
  // Only the first answer is looked at: a reply that puts another record type before its SRV
  // record is refused.
  if (ReadAnswerRecord(&cursor, reply, len, &host, &port, &srv) != 0 || !srv) throw OSError(kBadReply);
}

// ---- Resolving -------------------------------------------------------------------------------------------------

namespace {

// The state of one resolve, from ResolveService until it is cancelled, fails or is answered.
struct ResolveServiceCallbackData {
  std::string description;
  ErrorHandler handler = ErrorHandler::Captured();
  std::optional<Utilities::Window> window;
  EventLoopTimerRef timer = nullptr;
  const Protocol* protocol = nullptr;
  std::string name;
  ResolveCompletion completion;
  std::unique_ptr<CFNetServiceResolve> service;
  std::shared_ptr<DNSQuery> query;

  ResolveServiceCallbackData() = default;
  ResolveServiceCallbackData(const ResolveServiceCallbackData&) = delete;
  ResolveServiceCallbackData& operator=(const ResolveServiceCallbackData&) = delete;
  ~ResolveServiceCallbackData() { CloseProgress(); }

  // The timer goes, the window closes; the window is let go of once the
  // event that ended the resolve (maybe its own Cancel) is over.
  void CloseProgress() {
    // May run more than once: timer and window are cleared on the first pass, so the destructor's
    // call then does nothing.
    if (timer != nullptr) Utilities::RemoveTimer(Utilities::EventLoopRef::GetMain(), timer);
    timer = nullptr;
    if (window) {
      window->Hide();
      auto closing = std::make_shared<Utilities::Window>(*window);
      window.reset();
      QTimer::singleShot(0, [closing]() mutable { closing.reset(); });
    }
  }
};

std::set<std::shared_ptr<ResolveServiceCallbackData>>& RunningResolves() {
  // The set itself is never destroyed, so leaving the program does not tear down windows and
  // timers through static destruction.
  static auto* running = new std::set<std::shared_ptr<ResolveServiceCallbackData>>;
  return *running;
}

void EndResolve(const std::shared_ptr<ResolveServiceCallbackData>& data) {
  // Reached from Cancel while the service is still resolving. The completion is dropped with the
  // data, which the caller's own pointer keeps alive until the handler returns.
  if (data->service) data->service->Cancel();
  data->CloseProgress();
  RunningResolves().erase(data);
}

void FinishResolve(const std::shared_ptr<ResolveServiceCallbackData>& data, int result,
                   const std::vector<UInt8>& reply) {
  FailureDescriptionScope description(data->description);
  ErrorHandlerScope handler(data->handler);
  // What the completion needs is taken out before the data leaves the set, so the resolve is
  // already over when the completion runs.
  ResolveCompletion completion = std::move(data->completion);
  const Protocol* protocol = data->protocol;
  std::string name = data->name;
  data->query.reset();
  RunningResolves().erase(data);
  try {
    std::string host;
    UInt16 port = 0;
    // The length is held to the bytes really present: a result of 2000 with 512 bytes of reply is
    // parsed as 512. Negative results become -1.
    ParseServiceReply(reply.data(), result < 0 ? -1 : std::min(result, int(reply.size())), host, port);
    if (completion) completion(protocol, name, host, port);
  } catch (...) {
    ErrorHandler::HandleCurrentException();
  }
}

void ResolveCallback(const std::shared_ptr<ResolveServiceCallbackData>& data, CFStreamError error) {
  FailureDescriptionScope description(data->description);
  ErrorHandlerScope handler(data->handler);
  // The progress window goes before anything else happens.
  std::unique_ptr<CFNetServiceResolve> service = std::move(data->service);
  data->CloseProgress();
  try {
    // The error's domain picks the exception, since the same number means different things in
    // each; an unknown domain is kept in the text.
    if (error.error != 0) {
      if (error.domain == kCFStreamErrorDomainMacOSStatus) throw OSError(error.error);
      if (error.domain == kCFStreamErrorDomainPOSIX) throw POSIXError(error.error);
      throw NumericError("CFStream domain " + std::to_string(error.domain), error.error);
    }
    // Type and domain come from the service, which the local pointer keeps alive here although the
    // data has already let go of it.
    std::string query = ServiceInstanceDNSName(data->name, service->GetType(), service->GetDomain());
    std::weak_ptr<ResolveServiceCallbackData> weak = data;
    data->query =
        res_query_async(query, kClassIN, kTypeSRV, kReplySize, [weak](int result, const std::vector<UInt8>& reply) {
          if (auto live = weak.lock()) FinishResolve(live, result, reply);
        });
  } catch (...) {
    // No query is running, so no later callback would take the data out of the set.
    RunningResolves().erase(data);
    ErrorHandler::HandleCurrentException();
  }
}

}  // namespace

void ResolveService(const Protocol& protocol, const std::string& name, const std::string& domain,
                    ResolveCompletion completion) {
  auto data = std::make_shared<ResolveServiceCallbackData>();
  data->window.emplace(IBNib("Quolt").CreateWindow("Rendezvous Progress"));
  { Utilities::ControlFormat(data->window->GetControlByID(Utilities::ControlID(1)), false) % name; }
  data->window->AutoSize();
  data->service = std::make_unique<CFNetServiceResolve>(domain, protocol.GetServiceType(), name);
  std::weak_ptr<ResolveServiceCallbackData> weak = data;
  // Fires once, after 3 seconds, as the interval is 0. A resolve that ends sooner removes the
  // timer and its window is never seen.
  data->timer = Utilities::InstallTimer(Utilities::EventLoopRef::GetMain(), 3.0, 0, [weak](EventLoopTimerRef) {
    auto live = weak.lock();
    if (!live || !live->window) return;
    live->window->Show();
    live->window->Select();
  });
  data->description = GetFailureDescription();
  data->handler = ErrorHandler::Captured();
  // Kept by address: the protocol must outlive the resolve.
  data->protocol = &protocol;
  data->name = name;
  data->completion = std::move(completion);
  // Cancel ends the resolve: no completion, no alert.
  data->window->InstallCommandHandler(kHICommandCancel, [weak](const HICommandExtended&) {
    if (auto live = weak.lock()) EndResolve(live);
    return true;
  });
  if (!data->service->Resolve([weak](CFStreamError error) {
        if (auto live = weak.lock()) ResolveCallback(live, error);
      }))
    throw OSError(kResolveFailed);
  // From here the set keeps the resolve alive. If something above throws, the local pointer is the
  // last owner and the destructor removes timer and window.
  RunningResolves().insert(data);
}
