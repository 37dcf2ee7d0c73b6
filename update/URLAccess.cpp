/*
 * Fetches documents with libcurl's multi interface, run from the Qt main loop rather than a
 * thread. Start copies the settings of a Request into a libcurl handle inside a new Transfer and
 * gives it to TransferDriver, whose notifiers and timer call Act whenever libcurl has work.
 * HeaderReceived and BodyReceived fill the Transfer. When it ends, Finished queues Completed on a
 * zero timer, and Completed either throws, calls the requester's function or starts the request
 * again. The driver's map keeps a running Transfer alive, and its cancelled flag is tested at each
 * of these later stages.
 */
#include "update/URLAccess.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "ui/Timer.h"
#include "update/CurlLibrary.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <netdb.h>
#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace Utilities {

namespace {

// Read in Start, so a change affects only requests started afterwards. While it is empty,
// libcurl's own choice of authorities stays in force.
std::string& TrustedCertificates() {
  static std::string path;
  return path;
}

// In seconds. Start uses the one value twice: as the limit for connecting and as the length of
// silence allowed afterwards.
long& SilenceLimit() {
  static long seconds = URLAccess::kDefaultSilenceLimit;
  return seconds;
}

long& OverallLimit() {
  static long seconds = URLAccess::kDefaultOverallLimit;
  return seconds;
}

// The lower-case name wins, and an empty value counts as unset: with https_proxy set to nothing
// and HTTPS_PROXY to a host, the host is returned. Gives nullptr if neither holds text.
const char* EnvironmentValue(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if (value == nullptr || *value == '\0') value = std::getenv(upper);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

// The settings of a request, shared by all copies of a URLAccess. The two restart functions make a
// Request of their own, so credentials never get into the one the caller started with.
struct URLAccess::Request {
  std::string url;
  std::string user_agent;
  std::optional<std::pair<std::string, std::string>> credentials;
  // Tells a first 401, which asks for credentials, from a 401 that refuses the ones just sent.
  bool authenticated = false;
};

// One run of a Request. The URLAccess, the driver's map and a queued completion share ownership,
// while libcurl holds only raw pointers to it, so it must not be destroyed before its handle has
// left the multi handle.
struct URLAccess::Transfer {
  explicit Transfer(std::shared_ptr<Request> r) : request(std::move(r)) {}
  ~Transfer();

  std::shared_ptr<Request> request;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // True from a successful Add until RemoveNow, so the handle is taken out of the multi handle
  // exactly once.
  bool in_multi = false;
  Body body;
  std::optional<uint64_t> content_length;
  std::string bad_length;  // a "Content-Length" that is no number
  // Set when BodyReceived itself stops the transfer at kBodyLimit; Finished then reports EFBIG
  // whatever result libcurl gives.
  bool too_big = false;
  DoneFunction done;
  ProgressFunction progress;
  AuthenticateFunction authenticate;
  CallbackErrorContext context;  // the requester's handler and description
  // Set by Cancel and never cleared; a restart uses a new Transfer.
  bool cancelled = false;

  static void Finished(const std::shared_ptr<Transfer>& transfer, CURLcode result);
  static void Completed(const std::shared_ptr<Transfer>& transfer, EventLoopTimerRef timer, StreamError error,
                        long status);
};

namespace {

// The one multi handle of the program, driven by the main loop: socket
// notifiers for the sockets libcurl watches, one timer for its time-outs.
class TransferDriver {
 public:
  static TransferDriver& Get() {
    static auto* driver = new TransferDriver;  // lives as long as the process
    return *driver;
  }

  // The map entry comes first, so the transfer has an owner before libcurl knows its handle; if
  // libcurl refuses, the entry is taken back. Adding sends nothing by itself: libcurl asks for a
  // time-out through TimerCallback, and the transfer begins when that fires in the event loop.
  void Add(const std::shared_ptr<URLAccess::Transfer>& transfer) {
    running_[transfer->easy] = transfer;
    CURLMcode added = Curl().multi_add_handle(multi_, transfer->easy);
    if (added != CURLM_OK) {
      running_.erase(transfer->easy);
      ThrowWithReport(OSError(memFullErr));
    }
    transfer->in_multi = true;
  }

  // Inside libcurl's callbacks the handle cannot go: it goes once they return.
  void Remove(URLAccess::Transfer* transfer) {
    // libcurl refuses to remove a handle from within its own callbacks. Only the handle is
    // captured, as a key: if the transfer has ended by the time the timer fires, RemoveNow finds
    // no entry and does nothing.
    if (dispatching_ > 0) {
      QTimer::singleShot(0, &timer_, [this, easy = transfer->easy] { RemoveNow(easy); });
      return;
    }
    RemoveNow(transfer->easy);
  }

 private:
  TransferDriver() {
    multi_ = Curl().multi_init();
    if (multi_ == nullptr) throw std::bad_alloc();
    Curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &TransferDriver::SocketCallback);
    Curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    Curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &TransferDriver::TimerCallback);
    Curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Act(CURL_SOCKET_TIMEOUT, 0); });
  }

  // Does nothing for a handle that is not in the map, so a repeated removal is harmless. The local
  // pointer matters: without it, erasing the entry could destroy the Transfer and free the handle
  // while it is still in the multi handle.
  void RemoveNow(CURL* easy) {
    auto found = running_.find(easy);
    if (found == running_.end()) return;
    std::shared_ptr<URLAccess::Transfer> keep = found->second;
    running_.erase(found);
    if (keep->in_multi) Curl().multi_remove_handle(multi_, easy);
    keep->in_multi = false;
  }

  struct Watch {
    std::unique_ptr<QSocketNotifier> read, write;
  };

  // Called by libcurl when its interest in a socket changes. A socket being connected may first
  // ask for CURL_POLL_OUT, which creates the write notifier; a later CURL_POLL_IN creates the read
  // notifier and switches the write one off, keeping it for reuse.
  static int SocketCallback(CURL*, curl_socket_t socket, int what, void* data, void*) {
    auto* self = static_cast<TransferDriver*>(data);
    auto& watch = self->sockets_[socket];
    auto retire = [](std::unique_ptr<QSocketNotifier>& notifier) {
      // A notifier may be the one whose signal runs now: it goes later.
      if (notifier) {
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
      }
    };
    // The descriptor may be closed and its number reused after this, so both notifiers are
    // silenced at once and the entry goes, even though the notifier objects are deleted later.
    if (what == CURL_POLL_REMOVE) {
      retire(watch.read);
      retire(watch.write);
      self->sockets_.erase(socket);
      return 0;
    }
    auto want = [self, socket](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, bool on,
                               int select) {
      // A direction that was never wanted gets no notifier; an existing one is only switched on or
      // off.
      if (on && !notifier) {
        notifier = std::make_unique<QSocketNotifier>(socket, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated,
                         [self, socket, select] { self->Act(socket, select); });
      }
      if (notifier) notifier->setEnabled(on);
    };
    want(watch.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
    want(watch.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
    return 0;
  }

  // A negative time means that libcurl needs no timer. Zero means as soon as possible, but still
  // goes through the event loop, since multi_socket_action must not be called from this callback.
  // Starting a running timer replaces its earlier time.
  static int TimerCallback(CURLM*, long timeout_ms, void* data) {
    auto* self = static_cast<TransferDriver*>(data);
    if (timeout_ms < 0)
      self->timer_.stop();
    else
      self->timer_.start(int(timeout_ms));
    return 0;
  }

  // Lets libcurl work on one socket, or on its time-outs, and then collects every transfer that
  // has ended. The counter covers only the call into libcurl, so removals in the loop below take
  // effect at once.
  void Act(curl_socket_t socket, int select) {
    int still_running = 0;
    ++dispatching_;
    Curl().multi_socket_action(multi_, socket, select, &still_running);
    --dispatching_;
    int left = 0;
    while (CURLMsg* message = Curl().multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Both values are copied out before RemoveNow, because a message does not survive the
      // removal of its handle.
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;
      auto found = running_.find(easy);
      if (found == running_.end()) continue;
      // Keeps the transfer alive once RemoveNow has erased the map's share; Finished still asks
      // its handle for the response code.
      std::shared_ptr<URLAccess::Transfer> transfer = found->second;
      RemoveNow(easy);
      URLAccess::Transfer::Finished(transfer, result);
    }
  }

  CURLM* multi_ = nullptr;
  QTimer timer_;
  std::map<curl_socket_t, Watch> sockets_;
  // Owns each transfer from Add to RemoveNow, so a request goes on even when the URLAccess that
  // started it is gone.
  std::map<CURL*, std::shared_ptr<URLAccess::Transfer>> running_;
  // Above zero while multi_socket_action runs, and so while the header and body callbacks run.
  int dispatching_ = 0;
};

// libcurl passes one whole header line per call, without a terminating zero, hence the copy into a
// string. Any return value other than the full size would end the transfer with an error.
size_t HeaderReceived(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<URLAccess::Transfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an authentication round): what
    // came before belongs to another.
    transfer->body.clear();
    transfer->content_length.reset();
    transfer->bad_length.clear();
    return size * count;
  }
  constexpr char kLength[] = "content-length:";
  // sizeof counts the terminating zero, so one is taken off: the prefix is 15 characters.
  // "Content-Length: 512" leaves " 512", and trimming the blanks leaves "512".
  if (line.size() >= sizeof kLength - 1 && strncasecmp(line.c_str(), kLength, sizeof kLength - 1) == 0) {
    std::string value = line.substr(sizeof kLength - 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    // Nineteen digits always fit in 64 bits, whose largest value has twenty, so the conversion
    // cannot overflow. The digit test also keeps out "-5", which strtoull would accept and wrap
    // round.
    bool digits = !value.empty() && value.size() <= 19 && value.find_first_not_of("0123456789") == std::string::npos;
    if (digits)
      transfer->content_length = std::strtoull(value.c_str(), nullptr, 10);
    else
      transfer->bad_length = value;
  }
  return size * count;
}

