// Everything needed to reach one remote item again: the item and the
// settings of the connection that reaches it. Windows, shortcuts, drags and
// scripts hand items to each other in this form.
#pragma once

#include "remote/RemoteItemSpec.h"
#include "remote/SessionOptions.h"
#include "remote/ShortcutRecord.h"

#include <optional>
#include <utility>

class ItemAccessSpec {
 public:
  ItemAccessSpec(const RemoteItemSpec& item, const SessionOptions& options) : item_(item), options_(options) {}
  // The item stream form: the item's fields, then the options' fields.
  explicit ItemAccessSpec(MessageInStream& stream);
  static void Write(MessageOutStream& stream, const ItemAccessSpec& spec);

  const RemoteItemSpec& GetRemoteItemSpec() const { return item_; }
  RemoteItemSpec& GetRemoteItemSpec() { return item_; }
  const SessionOptions& GetSessionOptions() const { return options_; }

  // The items equal as items do (the port never counts) and the options
  // equal in every field.
  bool operator==(const ItemAccessSpec& other) const { return item_ == other.item_ && options_ == other.options_; }
  bool operator!=(const ItemAccessSpec& other) const { return !(*this == other); }

 private:
  RemoteItemSpec item_;
  SessionOptions options_;
};

// The item of the record's URL (read as UTF-8, the preferred encoding or Mac
// Roman) with the record's kind, date and size, and the options of its
// connection kind, protection flag and retry count. Throws
// RemoteItemSpec::URLParseError when the URL does not parse.
ItemAccessSpec ItemAccessSpecForShortcutRecord(const ShortcutRecord& record);

// The connection kind and protection flag that records hold for an FTP
// item secured by GSS-API or Kerberos IV; nothing for other items, whose
// records keep what their protocol gives.
std::optional<std::pair<UInt8, UInt8>> RecordSecurityForItemAccessSpec(const ItemAccessSpec& spec);

// Fills the record from scratch. The URL holds the password only when asked
// for; a record keeps it in memory, and a block never writes it out. SFTP
// items are written as connection kind 3 with protection whatever their
// options; FTP items take their security mechanism's kind, and protection
// when the mechanism protects anything. A name too long for the record is
// cut; a URL too long throws std::length_error.
void ShortcutRecordForItemAccessSpec(ShortcutRecord& record, const ItemAccessSpec& spec, bool with_password);

// What the connection engine tells the rest of the program about the item
// it transfers: a download has been prepared, a transfer's summary has been
// logged. Each goes to the main run loop with a copy of the item; nothing
// listens yet, so the copy is only released there.
void AnnounceDownloadStart(const RemoteItemSpec& item);
void AnnounceTransferEnd(const RemoteItemSpec& item);
