/*
 * Keeps the process-wide list of settings: each one adds itself when constructed, and loading and
 * saving walk the list in that order. The range and membership tests for validators are here too.
 */
#include "prefs/Preference.h"

#include <algorithm>

PreferenceBase::PreferenceBase() { RegisterPreference(this); }

// The list is a local static, built on first use, so a global setting in another source file can
// register whatever the order of static initialisation.
std::vector<PreferenceBase*>& GetPreferenceRegistry() {
  static std::vector<PreferenceBase*> registry;
  return registry;
}

void RegisterPreference(PreferenceBase* preference) { GetPreferenceRegistry().push_back(preference); }

void SaveAllPreferences() {
  for (PreferenceBase* preference : GetPreferenceRegistry()) preference->Save();
}

void LoadAllPreferences() {
  for (PreferenceBase* preference : GetPreferenceRegistry()) preference->LoadAtStartUp();
}

void LogRefusedPreferenceValue(const std::string& chain) {
  std::fprintf(stderr, "Quolt: a value outside the accepted ones was not set for the preference %s\n", chain.c_str());
}

bool InRange16(SInt16 min, SInt16 max, SInt16 value) { return min <= value && value <= max; }
bool InRange32(SInt32 min, SInt32 max, SInt32 value) { return min <= value && value <= max; }
bool IsOneOf16(std::vector<SInt16> values, SInt16 value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}
bool IsOneOf32(std::vector<SInt32> values, SInt32 value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}
