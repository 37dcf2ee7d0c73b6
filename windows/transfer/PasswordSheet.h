// The password sheet of a transfer window: log-in passwords, one-time
// password responses, ssh key passphrases and the passwords of new
// connections are typed here. The field hides what is typed; the sheet may
// keep the answer in the keychain for the connection's server, user, port
// and protocol.
#pragma once

#include "engine/TransferWindow.h"
#include "remote/RemoteItemSpec.h"
#include "ui/SheetRunner.h"

#include <functional>
#include <optional>
#include <string>

// The OK action of the password sheet: the window, the sheet, the typed
// password and the connection it was asked for.
using PasswordAction = std::function<void(TransferWindow* tw, const Utilities::WindowRef& sheet,
                                          const std::string& password, const RemoteItemSpec& spec)>;

// The control numbers of the sheet "Enter Password Sheet".
enum : SInt32 {
  kPasswordSheetIcon = 4,
  kPasswordSheetPrompt = 5,
  kPasswordSheetKeychainBox = 6,
  kPasswordSheetField = 7,
  kPasswordSheetNote = 8,
  kPasswordSheetTooLong = 9,
};
// Toggles the keychain box.
constexpr UInt32 kToggleKeychainCommand = FOUR_CHAR_CODE("KCN!");
// The most a password may have: the window keeps it in 100 bytes with the
// terminating NUL. A longer one is refused, never cut.
constexpr size_t kLongestPassword = kWindowPasswordSize - 1;

// "Enter password for user %1% on %2%." with the spec's user and host.
std::string default_password_prompt(const RemoteItemSpec& spec);

// Builds and shows the sheet on the window and returns at once; the answer
// arrives through ok or cancel. Clears the window's answer_ready and
// answer_status.
void show_password_sheet(TransferWindow* tw, const std::string& initial, bool offer_keychain, bool encrypted,
                         const std::optional<std::string>& prompt, const RemoteItemSpec& spec, PasswordAction ok,
                         SheetAction cancel);
// The same for the window's own connection.
void ask_window_password_sheet(TransferWindow* tw, const std::string& initial, bool offer_keychain, bool encrypted,
                               const std::optional<std::string>& prompt, PasswordAction ok, SheetAction cancel);

// Makes the connection engine ask its passwords with this sheet.
void install_password_sheet();
