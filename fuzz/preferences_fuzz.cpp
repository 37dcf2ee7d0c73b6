// Feeds arbitrary bytes to the reader of preference files (XML and binary
// property lists), as a damaged or hostile file in the settings folder
// would. A list that is read is also written again as the preferences are,
// and what reads back is a list of the same kind.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFDataRef bytes = CFDataCreate(nullptr, data, CFIndex(size));
  CFPropertyListRef list =
      CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListMutableContainers, nullptr, nullptr);
  CFRelease(bytes);
  if (list == nullptr) return 0;
  CFDataRef written = CFPropertyListCreateData(nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
  if (written != nullptr) {
    CFPropertyListRef again = CFPropertyListCreateWithData(nullptr, written, 0, nullptr, nullptr);
    if (again != nullptr) {
      // Not compared in full: dates keep microseconds and reals their
      // printed form, and XML refuses some control characters a string may
      // hold.
      if (CFGetTypeID(list) != CFGetTypeID(again)) std::abort();
      CFRelease(again);
    }
    CFRelease(written);
  }
  CFRelease(list);
  return 0;
}
