// File type definitions stored as property-list dictionaries: the
// application's own ("com.tallowin.Types" of its Info.plist, source 2) and the
// user's ("Types" of the preferences, source 6).
#pragma once

#include "CoreFoundation.h"
#include "FileTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

// Records by identifier, in byte order.
using TypeRecordTable = std::map<std::string, std::shared_ptr<AbstractType::Impl>>;

// Read on first use, and again when reload is set; never emptied.
TypeRecordTable& ReadUserTypes(bool reload);
// Read once per run.
TypeRecordTable& ReadBuiltinTypes();
// Entries of a types dictionary into the table, each replacing the record of
// its identifier. Wrong kinds of values throw the conversion error.
void ParseTypeDictionaries(TypeRecordTable& table, TypeSource source, CFDictionaryRef types);
// The records that carry the settings of the old release's preferences.
void SeedLegacyTypeSettings(TypeRecordTable& table);

// An empty dictionary names no application.
std::optional<ApplicationSpec> ApplicationRefFromDictionary(CFDictionaryRef dictionary);
// A new dictionary; the caller releases it. No application: an empty one.
CFMutableDictionaryRef ApplicationRefToDictionary(std::optional<ApplicationSpec> application);

// Stores the user's settings of the type (those of source 6) in "Types" and
// saves the preferences.
void WriteUserTypes(const AbstractType& type);
