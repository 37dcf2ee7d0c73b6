/*
 * Keeps passwords in the desktop's secret store behind calls that report an OSStatus. A find turns
 * its criteria into an attribute table, runs it through Search and hands the hit to Deliver; an
 * add runs the same search first and creates an item only when nothing matches. Api() dereferences
 * the loaded library without a check, so a path has to pass Service, or hold a keychain or item
 * that came from it, before using it. GLib errors end in StatusOf, which frees them. Buffers
 * handed out come from malloc and go back through SecKeychainItemFreeAttributesAndData.
 */
#include "platform/Keychain/Security.h"

#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/Keychain/SecretLibrary.h"

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The library's entry points, where a keychain or an item exists: only an
// opened library made them.
const SecretLibrary& Api() { return *LoadedSecretLibrary(); }

// The network-password schema of the desktop's keyrings, plus the three
// attributes the program marks its own items with.
const SecretSchema* NetworkPasswordSchema() {
  // Static, so the pointer handed out stays valid. SECRET_SCHEMA_NONE makes libsecret match the
  // schema's name along with the attributes, and the entry with a null name ends the list.
  static const SecretSchema schema = {"org.gnome.keyring.NetworkPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"object", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"authtype", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"creator", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"custom-icon", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Its name differs from that of the network-password schema, so a search under one schema does not
// bring up items of the other.
const SecretSchema* GenericPasswordSchema() {
  static const SecretSchema schema = {"com.tallowin.Quolt.Password",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Registered on the first call and the same from then on; the find calls compare it with
// CFGetTypeID before they cast a reference to a keychain.
CFTypeID KeychainTypeID() {
  static const CFTypeID id = QuoltRegisterCFType("SecKeychain");
  return id;
}

CFTypeID ItemTypeID() {
  static const CFTypeID id = QuoltRegisterCFType("SecKeychainItem");
  return id;
}

// A four-character code as the text the schema keeps ("ftp " is "ftp").
std::string CodeText(FourCharCode code) {
  std::string text;
  // Highest byte first, so the text reads in the order the code was written: 0x66747020 gives "ftp
  // ". Code 0 gives four NUL characters, which the trimming leaves and Attributes::Set stores as
  // an empty text.
  for (int shift = 24; shift >= 0; shift -= 8) text += char((code >> shift) & 0xFF);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The way back from CodeText: short text is padded with spaces, so "ftp" becomes 0x66747020 again.
// Text past four characters is cut, and null or empty text gives four spaces.
FourCharCode TextCode(const char* text) {
  char bytes[4] = {' ', ' ', ' ', ' '};
  for (size_t i = 0; text && text[i] && i < 4; ++i) bytes[i] = text[i];
  return (FourCharCode(UInt8(bytes[0])) << 24) | (FourCharCode(UInt8(bytes[1])) << 16) |
         (FourCharCode(UInt8(bytes[2])) << 8) | FourCharCode(UInt8(bytes[3]));
}

// Owns one reference to a string-to-string GLib hash table and drops it at the end of the scope,
// so the early returns below need no cleanup for it. Copying is deleted because two owners would
// drop the same reference twice. The second constructor takes over a reference without adding one.
struct Attributes {
  Attributes() : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {}
  explicit Attributes(GHashTable* adopted) : table(adopted) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  void Set(const char* name, const std::string& value) {
    // Both strings are duplicated because the table frees its keys and values with g_free. The
    // value passes as a C string, so it ends at its first NUL.
    g_hash_table_replace(table, g_strdup(name), g_strdup(value.c_str()));
  }
  const char* Get(const char* name) const { return static_cast<const char*>(g_hash_table_lookup(table, name)); }
  GHashTable* table;
};

// exact: every criterion is matched as given; otherwise empty texts and zero
// codes match anything.
void AddCriteria(Attributes& attributes, bool exact, UInt32 serverLength, const char* server, UInt32 domainLength,
                 const char* domain, UInt32 accountLength, const char* account, UInt32 pathLength, const char* path,
                 UInt16 port, SecProtocolType protocol, SecAuthenticationType authentication) {
  auto text = [&](const char* name, UInt32 length, const char* bytes) {
    // A left-out attribute does not restrict the search, while an empty one matches only items
    // that hold an empty text. A null pointer counts as empty whatever length comes with it.
    if (exact || length > 0) attributes.Set(name, std::string(bytes ? bytes : "", bytes ? length : 0));
  };
  text("server", serverLength, server);
  text("domain", domainLength, domain);
  text("user", accountLength, account);
  text("object", pathLength, path);
  // Port 21 is kept as "21". For an exact match port 0 is written as "0", so an item added without
  // a port is a duplicate only for another add without one.
  if (exact || port != 0) attributes.Set("port", std::to_string(port));
  if (exact || protocol != 0) attributes.Set("protocol", CodeText(protocol));
  if (exact || authentication != 0) attributes.Set("authtype", CodeText(authentication));
}

// Turns a GLib error into a status and frees it, so the caller must not touch the error
// afterwards. It reads the error at once and needs a non-null one.
OSStatus StatusOf(GError* error) {
  // The reason goes to the log; it never holds a secret.
  std::fprintf(stderr, "Secret Service: %s\n", error->message);
  OSStatus status = errSecNotAvailable;
  // Error codes are numbered per domain, so this code means "locked" only under libsecret's own
  // domain.
  if (error->domain == Api().error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED)
    status = errSecInteractionNotAllowed;
  g_error_free(error);
  return status;
}

// Every use of the store starts here: without the library there is none.
SecretService* Service(OSStatus& status) {
  // This test has to come before the first Api() call, which would dereference null without the
  // library.
  if (LoadedSecretLibrary() == nullptr) {
    status = errSecNotAvailable;
    return nullptr;
  }
  GError* error = nullptr;
  // The reference returned is the caller's to drop with object_unref.
  SecretService* service = Api().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  status = service ? noErr : StatusOf(error);
  return service;
}

}  // namespace

// Wraps a collection as a Core Foundation object. The constructor takes over the caller's
// reference without adding one and the destructor drops it, so the collection must not be
// unreferenced after wrapping. Items below follow the same rule.
struct __SecKeychain : QuoltCFObject {
  explicit __SecKeychain(SecretCollection* c) : QuoltCFObject(KeychainTypeID()), collection(c) {}
  ~__SecKeychain() override { Api().object_unref(collection); }
  SecretCollection* collection;
};

struct __SecKeychainItem : QuoltCFObject {
  explicit __SecKeychainItem(SecretItem* i) : QuoltCFObject(ItemTypeID()), item(i) {}
  ~__SecKeychainItem() override { Api().object_unref(item); }
  SecretItem* item;
};

CFTypeID SecKeychainGetTypeID() { return KeychainTypeID(); }
CFTypeID SecKeychainItemGetTypeID() { return ItemTypeID(); }

OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain) {
  if (!keychain) return paramErr;
  *keychain = nullptr;
  OSStatus status;
  SecretService* service = Service(status);
  if (!service) return status;
  GError* error = nullptr;
  SecretCollection* collection =
      Api().collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // The service is needed only for the lookup, so its reference goes before the outcome is
  // examined and no return below can leak it.
  Api().object_unref(service);
  if (error) return StatusOf(error);
  // libsecret reports a missing default alias as null without an error, which is why the two cases
  // are told apart.
  if (!collection) return errSecNoDefaultKeychain;
  *keychain = new __SecKeychain(collection);
  return noErr;
}

namespace {

// The first item of the search, or errSecItemNotFound.
OSStatus Search(SecKeychainRef keychain, Attributes& attributes, SecretItem*& found,
                const SecretSchema* schema = NetworkPasswordSchema()) {
  found = nullptr;
  // SECRET_SEARCH_ALL is left out, so one match at most is asked for. Unlocking may put a prompt
  // before the user and block this call; loading secrets with the items usually spares Secret a
  // second round trip.
  auto flags = SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GError* error = nullptr;
  GList* items;
  if (keychain) {
    items = Api().collection_search_sync(keychain->collection, schema, attributes.table, flags, nullptr, &error);
  } else {
    OSStatus status;
    SecretService* service = Service(status);
    if (!service) return status;
    items = Api().service_search_sync(service, schema, attributes.table, flags, nullptr, &error);
    Api().object_unref(service);
  }
  if (error) return StatusOf(error);
  // The list drops its references when it is freed, so the item kept needs one of its own first.
  // That reference passes to the caller. An empty list is null and leaves found null.
  if (items) found = static_cast<SecretItem*>(Api().object_ref(items->data));
  g_list_free_full(items, Api().object_unref);
  return found ? OSStatus(noErr) : OSStatus(errSecItemNotFound);
}

// The item's password, loaded when the search did not bring it.
SecretValue* Secret(SecretItem* item, OSStatus& status) {
  status = noErr;
  SecretValue* value = Api().item_get_secret(item);
  if (value) return value;
  GError* error = nullptr;
  if (!Api().item_load_secret_sync(item, nullptr, &error)) {
    status = StatusOf(error);
    return nullptr;
  }
  value = Api().item_get_secret(item);
  // Loading can succeed and still leave the item without a secret; that is reported as a failed
  // authentication, so null never comes back with noErr.
  if (!value) status = errSecAuthFailed;
  return value;
}

OSStatus Deliver(SecretItem* found, UInt32* passwordLength, void** passwordData, SecKeychainItemRef* itemRef);

void* CopyBytes(const void* bytes, size_t length) {
  // At least one byte is asked for, so an empty password still gets a block of its own. malloc is
  // part of the contract: the freeing call uses std::free and malloc_usable_size on the result.
  void* copy = std::malloc(length ? length : 1);
  if (length) std::memcpy(copy, bytes, length);
  return copy;
}

}  // namespace

OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength, const char* serverName,
                                         UInt32 securityDomainLength, const char* securityDomain,
                                         UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                         const char* path, UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef) {
  // Outputs are cleared before the checks, so an early return leaves null instead of a stale
  // pointer.
  if (itemRef) *itemRef = nullptr;
  if (passwordData) *passwordData = nullptr;
  // The reference is cast to a keychain further down, so anything else, an array included, is
  // refused here.
  if (keychainOrArray && CFGetTypeID(keychainOrArray) != KeychainTypeID()) return paramErr;
  Attributes attributes;
  AddCriteria(attributes, false, serverNameLength, serverName, securityDomainLength, securityDomain, accountNameLength,
              accountName, pathLength, path, port, protocol, authenticationType);
  SecretItem* found;
  OSStatus status = Search(static_cast<SecKeychainRef>(keychainOrArray), attributes, found);
  if (status != noErr) return status;
  return Deliver(found, passwordLength, passwordData, itemRef);
}

namespace {

// Hands the found item and its password to the caller; takes the item over.
OSStatus Deliver(SecretItem* found, UInt32* passwordLength, void** passwordData, SecKeychainItemRef* itemRef) {
  OSStatus status = noErr;
  // The secret is fetched only when its bytes or its length are asked for; a caller who wants just
  // the item never fails for want of a password.
  if (passwordData || passwordLength) {
    SecretValue* value = Secret(found, status);
    if (!value) {
      Api().object_unref(found);
      return status;
    }
    gsize length = 0;
    const gchar* bytes = Api().value_get(value, &length);
    if (passwordLength) *passwordLength = UInt32(length);
    // The bytes belong to the value and must be copied before it is released. The copy has no
    // terminating NUL, so its end is known only from passwordLength.
    if (passwordData) *passwordData = CopyBytes(bytes, length);
    Api().value_unref(value);
  }
  // The reference from Search either moves into the new wrapper or ends here, never both.
  if (itemRef)
    *itemRef = new __SecKeychainItem(found);
  else
    Api().object_unref(found);
  return noErr;
}

}  // namespace

OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength, const char* serverName,
                                        UInt32 securityDomainLength, const char* securityDomain,
                                        UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                        const char* path, UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType, UInt32 passwordLength,
                                        const void* passwordData, SecKeychainItemRef* itemRef) {
  if (itemRef) *itemRef = nullptr;
  SecKeychainRef target = keychain;
  OSStatus status = noErr;
  if (!target) {
    // The keychain copied here is this call's own and is released at the end; one passed in stays
    // the caller's.
    status = SecKeychainCopyDefault(&target);
    if (status != noErr) return status;
  }
  Attributes attributes;
  // Exact criteria write each attribute, empty ones too. The same table serves the duplicate check
  // and the new item, so a later add with the same values finds what was stored.
  AddCriteria(attributes, true, serverNameLength, serverName, securityDomainLength, securityDomain, accountNameLength,
              accountName, pathLength, path, port, protocol, authenticationType);
  SecretItem* item = nullptr;
  status = Search(target, attributes, item);
  if (status == noErr) {
    Api().object_unref(item);
    status = errSecDuplicateItem;
  } else if (status == errSecItemNotFound) {
    // The label names the item as a URL: "ftp://user@host:2121/path".
    std::string label = CodeText(protocol) + "://" + std::string(accountName ? accountName : "", accountNameLength) +
                        "@" + std::string(serverName ? serverName : "", serverNameLength) +
                        (port ? ":" + std::to_string(port) : "") + std::string(path ? path : "", pathLength);
    SecretValue* value = Api().value_new(static_cast<const gchar*>(passwordData), gssize(passwordLength), "text/plain");
    GError* error = nullptr;
    // No replace flag is given, so the store makes a new item instead of overwriting one with the
    // same attributes.
    item = Api().item_create_sync(target->collection, NetworkPasswordSchema(), attributes.table, label.c_str(), value,
                                  SECRET_ITEM_CREATE_NONE, nullptr, &error);
    Api().value_unref(value);
    if (!item) {
      // StatusOf needs an error to read, so a null item without one is mapped by hand.
      status = error ? StatusOf(error) : errSecNotAvailable;
    } else {
      status = noErr;
      if (itemRef)
        *itemRef = new __SecKeychainItem(item);
      else
        Api().object_unref(item);
    }
  }
  if (!keychain) CFRelease(target);
  return status;
}

OSStatus SecKeychainItemCopyAttributesAndData(SecKeychainItemRef item, SecKeychainAttributeInfo* info,
                                              SecItemClass* itemClass, SecKeychainAttributeList** attrList,
                                              UInt32* length, void** outData) {
  if (!item) return paramErr;
  if (itemClass) *itemClass = FOUR_CHAR_CODE("inet");
  if (attrList) {
    *attrList = nullptr;
    Attributes attributes(Api().item_get_attributes(item->item));
    UInt32 count = info ? info->count : 0;
    // calloc leaves the entries with length 0 and null data, which is what a tag without a stored
    // attribute keeps. Without info the list has count 0 but must still be freed.
    auto* list = static_cast<SecKeychainAttributeList*>(std::calloc(1, sizeof(SecKeychainAttributeList)));
    list->count = count;
    list->attr = static_cast<SecKeychainAttribute*>(std::calloc(count ? count : 1, sizeof(SecKeychainAttribute)));
    for (UInt32 i = 0; i < count; ++i) {
      SecKeychainAttribute& attribute = list->attr[i];
      attribute.tag = info->tag[i];
      // The code is returned as a four-byte integer in the machine's own byte order, rebuilt from
      // text such as "ftp".
      auto code = [&](const char* name) {
        const char* text = attributes.Get(name);
        if (!text) return;
        FourCharCode value = TextCode(text);
        attribute.length = 4;
        attribute.data = CopyBytes(&value, 4);
      };
      auto text = [&](const char* name) {
        const char* value = attributes.Get(name);
        if (!value) return;
        // The terminating NUL is neither counted nor copied: "host" is returned as 4 bytes.
        attribute.length = UInt32(std::strlen(value));
        attribute.data = CopyBytes(value, attribute.length);
      };
      switch (info->tag[i]) {
        case kSecCreatorItemAttr: code("creator"); break;
        case kSecTypeItemAttr: code("type"); break;
        case FOUR_CHAR_CODE("ptcl"): code("protocol"); break;
        case FOUR_CHAR_CODE("atyp"): code("authtype"); break;
        case FOUR_CHAR_CODE("srvr"): text("server"); break;
        case FOUR_CHAR_CODE("acct"): text("user"); break;
        case FOUR_CHAR_CODE("path"): text("object"); break;
        // Both numbers are kept as decimal text and returned as a four-byte integer: port "2121"
        // becomes 2121.
        case kSecCustomIconItemAttr:
        case FOUR_CHAR_CODE("port"): {
          const char* value = attributes.Get(info->tag[i] == kSecCustomIconItemAttr ? "custom-icon" : "port");
          if (!value) break;
          UInt32 number = UInt32(std::strtoul(value, nullptr, 10));
          attribute.length = 4;
          attribute.data = CopyBytes(&number, 4);
          break;
        }
        default: break;
      }
    }
    *attrList = list;
  }
  if (outData || length) {
    OSStatus status;
    SecretValue* value = Secret(item->item, status);
    if (!value) {
      // The list built above is freed and its pointer cleared, so a failed call leaves the caller
      // nothing to release.
      if (attrList) SecKeychainItemFreeAttributesAndData(*attrList, nullptr), *attrList = nullptr;
      return status;
    }
    gsize size = 0;
    const gchar* bytes = Api().value_get(value, &size);
    if (length) *length = UInt32(size);
    if (outData) *outData = CopyBytes(bytes, size);
    Api().value_unref(value);
  }
  return noErr;
}

// Releases what the copy and find calls hand out. data must be the start of a malloc block, since
// the wipe asks the allocator for its size; either argument may be null.
OSStatus SecKeychainItemFreeAttributesAndData(SecKeychainAttributeList* attrList, void* data) {
  if (attrList) {
    for (UInt32 i = 0; i < attrList->count; ++i) std::free(attrList->attr[i].data);
    std::free(attrList->attr);
    std::free(attrList);
  }
  // The data is a copy of a password: wiped before its memory goes back.
  if (data) explicit_bzero(data, malloc_usable_size(data));
  std::free(data);
  return noErr;
}

OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data) {
  return SecKeychainItemFreeAttributesAndData(attrList, data);
}

OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef item, const SecKeychainAttributeList* attrList,
                                                UInt32 length, const void* data) {
  if (!item) return paramErr;
  GError* error = nullptr;
  if (attrList && attrList->count) {
    // The store replaces the whole attribute set, so the edit starts from the item's present
    // attributes; a table with just the changed ones would drop the server, the user and the rest.
    Attributes attributes(Api().item_get_attributes(item->item));
    for (UInt32 i = 0; i < attrList->count; ++i) {
      const SecKeychainAttribute& attribute = attrList->attr[i];
      FourCharCode code = 0;
      // Data of another length leaves the code 0, which ends up stored as an empty text.
      if (attribute.length == 4) std::memcpy(&code, attribute.data, 4);
      switch (attribute.tag) {
        case kSecCreatorItemAttr: attributes.Set("creator", CodeText(code)); break;
        case kSecTypeItemAttr: attributes.Set("type", CodeText(code)); break;
        case kSecCustomIconItemAttr:
          attributes.Set("custom-icon", attribute.length ? std::to_string(*static_cast<UInt8*>(attribute.data)) : "0");
          break;
        // Criteria such as 'srvr' cannot be changed here. The return comes before the store is
        // written, so the earlier entries of the list are not applied either.
        default: return paramErr;
      }
    }
    // No schema: the item keeps its own, which the table already names.
    if (!Api().item_set_attributes_sync(item->item, nullptr, attributes.table, nullptr, &error)) return StatusOf(error);
  }
  // Attributes are written first; if the password then fails, their change stays. Null data keeps
  // the password, while a pointer with length 0 sets an empty one.
  if (data) {
    SecretValue* value = Api().value_new(static_cast<const gchar*>(data), gssize(length), "text/plain");
    gboolean changed = Api().item_set_secret_sync(item->item, value, nullptr, &error);
    Api().value_unref(value);
    if (!changed) return StatusOf(error);
  }
  return noErr;
}

