// MIT Kerberos 5's GSS-API, loaded the first time a secured log-in needs
// it. Most sessions are never secured, and the library with the Kerberos
// libraries it pulls in holds most of a megabyte of every process that
// links it, so the program does not link it.
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

struct GSSAPILibrary {
  decltype(&::gss_acquire_cred) acquire_cred;
  decltype(&::gss_release_cred) release_cred;
  decltype(&::gss_import_name) import_name;
  decltype(&::gss_release_name) release_name;
  decltype(&::gss_init_sec_context) init_sec_context;
  decltype(&::gss_delete_sec_context) delete_sec_context;
  decltype(&::gss_wrap) wrap;
  decltype(&::gss_unwrap) unwrap;
  decltype(&::gss_wrap_size_limit) wrap_size_limit;
  decltype(&::gss_release_buffer) release_buffer;
  decltype(&::gss_display_status) display_status;
  decltype(&::gss_indicate_mechs) indicate_mechs;
  decltype(&::gss_test_oid_set_member) test_oid_set_member;
  decltype(&::gss_release_oid_set) release_oid_set;
  decltype(&::gss_krb5_ccache_name) krb5_ccache_name;
  // The library's own name type and mechanism objects.
  gss_OID nt_hostbased_service;
  gss_OID mech_krb5;
};

// The library's entry points, loaded once; null where the library or one of
// its names is missing (the loader's reason is written to standard error,
// once), which callers treat as a system without Kerberos.
const GSSAPILibrary* LoadedGSSAPI();

// Whether the library is installed and offers the Kerberos 5 mechanism.
// Asked at start-up: unless a session has loaded the library already, it
// is loaded only for the question and let go again.
bool GSSAPIHasKerberos5();
