/*
 * Keeps records of varying size packed end to end in one handle, with two tables of byte offsets:
 * index in position order, and IDs in the order the IDs were given out, with -1 for a deleted
 * record. A new record's bytes go at the end of the data and only its index entry goes to the
 * wanted place; a removal closes the gap and lowers the later offsets in both tables. The field
 * used, not the handle's size, tells how much data is real. While sortKey is not 0, the index is
 * kept in that order.
 */
#include "core/RecordList.h"

#include "platform/MemoryManager/MacMemory.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The pointer holds only until the block moves, so take it anew after a call that can resize a
// handle.
SInt32* Entries(Handle h) { return reinterpret_cast<SInt32*>(*h); }

SInt32 IDCount(const RecordList* list) { return SInt32(list->nextID - list->firstID); }

Size SizeAt(const RecordList* list, SInt32 offset) {
  return list->recordSize(*list->data + offset, list->used - offset);
}

constexpr Size kFirstRoom = 64;

// Room for `needed` bytes in the handle, grown by half again at least; when
// that much cannot be had, exactly what is needed.
bool Reserve(Handle h, Size needed) {
  // A block of 100 bytes asked for 120 grows to 150, but asked for 200 it grows to 200; an empty
  // one asked for 10 grows to 64.
  Size room = GetHandleSize(h);
  if (needed <= room) return true;
  Size grown = room + room / 2;
  if (grown < kFirstRoom) grown = kFirstRoom;
  if (grown < needed || grown > 0x7FFFFFFF) grown = needed;
  SetHandleSize(h, grown);
  if (MemError() == noErr) return true;
  if (grown == needed) return false;
  SetHandleSize(h, needed);
  return MemError() == noErr;
}

const char* RecordAt(const RecordList* list, SInt32 offset) { return *list->data + offset; }

bool ValidPosition(const RecordList* list, SInt32 position) { return position >= 1 && position <= list->count; }

// The offset of the record with the ID, or -1.
SInt32 OffsetOfID(const RecordList* list, UInt32 id) {
  // An ID given out before the last clear lies below firstID and fails here; that of a deleted
  // record passes and yields the -1 in its entry.
  if (id < list->firstID || id >= list->nextID) return -1;
  return Entries(list->IDs)[id - list->firstID];
}

