// The one-time import of other clients' bookmarks and favorites into the
// main shortcuts list, on the first run that had to make the list's file.
#pragma once

#include "shortcuts/ShortcutListWindow.h"

// Runs both imports into the window when the file was just created and they
// never ran, then records that they ran. A failing import is logged and
// leaves what it added; the other one still runs.
void import_shortcuts_on_first_run(BookmarkWindow* main_window, bool shortcuts_file_created);