// Returning less than it was given makes libcurl stop with CURLE_WRITE_ERROR. That is how a
// cancelled transfer ends here if its removal is still waiting, and how an oversized body ends.
size_t BodyReceived(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<URLAccess::Transfer*>(user);
  const size_t n = size * count;
  if (transfer->cancelled) return 0;
  long status = 0;
  Curl().easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  // The body of any other answer is of no use and is dropped as it arrives.
  if (status != 200) return n;
  // Tested before the bytes are stored, so the body never exceeds the limit: exactly 1048576 bytes
  // pass, one more fails.
  if (transfer->body.size() + n > URLAccess::kBodyLimit) {
    transfer->too_big = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->body.insert(transfer->body.end(), data, data + n);
  // A missing or zero length gives no progress, which also avoids a division by zero. The
  // percentage is cut, not rounded: 2 of 3 bytes report 66.
  if (transfer->content_length && *transfer->content_length > 0 && transfer->progress) {
    float percent = float(transfer->body.size()) / float(*transfer->content_length) * 100.0f;
    unsigned long whole = (unsigned long)percent;
    URLAccess::ProgressFunction progress = transfer->progress;
    // The callback may cancel this very request: dispatching_ is above zero here, so the handle
    // stays until libcurl has returned.
    transfer->context.Run([&] { progress(whole); });
  }
  return n;
}

}  // namespace

