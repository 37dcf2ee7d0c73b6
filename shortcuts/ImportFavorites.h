// Takes over the saved connections (favorites) of another client, Relayo,
// from its own preference domains, as shortcuts of a list window. Nothing is
// written back to that client's preferences.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutListWindow.h"

#include <vector>

// Adds every usable favorite to the window as a new row, in the order
// found; importing twice adds them twice. A damaged archive, a wrong-typed
// top-level value or a port text that is no number ends the import with an
// exception; the rows added before stay.
void ImportFavorites(BookmarkWindow* window);
// The favorites of the first source that exists: the archive
// "Collections2", else the array "Collections" of "com.skerrylabs.Relayo3",
// else the array "Favorites" of "com.skerrylabs.Relayo".
void ReadRelayoFavorites(std::vector<Shortcut>& shortcuts);
// One favorite dictionary; an unusable one is skipped without a message.
void ImportRelayoFavorite(CFDictionaryRef favorite, std::vector<Shortcut>& shortcuts);
