// Using saved shortcuts: a folder shortcut opens a connection window on its
// folder, a file shortcut downloads its file, and one of unknown kind enters
// its item when that is a folder and gets it otherwise. Each becomes a
// command of the connection engine on a new connection.
#pragma once

#include "platform/HIToolbox/Drags.h"
#include "shortcuts/ShortcutListWindow.h"

// Starts the shortcut's command; with new_window the engine opens a window
// even beside an idle one of the same host and user. 0, or the status of
// the failure, which has been logged.
OSErr connect_to_shortcut(const ShortcutRecord& record, bool new_window);

// Every selected shortcut that is no file opens on its own (unless
// all_at_once); the files, or with all_at_once every selected shortcut,
// are got with one command, into the folders of destination (a handle of
// FSSpecs) or the download folder. 0 when all went well.
OSErr open_selected_shortcuts(BookmarkWindow* window, Handle destination, bool all_at_once);

// Every selected row in display order, each failure shown in its own error
// alert; the others are still connected.
void connect_selected_shortcuts(BookmarkWindow* window, bool new_window);

// The send procedure of a list's outgoing drags for the promised-file
// flavor: the receiver's drop folder cannot be learnt here, so nothing is
// downloaded or deleted by a drop; the status says so.
OSErr send_shortcut_drag_data(FlavorType type, BookmarkWindow* window, DragItemRef item, DragRef drag);
