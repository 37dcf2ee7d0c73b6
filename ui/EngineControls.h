// Controls, menus and drags that the connection engine's sheets and the
// connection dialogs share: an OK button that is enabled only while its
// name fields are filled, the authentication pop-up menu, and the shortcut
// flavor of drags.
#pragma once

#include "remote/Protocol.h"
#include "remote/ShortcutRecord.h"
#include "ui/Control.h"
#include "ui/Drag.h"
#include "ui/Menu.h"

#include <optional>

// The button is enabled exactly while the field holds text; it is checked
// after every change of the text and whenever the field takes the focus.
void bind_button_to_text_field(const Utilities::ControlRef& field, const Utilities::ControlRef& button);
// The same for two fields: enabled only while both hold text.
void bind_button_to_two_text_fields(const Utilities::ControlRef& first, const Utilities::ControlRef& second,
                                    const Utilities::ControlRef& button);

// The menu-item properties (creator 'QuLT') of the authentication pop-up.
enum : OSType {
  kAuthenticationKindProperty = FOUR_CHAR_CODE("AUTH"),  // UInt32: 0 none, 1 Kerberos IV, 2 GSS-API
  kProtectionLevelProperty = FOUR_CHAR_CODE("PROT"),     // UInt32: 0 clear, 1 integrity, 2 encryption, 3 both
  kProtocolProperty = FOUR_CHAR_CODE("PTCL"),            // const Protocol*
};
// Empties the menu and fills it with the items of the menu "Authentication
// Popup Menu" of the nib "Quolt", each known command with its properties.
void fill_authentication_menu(const Utilities::MenuRef& menu);

// The pop-up's commands, and those of the encryption and keychain boxes of
// the forms that show it (the New Connection dialog, the shortcut editor).
constexpr MenuCommand kFTPCommand = FOUR_CHAR_CODE("CTX!");
constexpr MenuCommand kSFTPCommand = FOUR_CHAR_CODE("SSH!");
constexpr MenuCommand kKerberosIVCommand = FOUR_CHAR_CODE("KV4!");
constexpr MenuCommand kGSSAPICommand = FOUR_CHAR_CODE("GSS!");
constexpr MenuCommand kEncryptOnCommand = FOUR_CHAR_CODE("ENC+");
constexpr MenuCommand kEncryptOffCommand = FOUR_CHAR_CODE("ENC-");
constexpr MenuCommand kKeychainCommand = FOUR_CHAR_CODE("KCN!");

// Kerberos IV and GSS-API log in without a password.
bool IsSecuredCommand(MenuCommand command);

// What the pop-up's chosen item stands for.
struct ProtocolChoice {
  MenuCommand command = kFTPCommand;
  const Protocol* protocol = &Protocol::FTP;
  UInt32 authentication = 0;
  UInt32 protection = 0;
};
ProtocolChoice ChosenProtocol(const Utilities::ControlRef& popup);

// A form's controls that follow the chosen protocol.
struct ProtocolFormControls {
  Utilities::ControlRef popup, encrypt_box, keychain_box, password_field;
  std::optional<Utilities::ControlRef> password_label;
};
// Selects the command's item. A secured login takes no password: the field
// (emptied), its label and the keychain box go out of use and the encryption
// box, set as given, into it; otherwise the encryption box only shows
// whether the protocol encrypts (SFTP) and the password is in use.
void ApplyProtocolState(const ProtocolFormControls& form, MenuCommand command, bool encrypt);

// The drag flavor of a shortcut: one ShortcutRecord in its stored form.
constexpr FlavorType kShortcutDragFlavor = FOUR_CHAR_CODE("CURL");
// The item's shortcut record; OSError with the drag's status when the item
// has none.
ShortcutRecord get_curl_flavor(const Utilities::DragRef& drag, DragItemRef item);
