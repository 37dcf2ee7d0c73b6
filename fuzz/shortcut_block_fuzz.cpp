// 'URL2' blocks as the old preferences file holds them, straight from the
// bytes. A block is refused or read within its bounds; what it reads holds
// no password and only URLs that parse as UTF-8, and it writes back to a
// block that reads to the same records.
#include "platform/MemoryManager/MacMemory.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ShortcutRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string Flat(const ShortcutRecordList* list) {
  std::string out;
  for (SInt32 position = 1; position <= record_list_count(list); ++position) {
    ShortcutRecord r;
    if (!shortcut_list_get(list, position, &r)) __builtin_trap();
    r.reserved = 0;  // written 0 whatever was read
    out.append(reinterpret_cast<const char*>(&r), size_t(shortcut_record_size(&r)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);
  static ErrorReportSuppressor quiet;
  Handle block = NewHandle(Size(size));
  if (block == nullptr) return 0;
  if (size > 0) std::memcpy(*block, data, size);
  ShortcutRecordList* list = shortcut_list_new();
  if (shortcut_list_read_block(list, block) == noErr) {
    for (SInt32 position = 1; position <= record_list_count(list); ++position) {
      ShortcutRecord r;
      if (!shortcut_list_get(list, position, &r)) __builtin_trap();
      if (shortcut_record_size(&r) > Size(kShortcutRecordMaxSize)) __builtin_trap();
      auto spec = RemoteItemSpec::TryParseURL(shortcut_record_url(&r), kUTF8);
      if (!spec) __builtin_trap();
      auto password = spec->GetPassword();
      if (password && !password->empty()) __builtin_trap();
    }
    if (shortcut_list_write_block(list, block) != noErr) __builtin_trap();
    ShortcutRecordList* again = shortcut_list_new();
    if (shortcut_list_read_block(again, block) != noErr) __builtin_trap();
    if (Flat(again) != Flat(list)) __builtin_trap();
    shortcut_list_dispose(again);
  }
  shortcut_list_dispose(list);
  DisposeHandle(block);
  return 0;
}
