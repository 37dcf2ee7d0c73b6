// Controls, menus and drags that the connection engine's sheets and the
// connection dialogs share: an OK button that is enabled only while its
// name fields are filled, the authentication pop-up menu, and the shortcut
// flavor of drags.
#pragma once

#include "remote/ShortcutRecord.h"
#include "ui/Control.h"
#include "ui/Drag.h"
#include "ui/Menu.h"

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

// The drag flavor of a shortcut: one ShortcutRecord in its stored form.
constexpr FlavorType kShortcutDragFlavor = FOUR_CHAR_CODE("CURL");
// The item's shortcut record; OSError with the drag's status when the item
// has none.
ShortcutRecord get_curl_flavor(const Utilities::DragRef& drag, DragItemRef item);
