#include "net/GSSAPILibrary.h"

#include "platform/OSUtils/SystemLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// The soname of the ABI the headers describe.
constexpr char kLibraryName[] = "libgssapi_krb5.so.2";

// Why the library cannot be used goes to the log once, however often it is asked for.
void ReportOnce(const std::string& failure) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "Kerberos 5 is not available: %s\n", failure.c_str());
}

template <typename Pointer>
void Find(void* library, const char* name, Pointer& pointer, std::string& failure) {
  systemlibrary::Find(library, kLibraryName, name, pointer, failure);
}

void* Open(std::string& failure) { return systemlibrary::Open(kLibraryName, failure); }

// Fills api from the opened library; the first name it lacks, or empty.
std::string Bind(void* library, GSSAPILibrary& api) {
  std::string failure;
  Find(library, "gss_acquire_cred", api.acquire_cred, failure);
  Find(library, "gss_release_cred", api.release_cred, failure);
  Find(library, "gss_import_name", api.import_name, failure);
  Find(library, "gss_release_name", api.release_name, failure);
  Find(library, "gss_init_sec_context", api.init_sec_context, failure);
  Find(library, "gss_delete_sec_context", api.delete_sec_context, failure);
  Find(library, "gss_wrap", api.wrap, failure);
  Find(library, "gss_unwrap", api.unwrap, failure);
  Find(library, "gss_wrap_size_limit", api.wrap_size_limit, failure);
  Find(library, "gss_release_buffer", api.release_buffer, failure);
  Find(library, "gss_display_status", api.display_status, failure);
  Find(library, "gss_indicate_mechs", api.indicate_mechs, failure);
  Find(library, "gss_test_oid_set_member", api.test_oid_set_member, failure);
  Find(library, "gss_release_oid_set", api.release_oid_set, failure);
  Find(library, "gss_krb5_ccache_name", api.krb5_ccache_name, failure);
  // Data: the symbols are the library's variables holding the objects.
  const gss_OID* nt_hostbased_service = nullptr;
  const gss_OID* mech_krb5 = nullptr;
  Find(library, "GSS_C_NT_HOSTBASED_SERVICE", nt_hostbased_service, failure);
  Find(library, "gss_mech_krb5", mech_krb5, failure);
  if (failure.empty()) {
    api.nt_hostbased_service = *nt_hostbased_service;
    api.mech_krb5 = *mech_krb5;
  }
  return failure;
}

}  // namespace

const GSSAPILibrary* LoadedGSSAPI() {
  static const GSSAPILibrary* const loaded = []() -> const GSSAPILibrary* {
    static GSSAPILibrary api{};
    std::string failure;
    void* library = Open(failure);
    if (library != nullptr) failure = Bind(library, api);
    if (!failure.empty()) {
      ReportOnce(failure);
      return nullptr;  // a library lacking a name stays loaded, unused
    }
    return &api;
  }();
  return loaded;
}

bool GSSAPIHasKerberos5() {
  // A handle of its own: where a session holds the library, closing this
  // one leaves it loaded.
  std::string failure;
  void* library = Open(failure);
  if (library == nullptr) {
    ReportOnce(failure);
    return false;
  }
  GSSAPILibrary api{};
  failure = Bind(library, api);
  bool present = false;
  if (failure.empty()) {
    OM_uint32 minor = 0;
    gss_OID_set mechanisms = GSS_C_NO_OID_SET;
    if (!GSS_ERROR(api.indicate_mechs(&minor, &mechanisms)) && mechanisms != GSS_C_NO_OID_SET) {
      int member = 0;
      api.test_oid_set_member(&minor, api.mech_krb5, mechanisms, &member);
      api.release_oid_set(&minor, &mechanisms);
      present = member != 0;
    }
  } else {
    ReportOnce(failure);
  }
  dlclose(library);
  return present;
}