// Where the record belongs among n index entries: the 0-based place, and
// whether the entry there sorts alike.
SInt32 SearchEntries(const RecordList* list, const SInt32* entries, SInt32 n, RecordComparator compare,
                     const void* record, bool* found) {
  SInt32 low = 0, high = n - 1;
  while (low <= high) {
    SInt32 middle = low + (high - low) / 2;
    SInt32 order = compare(record, RecordAt(list, entries[middle]));
    // Stepping high back makes high + 1 the matching place, just as it is the insertion place when
    // the loop runs out: for 25 among 10, 20 and 30, high ends at 1 and place is 2.
    if (order == 0) {
      high = middle - 1;
      break;
    }
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  SInt32 place = high + 1;
  if (found != nullptr) *found = place < n && compare(record, RecordAt(list, entries[place])) == 0;
  return place;
}

// Sorts the offsets and leaves the records where they lie, so the pivot's pointer into the data
// stays good through the swaps. Neither block may move meanwhile, which is why
// recordListSetSortKey locks both. Alike records end up in no set order.
void SortIndex(const RecordList* list, SInt32* entries, SInt32 low, SInt32 end, RecordComparator compare) {
  while (end - low > 1) {
    SInt32 pick = low + SInt32(std::rand() % (end - low));
    std::swap(entries[low], entries[pick]);
    const char* pivot = RecordAt(list, entries[low]);
    SInt32 i = low + 1, j = end - 1;
    for (;;) {
      while (i <= j && compare(RecordAt(list, entries[i]), pivot) < 0) ++i;
      while (j >= i && compare(RecordAt(list, entries[j]), pivot) > 0) --j;
      if (i >= j) break;
      std::swap(entries[i], entries[j]);
      ++i;
      --j;
    }
    // entries[low + 1 .. j] sort before or alike, entries[j + 1 ..] after or alike.
    std::swap(entries[low], entries[j]);
    if (j == low) {
      ++low;
      continue;
    }
    if (j - low < end - j - 1) {
      SortIndex(list, entries, low, j, compare);
      low = j + 1;
    } else {
      SortIndex(list, entries, j + 1, end, compare);
      end = j;
    }
  }
}

// Removes the record at offset o of size n from data and both tables.
void RemoveRecord(RecordList* list, SInt32 index_place, SInt32 id_entry) {
  SInt32 o = Entries(list->index)[index_place];
  // The size is read before the bytes close up, since the next record then lies at o.
  SInt32 n = SInt32(SizeAt(list, o));
  Size data_size = list->used;
  std::memmove(*list->data + o, *list->data + o + n, size_t(data_size - o - n));
  list->used = data_size - n;

  SInt32* index = Entries(list->index);
  std::memmove(index + index_place, index + index_place + 1, size_t(list->count - index_place - 1) * sizeof(SInt32));

  SInt32* ids = Entries(list->IDs);
  SInt32 id_count = IDCount(list);
  for (SInt32 i = 0; i < id_count; ++i) {
    // A negative id_entry means that the ID is found by its offset, which no other record shares.
    // Later offsets drop by n: with records at 0, 10 and 30, removing the one at 10 turns 30 into
    // 10. The entry stays in the table as -1, so the other IDs keep their places.
    if (id_entry < 0 ? ids[i] == o : i == id_entry) ids[i] = -1;
    if (ids[i] > o) ids[i] -= n;
  }
  for (SInt32 i = 0; i < list->count - 1; ++i)
    if (index[i] > o) index[i] -= n;
  --list->count;
}

bool CopyOut(const RecordList* list, SInt32 offset, Size buffer_size, void* buffer) {
  Size size = SizeAt(list, offset);
  if (size > buffer_size) return false;
  std::memcpy(buffer, RecordAt(list, offset), size_t(size));
  return true;
}

// Adds the record's bytes and its entries, the index entry at place.
SInt32 AddRecord(RecordList* list, SInt32 place, const void* record, UInt32* out_id) {
  // The record must not lie in this list's own data, which Reserve may move before the bytes are
  // copied.
  Size size = list->recordSize(record, kRecordSizeUnbounded);
  Size data_size = list->used;
  Size index_size = Size(list->count) * Size(sizeof(SInt32));
  Size ids_size = Size(IDCount(list)) * Size(sizeof(SInt32));
  // Offsets are SInt32, hence the 0x7FFFFFFF limits. nextID stops at 0xFFFFFFFF so that it cannot
  // wrap to 0, which recordListIDAt returns for no record.
  if (size <= 0 || SInt64(data_size) + size > 0x7FFFFFFF || SInt64(ids_size) + 4 > 0x7FFFFFFF ||
      list->nextID == 0xFFFFFFFFu)
    return -1;

  // Room in all three before changing any, so that a failure leaves the list
  // whole (room that was had stays for the next record).
  if (!Reserve(list->data, data_size + size) || !Reserve(list->index, index_size + Size(sizeof(SInt32))) ||
      !Reserve(list->IDs, ids_size + Size(sizeof(SInt32))))
    return -1;
  list->used = data_size + size;

  std::memcpy(*list->data + data_size, record, size_t(size));
  SInt32* index = Entries(list->index);
  std::memmove(index + place + 1, index + place, size_t(list->count - place) * sizeof(SInt32));
  index[place] = SInt32(data_size);
  // nextID has not gone up yet, so IDCount is the place of the first free entry.
  Entries(list->IDs)[IDCount(list)] = SInt32(data_size);
  if (out_id != nullptr) *out_id = list->nextID;
  ++list->nextID;
  ++list->count;
  return place + 1;
}

}  // namespace

// A list already in use must be disposed first, since its handles are overwritten here. On failure
// the handles that were made are released again, so the caller has none to free.
OSErr recordListNew(RecordList* list, RecordSizeFunction record_size, RecordComparatorFunction comparator_for) {
  *list = RecordList{};
  list->recordSize = record_size;
  list->comparatorFor = comparator_for;
  list->data = NewHandle(0);
  list->IDs = NewHandle(0);
  list->index = NewHandle(0);
  if (list->data == nullptr || list->IDs == nullptr || list->index == nullptr) {
    recordListDispose(list);
    return memFullErr;
  }
  return noErr;
}

