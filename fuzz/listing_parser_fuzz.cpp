// Feeds arbitrary listing lines to the parser under every server type and
// flag combination. The first byte picks type and flags; the rest is the line.
#include "core/Errors.h"
#include "net/ListingParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static StringPool pool = [] {
    StringPool p;
    StringPool::Create(p);
    return p;
  }();
  SInt32 server_type = data[0] % 19;
  bool long_form = (data[0] & 0x20) == 0;
  bool first_line = (data[0] & 0x40) != 0;
  CFStringEncoding encoding = (data[0] & 0x80) ? kCFStringEncodingUTF8 : kCFStringEncodingISOLatin1;
  bool style_unknown = true;
  ListingParser parser([&] { return server_type; }, [&](SInt32 t) { server_type = t; },
                       [&] { return server_type != 0; }, [&](bool v) { style_unknown = v; }, &pool);
  parser.SetClock([] { return SInt64(3900000000LL); });

  // Several lines per input, split at NUL bytes, so that the VMS
  // continuation and the counters see sequences.
  const uint8_t* line = data + 1;
  const uint8_t* end = data + size;
  while (line <= end) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(line, 0, size_t(end - line)));
    if (stop == nullptr) stop = end;
    item_rec entry;
    std::memset(&entry, 0x7F, sizeof entry);
    size_t n = std::min(size_t(stop - line), sizeof entry.name - 1);
    std::memcpy(entry.name, line, n);
    entry.name[n] = 0;
    try {
      parser.Parse(&entry, long_form, first_line, encoding, data[0] & 1, data[0] & 2);
    } catch (const OSError&) {
      // Names that are not text of the encoding are refused by design.
    }
    if (strnlen(entry.name, sizeof entry.name) >= sizeof entry.name) __builtin_trap();
    if (entry.name[0] != 0) first_line = false;
    line = stop + 1;
  }
  (void)parser.GaveUp();
  return 0;
}
