// Remote items to and from the fixed-layout records that stand for them
// outside the value classes: shortcut records here, listing rows in
// net/ListingRowConversions.h. Records count dates in seconds since 1904,
// RemoteItemInfo in seconds since 1970; both are moved in 64 bits so that
// dates after 2038 keep their value.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "remote/RemoteItemSpec.h"

#include <optional>

struct ShortcutRecord;

// Seconds between 1904-01-01 and 1970-01-01.
constexpr SInt64 kRecordDateOffset = 2082844800;

// A record's date as seconds since 1970; absent for 0.
std::optional<SInt64> InfoDateFromRecordDate(UInt64 record_date);
// An info's date as seconds since 1904; 0 (none) for a date before 1904,
// which a record cannot hold.
UInt64 RecordDateFromInfoDate(SInt64 info_date);

// The kind a record gives (1 folder, 3 file, 4 link, -1 unknown); any other
// value leaves the kind the path gave.
void ApplyRecordKind(RemoteItemInfo& info, SInt16 kind);
// Kind 3 and protection 1 for the SFTP descriptions, else 0 and 0.
bool IsSFTPProtocol(const Protocol& protocol);

// A cleared record holding the spec: its name (its host when the name is
// empty), its URL in UTF-8 (with the password when asked), the connection
// kind and protection flag of its protocol, and its kind, date and size.
// A login folder of unknown kind is written as a folder. Links are written
// as files. A long name is cut to the room the URL leaves; a URL too long
// for the record throws std::length_error, as a cut one would name another
// item.
void ToShortcutRecord(ShortcutRecord* record, const RemoteItemSpec& spec, bool withPassword);
