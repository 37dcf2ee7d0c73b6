// The toolkit's support for list views: their column layout as a value, a
// share of every width change for each column, fitting the columns to the
// list, Home and End and the arrow keys, and ending in-place editing when a
// list scrolls. The layout operations themselves are members of ControlRef.
#pragma once

#include "core/LogStream.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "prefs/PreferenceTypes.h"
#include "ui/Control.h"

#include <iosfwd>

namespace Utilities {

// "Column binding log": what each width change of a bound list did.
LogStream& ColumnBindingLog();

// One line per column in property order:
// "Column name at position 0 is 120 pixels wide".
std::ostream& operator<<(std::ostream& stream, const DataBrowserLayout& layout);

// Home and End scroll to the top and the bottom; after the up and down
// arrows have moved the selection, its first row is scrolled into view.
void InstallDataBrowserKeyHandler(const ControlRef& browser);
// Redraws the list when its bounds change; a move of one of its scroll bars
// ends in-place editing in it.
void InstallScrollBarHandlers(const ControlRef& browser);
// The click-activation query of the target's window is answered with the
// result.
void SetClickActivation(const EventTarget& target, ClickActivationResult result);

// Ends in-place editing in the view when it is a list, else in every list
// below it.
void EndDataBrowserEditing(const ControlRef& view);

}  // namespace Utilities