// The item leaves the store, but the wrapper and its reference stay until the caller releases it.
OSStatus SecKeychainItemDelete(SecKeychainItemRef item) {
  if (!item) return paramErr;
  GError* error = nullptr;
  if (!Api().item_delete_sync(item->item, nullptr, &error)) return StatusOf(error);
  return noErr;
}

OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength, const char* serviceName,
                                        UInt32 accountNameLength, const char* accountName, UInt32* passwordLength,
                                        void** passwordData, SecKeychainItemRef* itemRef) {
  if (itemRef) *itemRef = nullptr;
  if (passwordData) *passwordData = nullptr;
  if (keychainOrArray && CFGetTypeID(keychainOrArray) != KeychainTypeID()) return paramErr;
  Attributes attributes;
  if (serviceNameLength) attributes.Set("service", std::string(serviceName, serviceNameLength));
  if (accountNameLength) attributes.Set("account", std::string(accountName, accountNameLength));
  SecretItem* found;
  // Passing the schema keeps internet passwords out; Search would use the network schema by
  // default.
  OSStatus status = Search(static_cast<SecKeychainRef>(keychainOrArray), attributes, found, GenericPasswordSchema());
  if (status != noErr) return status;
  return Deliver(found, passwordLength, passwordData, itemRef);
}

OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength, const char* serviceName,
                                       UInt32 accountNameLength, const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef) {
  if (itemRef) *itemRef = nullptr;
  SecKeychainRef target = keychain;
  OSStatus status = noErr;
  if (!target) {
    status = SecKeychainCopyDefault(&target);
    if (status != noErr) return status;
  }
  Attributes attributes;
  std::string service(serviceName ? serviceName : "", serviceNameLength);
  std::string account(accountName ? accountName : "", accountNameLength);
  // Both names are set even when empty, so the duplicate check compares the pair exactly: an empty
  // account does not match an item that has one.
  attributes.Set("service", service);
  attributes.Set("account", account);
  SecretItem* item = nullptr;
  status = Search(target, attributes, item, GenericPasswordSchema());
  if (status == noErr) {
    Api().object_unref(item);
    status = errSecDuplicateItem;
  } else if (status == errSecItemNotFound) {
    SecretValue* value = Api().value_new(static_cast<const gchar*>(passwordData), gssize(passwordLength), "text/plain");
    GError* error = nullptr;
    std::string label = service + " " + account;
    item = Api().item_create_sync(target->collection, GenericPasswordSchema(), attributes.table, label.c_str(), value,
                                  SECRET_ITEM_CREATE_NONE, nullptr, &error);
    Api().value_unref(value);
    // StatusOf runs only when there is an error to consume; a null item without one becomes
    // errSecNotAvailable.
    status = item ? OSStatus(noErr) : error ? StatusOf(error) : OSStatus(errSecNotAvailable);
    if (item && itemRef)
      *itemRef = new __SecKeychainItem(item);
    else if (item)
      Api().object_unref(item);
  }
  if (!keychain) CFRelease(target);
  return status;
}
