// Lists of variable-length records in one handle, addressed by 1-based
// position or by a record ID that stays with its record while the list is
// sorted, edited or compacted. The owner tells the list how long a record is
// and how records of each sort key compare.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// Negative when a sorts before b, 0 when they sort alike, positive otherwise.
typedef SInt32 (*RecordComparator)(const void* a, const void* b);
// The size of the record at `record`, read from its own bytes. `available`
// is how many bytes are there to read (kRecordSizeUnbounded for a record the
// program made itself); a size function returns 0 when the bytes it needs to
// read lie beyond it, since flattened lists come from files.
typedef Size (*RecordSizeFunction)(const void* record, Size available);
typedef RecordComparator (*RecordComparatorFunction)(SInt32 sort_key);
typedef Boolean (*RecordPredicate)(SInt32 position, const void* record, void* context);

constexpr Size kRecordSizeUnbounded = 0x7FFFFFFF;

// The three handles keep room beyond what is in use and grow by half again,
// so that appending many records copies them only a few times.
struct RecordList {
  Handle data = nullptr;   // the records' bytes in the order they were added (used bytes), then room
  Handle IDs = nullptr;    // SInt32 offset of the record with ID firstID + i, or -1
  Handle index = nullptr;  // SInt32 offset of the record at position i + 1
  RecordSizeFunction recordSize = nullptr;
  RecordComparatorFunction comparatorFor = nullptr;
  UInt32 firstID = 1;
  UInt32 nextID = 1;
  SInt32 count = 0;
  SInt32 sortKey = 0;  // 0: not kept sorted
  Size used = 0;       // bytes of data that hold records
};

// Life. recordListNew returns memFullErr when its handles cannot be had.
OSErr recordListNew(RecordList* list, RecordSizeFunction record_size, RecordComparatorFunction comparator_for);
OSErr recordListCopy(RecordList* target, const RecordList* source);
void recordListDispose(RecordList* list);
void recordListClear(RecordList* list);

// By position, 1 to count.
void* recordListPtrAt(const RecordList* list, SInt32 position);
Boolean recordListGetAt(const RecordList* list, SInt32 position, Size buffer_size, void* buffer);
Boolean recordListDeleteAt(RecordList* list, SInt32 position, Size buffer_size, void* buffer);
UInt32 recordListIDAt(const RecordList* list, SInt32 position);
// Insert a copy before the position (clamped to 1..count + 1) and return the
// position used; -1, with the list unchanged, when the record's size is not
// positive or memory runs out. Inserting at a place turns sorting off.
SInt32 recordListInsertAt(RecordList* list, SInt32 position, const void* record, UInt32* out_id);
SInt32 recordListAppend(RecordList* list, const void* record, UInt32* out_id);

// By record ID.
void* recordListPtrByID(const RecordList* list, UInt32 id);
SInt32 recordListPositionOfID(const RecordList* list, UInt32 id);
Boolean recordListGetByID(const RecordList* list, UInt32 id, Size buffer_size, void* buffer);
Boolean recordListDeleteByID(RecordList* list, UInt32 id, Size buffer_size, void* buffer);
// The record's position afterwards, or -1 when the ID has no record or the
// data cannot grow (nothing is then changed).
SInt32 recordListReplaceByID(RecordList* list, UInt32 id, const void* record);
// Sets the handle to the IDs of all records in ascending order (size 0 when
// it cannot grow).
void recordListAllIDs(const RecordList* list, Handle ids);
SInt32 recordListCompareByID(const RecordList* list, UInt32 a, UInt32 b, RecordComparator comparator);

// Sorting and searching.
void recordListSetSortKey(RecordList* list, SInt32 key);
SInt32 recordListSearch(const RecordList* list, const void* record, Boolean* found);
SInt32 recordListInsertSorted(RecordList* list, const void* record, UInt32* out_id, Boolean replace_equal);
// The first position from start to count, then from 1 to start - 1, whose
// record satisfies the predicate; -1 when none does.
SInt32 recordListFind(const RecordList* list, SInt32 start, void* context, RecordPredicate predicate);

// The stamp (4 bytes, big-endian) and then the records' bytes.
OSErr recordListFlatten(const RecordList* list, Handle flat, OSType stamp);
// Reads a flattened list; -50 for another stamp or for records that do not
// fit the bytes exactly (a size of 0 or one past the end), leaving the list
// as it was. IDs are numbered from 1 in the order of the bytes.
OSErr recordListLoad(RecordList* list, Handle flat, OSType stamp);
