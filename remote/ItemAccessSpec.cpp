#include "remote/ItemAccessSpec.h"

#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"

ItemAccessSpec ItemAccessSpecForShortcutRecord(const ShortcutRecord& record) {
  RemoteItemSpec item(record);
  return ItemAccessSpec(
      item, SessionOptionsFromRecord(record.connection_kind, record.protection, record.reserved, record.retry_count));
}

void ShortcutRecordForItemAccessSpec(ShortcutRecord& record, const ItemAccessSpec& spec, bool with_password) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  ToShortcutRecord(&record, item, with_password);
  UInt8 kind = 0, protection = 0;
  UInt64 retry_count = 0;
  SessionOptionsToRecord(spec.GetSessionOptions(), kind, protection, retry_count);
  // SFTP has no security mechanism of its own to record; without one, FTP
  // has no protection to record either. A level the record cannot name
  // (integrity or encryption alone) is kept as protection rather than
  // dropped, so that a saved connection never comes back less protected.
  if (!IsSFTPProtocol(item.GetProtocol()) && kind != kShortcutConnectionFTP) {
    record.connection_kind = kind;
    record.protection = protection;
  }
  record.reserved = 0;
  record.retry_count = UInt32(retry_count);
}
