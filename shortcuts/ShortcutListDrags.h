// Shortcut list windows as drag sources and drop targets. Dragged out, the
// selected shortcuts travel as one item: their records (for the program's
// own windows, without passwords), their URLs as text and a promised
// shortcut document for the desktop. Dropped in: shortcuts of another list
// or a transfer window, URL text and shortcut documents add rows; local
// files dropped on a folder or host shortcut are uploaded there.
#pragma once

#include "platform/HIToolbox/Drags.h"
#include "shortcuts/ShortcutListWindow.h"

constexpr OSStatus dragNotAcceptedErr = -1857;

// Whether a list takes the drag at all, and whether it brings local files
// (other than shortcut documents) and comes from a transfer window. The
// outs are written only when the items could be read.
bool classify_shortcut_drag(DragRef drag, bool* files, bool* from_transfer_window);

// The item under the drag (0 for the background); whether a drop there
// would be taken. Sets the cursor that says so.
bool shortcut_list_accept_drag(BookmarkWindow* window, DragRef drag, DataBrowserItemID item);
// The drop; true when it was taken whole. last_status, when given, gets
// the status that ended it.
bool shortcut_list_receive_drag(BookmarkWindow* window, DragRef drag, DataBrowserItemID item,
                                OSStatus* last_status = nullptr);

// Puts every selected shortcut on the drag as one item with the reference
// given; later calls for the same drag do nothing. False on a failure,
// which has been logged.
bool shortcut_list_add_drag_item(BookmarkWindow* window, DragRef drag, DragItemRef item);
void shortcut_list_post_process_drag(BookmarkWindow* window, DragRef drag);
bool on_shortcut_list_drag_leave(BookmarkWindow* window);

// The list's drag handlers and the start of its outgoing drags.
void install_shortcut_list_drags(BookmarkWindow* window);
