// The sheet in which the user chooses the font and size of a window's list
// or text (and for text windows a tab width); a check box makes the choice
// the default for new windows of that kind. The sheet knows nothing of the
// window: it reports the choice to its callback.
#pragma once

#include "platform/HIToolbox/DesktopServices.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A font here is a family of the desktop's font database, numbered from 1
// in the database's order (0: none); its full name is the family's name.
std::vector<std::string> font_menu_families();
std::string font_family_name(FMFontFamily family);

using SetFontCallback = std::function<void(FMFontFamily font, SInt16 size, SInt32 tab_width, bool make_default)>;

// Shows the sheet on the parent and returns at once; OK hides it and calls
// back, Cancel only hides it. A font or size the menus do not hold leaves
// their first item chosen. With a tab width the sheet has a field that
// takes whole numbers from 0 to 100 (an empty field is 0). The sheet.
Utilities::WindowRef ShowSetFontAndTabsSheet(const Utilities::WindowRef& parent, FMFontFamily font, SInt16 size,
                                             std::optional<SInt32> tab_width, SetFontCallback callback);