// Searches the table from the top; a code without a row becomes status -36. The domain decides
// which exception Completed throws: a time-out becomes a POSIXError with ETIMEDOUT, an unknown
// host a NumericError naming domain 12.
StreamError StreamErrorOfTransferResult(int result) {
  // How the transport's failures look to the callers: the error domains of
  // the stream layer and their numbers.
  struct Entry {
    CURLcode code;
    StreamError error;
  };
  static const Entry kTable[] = {
      {CURLE_OK, {0, 0}},
      {CURLE_UNSUPPORTED_PROTOCOL, {kStreamErrorDomainHTTP, -5}},  // bad URL: not https
      {CURLE_URL_MALFORMAT, {kStreamErrorDomainHTTP, -5}},
      {CURLE_COULDNT_RESOLVE_PROXY, {kStreamErrorDomainNetDB, EAI_NONAME}},
      {CURLE_COULDNT_RESOLVE_HOST, {kStreamErrorDomainNetDB, EAI_NONAME}},
      {CURLE_COULDNT_CONNECT, {kStreamErrorDomainPOSIX, ECONNREFUSED}},
      {CURLE_WEIRD_SERVER_REPLY, {kStreamErrorDomainHTTP, -1}},  // parse failure
      {CURLE_HTTP2, {kStreamErrorDomainHTTP, -1}},
      {CURLE_PARTIAL_FILE, {kStreamErrorDomainHTTP, -4}},  // connection lost
      {CURLE_GOT_NOTHING, {kStreamErrorDomainHTTP, -4}},
      {CURLE_WRITE_ERROR, {kStreamErrorDomainPOSIX, EFBIG}},
      // The transport says "out of memory" for a header line longer than it
      // takes: with the body capped, that is what reaches it here.
      {CURLE_OUT_OF_MEMORY, {kStreamErrorDomainHTTP, -1}},
#if LIBCURL_VERSION_NUM >= 0x080600
      {CURLE_TOO_LARGE, {kStreamErrorDomainHTTP, -1}},
#endif
      {CURLE_OPERATION_TIMEDOUT, {kStreamErrorDomainPOSIX, ETIMEDOUT}},
      {CURLE_TOO_MANY_REDIRECTS, {kStreamErrorDomainHTTP, -3}},  // redirection loop
      {CURLE_SEND_ERROR, {kStreamErrorDomainPOSIX, ECONNRESET}},
      {CURLE_RECV_ERROR, {kStreamErrorDomainPOSIX, ECONNRESET}},
      {CURLE_SSL_CONNECT_ERROR, {kStreamErrorDomainSSL, -9800}},         // protocol error
      {CURLE_PEER_FAILED_VERIFICATION, {kStreamErrorDomainSSL, -9807}},  // chain invalid
      {CURLE_SSL_CACERT_BADFILE, {kStreamErrorDomainSSL, -9807}},
      {CURLE_SSL_CERTPROBLEM, {kStreamErrorDomainSSL, -9807}},
      {CURLE_SSL_CIPHER, {kStreamErrorDomainSSL, -9800}},
      {CURLE_SSL_ENGINE_NOTFOUND, {kStreamErrorDomainSSL, -9800}},
      {CURLE_ABORTED_BY_CALLBACK, {kStreamErrorDomainPOSIX, ECANCELED}},
  };
  for (const Entry& entry : kTable)
    if (entry.code == result) return entry.error;
  return {kStreamErrorDomainMacOSStatus, -36};  // an I/O error of some other kind
}

