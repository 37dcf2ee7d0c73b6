#include "remote/ItemAccessSpec.h"

#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"

#include <stdexcept>

namespace {

// Records count seconds from 1904, item infos from 1970. Both are 64 bits
// wide, so dates after 2038 keep their value.
constexpr SInt64 kSeconds1904To1970 = 2082844800;

bool IsSFTP(const Protocol& protocol) { return protocol == Protocol::SFTP || protocol == Protocol::SSHServiceSFTP; }

// The item part of a record: its URL with the record's kind, date and size.
RemoteItemSpec ItemForRecord(const ShortcutRecord& record) {
  const EncodingList encodings =
      MakeEncodingList(kCFStringEncodingUTF8, CFStringEncoding(PreferredEncoding.Get()), kCFStringEncodingMacRoman);
  RemoteItemSpec item(shortcut_record_url(&record), encodings);
  RemoteItemInfo& info = item.GetInfo();
  switch (SInt16(record.item_kind)) {
    case -1: info.ClearKind(); break;
    case 1: info.SetIsFolder(true); break;
    case 3: info.SetIsFile(true); break;
    case 4: info.SetIsLink(true); break;
    default: break;  // the kind the path gave stays
  }
  if (UInt64 date = record.date; date != 0) info.SetDate(SInt64(date) - kSeconds1904To1970);
  if (SInt64 size = record.size; size != -1) info.SetSize(UInt64(size));
  return item;
}

void RecordForItem(ShortcutRecord& record, const RemoteItemSpec& item, bool with_password) {
  shortcut_record_init(&record);
  // The URL goes in first so that a long name is cut to the room it leaves;
  // a URL cut short would name another item, so one too long is refused.
  const std::string url = item.GetURL(kCFStringEncodingUTF8, with_password, false);
  shortcut_record_set_url(&record, url.c_str());
  if (url != shortcut_record_url(&record))
    ThrowWithReport("!std::exception!!std::logic_error!!std::length_error!!",
                    std::length_error("URL too long for a shortcut record"));
  const std::string name = item.GetName().empty() ? item.GetHost() : item.GetName();
  shortcut_record_set_name(&record, name.c_str());
  const bool sftp = IsSFTP(item.GetProtocol());
  record.connection_kind = sftp ? kShortcutConnectionSFTP : kShortcutConnectionFTP;
  record.protection = sftp ? 1 : 0;
  const RemoteItemInfo& info = item.GetInfo();
  // A record has no kind for links: they are kept as files.
  record.item_kind = info.IsFolder().value_or(false)                                  ? 1
                     : info.IsFile().value_or(false) || info.IsLink().value_or(false) ? 3
                     : item.GetPath().empty()                                         ? 1
                                                                                      : -1;
  if (std::optional<SInt64> date = info.GetDate()) record.date = UInt64(*date + kSeconds1904To1970);
  if (std::optional<UInt64> size = info.GetSize()) record.size = SInt64(*size);
}

}  // namespace

ItemAccessSpec ItemAccessSpecForShortcutRecord(const ShortcutRecord& record) {
  RemoteItemSpec item = ItemForRecord(record);
  return ItemAccessSpec(
      item, SessionOptionsFromRecord(record.connection_kind, record.protection, record.reserved, record.retry_count));
}

void ShortcutRecordForItemAccessSpec(ShortcutRecord& record, const ItemAccessSpec& spec, bool with_password) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  RecordForItem(record, item, with_password);
  UInt8 kind = 0, protection = 0;
  UInt64 retry_count = 0;
  SessionOptionsToRecord(spec.GetSessionOptions(), kind, protection, retry_count);
  // SFTP has no security mechanism of its own to record; without one, FTP
  // has no protection to record either. A level the record cannot name
  // (integrity or encryption alone) is kept as protection rather than
  // dropped, so that a saved connection never comes back less protected.
  if (!IsSFTP(item.GetProtocol()) && kind != kShortcutConnectionFTP) {
    record.connection_kind = kind;
    record.protection = protection;
  }
  record.reserved = 0;
  record.retry_count = UInt32(retry_count);
}
