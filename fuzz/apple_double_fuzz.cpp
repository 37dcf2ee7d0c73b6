// AppleDouble sidecars as read from disk, straight from the bytes. A sidecar
// that reads must also write back (as Finder information or a fork is saved)
// and read again to the same contents, or saving would damage it.
#include "platform/Files/AppleDouble.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto sidecar = AppleDouble::Parse(bytes);
  if (!sidecar) return 0;
  auto again = AppleDouble::Parse(AppleDouble::Serialize(*sidecar));
  if (!again) __builtin_trap();
  // An empty comment is not written; every other entry is.
  if (again->finder_info != sidecar->finder_info || again->finder_info_tail != sidecar->finder_info_tail ||
      again->comment.value_or("") != sidecar->comment.value_or("") || again->resource_fork != sidecar->resource_fork ||
      again->other_entries != sidecar->other_entries)
    __builtin_trap();
  return 0;
}
