// Copies the bookmarks another client, Orbitrel, keeps as shortcut
// documents (type 'AURL') in folders inside "Orbitrel" in the Preferences
// folder ($XDG_CONFIG_HOME here) into a shortcut list window.
#pragma once

#include "platform/Files/Files.h"
#include "shortcuts/ShortcutListWindow.h"

#include <functional>

// Walks "Bookmarks" (without its "Mac" sub-folder), "Bookmarks Bar",
// "Scheduled Bookmarks", "Startup Items" and "Auto Uploads" to every depth
// and adds each shortcut document's shortcuts. Without those folders it does
// nothing. A document or folder that cannot be read ends the import with an
// OSError; the shortcuts added before stay.
void import_bookmark_folders(BookmarkWindow* window);

// How a shortcut document reaches the window: its shortcuts added, 0 or a
// status. The reader of shortcut documents takes this place when it comes.
using BookmarkDocumentAdder = std::function<OSStatus(BookmarkWindow*, const FSSpec&)>;
BookmarkDocumentAdder& bookmark_document_adder();
// The shortcuts of a document's kind lines (and their "AUTH" lines), each
// a new row; a one-line document's shortcut is named after the file.
OSStatus add_bookmark_document(BookmarkWindow* window, const FSSpec& document);