URLAccess::Transfer::~Transfer() {
  if (easy != nullptr) Curl().easy_cleanup(easy);
  if (headers != nullptr) Curl().slist_free_all(headers);
}

// Called from Act after the handle has left the multi handle. The timer's function holds the
// shared pointer, so the transfer lives until Completed has run. The status stays 0 if no response
// came.
void URLAccess::Transfer::Finished(const std::shared_ptr<Transfer>& transfer, CURLcode result) {
  if (transfer->cancelled) return;
  StreamError error =
      transfer->too_big ? StreamError{kStreamErrorDomainPOSIX, EFBIG} : StreamErrorOfTransferResult(result);
  long status = 0;
  Curl().easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  // The completion runs from the event loop once this callback has
  // returned, under the requester's error handler.
  transfer->context.Run([&] {
    InstallTimer(EventLoopRef::GetMain(), 0.0, 0.0,
                 [transfer, error, status](EventLoopTimerRef timer) { Completed(transfer, timer, error, status); });
  });
}

// Checks in a fixed order: cancellation, transport error, unreadable length, and only then the
// HTTP status. Errors leave as exceptions for the requester's handler.
void URLAccess::Transfer::Completed(const std::shared_ptr<Transfer>& transfer, EventLoopTimerRef timer,
                                    StreamError error, long status) {
  // Comes first because the ways out below include exceptions, and the timer must be gone
  // whichever is taken.
  RemoveTimer(EventLoopRef::GetCurrent(), timer);
  // A cancelled request is over for its requester, whose window may be gone.
  if (transfer->cancelled) return;
  if (error.error != 0) {
    switch (error.domain) {
      case kStreamErrorDomainMacOSStatus: ThrowWithReport(OSError(error.error));
      case kStreamErrorDomainPOSIX: ThrowWithReport(POSIXError(error.error));
      default: ThrowWithReport(NumericError("CFStream domain " + std::to_string(error.domain), error.error));
    }
  }
  if (!transfer->bad_length.empty())
    ThrowWithReport(std::runtime_error("Cannot convert \"" + transfer->bad_length + "\" to a length"));
  // Shares the settings but has no transfer of its own; it serves as the pattern for a restart.
  URLAccess request(transfer->request);
  switch (status) {
    case 200: {
      DoneFunction done = transfer->done;
      if (done) done(std::optional<Body>(std::move(transfer->body)));
      return;
    }
    case 401:
      // The first 401 hands the requester a function that repeats the request with a name and
      // password. If those bring another 401, the request is sent without them, and the 401 to
      // that one asks again.
      if (!transfer->request->authenticated) {
        DoneFunction done = transfer->done;
        ProgressFunction progress = transfer->progress;
        AuthenticateFunction authenticate = transfer->authenticate;
        // An empty authenticate throws here: the requester takes no credentials.
        authenticate([request, done, authenticate, progress](std::string user, std::string password) {
          return AddAuthenticationAndRestart(request, user, password, done, authenticate, progress);
        });
      } else {
        RestartWithoutAuthentication(request, transfer->done, transfer->authenticate, transfer->progress);
      }
      return;
    case 404: {
      // No error report: for the update check this only means "no update".
      ErrorReportSuppressor quiet;
      ThrowWithReport(OSError(404));
    }
    case 0: return;
    default: ThrowWithReport(OSError(OSStatus(status)));
  }
}

