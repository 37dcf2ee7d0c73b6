// The shortcut editor: the modal dialog in which one shortcut is made or
// changed (name, protocol and security, host, port, user, password, path
// and kind), keeping the keychain in step with the password, and the entry
// that decides what it starts from and stores its result in a list window.
#pragma once

#include "engine/TransferWindow.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutListWindow.h"

#include <optional>

// The dialog for an existing shortcut; the edited shortcut, or nothing when
// dismissed.
std::optional<Shortcut> EditShortcut(const Shortcut& shortcut);
// The dialog filled from the item and its session options, the password only
// when asked for.
std::optional<Shortcut> NewShortcutFromItemAccessSpec(const ItemAccessSpec& spec, bool usePassword);
// The dialog as its nib makes it.
std::optional<Shortcut> NewShortcut();

// Edits the shortcut at the row (1-based, displayed) of the list window, or
// makes a new one for it: from the selected item or the folder of the
// transfer window when one is given (new_flag must then be set), else an
// empty one. A confirmed result goes into the list, which is marked
// modified (the main list saves itself then).
void change_bookmark(TransferWindow* tw, BookmarkWindow* bw, SInt32 row, bool new_flag);

// Makes '+ST!' and 'ESC!' of shortcut list windows, '+ST!' of transfer
// windows and '+ST!' anywhere else (while the main shortcuts window exists)
// open the editor. Once, at start-up, after the application's own command
// handlers, which it answers before.
void install_shortcut_editor();
