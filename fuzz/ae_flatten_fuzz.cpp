// Feeds arbitrary bytes to the reader of flattened descriptors, as another
// process writing to the application's port might. A descriptor is taken
// whole or refused with nothing made; one that is taken flattens again into
// bytes that are read back whole.
#include "platform/AppleEvents/AEFlatten.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  AEDesc desc;
  AEInitializeDesc(&desc);
  OSStatus status = AEUnflattenDesc(data, Size(size), &desc);
  if (status != noErr) {
    if (desc.descriptorType != typeNull || desc.dataHandle != nullptr) __builtin_trap();
    return 0;
  }
  const Size needed = AESizeOfFlattenedDesc(&desc);
  std::vector<char> again(size_t(needed > 0 ? needed : 0));
  Size written = 0;
  if (AEFlattenDesc(&desc, again.data(), needed, &written) != noErr) __builtin_trap();
  AEDesc copy;
  AEInitializeDesc(&copy);
  if (AEUnflattenDesc(again.data(), written, &copy) != noErr) __builtin_trap();
  if (AESizeOfFlattenedDesc(&copy) != written) __builtin_trap();
  AEDisposeDesc(&copy);
  AEDisposeDesc(&desc);
  return 0;
}
