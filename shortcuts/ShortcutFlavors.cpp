/*
 * Turns shortcuts into bytes and back in two forms, packed records and an item stream, and makes a
 * copy of a shortcut without its password. Both readers fill a vector and hand it over only when
 * the last byte is used up, so a caller gets the whole lot or nothing. Empty input gives an empty
 * vector, which is not the same as a refusal.
 */
#include "shortcuts/ShortcutFlavors.h"

#include "core/ErrorHandling.h"

#include <cstring>
#include <sstream>

std::optional<std::vector<ShortcutRecord>> read_shortcut_record_flavor(const void* bytes, size_t size) {
  std::vector<ShortcutRecord> records;
  const char* at = static_cast<const char*>(bytes);
  size_t left = size;
  while (left > 0) {
    // The size function reads no further than what is left and answers 0
    // for texts that do not end inside the record's area.
    const Size length = shortcut_record_size(at, Size(left));
    // A length of 0 has to stop the loop here: at and left would otherwise stay where they are and
    // the loop would not end.
    if (length <= 0 || size_t(length) > left || size_t(length) > kShortcutRecordMaxSize) return std::nullopt;
    ShortcutRecord record;
    // The bytes hold only the used length of a record, so the rest of the struct is zeroed first
    // and does not keep leftover stack contents.
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, at, size_t(length));
    records.push_back(record);
    at += length;
    left -= size_t(length);
  }
  return records;
}

std::string write_shortcut_record_flavor(const std::vector<ShortcutRecord>& records) {
  std::string bytes;
  for (const ShortcutRecord& record : records)
    bytes.append(reinterpret_cast<const char*>(&record), size_t(shortcut_record_size(&record)));
  return bytes;
}

std::optional<std::vector<Shortcut>> read_shortcut_stream_flavor(const std::string& bytes) {
  std::vector<Shortcut> shortcuts;
  std::istringstream in(bytes);
  try {
    while (in.peek() != EOF) shortcuts.emplace_back(in);
  } catch (...) {
    LogCurrentException();
    return std::nullopt;
  }
  return shortcuts;
}

std::string write_shortcut_stream_flavor(const std::vector<Shortcut>& shortcuts) {
  std::ostringstream out;
  for (const Shortcut& shortcut : shortcuts) Shortcut::Write(out, shortcut);
  return out.str();
}

Shortcut shortcut_without_password(const Shortcut& shortcut) {
  const RemoteItemSpec& item = shortcut.Spec().GetRemoteItemSpec();
  // The item is rebuilt field by field with nullopt in the password's place; its info and the
  // session options are then put back around it.
  RemoteItemSpec bare(item.GetProtocol(), item.GetHost(), item.GetPort(), item.GetUser(), std::nullopt, item.GetPath());
  return Shortcut(shortcut.GetName(),
                  ItemAccessSpec(RemoteItemSpec(bare, item.GetInfo()), shortcut.Spec().GetSessionOptions()));
}
