// The editing commands of shortcut list windows: deleting the selected
// shortcuts after a confirmation sheet (with or without the remote items
// they refer to), Cut, Copy and Paste through the clipboard, Duplicate,
// Select All and Undo. While a name is edited in place these commands reach
// the list's own text editing instead (the list's edit handlers pass).
#pragma once

#include "shortcuts/ShortcutListWindow.h"

#include <functional>
#include <string>

// The sheets; each returns at once, the answer arrives as the sheet's
// command on the window.
void confirm_delete_shortcuts(BookmarkWindow* window);
void confirm_delete_shortcuts_and_items(BookmarkWindow* window);
// Without asking.
void delete_selected_shortcuts(BookmarkWindow* window);

// 'TEXT' (the URLs one a line, no passwords, no angle brackets), the
// desktop's text/uri-list of the same URLs, and 'STCT' (the shortcuts in
// their item stream form, no passwords).
OSErr copy_shortcuts(BookmarkWindow* window, bool cut);
OSErr cut_shortcuts(BookmarkWindow* window);
void paste_shortcuts(BookmarkWindow* window);
// True when the clipboard held this program's 'STCT' and it was pasted.
bool paste_shortcut_stream(BookmarkWindow* window);

// The text form of the selection: one URL a line, lines separated by a
// line feed, each URL decoded and without its password.
OSErr selected_shortcuts_as_text(BookmarkWindow* window, std::string& text, bool with_brackets);
// The 'STCT' form; with delete_after the selected rows go afterwards.
OSErr selected_shortcuts_as_stream(BookmarkWindow* window, std::string& bytes, bool delete_after);

void duplicate_selected_shortcuts(BookmarkWindow* window);
// Selects every row; a failure of the list throws OSError.
void select_all_shortcuts(BookmarkWindow* window);
void deselect_all_shortcuts(BookmarkWindow* window);
void undo_shortcut_edit(BookmarkWindow* window);

// Puts these operations into the list windows' command table.
void install_shortcut_editing_commands();

// What sounds when a paste finds nothing to add.
std::function<void()>& shortcut_paste_beep();
