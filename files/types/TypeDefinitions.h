// File type definitions stored as property-list dictionaries: the
// application's own ("com.tallowin.Types" of its Info.plist, source 2) and the
// user's ("Types" of the preferences, source 6).
#pragma once

#include "files/types/FileTypes.h"
#include "platform/CoreFoundation/CoreFoundation.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

// TypeRecordTable: records by identifier, in byte order (FileTypes.h).

// Read on first use, and again when reload is set; never emptied.
TypeRecordTable& ReadUserTypes(bool reload);
// Read once per run.
TypeRecordTable& ReadBuiltinTypes();
// Entries of a types dictionary into the table, each replacing the record of
// its identifier. Wrong kinds of values throw the conversion error.
void ParseTypeRecords(TypeRecordTable& table, TypeSource source, CFDictionaryRef types);
// The records that carry the settings of the old release's preferences.
void SeedUserTypeRecords(TypeRecordTable& table);

// An empty dictionary names no application.
std::optional<ApplicationSpec> ApplicationFromDictionary(CFDictionaryRef dictionary);
// A new dictionary; the caller releases it. No application: an empty one.
CFMutableDictionaryRef ApplicationToDictionary(std::optional<ApplicationSpec> application);

// Stores the user's settings of the type (those of source 6) in "Types",
// saves the preferences and asks the windows that show types to refresh.
void WriteUserTypes(const AbstractType& type);

// What the windows set so that a changed setting shows at once; unset
// hooks are skipped.
struct TypeSettingsRefreshHooks {
  void (*refreshTransferWindowLists)() = nullptr;  // re-type every listed item
  void (*refreshInfoWindows)() = nullptr;
};
void SetTypeSettingsRefreshHooks(const TypeSettingsRefreshHooks& hooks);
const TypeSettingsRefreshHooks& GetTypeSettingsRefreshHooks();
