// libsecret, the client of the desktop's secret store, loaded the first time
// a password is looked up or kept. Most runs never touch the store, and the
// library with what it pulls in (GIO, GObject, libgcrypt, libmount...) holds
// a few megabytes of every process that links it, so the program does not
// link it. Its headers still give the types.
#pragma once

#include <libsecret/secret.h>

struct SecretLibrary {
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_search_sync) service_search_sync;
  decltype(&::secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&::secret_collection_search_sync) collection_search_sync;
  decltype(&::secret_item_create_sync) item_create_sync;
  decltype(&::secret_item_get_secret) item_get_secret;
  decltype(&::secret_item_load_secret_sync) item_load_secret_sync;
  decltype(&::secret_item_get_attributes) item_get_attributes;
  decltype(&::secret_item_set_attributes_sync) item_set_attributes_sync;
  decltype(&::secret_item_set_secret_sync) item_set_secret_sync;
  decltype(&::secret_item_delete_sync) item_delete_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_error_get_quark) error_get_quark;
  // The objects' reference counts are GObject's, which comes with the
  // library: found through it, so the program needs GObject only then.
  decltype(&::g_object_ref) object_ref;
  decltype(&::g_object_unref) object_unref;
};

// The library's entry points, loaded once; null where the library or one of
// its names is missing (the loader's reason is written to standard error,
// once), which callers treat as a desktop without a secret store.
const SecretLibrary* LoadedSecretLibrary();
