// How a shortcut list window behaves once it exists: its sizes and zooming,
// whole rows while it is resized, its font and activation, scrolling by
// rows, selecting a shortcut by typing its name, and its contextual menu.
#pragma once

#include "shortcuts/ShortcutListWindow.h"
#include "ui/Menu.h"

// Before the screen's limit: the columns' ideal widths plus 13 by the
// header, every row (at most 16000 pixels of rows) and 15.
Point shortcut_list_wanted_size(BookmarkWindow* window);
// The wanted size cut to the screen by whole rows, at least 200 wide and
// about 100 high.
Point shortcut_list_ideal_size(BookmarkWindow* window);
UInt16 ideal_column_width(BookmarkWindow* window, SInt16 kind);
// The bounds with the bottom moved up so that the rows below the header
// fill the height exactly.
Rect shortcut_list_whole_row_bounds(BookmarkWindow* window, const Rect& bounds);

void set_shortcut_list_font(BookmarkWindow* window, UInt32 font_id, SInt16 size);
void set_shortcut_list_active(BookmarkWindow* window, bool active);
// Positive rows scroll toward the top; never past either end.
OSStatus scroll_shortcut_list_rows(BookmarkWindow* window, SInt16 axis, SInt32 rows);

// Typing is shared by all list windows; the interval is the double-click
// time, in ticks (sixtieths of a second).
UInt32 shortcut_type_select_interval();
bool type_select_shortcut(BookmarkWindow* window, const UniChar* characters, UInt32 count, UInt32 tick,
                          UInt32 modifiers);

// The nib's "Contextual Menu", showing the items that fit the selection
// each time it opens.
Utilities::Menu make_shortcut_contextual_menu(BookmarkWindow* window);
// Whether the command's item was one of those it decides on.
bool update_shortcut_contextual_menu(BookmarkWindow* window, const Utilities::MenuItemRef& item);

// The window's handlers for all of the above.
void install_shortcut_list_behaviour(BookmarkWindow* window);
