// Connection passwords in the user's keychain (the desktop's secret store):
// one internet password per server, account, path, port, protocol and
// authentication type. Lookups report every failure as no result; reading
// and writing report only a refused or cancelled access as no result and
// throw OSError for the rest.
#pragma once

#include "core/CFObject.h"
#include "platform/Keychain/Security.h"

#include <optional>
#include <string>

namespace Utilities {
QUOLT_CF_TYPE_TRAITS(SecKeychainRef, SecKeychainGetTypeID);
QUOLT_CF_TYPE_TRAITS(SecKeychainItemRef, SecKeychainItemGetTypeID);
}  // namespace Utilities

typedef Whisper::MCFObject<SecKeychainRef> KeychainHolder;
typedef Whisper::MCFObject<SecKeychainItemRef> KeychainItemHolder;

// The creator code the program marks its items with.
constexpr OSType kQuoltCreator = FOUR_CHAR_CODE("QuLT");

// Throws OSError errSecNotAvailable (-25291) when there is no secret store.
KeychainHolder CopyDefaultKeychain();

// Searches every collection. An 'ftp ' or 'ssh ' search that finds nothing
// tries an FTP account ('ftpa') item of the same server, account, path and
// port, whatever its authentication type: an item kept for another port of
// the host is never used without asking.
std::optional<KeychainItemHolder> FindInternetPassword(const std::string& server, const std::string& account,
                                                       const std::string& path, UInt16 port, SecProtocolType protocol,
                                                       SecAuthenticationType authentication);
std::optional<KeychainItemHolder> FindInternetPasswordInKeychain(const KeychainHolder& keychain,
                                                                 const std::string& server, const std::string& account,
                                                                 const std::string& path, UInt16 port,
                                                                 SecProtocolType protocol,
                                                                 SecAuthenticationType authentication);
std::optional<std::string> CopyKeychainItemPassword(const KeychainItemHolder& item);
// Without replaceExisting an item of the same criteria throws OSError -25299.
std::optional<KeychainItemHolder> AddInternetPassword(const KeychainHolder& keychain, const std::string& server,
                                                      const std::string& account, const std::string& path, UInt16 port,
                                                      SecProtocolType protocol, SecAuthenticationType authentication,
                                                      const std::string& password, bool replaceExisting);
std::optional<KeychainItemHolder> SetKeychainItemPassword(const KeychainItemHolder& item, const std::string& password);
void SetKeychainItemAttributes(const KeychainItemHolder& item, OSType creator, OSType type);
