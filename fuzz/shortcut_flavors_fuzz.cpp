// Feeds arbitrary bytes to the readers of the two private forms in which
// shortcuts travel inside the program: the packed records of a drag and the
// item stream of the clipboard. A record list is taken only whole, every
// record within its 540 bytes and inside the data, and writes back to the
// very bytes it came from; a stream reads to shortcuts that write and read
// again to the same shortcuts.
#include "core/Errors.h"
#include "shortcuts/ShortcutFlavors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ErrorReportSuppressor* quiet = new ErrorReportSuppressor;
  (void)quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  if (auto records = read_shortcut_record_flavor(bytes.data(), bytes.size())) {
    for (const ShortcutRecord& record : *records) Check(shortcut_record_size(&record) <= Size(kShortcutRecordMaxSize));
    Check(write_shortcut_record_flavor(*records) == bytes);
  }

  if (auto shortcuts = read_shortcut_stream_flavor(bytes)) {
    const std::string again = write_shortcut_stream_flavor(*shortcuts);
    auto back = read_shortcut_stream_flavor(again);
    Check(back.has_value() && *back == *shortcuts);
    for (const Shortcut& shortcut : *shortcuts) {
      const Shortcut bare = shortcut_without_password(shortcut);
      Check(!bare.Spec().GetRemoteItemSpec().GetPassword().has_value());
    }
  }
  return 0;
}
