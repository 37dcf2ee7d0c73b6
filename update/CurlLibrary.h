// libcurl, loaded the first time a request needs it. Most runs never check
// for updates, and the library with everything it pulls in (its TLS, LDAP,
// SSH and Kerberos stacks) costs a process several megabytes of mapped pages
// from the moment it is linked, so the program does not link it.
#pragma once

#include <curl/curl.h>

#include <string>

namespace Utilities {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_cleanup) url_cleanup;
};

// The library's entry points, loaded and initialised once. Throws, with the
// loader's reason, where the library or one of its functions is missing.
const CurlLibrary& Curl();

}  // namespace Utilities
