#include "platform/Keychain/SecretLibrary.h"

#include "platform/OSUtils/SystemLibrary.h"

#include <cstdio>
#include <string>

namespace {

// The soname of the ABI the headers describe.
constexpr char kLibraryName[] = "libsecret-1.so.0";

// Fills api from the opened library; the first name it lacks, or empty.
std::string Bind(void* library, SecretLibrary& api) {
  std::string failure;
  const systemlibrary::Symbols Find(library, kLibraryName, failure);
  Find("secret_service_get_sync", api.service_get_sync);
  Find("secret_service_search_sync", api.service_search_sync);
  Find("secret_collection_for_alias_sync", api.collection_for_alias_sync);
  Find("secret_collection_search_sync", api.collection_search_sync);
  Find("secret_item_create_sync", api.item_create_sync);
  Find("secret_item_get_secret", api.item_get_secret);
  Find("secret_item_load_secret_sync", api.item_load_secret_sync);
  Find("secret_item_get_attributes", api.item_get_attributes);
  Find("secret_item_set_attributes_sync", api.item_set_attributes_sync);
  Find("secret_item_set_secret_sync", api.item_set_secret_sync);
  Find("secret_item_delete_sync", api.item_delete_sync);
  Find("secret_value_new", api.value_new);
  Find("secret_value_get", api.value_get);
  Find("secret_value_unref", api.value_unref);
  Find("secret_error_get_quark", api.error_get_quark);
  // Looked up through the library's handle, which reaches the libraries it
  // pulled in.
  Find("g_object_ref", api.object_ref);
  Find("g_object_unref", api.object_unref);
  return failure;
}

}  // namespace

const SecretLibrary* LoadedSecretLibrary() {
  static const SecretLibrary* const loaded = []() -> const SecretLibrary* {
    static SecretLibrary api{};
    std::string failure;
    void* library = systemlibrary::Open(kLibraryName, failure);
    if (library != nullptr) failure = Bind(library, api);
    if (!failure.empty()) {
      std::fprintf(stderr, "The secret store is not available: %s\n", failure.c_str());
      return nullptr;  // a library lacking a name stays loaded, unused
    }
    return &api;
  }();
  return loaded;
}
