// The commands of shortcut list windows and of their lists: view, edit, get
// and information on the selected shortcuts as in a transfer window, Find,
// Set Font, opening, and the states and texts of the menu items while such
// a window is in front. The operations of other modules (the shortcut
// editor, saving, the clipboard forms of shortcuts, deleting) come through
// one table; an empty entry leaves its items disabled.
#pragma once

#include "shortcuts/ShortcutListWindow.h"
#include "ui/Control.h"
#include "ui/Window.h"

using ShortcutListCommandRoutine = void (*)(BookmarkWindow* window, UInt32 command);
struct ShortcutListCommandEntry {
  UInt32 command;
  ShortcutListCommandRoutine routine;
};
// 'ESC!', '+ST!', 'DUP!', 'OSS!', 'save', 'svas', 'SAWS', 'copy', 'CPY!',
// 'cut ', 'past', 'undo', 'clea', 'XXS!'; ended by a zero command.
ShortcutListCommandEntry* shortcut_list_command_table();
ShortcutListCommandRoutine shortcut_list_command_routine(UInt32 command);

// The window's handlers, installed as it opens (its WRefCon is not used:
// the window table finds its record).
void InstallShortcutListCommandHandlers(const Utilities::WindowRef& window);
// The list's edit handlers.
void InstallShortcutListEditHandlers(const Utilities::ControlRef& list);

// Find Again in the list; whether a shortcut matched.
bool find_again_in_shortcut_list(BookmarkWindow* window);
void ShowShortcutListFontSheet(BookmarkWindow* window);
