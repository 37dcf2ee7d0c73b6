// The old preferences file ("Quolt Prefs", a resource file beside the
// preferences), loading and saving the settings, and the recent connections.
#pragma once

#include "platform/Files/Files.h"

#include <string>
#include <vector>

struct OldPreferencesLocation {
  bool known = false;
  FSVolumeRefNum volume = 0;  // the folder that holds the file
  SInt32 folder = 0;          // its directory ID
  std::string name;           // the file's name as found, copied or created
};

struct LegacyAutoDecodeFlags {
  bool stuffit, machost, macbinary, applesingle, binhex;
};

void LoadPreferences();
OSErr SavePreferences();
// Writes the recent connections' 'URL2' block into the old file; a status
// other than noErr (the block could not be made) is only reported.
void SaveRecentConnectionsBlock(const std::vector<UInt8>& block, OSErr status = noErr);
// The folder of the old file, creating the file when there is none; both 0
// on failure.
void LocatePreferencesFile(FSVolumeRefNum& volume, SInt32& folder);
short OpenPreferencesFile();
OSErr CreatePreferencesFile();
short FindPreferencesFile(const std::string& name);
OSErr CopyPreferencesFileToUserFolder(const std::string& name);
void ConvertShortcutTableToVersion2(std::vector<UInt8>& table);
void UnscrambleShortcutTablePasswords();
LegacyAutoDecodeFlags GetLegacyAutoDecodeFlags();

// The old shortcut table: version-2 records, passwords in the clear.
std::vector<UInt8>& OldShortcutTable();
// The recent connections' 'URL2' block as the old file holds it; empty when
// it has none.
const std::vector<UInt8>& OldRecentConnectionsBlock();
const OldPreferencesLocation& GetOldPreferencesLocation();

// Forgets what this run found, as a new run would (for tests).
void ResetOldPreferencesState();