// Copies the bytes in use and not the source's spare room. The target's handles must be null or
// valid: null ones are made, the others resized and reused.
OSErr recordListCopy(RecordList* target, const RecordList* source) {
  Handle* targets[] = {&target->data, &target->IDs, &target->index};
  Handle sources[] = {source->data, source->IDs, source->index};
  Size sizes[] = {source->used, Size(IDCount(source)) * Size(sizeof(SInt32)),
                  Size(source->count) * Size(sizeof(SInt32))};
  OSErr first_status = noErr;
  for (int i = 0; i < 3; ++i) {
    Size size = sizes[i];
    OSErr status;
    if (*targets[i] == nullptr) {
      *targets[i] = NewHandle(size);
      status = *targets[i] == nullptr ? memFullErr : noErr;
    } else {
      SetHandleSize(*targets[i], size);
      status = MemError();
    }
    if (status == noErr && size > 0) std::memcpy(**targets[i], *sources[i], size_t(size));
    if (first_status == noErr) first_status = status;
  }
  if (first_status != noErr) return first_status;
  target->recordSize = source->recordSize;
  target->comparatorFor = source->comparatorFor;
  target->firstID = source->firstID;
  target->nextID = source->nextID;
  target->count = source->count;
  target->sortKey = source->sortKey;
  target->used = source->used;
  return noErr;
}

// Leaves the size and comparator functions and the sort key as they are, which recordListLoad
// relies on. The handles become null, so a second call does nothing.
void recordListDispose(RecordList* list) {
  for (Handle* h : {&list->data, &list->IDs, &list->index}) {
    if (*h != nullptr) DisposeHandle(*h);
    *h = nullptr;
  }
}

void recordListClear(RecordList* list) {
  SetHandleSize(list->data, 0);
  SetHandleSize(list->IDs, 0);
  SetHandleSize(list->index, 0);
  // IDs already given out are not used again: with nextID at 6, the next record gets ID 6 in entry
  // 0, and IDs below 6 are no longer found.
  list->firstID = list->nextID;
  list->count = 0;
  list->used = 0;
}

void* recordListPtrAt(const RecordList* list, SInt32 position) {
  if (!ValidPosition(list, position)) return nullptr;
  return *list->data + Entries(list->index)[position - 1];
}

Boolean recordListGetAt(const RecordList* list, SInt32 position, Size buffer_size, void* buffer) {
  if (!ValidPosition(list, position)) return false;
  return CopyOut(list, Entries(list->index)[position - 1], buffer_size, buffer);
}

Boolean recordListDeleteAt(RecordList* list, SInt32 position, Size buffer_size, void* buffer) {
  if (!ValidPosition(list, position)) return false;
  // A buffer that is too small stops the deletion, so the record is not lost; a null buffer means
  // it is not wanted.
  if (buffer != nullptr && !CopyOut(list, Entries(list->index)[position - 1], buffer_size, buffer)) return false;
  RemoveRecord(list, position - 1, -1);
  return true;
}

UInt32 recordListIDAt(const RecordList* list, SInt32 position) {
  if (!ValidPosition(list, position)) return 0;
  SInt32 offset = Entries(list->index)[position - 1];
  const SInt32* ids = Entries(list->IDs);
  // The index holds no IDs, so the record is looked up by its offset; deleted entries hold -1 and
  // cannot match.
  for (SInt32 i = 0; i < IDCount(list); ++i)
    if (ids[i] == offset) return list->firstID + UInt32(i);
  return 0;
}

SInt32 recordListInsertAt(RecordList* list, SInt32 position, const void* record, UInt32* out_id) {
  if (position < 1) position = 1;
  if (position > list->count + 1) position = list->count + 1;
  SInt32 used = AddRecord(list, position - 1, record, out_id);
  // A place picked by the caller may break the order, so the list counts as unsorted from here on,
  // after recordListAppend too. A failed insertion leaves the key standing.
  if (used > 0) list->sortKey = 0;
  return used;
}

SInt32 recordListAppend(RecordList* list, const void* record, UInt32* out_id) {
  return recordListInsertAt(list, list->count + 1, record, out_id);
}

void* recordListPtrByID(const RecordList* list, UInt32 id) {
  SInt32 offset = OffsetOfID(list, id);
  return offset < 0 ? nullptr : *list->data + offset;
}

SInt32 recordListPositionOfID(const RecordList* list, UInt32 id) {
  SInt32 offset = OffsetOfID(list, id);
  if (offset < 0) return -1;
  const SInt32* index = Entries(list->index);
  for (SInt32 i = 0; i < list->count; ++i)
    if (index[i] == offset) return i + 1;
  return -1;
}

Boolean recordListGetByID(const RecordList* list, UInt32 id, Size buffer_size, void* buffer) {
  SInt32 offset = OffsetOfID(list, id);
  return offset >= 0 && CopyOut(list, offset, buffer_size, buffer);
}

Boolean recordListDeleteByID(RecordList* list, UInt32 id, Size buffer_size, void* buffer) {
  SInt32 position = recordListPositionOfID(list, id);
  if (position < 0) return false;
  if (buffer != nullptr && !CopyOut(list, OffsetOfID(list, id), buffer_size, buffer)) return false;
  RemoveRecord(list, position - 1, SInt32(id - list->firstID));
  return true;
}

