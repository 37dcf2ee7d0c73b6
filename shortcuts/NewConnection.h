// The New Connection dialog and sheet: where the user says which server to
// reach and how (protocol and security, host, port, user, password, path,
// retry count). Its one product is a connection description; the dialog
// itself opens nothing, the connection engine does.
#pragma once

#include "engine/TransferWindow.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "remote/ItemAccessSpec.h"
#include "remote/ShortcutRecord.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>

// The protocol item a fresh dialog chooses: one of the commands "CTX!",
// "SSH!", "KV4!" and "GSS!"; any other stored value is not used.
extern Preference<PrefULong> DefaultConnectionType;

// The application-modal dialog. tw is the window whose connection attempt
// failed with error (0 none); it fills the dialog when given, else initial
// does, else the defaults. On Connect the description, with its password,
// goes into result and the answer is true; on Cancel result is untouched.
bool RunNewConnectionDialog(const std::string& title, TransferWindow* tw, const ShortcutRecord* initial, SInt16 error,
                            ShortcutRecord& result, bool focusUser);
std::optional<ItemAccessSpec> RunNewConnectionModal(const std::string& title, TransferWindow* tw, SInt16 error,
                                                    const std::optional<ItemAccessSpec>& initial, bool focusUser);

// The same form as a sheet on parent; returns at once. done runs once, on
// OK, with the description; OK and Cancel hide the sheet.
void ShowNewConnectionSheet(const Utilities::WindowRef& parent, const std::optional<ItemAccessSpec>& initial,
                            std::function<void(const ItemAccessSpec&)> done);

// Makes the connection engine run this dialog (File > New Connection, the
// start-up window and the reopening after a refused login).
void install_new_connection_dialog();