// The text is only parsed, and needs a scheme that libcurl knows. That the scheme is https is
// enforced by the protocol options in Start, so another one fails later, as a transfer error.
URLAccess::URLAccess(const std::string& url) : request_(std::make_shared<Request>()) {
  CURLU* parsed = Curl().url();
  if (parsed == nullptr) throw std::bad_alloc();
  CURLUcode valid = Curl().url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  Curl().url_cleanup(parsed);
  if (valid != CURLUE_OK) ThrowWithReport(OSError(paramErr));
  request_->url = url;
}

URLAccess::URLAccess(std::shared_ptr<Request> request) : request_(std::move(request)) {}

// Changes the Request that copies of this value share. Call it before Start, which passes the text
// to libcurl.
void URLAccess::SetUserAgent(const std::string& agent) { request_->user_agent = agent; }

const std::string& URLAccess::GetURL() const { return request_->url; }

void URLAccess::SetTrustedCertificates(const std::string& pem_path) { TrustedCertificates() = pem_path; }

void URLAccess::SetSilenceLimit(long seconds) { SilenceLimit() = seconds; }

void URLAccess::SetOverallLimit(long seconds) { OverallLimit() = seconds; }

// Numbers are passed as long throughout, the type libcurl reads for them; an int could be misread.
// Strings are copied by libcurl, so the Request's texts need not outlive the call.
void URLAccess::Start(const DoneFunction& done, const ProgressFunction& progress,
                      const AuthenticateFunction& authenticate) {
  auto transfer = std::make_shared<Transfer>(request_);
  transfer->done = done;
  transfer->progress = progress;
  transfer->authenticate = authenticate;
  transfer->easy = Curl().easy_init();
  if (transfer->easy == nullptr) ThrowWithReport(OSError(memFullErr));
  CURL* easy = transfer->easy;
  const Request& r = *request_;
  Curl().easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  Curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  Curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
  // Only https, for the request and for every redirect: an update list
  // travels nowhere in the clear.
  Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  Curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // One redirect more ends as CURLE_TOO_MANY_REDIRECTS, which callers see as HTTP error -3.
  Curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
  Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, SilenceLimit());
  Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, SilenceLimit());
  // Counts from the start and includes redirects. This limit and the silence limits all end as
  // ETIMEDOUT.
  Curl().easy_setopt(easy, CURLOPT_TIMEOUT, OverallLimit());
  if (!TrustedCertificates().empty()) Curl().easy_setopt(easy, CURLOPT_CAINFO, TrustedCertificates().c_str());
  // The environment's proxy: an https proxy where one is named, else the
  // http one, and the hosts that go without.
  if (const char* proxy = EnvironmentValue("https_proxy", "HTTPS_PROXY"))
    Curl().easy_setopt(easy, CURLOPT_PROXY, proxy);
  else if (const char* plain = std::getenv("http_proxy"); plain != nullptr && *plain != '\0')
    Curl().easy_setopt(easy, CURLOPT_PROXY, plain);
  // Of the names for the plain http proxy only the lower-case one counts above, as in libcurl
  // itself.
  if (const char* none = EnvironmentValue("no_proxy", "NO_PROXY")) Curl().easy_setopt(easy, CURLOPT_NOPROXY, none);
  if (!r.user_agent.empty()) Curl().easy_setopt(easy, CURLOPT_USERAGENT, r.user_agent.c_str());
  if (r.credentials) {
    Curl().easy_setopt(easy, CURLOPT_USERNAME, r.credentials->first.c_str());
    Curl().easy_setopt(easy, CURLOPT_PASSWORD, r.credentials->second.c_str());
    // With any method allowed, libcurl first asks without credentials, picks a method from the 401
    // and asks again. One transfer then sees two responses, which is why HeaderReceived starts
    // afresh at each status line.
    Curl().easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
  }
  Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeaderReceived);
  Curl().easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BodyReceived);
  Curl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  // Must precede the assignment, since Cancel works on transfer_.
  if (transfer_) Cancel();  // an older stream of this value goes
  transfer_ = transfer;
  TransferDriver::Get().Add(transfer);
}

