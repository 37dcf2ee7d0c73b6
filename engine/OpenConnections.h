// Opening connections: the New Connection dialog's result put into a window
// that starts connecting (asking for the password first when neither the
// record nor the keychain has one), and shortcut records and item specs
// opened as queued commands of a new window.
#pragma once

#include "engine/TransferWindow.h"
#include "remote/ItemAccessSpec.h"
#include "remote/ShortcutRecord.h"

#include <functional>
#include <optional>
#include <string>

// What the windows provide to the openers; each is empty until they install
// it, and the opener acts as its comment says.
struct OpenConnectionHooks {
  // Runs the New Connection dialog: title, the window it is for (or null),
  // the record it starts from (or null), the failure code it shows (0 none)
  // and the dialog's flag. The record the user chose to connect to, or
  // nothing when cancelled. Empty: as cancelled.
  std::function<std::optional<ShortcutRecord>(const std::string& title, TransferWindow* tw,
                                              const ShortcutRecord* prefill, SInt16 code, bool flag)>
      run_new_connection_dialog;
  // A new transfer window for the host. Empty: a record without a view.
  std::function<TransferWindow*(const std::string& host)> open_transfer_window;
  // Records the opening of the window's connection as a script line, once
  // the window is filled in and set connecting. Empty: nothing.
  std::function<void(const TransferWindow& tw)> record_open_connection;
};
OpenConnectionHooks& open_connection_hooks();

// The dialog, then the window (given, or a new one) connecting to what the
// user chose. A failure shows the error alert and closes the window. True
// when the user confirmed the dialog (the window connects, or failed and
// was closed); false when cancelled, the window untouched.
bool show_new_connection_dialog(TransferWindow* tw, const ShortcutRecord* prefill, SInt16 code, bool flag);

// A new window at the item: a folder is opened and listed; anything else
// opens its parent folder and changes into or gets the item. Failures are
// thrown as OSError.
void open_shortcut_record(const ShortcutRecord& record);
bool open_item_access_spec(const ItemAccessSpec& spec);

// The connection's password sheet, whose answer wakes the window in
// CONNECTING_ASK_PASS_FIRST.
void ask_connection_password_sheet(TransferWindow* tw);

// Makes the engine use the openers: the dialog after a failed connection,
// and the password sheet for new connections (unless another one is
// installed already). Call once at start-up.
void install_connection_openers();
