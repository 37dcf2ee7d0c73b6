// Remote items to and from the rows of a transfer window's folder listing
// (item_rec). They live beside item_rec, which the remote item values
// below this library do not know.
#pragma once

#include "net/ItemRecords.h"
#include "remote/ItemAccessSpec.h"
#include "remote/RemoteItemSpec.h"

// The spec of one row inside the folder: the row's name joined to the
// folder, with the row's kind, known permissions (12 bits), date, size, and
// owner and group read from the name pool the row's positions refer to.
RemoteItemSpec ItemSpecForListingRow(const RemoteItemSpec& folder, const item_rec& row,
                                     const StringPool& names = OwnerGroupNames());

// A cleared row holding the spec: its name (cut to fit, "/" for the root),
// the connection kind and protection flag of its protocol, its kind (links
// as files; unknown, even for the login folder, as -1), permissions, date,
// size, and owner and group interned in the pool.
void ToItemRecord(item_rec* row, const RemoteItemSpec& spec, StringPool& names = OwnerGroupNames());

// The row of the access spec's item, with the connection kind and
// protection flag of its security mechanism when it is an FTP item secured
// by one.
void ItemRecordForItemAccessSpec(item_rec* row, const ItemAccessSpec& spec, StringPool& names = OwnerGroupNames());
