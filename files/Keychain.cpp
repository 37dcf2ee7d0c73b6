/*
 * Stores and finds internet passwords through the Security framework's keychain calls, sorting
 * each status into a holder, an empty optional or a thrown OSError. The lookups turn every
 * non-zero status into an empty optional, while reading, adding and changing a password do so only
 * for the statuses IsNoResult accepts. Adding starts with the add call itself; only a duplicate
 * sends it through the lookup in the same keychain and on to the password change. No state is kept
 * between calls: callers carry the holders from one function to the next.
 */
#include "files/Keychain.h"

namespace {

// Statuses that mean the user or the store refused: no result, no error.
bool IsNoResult(OSStatus status) {
  // -128 is the Mac's status for a cancelled dialog. errSecItemNotFound is not in this list, so a
  // read or change that reports it throws instead of returning an empty optional.
  return status == -128 || status == errSecAuthFailed || status == OSStatus(0x80010942u) ||
         status == errSecInteractionNotAllowed;
}

OSStatus Find(CFTypeRef keychain, const std::string& server, const std::string& account, const std::string& path,
              UInt16 port, SecProtocolType protocol, SecAuthenticationType authentication, SecKeychainItemRef* item) {
  // Texts go as a length and bytes, so no terminating zero is needed. The 0 and null after the
  // server leave the security domain out of the match. The two nulls before item decline the
  // password, so a search yields only the item and CopyKeychainItemPassword reads the secret.
  return SecKeychainFindInternetPassword(keychain, UInt32(server.size()), server.data(), 0, nullptr,
                                         UInt32(account.size()), account.data(), UInt32(path.size()), path.data(), port,
                                         protocol, authentication, nullptr, nullptr, item);
}

}  // namespace

KeychainHolder CopyDefaultKeychain() {
  SecKeychainRef keychain = nullptr;
  OSStatus status = SecKeychainCopyDefault(&keychain);
  if (status != noErr) ThrowWithReport(OSError(status));
  // A Copy call hands its caller a reference to release, which is why the holder takes it with
  // true.
  return KeychainHolder(keychain, true);
}

std::optional<KeychainItemHolder> FindInternetPassword(const std::string& server, const std::string& account,
                                                       const std::string& path, UInt16 port, SecProtocolType protocol,
                                                       SecAuthenticationType authentication) {
  SecKeychainItemRef item = nullptr;
  OSStatus status = Find(nullptr, server, account, path, port, protocol, authentication, &item);
  // Only a plain miss leads to the second search; a refused or cancelled first search ends without
  // asking the user again. For example, an SSH miss on port 22 is followed by a search for an FTP
  // account item on port 22, while a miss with port 0 stands.
  if (status == errSecItemNotFound && (protocol == kSecProtocolTypeFTP || protocol == kSecProtocolTypeSSH)) {
    // An account item of this same port only: port 0 in a search would
    // match the items of every port of the host.
    if (port != 0)
      status = Find(nullptr, server, account, path, port, kSecProtocolTypeFTPAccount, kSecAuthenticationTypeAny, &item);
  }
  if (status != noErr) return std::nullopt;
  return KeychainItemHolder(item, true);
}

std::optional<KeychainItemHolder> FindInternetPasswordInKeychain(const KeychainHolder& keychain,
                                                                 const std::string& server, const std::string& account,
                                                                 const std::string& path, UInt16 port,
                                                                 SecProtocolType protocol,
                                                                 SecAuthenticationType authentication) {
  SecKeychainItemRef item = nullptr;
  // No FTP account fallback here: AddInternetPassword replaces the password of what this finds, so
  // the match has to keep to the protocol and authentication type that clashed.
  if (Find(keychain.Get(), server, account, path, port, protocol, authentication, &item) != noErr) return std::nullopt;
  return KeychainItemHolder(item, true);
}

std::optional<std::string> CopyKeychainItemPassword(const KeychainItemHolder& item) {
  // A count of 0 asks for no attributes, so only the password bytes come back.
  SecKeychainAttributeInfo none{0, nullptr, nullptr};
  UInt32 length = 0;
  void* data = nullptr;
  OSStatus status = SecKeychainItemCopyAttributesAndData(item.Get(), &none, nullptr, nullptr, &length, &data);
  if (IsNoResult(status)) return std::nullopt;
  if (status != noErr) ThrowWithReport(OSError(status));
  // Copied by length, so a zero byte inside the password is kept, and copied before the next line
  // frees the buffer.
  std::string password(static_cast<const char*>(data), length);
  SecKeychainItemFreeAttributesAndData(nullptr, data);
  return password;
}

std::optional<KeychainItemHolder> AddInternetPassword(const KeychainHolder& keychain, const std::string& server,
                                                      const std::string& account, const std::string& path, UInt16 port,
                                                      SecProtocolType protocol, SecAuthenticationType authentication,
                                                      const std::string& password, bool replaceExisting) {
  SecKeychainItemRef item = nullptr;
  OSStatus status =
      SecKeychainAddInternetPassword(keychain.Get(), UInt32(server.size()), server.data(), 0, nullptr,
                                     UInt32(account.size()), account.data(), UInt32(path.size()), path.data(), port,
                                     protocol, authentication, UInt32(password.size()), password.data(), &item);
  // Replacing changes the password of the existing item in place, and an empty result from that
  // change is passed on as it is. When the lookup cannot find the clashing item, the duplicate
  // status is thrown even with replaceExisting.
  if (status == errSecDuplicateItem) {
    if (replaceExisting) {
      std::optional<KeychainItemHolder> existing =
          FindInternetPasswordInKeychain(keychain, server, account, path, port, protocol, authentication);
      if (existing) return SetKeychainItemPassword(*existing, password);
    }
    ThrowWithReport(OSError(errSecDuplicateItem));
  }
  if (IsNoResult(status)) return std::nullopt;
  if (status != noErr) ThrowWithReport(OSError(status));
  return KeychainItemHolder(item, true);
}

std::optional<KeychainItemHolder> SetKeychainItemPassword(const KeychainItemHolder& item, const std::string& password) {
  OSStatus status =
      SecKeychainItemModifyAttributesAndData(item.Get(), nullptr, UInt32(password.size()), password.data());
  if (IsNoResult(status)) return std::nullopt;
  if (status != noErr) ThrowWithReport(OSError(status));
  // The reference belongs to the caller's holder, hence false; the true used elsewhere is for
  // references just received from a keychain call.
  return KeychainItemHolder(item.Get(), false);
}

void SetKeychainItemAttributes(const KeychainItemHolder& item, OSType creator, OSType type) {
  UInt8 customIcon = 1;
  SecKeychainAttribute attributes[] = {
      {kSecCreatorItemAttr, 4, &creator},
      {kSecTypeItemAttr, 4, &type},
      {kSecCustomIconItemAttr, 1, &customIcon},
  };
  // The list only points at the local variables, which must outlive the call below. The 0 and null
  // passed there as data leave the password unchanged. Unlike the password functions, this one
  // throws on a refusal too, having no empty result to give.
  SecKeychainAttributeList list{3, attributes};
  OSStatus status = SecKeychainItemModifyAttributesAndData(item.Get(), &list, 0, nullptr);
  if (status != noErr) ThrowWithReport(OSError(status));
}