SInt32 recordListReplaceByID(RecordList* list, UInt32 id, const void* record) {
  SInt32 o = OffsetOfID(list, id);
  if (o < 0) return -1;
  SInt32 n = SInt32(SizeAt(list, o));
  Size m = list->recordSize(record, kRecordSizeUnbounded);
  if (m <= 0) return -1;
  // The change in size: replacing 10 bytes by 14 moves what follows up by 4 and raises the later
  // offsets by 4, while the record keeps its offset and its ID.
  SInt64 d = SInt64(m) - n;
  Size data_size = list->used;
  if (SInt64(data_size) + d > 0x7FFFFFFF) return -1;

  RecordComparator compare = list->sortKey != 0 ? list->comparatorFor(list->sortKey) : nullptr;
  // Compared while the old bytes are still there. A record that sorts alike keeps its position.
  bool order_changed = compare != nullptr && compare(record, RecordAt(list, o)) != 0;

  if (d > 0 && !Reserve(list->data, data_size + Size(d))) return -1;
  std::memmove(*list->data + o + m, *list->data + o + n, size_t(data_size - o - n));
  list->used = data_size + Size(d);
  // Taken after Reserve, since growing the data can move the other blocks.
  SInt32* index = Entries(list->index);
  SInt32* ids = Entries(list->IDs);
  for (SInt32 i = 0; i < list->count; ++i)
    if (index[i] > o) index[i] += SInt32(d);
  for (SInt32 i = 0; i < IDCount(list); ++i)
    if (ids[i] > o) ids[i] += SInt32(d);
  std::memcpy(*list->data + o, record, size_t(m));

  SInt32 position = recordListPositionOfID(list, id);
  // The record's entry is taken out first, so that the search runs over the other count - 1
  // entries, which are still in order.
  if (order_changed) {
    SInt32 from = position - 1;
    std::memmove(index + from, index + from + 1, size_t(list->count - from - 1) * sizeof(SInt32));
    SInt32 to = SearchEntries(list, index, list->count - 1, compare, record, nullptr);
    std::memmove(index + to + 1, index + to, size_t(list->count - 1 - to) * sizeof(SInt32));
    index[to] = o;
    position = to + 1;
  }
  return position;
}

void recordListAllIDs(const RecordList* list, Handle ids) {
  SetHandleSize(ids, Size(list->count) * Size(sizeof(UInt32)));
  if (MemError() != noErr) {
    SetHandleSize(ids, 0);
    return;
  }
  auto* out = reinterpret_cast<UInt32*>(*ids);
  const SInt32* entries = Entries(list->IDs);
  SInt32 n = 0;
  for (SInt32 i = 0; i < IDCount(list) && n < list->count; ++i)
    if (entries[i] >= 0) out[n++] = list->firstID + UInt32(i);
}

SInt32 recordListCompareByID(const RecordList* list, UInt32 a, UInt32 b, RecordComparator comparator) {
  // The sign is right while the two IDs are less than 2^31 apart.
  if (comparator == nullptr) return SInt32(a - b);
  const void* x = recordListPtrByID(list, a);
  const void* y = recordListPtrByID(list, b);
  if (x == nullptr || y == nullptr) return 0;
  return comparator(x, y);
}

void recordListSetSortKey(RecordList* list, SInt32 key) {
  if (key == list->sortKey) return;
  list->sortKey = key;
  if (key == 0 || list->count < 2) return;
  RecordComparator compare = list->comparatorFor(key);
  // The sort holds raw pointers into both blocks while it calls the comparator, so neither may
  // move. The earlier states are put back afterwards because a plain unlock would undo a lock the
  // caller holds.
  SInt8 data_state = HGetState(list->data);
  SInt8 index_state = HGetState(list->index);
  HLock(list->data);
  HLock(list->index);
  SortIndex(list, Entries(list->index), 0, list->count, compare);
  HSetState(list->index, index_state);
  HSetState(list->data, data_state);
}

SInt32 recordListSearch(const RecordList* list, const void* record, Boolean* found) {
  // Without an order there is nothing to search; the place after the last makes
  // recordListInsertSorted append.
  if (list->sortKey == 0) {
    if (found != nullptr) *found = false;
    return list->count + 1;
  }
  bool alike = false;
  SInt32 place =
      SearchEntries(list, Entries(list->index), list->count, list->comparatorFor(list->sortKey), record, &alike);
  if (found != nullptr) *found = alike;
  return place + 1;
}

