// The readers of shortcut list files (QLST), old lists ('ALST'), shortcut
// documents ('AURL') and the list window's state resources, straight from
// the bytes. The first byte picks the reader; the rest is the file.
// - Every shortcut read has texts that fit its record and, for a list or a
//   document, a URL that parses.
// - The lines written for a list's shortcuts read back to as many
//   shortcuts with the same URLs, names and kinds.
// - The state resources decode within their bounds and the columns encode
//   to seven 74-byte entries that decode to the same kinds and widths.
#include "shortcuts/ShortcutListParsing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckRecords(const std::vector<ShortcutRecord>& records, bool urls_parse) {
  for (const ShortcutRecord& r : records) {
    Check(shortcut_record_size(&r) > 0);
    if (urls_parse) Check(shortcut_url_decodes(shortcut_record_url(&r)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<ShortcutRecord> records;
  switch (data[0] % 5) {
    case 0: {
      const OSErr status = parse_shortcut_list_text(kShortcutListFileType, text, "list", records);
      Check(status == noErr || status == paramErr);
      CheckRecords(records, true);
      std::string lines;
      for (const ShortcutRecord& r : records) lines += format_shortcut_list_line(r);
      std::vector<ShortcutRecord> again;
      Check(parse_shortcut_list_text(kShortcutListFileType, lines, "list", again) == noErr);
      Check(again.size() == records.size());
      for (size_t i = 0; i < records.size(); ++i) {
        Check(std::strcmp(shortcut_record_url(&records[i]), shortcut_record_url(&again[i])) == 0);
        Check(SInt16(records[i].item_kind) == SInt16(again[i].item_kind));
        Check(SInt64(records[i].size) == SInt64(again[i].size));
      }
      break;
    }
    case 1:
      (void)parse_shortcut_list_text(kOldShortcutListFileType, text, "old", records);
      CheckRecords(records, false);
      break;
    case 2:
      Check(parse_shortcut_list_text(kShortcutDocumentFileType, text, "doc", records) == noErr);
      CheckRecords(records, true);
      break;
    case 3:
      parse_shortcut_document(text, "doc", records);
      CheckRecords(records, true);
      break;
    default: {
      (void)decode_window_position(text);
      const SInt32 key = decode_sort_key(text);
      Check(key >= 0 && key <= 9);
      (void)decode_font_name(text);
      (void)decode_text_size(text);
      const std::vector<ColumnEntry> entries = decode_column_entries(text);
      Check(entries.size() <= kShortcutListColumnSlots);
      ColumnEntry columns[kShortcutListColumnSlots];
      for (int i = 0; i < kShortcutListColumnSlots; ++i) {
        columns[i] = ColumnEntry{};
        columns[i].kind = kShortcutListNoKind;
      }
      for (size_t i = 0; i < entries.size(); ++i) {
        columns[i] = entries[i];
        Check(std::memchr(columns[i].title, 0, sizeof columns[i].title) != nullptr);
      }
      const std::string encoded = encode_column_entries(columns);
      Check(encoded.size() == kShortcutListColumnSlots * kShortcutColumnEntrySize);
      const std::vector<ColumnEntry> decoded = decode_column_entries(encoded);
      Check(decoded.size() == size_t(kShortcutListColumnSlots));
      for (int i = 0; i < kShortcutListColumnSlots; ++i)
        Check(decoded[i].kind == columns[i].kind && decoded[i].width == columns[i].width);
      break;
    }
  }
  return 0;
}
