// A window's rows sorted under an item sort key by keys made once per item.
#pragma once

#include "core/RecordList.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>

// Sorts the IDs into the order a stable sort by compare_items_by_id under
// the key gives (its reverse with decreasing, equal items keeping their
// order), comparing keys made once per item instead of collating names at
// every comparison. Kinds the records lack are worked out for a sort by kind
// and kept with them. False, the IDs untouched, when the key has no comparator,
// an ID has no record or a name's key cannot be made.
Boolean sort_item_ids(RecordList* list, UInt32* ids, size_t count, SInt32 key, Boolean decreasing);
