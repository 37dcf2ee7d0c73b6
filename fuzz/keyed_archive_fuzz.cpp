// Feeds arbitrary bytes to the reader of the favorites client's keyed
// archives, as its damaged or hostile preferences would. The reader gives a
// dictionary or an error; it never crashes, loops or reads past the data.
#include "shortcuts/ImportKeyedArchive.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  try {
    CFDictionaryRef root = UnarchiveFavoriteCollection(data, size);
    if (root == nullptr || CFGetTypeID(root) != CFDictionaryGetTypeID()) __builtin_trap();
    CFRelease(root);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
