/*
 * Stores a description's password in the default keychain, and turns the lack of one into a
 * question rather than an error. DefaultKeychain sorts the two statuses that mean no keyring from
 * other failures, and KeepPasswordOrAsk either stores the password or shows an alert; its result
 * tells the form whether to go on.
 */
#include "shortcuts/KeptPasswords.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "files/Keychain.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "ui/Alert.h"

#include <optional>

namespace {

// No store to reach, or one without a default keyring: nothing the user did
// wrong, and nothing that should keep the connection from being made.
bool NoKeyring(OSStatus status) { return status == errSecNotAvailable || status == errSecNoDefaultKeychain; }

std::optional<KeychainHolder> DefaultKeychain() {
  try {
    ErrorReportSuppressor quiet;
    return CopyDefaultKeychain();
  } catch (const OSError& error) {
    // An empty result leads to the alert; other errors are thrown on to the caller.
    if (NoKeyring(OSStatus(error.Number()))) return std::nullopt;
    throw;
  }
}

}  // namespace

bool KeepPasswordOrAsk(const ItemAccessSpec& spec, const std::string& go_on_text) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  // Without a password there is nothing to store, so the keychain is not opened and the user is
  // not asked.
  if (!item.GetPassword()) return true;
  // The store call lies outside DefaultKeychain's catch, so its errors reach the caller even with
  // the two statuses above.
  if (std::optional<KeychainHolder> keychain = DefaultKeychain()) {
    std::optional<KeychainItemHolder> stored =
        AddInternetPassword(*keychain, item.GetHost(), item.GetUser(), "", item.GetPort(),
                            item.GetProtocol().GetKeychainProtocol(), kSecAuthenticationTypeDefault,
                            *item.GetPassword(), true);
    if (stored) SetKeychainItemAttributes(*stored, kQuoltCreator, FOUR_CHAR_CODE("APPL"));
    return true;
  }
  const std::string message = Localize("The password cannot be kept in the keychain.",
                                       "Keychain alert when there is no default keyring: message");
  const std::string explanation =
      Localize("There is no default keyring to keep it in. You can go on without keeping the password, or cancel and "
               "set up a default keyring in your desktop's password manager first.",
               "Keychain alert when there is no default keyring: explanation");
  Utilities::AlertParams params(go_on_text, Localize("Cancel", "Alert cancel button"), std::nullopt, {},
                                kAlertStdAlertOKButton, kAlertStdAlertCancelButton);
  Utilities::Window alert = Utilities::CreateStandardAlert(kAlertCautionAlert, message, explanation, params);
  // An answer other than the OK button counts as cancelling.
  return Utilities::RunStandardAlert(alert, true) == kAlertStdAlertOKButton;
}
