// A transfer window's own event handlers: the cursor (busy while the
// connection works, the contextual-menu arrow while the menu key alone is
// held over the list), drags over the list with automatic scrolling, and the
// error handler under which the window's commands run.
#pragma once

#include "core/ErrorHandling.h"
#include "engine/TransferWindow.h"
#include "platform/HIToolbox/Drags.h"
#include "ui/Cursor.h"
#include "ui/Event.h"

// The window's error handler: a TransferWindowError ends in the window's
// error sheet; any other exception goes on to the handler that was current
// when this one was made.
ErrorHandler transfer_window_error_handler();

// The busy cursor while the pointer is in the window and the connection is
// busy, else the arrow; nothing while the pointer is elsewhere.
void update_transfer_window_cursor(TransferWindow* tw);

// The busy cursor of a busy connection; false while there is none, so that
// the standard cursor shows.
bool set_busy_cursor(TransferWindow* tw);

// The arrow with a menu beside it, drawn for the program, as the desktop's
// cursor themes have none.
Utilities::Cursor contextual_menu_arrow_cursor();

// Handlers, each answering whether the event was handled.
bool window_cursor_enter(TransferWindow* tw);
bool window_cursor_exit(TransferWindow* tw);
bool list_set_cursor(TransferWindow* tw, UInt32 modifiers);
bool window_drag_enter(TransferWindow* tw, DragRef drag);
bool window_drag_within(TransferWindow* tw, DragRef drag);
bool window_drag_leave(TransferWindow* tw, DragRef drag);
bool window_drag_receive(TransferWindow* tw, DragRef drag);
// One step of the list's scrolling while the drag is over the window: one
// row up while the pointer is above the list, one row down while it is less
// than 20 pixels below it. Nothing for another drag or an empty list.
void list_auto_scroll(TransferWindow* tw, DragRef drag);

// The seconds between two scrolling steps.
constexpr double kAutoScrollInterval = 1.0 / 6.0;

// Installs the handlers above on the window, its list and the record.
void install_transfer_window_event_handlers(TransferWindow* tw);