// The flag is set before the removal because the removal may be put off, and because a completion
// already queued is stopped by the flag alone. Copies made after Start share the transfer, so
// cancelling one cancels it for all. A second call is harmless.
void URLAccess::Cancel() {
  if (!transfer_) return;
  transfer_->cancelled = true;
  TransferDriver::Get().Remove(transfer_.get());
}

// Works on a copy of the Request, marked as authenticated so that a refusal is recognised. The
// returned value owns the new transfer and can cancel it.
URLAccess AddAuthenticationAndRestart(const URLAccess& request, const std::string& user, const std::string& password,
                                      const URLAccess::DoneFunction& done,
                                      const URLAccess::AuthenticateFunction& authenticate,
                                      const URLAccess::ProgressFunction& progress) {
  auto again = std::make_shared<URLAccess::Request>(*request.request_);
  again->credentials.emplace(user, password);
  again->authenticated = true;
  URLAccess restarted(again);
  restarted.Start(done, progress, authenticate);
  return restarted;
}

// Takes over only the URL and the user agent; the new Request has no credentials and is not marked
// as authenticated, so a 401 asks the requester again.
void RestartWithoutAuthentication(const URLAccess& request, const URLAccess::DoneFunction& done,
                                  const URLAccess::AuthenticateFunction& authenticate,
                                  const URLAccess::ProgressFunction& progress) {
  auto again = std::make_shared<URLAccess::Request>();
  again->url = request.request_->url;
  again->user_agent = request.request_->user_agent;
  URLAccess restarted(again);
  restarted.Start(done, progress, authenticate);
}

}  // namespace Utilities
