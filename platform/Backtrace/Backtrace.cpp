/*
 * Collects the calling thread's return addresses and turns an address into an offset within its
 * module, which stays the same wherever the module was loaded.
 */
#include "platform/Backtrace/Backtrace.h"

#include <dlfcn.h>
#include <execinfo.h>

size_t QuoltBacktrace(uintptr_t* frames, size_t capacity, size_t skip) {
  constexpr size_t kMaxFrames = 256;
  // A fixed buffer on the stack; frames beyond 256 are cut off.
  void* raw[kMaxFrames];
  int n = backtrace(raw, int(kMaxFrames));
  if (n <= 0) return 0;
  size_t first = skip + 1;  // and this function's own frame
  size_t count = 0;
  for (size_t i = first; i < size_t(n) && count < capacity; ++i) frames[count++] = reinterpret_cast<uintptr_t>(raw[i]);
  return count;
}

uintptr_t QuoltModuleOffset(uintptr_t address) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fbase != nullptr)
    return address - reinterpret_cast<uintptr_t>(info.dli_fbase);
  return address;
}
