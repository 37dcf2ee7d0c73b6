// Copies the bookmarks another client, Orbitrel, keeps as shortcut
// documents (type 'AURL') in folders inside "Orbitrel" in the Preferences
// folder ($XDG_CONFIG_HOME here) into a shortcut list window.
#pragma once

#include "platform/Files/Files.h"
#include "shortcuts/ShortcutListWindow.h"

// Walks "Bookmarks" (without its "Mac" sub-folder), "Bookmarks Bar",
// "Scheduled Bookmarks", "Startup Items" and "Auto Uploads" to every depth
// and adds each shortcut document's shortcuts. Without those folders it does
// nothing. A document or folder that cannot be read ends the import with an
// OSError; the shortcuts added before stay.
void import_bookmark_folders(BookmarkWindow* window);
