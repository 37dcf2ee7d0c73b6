// The one Find window of the application: the search text and its two
// options. Its Find button stores them as the Find settings and asks the
// front document window to find the next match ('GND!'); the list windows
// search their rows with FindAgainInList, the text windows their text.
#pragma once

#include "platform/HIToolbox/DataBrowser.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>

// The Find settings, for the whole run (not saved).
extern bool find_case_sensitive;
extern bool find_whole_word;
constexpr size_t kFindTextSize = 4096;
extern char find_text[kFindTextSize];

// Made on first use and then only shown and hidden: shows the window, brings
// it forward and selects all of its search text.
void ShowFindWindow();
// The window once it was made.
std::optional<Utilities::WindowRef> find_window();

// The Find button's command: stores the settings from the window and sends
// 'GND!' to the visible document windows from the front until one handles
// it. A search text longer than the buffer is refused with an alert and
// the settings stay as they were; it is never cut.
void FindCommand();

// Searches the list's rows after the start row (the lowest selected row, or
// without a selection the row above the first one shown), then from the
// top: up to the row before the start row, or with wrap_includes_start the
// start row too. A match becomes the only selected row and is revealed;
// without one the user hears a beep. Whether a row matched.
bool FindAgainInList(const Utilities::ControlRef& list, const std::function<bool(DataBrowserItemID)>& matches,
                     bool wrap_includes_start);
