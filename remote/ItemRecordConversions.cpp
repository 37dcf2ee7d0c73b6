/*
 * Carries kind, date, size and URL between remote items and shortcut records. Reading parses the
 * URL first and then lets the record's own fields override what the path suggested; writing starts
 * from a cleared record and fills in what the item knows. The round trip is not exact: a link
 * comes back as a file.
 */
#include "remote/ItemRecordConversions.h"

#include "core/TextEncodings.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/ShortcutRecord.h"

std::optional<SInt64> InfoDateFromRecordDate(UInt64 record_date) {
  if (record_date == 0) return std::nullopt;
  // Unsigned arithmetic wraps instead of overflowing on a damaged record.
  return SInt64(record_date - UInt64(kRecordDateOffset));
}

UInt64 RecordDateFromInfoDate(SInt64 info_date) {
  // The bound itself is included because its sum would be 0, which means no date; one second later
  // gives 1.
  if (info_date <= -kRecordDateOffset) return 0;
  return UInt64(info_date) + UInt64(kRecordDateOffset);
}

void ApplyRecordKind(RemoteItemInfo& info, SInt16 kind) {
  switch (kind) {
    case 1: info.SetIsFolder(true); break;
    case 3: info.SetIsFile(true); break;
    case 4: info.SetIsLink(true); break;
    case -1: info.ClearKind(); break;
    default: break;
  }
}

bool IsSFTPProtocol(const Protocol& protocol) {
  return protocol == Protocol::SFTP || protocol == Protocol::SSHServiceSFTP;
}

namespace {

// Older records may hold a URL in the encoding that was preferred when
// they were written, or in the system's old default.
EncodingList ShortcutURLEncodings() {
  // UTF-8 stands first because it rejects most text in other encodings, Mac Roman last because it
  // gives every byte a character.
  EncodingList list = MakeEncodingList(kCFStringEncodingUTF8);
  AddEncoding(list, CFStringEncoding(PreferredEncoding.Get()));
  AddEncoding(list, kCFStringEncodingMacRoman);
  return list;
}

}  // namespace

RemoteItemSpec::RemoteItemSpec(const ShortcutRecord& record)
    : RemoteItemSpec(shortcut_record_url(&record), ShortcutURLEncodings()) {
  ApplyRecordKind(info_, record.item_kind);
  if (auto date = InfoDateFromRecordDate(record.date)) info_.SetDate(*date);
  // Any negative size is unknown, not only -1: a size never is.
  if (SInt64 size = record.size; size >= 0) info_.SetSize(UInt64(size));
}

void ToShortcutRecord(ShortcutRecord* record, const RemoteItemSpec& spec, bool withPassword) {
  shortcut_record_init(record);
  const std::string name = spec.GetName().empty() ? spec.GetHost() : spec.GetName();
  shortcut_record_set_name(record, name.c_str());
  shortcut_record_set_url(record, spec.GetURL(kCFStringEncodingUTF8, withPassword, false).c_str());
  const bool sftp = IsSFTPProtocol(spec.GetProtocol());
  record->connection_kind = sftp ? kShortcutConnectionSFTP : kShortcutConnectionFTP;
  record->protection = sftp ? 1 : 0;
  const RemoteItemInfo& info = spec.GetInfo();
  SInt16 kind = -1;
  // An unknown kind counts as "no" in these tests, so an item with no flag set and a path that is
  // not empty keeps -1.
  if (info.IsFolder().value_or(false))
    kind = 1;
  else if (info.IsFile().value_or(false) || info.IsLink().value_or(false))
    kind = 3;
  else if (spec.GetPath().empty())
    kind = 1;  // the login folder
  record->item_kind = kind;
  // Date and size are set only when known; otherwise the values from shortcut_record_init stand.
  if (auto date = info.GetDate()) record->date = RecordDateFromInfoDate(*date);
  if (auto size = info.GetSize()) record->size = SInt64(*size);
}
