// Drops onto a transfer window. Local files and folders are uploaded; items
// dragged out of this program's transfer windows are moved on their server
// when they come from the same account, else copied from server to server.
// The target is a name: empty for the listed folder, ".." for its parent
// (the toolbar's Parent item), "." for the listed folder (local files
// only), or the name of a folder row.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/Drags.h"

#include <string>

// What a drag holds for the window. Nothing is accepted while the window is
// not connected, nor while it is busy unless PowerUserAsync is set.
// remote_items only for items of this program's own drags; is_move starts
// true and is cleared by local files, and by remote items of another window
// whose first item is not of the same protocol, host text (without regard
// to case) and user (exactly: "Bob" and "bob" are two accounts on most
// servers, and a move deletes the source).
void classify_drop(const TransferWindow* tw, DragRef drag, bool* has_finder_items, bool* has_remote_items,
                   bool* is_move);

// Whether a drop on the row of the item (0: on the list as a whole) would
// be taken, setting the drag cursor: the arrow for a move, else the copy
// arrow. Rows take drops only when they are folders other than "." and "..".
bool drop_target_accepts(TransferWindow* tw, DragRef drag, UInt32 item_id);

// Performs the drop on the target; true when a command was issued, false
// when the drop was not taken. Failures of the drag or of the command throw
// OSError.
bool receive_drop(TransferWindow* tw, DragRef drag, const std::string& target);

// The list's end of a drop: on the row of the item, or on the list (0).
bool list_receive_drag(TransferWindow* tw, DragRef drag, DataBrowserItemID item_id);

// The drag the list's acceptance test last took; the window's automatic
// scrolling acts only while it is the drag over the window.
DragRef accepted_drag();
void remember_accepted_drag(DragRef drag);
void forget_accepted_drag();

// The transfer window a drag of this program started from; null for a drag
// from elsewhere or from a window that has closed since.
TransferWindow* drag_sender_window(DragRef drag);

void set_arrow_cursor();