SInt32 recordListInsertSorted(RecordList* list, const void* record, UInt32* out_id, Boolean replace_equal) {
  Boolean found = false;
  SInt32 position = recordListSearch(list, record, &found);
  if (found && replace_equal) {
    UInt32 id = recordListIDAt(list, position);
    if (out_id != nullptr) *out_id = id;
    return recordListReplaceByID(list, id, record);
  }
  // Goes straight to AddRecord, because recordListInsertAt would set sortKey to 0. A record that
  // sorts alike goes in before the one found.
  return AddRecord(list, position - 1, record, out_id);
}

SInt32 recordListFind(const RecordList* list, SInt32 start, void* context, RecordPredicate predicate) {
  // A start of count + 1 is allowed and wraps to 1; in an empty list the loop then has no turn.
  // With 5 records and start 4 the order is 4, 5, 1, 2, 3.
  if (start < 1 || start > list->count + 1) return -1;
  for (SInt32 i = 0; i < list->count; ++i) {
    SInt32 position = (start - 1 + i) % list->count + 1;
    if (predicate(position, recordListPtrAt(list, position), context)) return position;
  }
  return -1;
}

// Writes the stamp, high byte first, then the records as they lie in the data. Neither positions
// nor IDs are stored, so recordListLoad numbers the records afresh from 1 in that order.
OSErr recordListFlatten(const RecordList* list, Handle flat, OSType stamp) {
  Size data_size = list->used;
  if (SInt64(data_size) + 4 > 0x7FFFFFFF) return memFullErr;
  SetHandleSize(flat, data_size + 4);
  if (OSErr status = MemError(); status != noErr) return status;
  auto* out = reinterpret_cast<UInt8*>(*flat);
  out[0] = UInt8(stamp >> 24);
  out[1] = UInt8(stamp >> 16);
  out[2] = UInt8(stamp >> 8);
  out[3] = UInt8(stamp);
  if (data_size > 0) std::memcpy(out + 4, *list->data, size_t(data_size));
  return noErr;
}

OSErr recordListLoad(RecordList* list, Handle flat, OSType stamp) {
  Size flat_size = GetHandleSize(flat);
  if (flat_size < 4) return paramErr;
  const auto* bytes = reinterpret_cast<const UInt8*>(*flat);
  if ((UInt32(bytes[0]) << 24 | UInt32(bytes[1]) << 16 | UInt32(bytes[2]) << 8 | bytes[3]) != stamp) return paramErr;

  // Walk the records first: every one must have a size and end within the
  // bytes, since the bytes come from a file.
  Size records_size = flat_size - 4;
  SInt32 n = 0;
  for (Size at = 0; at < records_size; ++n) {
    Size size = list->recordSize(bytes + 4 + at, records_size - at);
    if (size <= 0 || size > records_size - at) return paramErr;
    at += size;
  }

  // New tables first; the list changes only when all three could be had.
  Size index_size = Size(n) * Size(sizeof(SInt32));
  Handle data = NewHandle(records_size);
  // MemError tells of the latest call only, so the first failure is kept in status before another
  // call can replace it.
  OSErr status = MemError();
  Handle index_table = data != nullptr ? NewHandle(index_size) : nullptr;
  if (index_table == nullptr && status == noErr) status = MemError();
  Handle id_table = index_table != nullptr ? NewHandle(index_size) : nullptr;
  if (id_table == nullptr) {
    if (status == noErr) status = MemError();
    for (Handle h : {data, index_table})
      if (h != nullptr) DisposeHandle(h);
    return status != noErr ? status : OSErr(memFullErr);
  }
  // flat is dereferenced again because the NewHandle calls may have moved its bytes.
  std::memcpy(*data, *flat + 4, size_t(records_size));
  recordListDispose(list);
  list->data = data;
  list->index = index_table;
  list->IDs = id_table;

  list->count = n;
  // Must be set before the loop below, since SizeAt takes its limit from it.
  list->used = records_size;
  list->firstID = 1;
  list->nextID = 1;
  SInt32* index = Entries(list->index);
  SInt32* ids = Entries(list->IDs);
  SInt32 at = 0;
  for (SInt32 i = 0; i < n; ++i) {
    index[i] = at;
    ids[i] = at;
    ++list->nextID;
    at += SInt32(SizeAt(list, at));
  }
  SInt32 key = list->sortKey;
  // Set to 0 first, or recordListSetSortKey would see no change and leave the loaded records
  // unsorted.
  list->sortKey = 0;
  recordListSetSortKey(list, key);
  return noErr;
}
