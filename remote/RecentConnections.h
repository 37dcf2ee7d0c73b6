// The list of recent connections: shortcut records sorted newest first,
// kept in the old preferences file as a 'URL2' block.
#pragma once

#include "remote/ShortcutRecord.h"

// Made on first use, sorted by date (key 9).
ShortcutRecordList& RecentConnectionsList();

// Loads the preferences when that has not been done yet, then fills the
// list from the block that the old preferences file holds (older files keep
// it under an older resource ID); a damaged block leaves the list empty.
void LoadRecentConnections();
// Writes the list into the old preferences file, passwords moved to the
// keychain; a failure is reported to the user.
void SaveRecentConnections();
