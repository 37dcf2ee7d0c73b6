// The old preferences file ("Quolt Prefs", a resource file beside the
// preferences), loading and saving the settings, and the recent connections.
#pragma once

#include "MacTypes.h"

#include <string>
#include <vector>

struct OldPreferencesLocation {
  bool known = false;
  std::string folder;  // the folder that holds the file
  std::string name;    // the file's name as found, copied or created
};

struct LegacyAutoDecodeFlags {
  bool stuffit, machost, macbinary, applesingle, binhex;
};

void LoadPreferences();
OSErr SavePreferences();
void SaveRecentConnections();
// The folder of the old file, creating the file when there is none; empty
// on failure.
void LocatePreferencesFile(std::string& folder);
short OpenPreferencesFile();
OSErr CreatePreferencesFile();
short FindPreferencesFile(const std::string& name);
OSErr CopyPreferencesFileToUserFolder(const std::string& name);
void ConvertShortcutTableToVersion2(std::vector<UInt8>& table);
void UnscrambleShortcutTablePasswords();
LegacyAutoDecodeFlags GetLegacyAutoDecodeFlags();

// The old shortcut table: version-2 records, passwords in the clear.
std::vector<UInt8>& OldShortcutTable();
const OldPreferencesLocation& GetOldPreferencesLocation();
// The folder of the preferences: $XDG_CONFIG_HOME/Quolt.
std::string PreferencesFolderPath();

// Forgets what this run found, as a new run would (for tests).
void ResetOldPreferencesState();
