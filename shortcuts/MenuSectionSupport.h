// What the dynamic menu sections (shortcuts, recent connections, recent
// folders) share: the run of items between two marker items.
#pragma once

#include "ui/Menu.h"

#include <utility>

// The items strictly between the first item with the start command and the
// first with the end command, as [first, last); OSError when either marker
// is missing.
std::pair<Utilities::MenuItemRef, Utilities::MenuItemRef> MenuSectionRange(const Utilities::MenuRef& menu,
                                                                           MenuCommand start, MenuCommand end);
// Deletes the section's items; the position where new items go.
Utilities::MenuItemRef EraseMenuSection(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end);
// Markers are there only to be found.
void HideMenuSectionMarkers(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end);

// The number (1-based) of the entry an item of the section stands for: both
// items of a pair give the same one.
SInt32 MenuSectionEntry(const Utilities::MenuItemRef& item, MenuCommand start);
