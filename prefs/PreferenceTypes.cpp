/*
 * Supplies equality for file specifications.
 */
#include "prefs/PreferenceTypes.h"

#include "core/Errors.h"

#include <sys/stat.h>
#include <cstring>

// name[0] is the length, so bytes past the name never count.
bool operator==(const FSSpec& a, const FSSpec& b) {
  return a.vRefNum == b.vRefNum && a.parID == b.parID && a.name[0] == b.name[0] &&
         std::memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

namespace Utilities {}  // namespace Utilities
