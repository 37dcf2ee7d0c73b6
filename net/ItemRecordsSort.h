// A window's rows sorted under an item sort key by keys made once per item.
#pragma once

#include "core/RecordList.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>
#include <functional>
#include <string>

// Sorts the IDs into the order a stable sort by compare_items_by_id under
// the key gives (its reverse with decreasing, equal items keeping their
// order), comparing the windows of keys made per item (key_window) instead
// of collating names at every comparison. Kinds the records lack are worked
// out for a sort by kind and kept with them. False, the IDs untouched, when
// the key has no comparator, an ID has no record or a name's key cannot be
// made.
Boolean sort_item_ids(RecordList* list, UInt32* ids, size_t count, SInt32 key, Boolean decreasing);

// Rows ordered by collation keys a few bytes at a time, so that a long
// list's keys are never all held at once: each row's key is made, the
// seven bytes of it from a depth on kept as one number (its window), the
// rows ordered by those numbers, and the rows whose windows are equal and
// whose keys go on past them ordered again by the windows that follow.
constexpr size_t kKeyWindowBytes = 7;

// The key's window from the depth on: its seven bytes there (zeros past its
// end) and how many bytes it has from there, eight standing for more than
// seven. Two keys alike before the depth are in the order of their windows
// unless the windows are equal and both keys go on past them.
UInt64 key_window(const char* key, size_t length, size_t depth);
// Keys whose window is this one go on past it.
inline bool key_goes_on(UInt64 window) { return (window & 0xFF) > kKeyWindowBytes; }

// Rows alike in their keys before a depth, told apart from there, are
// mostly alike further on when their names have a long start in common. A
// few keys spread over the `count` rows (key_at makes the key of a row
// given by its place among them) show how far: `start` gets the bytes they
// all start with. Every key of the rows must start so before their windows
// are taken from its end. False when a key cannot be made.
bool sampled_key_start(size_t count, const std::function<bool(size_t place, std::string& key)>& key_at,
                       std::string& start);
