#include "update/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

namespace Utilities {

namespace {

// The soname of the ABI the headers describe; it has not changed since 2006.
constexpr char kLibraryName[] = "libcurl.so.4";

struct Loaded {
  CurlLibrary api{};
  std::string failure;  // empty once every function was found
};

template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& failure) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr && failure.empty()) failure = std::string("libcurl lacks ") + name;
  return function != nullptr;
}

Loaded Load() {
  Loaded loaded;
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    loaded.failure = std::string("The HTTP library could not be loaded: ") + (reason != nullptr ? reason : kLibraryName);
    return loaded;
  }
  CurlLibrary& api = loaded.api;
  std::string& failure = loaded.failure;
  Find(library, "curl_global_init", api.global_init, failure);
  Find(library, "curl_multi_init", api.multi_init, failure);
  Find(library, "curl_multi_setopt", api.multi_setopt, failure);
  Find(library, "curl_multi_add_handle", api.multi_add_handle, failure);
  Find(library, "curl_multi_remove_handle", api.multi_remove_handle, failure);
  Find(library, "curl_multi_socket_action", api.multi_socket_action, failure);
  Find(library, "curl_multi_info_read", api.multi_info_read, failure);
  Find(library, "curl_easy_init", api.easy_init, failure);
  Find(library, "curl_easy_setopt", api.easy_setopt, failure);
  Find(library, "curl_easy_getinfo", api.easy_getinfo, failure);
  Find(library, "curl_easy_cleanup", api.easy_cleanup, failure);
  Find(library, "curl_slist_free_all", api.slist_free_all, failure);
  Find(library, "curl_url", api.url, failure);
  Find(library, "curl_url_set", api.url_set, failure);
  Find(library, "curl_url_cleanup", api.url_cleanup, failure);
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
