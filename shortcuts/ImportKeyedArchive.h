// A reader of keyed archives (the "$objects", "$top" and UID form another
// client keeps its favorites in) that knows the favorite and collection
// classes of that client and gives their contents as dictionaries. The
// archive is outside input: references must name objects that exist, the
// nesting is bounded, and a cycle, an unknown class or a member of the wrong
// kind ends the reading with an error.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

#include <cstddef>
#include <cstdint>

// The dictionary of the archive's root object (a new reference). Throws
// std::runtime_error when the data is no keyed archive of those classes.
CFDictionaryRef UnarchiveFavoriteCollection(const uint8_t* bytes, size_t length);
