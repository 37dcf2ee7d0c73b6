// The main "Quolt Shortcuts" window and the life of list windows after they
// open: Save As, Save a Copy, closing with or without saving (asking in a
// sheet when there are unsaved changes), and duplicating. The main window
// is saved after every change and hides instead of closing.
#pragma once

#include "shortcuts/ShortcutListFile.h"

#include <functional>
#include <string>

// Set when start-up had to create the main shortcuts file.
extern bool sShortcutsFileCreated;

// The main shortcuts file's place: the folder of the preferences file and
// the name of the application's string resource 263.
OSErr locate_shortcuts_file(FSSpec* file);
// Opens the main window, hidden; on the first run it holds the default
// shortcuts and its file is created. 0 when the window exists afterwards.
OSStatus open_shortcuts_window();

OSErr save_shortcut_list_as_file(BookmarkWindow* window, FSVolumeRefNum volume, SInt32 folder, const char* name,
                                 FSSpec* out = nullptr);
OSErr save_shortcut_list_copy_as_file(BookmarkWindow* window, FSVolumeRefNum volume, SInt32 folder, const char* name,
                                      FSSpec* out = nullptr);
OSErr ask_save_shortcut_list_as(BookmarkWindow* window, const std::function<void()>& done,
                                const std::function<void()>& cancel);
OSErr ask_save_shortcut_list_copy(BookmarkWindow* window, const std::function<void()>& done,
                                  const std::function<void()>& cancel);

// option: 'yes ', 'no  ' or 'ask '.
OSErr close_shortcut_list_window(BookmarkWindow* window, OSType option, bool interact);
void close_shortcut_list_without_saving(BookmarkWindow* window);
OSErr duplicate_shortcut_list_window(BookmarkWindow* window, BookmarkWindow** out);

// At quit: the main window is saved when it has changes, then closed for
// good.
void dispose_shortcuts_window();

// The window's close event: the main window is saved or its state written,
// then hidden; any other closes under the option ('ask ' by default).
void on_shortcut_list_close(BookmarkWindow* window, OSType option, bool interact);
// Whether closing under the option would have to ask the user.
bool shortcut_list_close_needs_user(BookmarkWindow* window, OSType option);
// The main window's save after a change; a failure goes to the current
// error handler as "Quolt Shortcuts could not be saved".
void autosave_main_shortcut_list(BookmarkWindow* window);

// The close query handler on a new window, and the Save, Save As and Save a
// Copy commands of list windows.
void install_shortcut_list_close_query(BookmarkWindow* window);
void install_shortcut_list_file_commands();
