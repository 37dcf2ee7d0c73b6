// What a shortcut list's rows do beyond showing their shortcuts: the cells
// that can be edited in place and the edits written back into the records,
// and the double-click that connects, or with Alt opens the New Connection
// dialog filled with the shortcut, or with Alt and Shift its editor.
#pragma once

#include "shortcuts/ShortcutListWindow.h"

// Whether the column of the property can be edited: Name, Hostname,
// Username and Path.
bool shortcut_property_is_editable(DataBrowserPropertyID property);

// The user's edit of a cell of the row (UTF-8). noErr, also when nothing
// changed; errDataBrowserItemNotFound for no such row,
// errDataBrowserInvalidPropertyData for a text longer than 511 bytes,
// errDataBrowserPropertyNotSupported for another column, memFullErr when
// the list cannot hold the changed record.
OSStatus set_shortcut_item_text(BookmarkWindow* window, DataBrowserItemID item, DataBrowserPropertyID property,
                                const std::string& text);

// The double-click on the row of the item; the modifiers are Carbon's.
void shortcut_item_double_clicked(BookmarkWindow* window, DataBrowserItemID item, UInt32 modifiers);
