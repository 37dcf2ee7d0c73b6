#include "remote/ItemAccessSpec.h"

#include "core/LocalMessageRecipient.h"

#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"

ItemAccessSpec ItemAccessSpecForShortcutRecord(const ShortcutRecord& record) {
  RemoteItemSpec item(record);
  return ItemAccessSpec(
      item, SessionOptionsFromRecord(record.connection_kind, record.protection, record.reserved, record.retry_count));
}

std::optional<std::pair<UInt8, UInt8>> RecordSecurityForItemAccessSpec(const ItemAccessSpec& spec) {
  UInt8 kind = 0, protection = 0;
  UInt64 retry_count = 0;
  SessionOptionsToRecord(spec.GetSessionOptions(), kind, protection, retry_count);
  // SFTP has no security mechanism of its own to record; without one, FTP
  // has no protection to record either. A level the record cannot name
  // (integrity or encryption alone) is kept as protection rather than
  // dropped, so that a saved connection never comes back less protected.
  if (IsSFTPProtocol(spec.GetRemoteItemSpec().GetProtocol()) || kind == kShortcutConnectionFTP) return std::nullopt;
  return std::make_pair(kind, protection);
}

void ShortcutRecordForItemAccessSpec(ShortcutRecord& record, const ItemAccessSpec& spec, bool with_password) {
  ToShortcutRecord(&record, spec.GetRemoteItemSpec(), with_password);
  if (auto security = RecordSecurityForItemAccessSpec(spec)) {
    record.connection_kind = security->first;
    record.protection = security->second;
  }
  record.reserved = 0;
  record.retry_count = UInt32(spec.GetSessionOptions().GetRetryCount());
}

namespace {

void Announce(const RemoteItemSpec& item) {
  postToMainThread<RemoteItemSpec>([](RemoteItemSpec&) {}, item);
}

}  // namespace

void AnnounceDownloadStart(const RemoteItemSpec& item) { Announce(item); }
void AnnounceTransferEnd(const RemoteItemSpec& item) { Announce(item); }
