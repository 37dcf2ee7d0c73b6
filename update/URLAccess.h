// A small asynchronous HTTP client for the update check: one GET request
// (HTTP/1.0, over https only), redirects followed, the environment's proxy,
// the body kept in memory. The caller starts a request and returns to the
// event loop; the body, an authentication request or an error arrive later
// in callbacks on the main loop, under the error handler and failure
// description that were current when the request started.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Utilities {

class URLAccess {
 public:
  using Body = std::vector<unsigned char>;
  // Once, for status 200, with the whole body.
  using DoneFunction = std::function<void(std::optional<Body>)>;
  // While a 200 response with a known "Content-Length" arrives: the percentage received.
  using ProgressFunction = std::function<void(unsigned long)>;
  // Called with a user name and a password: the request again, with them.
  using Continuation = std::function<URLAccess(std::string, std::string)>;
  // For status 401 to a request without credentials.
  using AuthenticateFunction = std::function<void(Continuation)>;

  // Nothing is sent yet. Throws OSError for a text that is no URL.
  explicit URLAccess(const std::string& url);

  void SetUserAgent(const std::string& agent);
  const std::string& GetURL() const;

  // Returns at once; the callbacks follow from the event loop.
  void Start(const DoneFunction& done, const ProgressFunction& progress, const AuthenticateFunction& authenticate);
  // No callback of this request runs any more, not even a completion that
  // was already on its way.
  void Cancel();

  // Every body longer than this fails: the update list and its signature are
  // small, and a server must not fill the memory.
  static constexpr size_t kBodyLimit = 1 << 20;
  // A request that receives nothing for this long fails, so a stalled server
  // never holds a check open.
  static constexpr long kDefaultSilenceLimit = 60;
  // A request still running after this long fails: a server that sends a
  // byte now and then is never silent, but must not hold a check open.
  static constexpr long kDefaultOverallLimit = 120;

  // The certificate authorities to trust in place of the system's (a PEM
  // file); empty: the system's. For a private test authority.
  static void SetTrustedCertificates(const std::string& pem_path);
  static void SetSilenceLimit(long seconds);
  static void SetOverallLimit(long seconds);

  struct Request;
  struct Transfer;

 private:
  URLAccess(std::shared_ptr<Request> request);
  friend struct Transfer;
  friend URLAccess AddAuthenticationAndRestart(const URLAccess&, const std::string&, const std::string&,
                                               const DoneFunction&, const AuthenticateFunction&,
                                               const ProgressFunction&);
  friend void RestartWithoutAuthentication(const URLAccess&, const DoneFunction&, const AuthenticateFunction&,
                                           const ProgressFunction&);

  std::shared_ptr<Request> request_;
  std::shared_ptr<Transfer> transfer_;
};

// The request again with the credentials, started with the same callbacks.
URLAccess AddAuthenticationAndRestart(const URLAccess& request, const std::string& user, const std::string& password,
                                      const URLAccess::DoneFunction& done,
                                      const URLAccess::AuthenticateFunction& authenticate,
                                      const URLAccess::ProgressFunction& progress);
// The request again without credentials (the last ones were refused), so
// that authenticate is asked once more.
void RestartWithoutAuthentication(const URLAccess& request, const URLAccess::DoneFunction& done,
                                  const URLAccess::AuthenticateFunction& authenticate,
                                  const URLAccess::ProgressFunction& progress);

// Stream error domains, as the callers tell failures apart.
enum : int32_t {
  kStreamErrorDomainCustom = -1,
  kStreamErrorDomainPOSIX = 1,
  kStreamErrorDomainMacOSStatus = 2,
  kStreamErrorDomainSSL = 3,
  kStreamErrorDomainHTTP = 4,
  kStreamErrorDomainNetDB = 12,
};
struct StreamError {
  int32_t domain = 0;
  int32_t error = 0;
};
// The stream error of a transfer's result code (libcurl's CURLcode).
StreamError StreamErrorOfTransferResult(int result);

}  // namespace Utilities
