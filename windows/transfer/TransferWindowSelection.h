// The small behaviours that keep a transfer window's list, title and status
// texts in step with its connection: selecting all or nothing, choosing an
// item by typing its name or with Tab, the title, the listing date and the
// item count, and what changes when the window becomes active.
#pragma once

#include "engine/TransferWindow.h"
#include "ui/EventParameters.h"

#include <string>

void select_all_items(TransferWindow* tw);
void select_no_items(TransferWindow* tw);

// Keyboard selection. One typing buffer serves every window: keys that
// follow each other within the double-click interval (tick: ticks of
// TickCount, 60 a second) build one name, whose nearest item at or after it
// becomes the selection. Tab and Shift-Tab go to the next and the previous
// name; a space after a pause shows the selection. True when handled.
bool type_select(TransferWindow* tw, const UniChar* characters, UInt32 count, UInt32 tick, UInt32 modifiers);
// The row of file_list that typing the text selects: the smallest name not
// before it in the plain order, case aside (the greatest name when every
// name comes before it), as nearest_item_at_or_after finds it; -1 for an
// empty list. An index of the names in that order is kept for the list
// while its names stay the same, so that each key of a long listing is a
// binary search; a window's index is made in short steps between events
// once its listing is shown.
SInt32 typed_name_row(const RecordList* list, const char* text);
// One step of making that index: works on it for about the seconds given
// (at least a little), going on where the last step stopped unless the list
// or its names changed. True when the index is made (or cannot be, and
// typed_name_row searches every name).
Boolean make_typed_name_index(const RecordList* list, double seconds);
// Whether that index is made for the list as it is counted now (its names
// are compared only when a key uses it).
Boolean typed_name_index_made(const RecordList* list);
// The window's text-input event of one key: its text, time and modifiers
// through type_select.
bool text_input_handler(TransferWindow* tw, const Utilities::EventRef& event);
// The typing buffer's pause: keys further apart than this start a new name.
UInt32 type_select_pause_ticks();

// "host -- folder" from the window's location, the folder its path's last
// component ("/" for the root); the host text alone when no location is
// known. Cut to 99 bytes, never inside a character.
std::string transfer_window_title(const TransferWindow* tw);
// Brings the path menu, the toolbar's Back and path items and the title up
// to date.
void update_transfer_window_title(TransferWindow* tw);

// Stores the date; a nonzero one is shown with date and time, 0 hides it.
void update_list_date_text(TransferWindow* tw, UInt64 date);
// "5 items", or "2 of 1,234 selected" with the locale's separators.
void update_item_count_text(TransferWindow* tw);
std::string item_count_text(SInt32 total, SInt32 selected);

// Activates the list and the Stop button and gives the list the keyboard
// focus, or deactivates them; the lock icon follows.
void set_window_active(TransferWindow* tw, bool active);
