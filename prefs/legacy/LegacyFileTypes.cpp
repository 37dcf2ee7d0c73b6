/*
 * Looks a file name up in the type registry and hands the answers out through plain pointers. Each
 * question resolves the name afresh through TypeOfName; only the pool of kind names lives on
 * between calls.
 */
#include "prefs/legacy/LegacyFileTypes.h"

#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

AbstractType TypeOfName(const std::string& name) { return TypeForFilename(name, WellKnownTypes().data); }

}  // namespace

StringPool& KindNamePool() {
  static StringPool pool = [] {
    StringPool made;
    StringPool::Create(made);
    return made;
  }();
  return pool;
}

bool GetLegacyTransferFlags(const char* name, bool* is_binary, bool* is_binhex) {
  AbstractType type = TypeOfName(name);
  *is_binary = type.GetTransferMode() == kBinaryTransferMode;
  *is_binhex = type.ConformsTo(WellKnownTypes().binhex.Resolve());
  return true;
}

bool GetLegacyKindName(const char* remote_name, UInt32* index) {
  // At most 255 bytes are looked at, so a longer name is cut there.
  std::string name(remote_name, strnlen(remote_name, 255));
  // A version suffix of servers that keep versions: "FOO.TXT;12".
  size_t position = name.size();
  while (position > 1 && name[position - 1] >= '0' && name[position - 1] <= '9') --position;
  // For "FOO.TXT;12" position stops at 8, just behind the ";", and the name shrinks to 7 bytes,
  // "FOO.TXT". Digits without a ";" before them stay.
  if (position < name.size() && position > 0 && name[position - 1] == ';') name.resize(position - 1);
  std::string description = TypeOfName(name).GetDescription();
  *index = StringPool::Intern(KindNamePool(), description.c_str());
  return true;
}

bool GetLegacyOpenApplication(const char* name, OSType* creator, char* application_name, size_t capacity) {
  AbstractType type = TypeOfName(name);
  // The outputs are left untouched on this path, so callers may read them only after true.
  if (type.GetTransferAction() != kTransferActionOpen) return false;
  *creator = 0;
  if (capacity > 0) application_name[0] = '\0';
  if (auto application = type.GetPreferredApplication()) {
    *creator = application->GetSignature();
    std::string app_name = application->GetName();
    if (capacity > 0) {
      // One byte is kept for the NUL: a capacity of 32 takes at most 31 bytes.
      size_t length = std::min(app_name.size(), capacity - 1);
      std::memcpy(application_name, app_name.data(), length);
      application_name[length] = '\0';
    }
  }
  return true;
}
