// Shortcut list files: reading a list file (QLST), an old list ('ALST') or
// a shortcut document ('AURL') into a list window, adding a document's
// shortcuts to a window, and saving a window's shortcuts and its state
// (position, sort column, columns, font) back to its file.
//
// A save never destroys a list: the lines go to a temporary file in the
// same folder, which replaces the file only once it is whole and synced.
// No password is written: each goes to the keychain (host, user, port and
// protocol of its URL), where opening the shortcut finds it.
#pragma once

#include "shortcuts/ShortcutListParsing.h"
#include "shortcuts/ShortcutListWindow.h"

#include <functional>

// The list window open on the file (same device and inode), or null.
BookmarkWindow* find_shortcut_list_window_for_file(const FSSpec& file);

OSErr read_shortcut_list(const FSSpec& file, bool show, BookmarkWindow** out);
// done runs after a successful save. A window without a file asks for one
// in the Save As sheet.
OSErr save_shortcut_list(BookmarkWindow* window, const std::function<void()>& done = nullptr);
// paramErr for a window without a file.
OSErr write_shortcut_list_state(BookmarkWindow* window);
void refresh_column_entries(BookmarkWindow* window);
OSErr add_shortcut_document(BookmarkWindow* window, const FSSpec& document);

// The file's name as UTF-8 (its display name).
std::string shortcut_list_file_display_name(const FSSpec& file);
bool shortcut_list_has_file(const BookmarkWindow* window);

// Shows the Save As sheet for a window without a file; installed by the
// saving module (without it such a save fails with paramErr).
using ShortcutListSaveAsHook = std::function<OSErr(BookmarkWindow*, const std::function<void()>& done)>;
void set_shortcut_list_save_as_hook(ShortcutListSaveAsHook hook);
bool shortcut_list_save_as_hook_installed();
