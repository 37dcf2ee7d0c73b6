// Dragging items out of a transfer window's list. One drag item carries all
// the selected items: their shortcut records for the program's own windows
// (flavors that never leave the program), their URLs as text, and a
// shortcut document offered as a file. Nothing of it holds a password: any
// program on the desktop can read what a drag offers.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/HIToolbox/Drags.h"

// Puts the window's selected items on the drag item; later calls for the
// same drag add nothing. False, adding nothing, when the window's listing is
// not valid: nothing can be dragged then.
bool list_add_drag_item(TransferWindow* tw, DragRef drag, DragItemRef item);
// The end of a drag out: the source window is forgotten and the window's
// cursor set again.
void list_post_process_drag(TransferWindow* tw, DragRef drag);
// The window a drag out is under way from; null between drags.
TransferWindow* drag_source_window();

// Lets the user drag the selected rows out of the window's list.
void install_list_drag_source(TransferWindow* tw);
