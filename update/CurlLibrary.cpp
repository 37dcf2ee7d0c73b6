#include "update/CurlLibrary.h"

#include "platform/OSUtils/SystemLibrary.h"

#include <stdexcept>

namespace Utilities {

namespace {

// The soname of the ABI the headers describe; it has not changed since 2006.
constexpr char kLibraryName[] = "libcurl.so.4";

struct Loaded {
  CurlLibrary api{};
  std::string failure;  // empty once every function was found
};

Loaded Load() {
  Loaded loaded;
  std::string& failure = loaded.failure;
  void* library = systemlibrary::Open(kLibraryName, failure);
  if (library == nullptr) {
    failure = "The HTTP library could not be loaded: " + failure;
    return loaded;
  }
  CurlLibrary& api = loaded.api;
  const systemlibrary::Symbols Find(library, kLibraryName, failure);
  Find("curl_global_init", api.global_init);
  Find("curl_multi_init", api.multi_init);
  Find("curl_multi_setopt", api.multi_setopt);
  Find("curl_multi_add_handle", api.multi_add_handle);
  Find("curl_multi_remove_handle", api.multi_remove_handle);
  Find("curl_multi_socket_action", api.multi_socket_action);
  Find("curl_multi_info_read", api.multi_info_read);
  Find("curl_easy_init", api.easy_init);
  Find("curl_easy_setopt", api.easy_setopt);
  Find("curl_easy_getinfo", api.easy_getinfo);
  Find("curl_easy_cleanup", api.easy_cleanup);
  Find("curl_slist_free_all", api.slist_free_all);
  Find("curl_url", api.url);
  Find("curl_url_set", api.url_set);
  Find("curl_url_cleanup", api.url_cleanup);
  if (!failure.empty()) return loaded;  // the library stays loaded; it is never used
  // Not thread-safe in older versions: done once, here, before any handle.
  if (CURLcode started = api.global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK)
    failure = "libcurl did not start (code " + std::to_string(int(started)) + ")";
  return loaded;
}

}  // namespace

const CurlLibrary& Curl() {
  static const Loaded loaded = Load();
  if (!loaded.failure.empty()) throw std::runtime_error(loaded.failure);
  return loaded.api;
}

}  // namespace Utilities
