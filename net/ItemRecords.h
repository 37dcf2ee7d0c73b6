// Remote items as the program keeps them: one record per item (a row of a
// window's listing, an entry of a parsed folder, an element of a command's
// name list), and sorted lists of them with stable item IDs, eight orders,
// name searches and the 'SEC7' form the folder-listing cache stores.
//
// A record is handled in an item_rec buffer (36-byte header, 512-byte name
// area); inside a list only the header, the name and its NUL are kept, so a
// record there may start at any byte: list bytes are read through copies,
// never through an item_rec pointer.
#pragma once

#include "core/HandleContainers.h"
#include "core/RecordList.h"
#include "platform/CoreFoundation/MacTypes.h"
#include "prefs/legacy/LegacyFileTypes.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

// The header's fields fall on their natural boundaries (name at 36), so the
// struct needs no packing; the compiler pads it to 552 bytes for its 64-bit
// alignment, of which the 548 bytes of header and name area are the record.
struct item_rec {
  SInt64 mod_date;    // seconds since 1904, local time; 0 unknown
  SInt64 size;        // bytes; -1 unknown
  UInt32 mode;        // 0xFFFFF000 | permission bits; else unknown
  SInt32 kind_index;  // kind-name pool position; 0 not yet computed, -1 none
  SInt32 owner;       // owner-and-group pool position; 0 none
  SInt32 group;       // likewise
  SInt16 code;        // tw_item_type: 1 folder, 3 file, 4 link, -1 unknown
  UInt8 conn_kind;    // only in records made from a connection's spec
  UInt8 protect;      // 1 protected; with kItemNameCut, a listed name cut to fit
  char name[512];     // UTF-8, NUL-terminated
};

// In protect: the server's name was longer than the name area and was cut
// to fit. Such a record names no item on the server: it is shown with a mark
// and refused for commands, never sent cut.
constexpr UInt8 kItemNameCut = 0x80;

// In protect: the bytes the server sent a name in that is not plain ASCII
// follow the name's NUL in the name area, with a NUL of their own. Commands
// on the row send them, so that a row names its own item however its
// listing was shown (from the server or from the cache) and whatever
// encoding the connection sends other names in.
constexpr UInt8 kItemNameBytes = 0x40;

// Keeps the server's bytes of the record's name (as above); an ASCII name
// sent as it is keeps nothing. False, nothing kept, when name and bytes do
// not fit the name area together.
bool set_item_name_bytes(item_rec* item, const std::string& bytes);
// The bytes the record keeps of its name, if any. A record whose name was
// changed afterwards may still hold them: the protocol sends them only for
// the name they read as.
std::optional<std::string> item_name_bytes(const item_rec* item);
// Drops the bytes a record keeps of its name: they belong to the server that
// listed it, and a record handed to another connection names its item there
// by the name alone.
void forget_item_name_bytes(item_rec* item);

constexpr Size kItemHeaderSize = 36;
constexpr Size kItemNameCapacity = 512;
constexpr Size kItemBufferSize = 548;
static_assert(offsetof(item_rec, name) + sizeof(item_rec::name) == kItemBufferSize);
static_assert(offsetof(item_rec, name) == kItemHeaderSize);
static_assert(offsetof(item_rec, code) == 32 && offsetof(item_rec, conn_kind) == 34);

// tw_item_type.
enum : SInt16 { kItemUnknown = -1, kItemFolder = 1, kItemFile = 3, kItemLink = 4 };

// item_sort_key.
enum : SInt32 {
  kSortNone = 0,
  kSortByName = 1,
  kSortByDate = 2,
  kSortBySize = 3,
  kSortByNameExact = 4,
  kSortByKind = 5,
  kSortFoldersFirst = 6,
  kSortFoldersFirstExact = 7
};

// The pools whose positions records keep, valid for one run: kind texts in
// KindNamePool (prefs/legacy), owner and group names here, made on first use
// (OSError -108 when it cannot be).
StringPool& OwnerGroupNames();

// The list that a command's named items are gathered in just before the
// command is issued; every user clears it first. Made at start-up.
extern RecordList* const shared_name_list;

// The size of a packed record: 36 + name + NUL (+ bytes + NUL with
// kItemNameBytes). 0 when the header, or a NUL within the 512-byte name
// area, is not among the `available` bytes.
Size tw_item_packed_size(const void* record, Size available = kRecordSizeUnbounded);

// Every header field and the whole name area to zero.
void init_item(item_rec* item);

// Life of a list. new_item_list and copy_item_list throw OSError when
// memory cannot be had; dispose_item_list ignores null and nulls the pointer.
void new_item_list(RecordList** list);
void copy_item_list(RecordList* destination, const RecordList* source);
void dispose_item_list(RecordList** list);
// IDs continue after the last one given.
void clear_item_list(RecordList* list);

// Rows are 1-based positions in the current order. The getters copy into a
// 548-byte buffer and answer false for a row or ID with no record.
Boolean get_item_at_row(const RecordList* list, SInt32 row, item_rec* item);
Boolean remove_item_at_row(RecordList* list, SInt32 row, item_rec* item);
Boolean get_item_by_id(const RecordList* list, UInt32 id, item_rec* item);
Boolean remove_item_by_id(RecordList* list, UInt32 id, item_rec* item);
// Stores the record under the ID (moving it to its sorted row when the list
// is sorted); the row, or -1 when the ID has none or memory ran out. A kind
// the record keeps from before is dropped when its name or type changed.
SInt32 replace_item(RecordList* list, UInt32 id, const item_rec* item);
UInt32 item_id_at(const RecordList* list, SInt32 row);
// 32-bit IDs in ID order.
void all_item_ids(const RecordList* list, Handle ids);
void set_item_sort_key(RecordList* list, SInt32 key);
// Inserts a copy at the row (clamped to 1..count+1) and leaves the list
// unsorted; the row used, or -1 when memory ran out (nothing inserted).
SInt32 insert_item_at_row(RecordList* list, SInt32 row, const item_rec* item, UInt32* id);
SInt32 append_item(RecordList* list, const item_rec* item, UInt32* id);

// Comparators over packed records (negative: a first).
RecordComparator comparator_for_sort_key(SInt32 key);
SInt32 compare_item_names(const void* a, const void* b);
SInt32 compare_item_names_exact(const void* a, const void* b);
SInt32 compare_item_dates(const void* a, const void* b);
SInt32 compare_item_sizes(const void* a, const void* b);
SInt32 compare_item_kinds(const void* a, const void* b);
SInt32 compare_items_folders_first(const void* a, const void* b);
SInt32 compare_items_folders_first_exact(const void* a, const void* b);
SInt32 compare_items_by_id(const RecordList* list, UInt32 a, UInt32 b, SInt32 key);
// The same for a list shown in decreasing order by reversing each
// comparison: rows of one date or size still read by name ascending.
SInt32 compare_items_by_id_in_order(const RecordList* list, UInt32 a, UInt32 b, SInt32 key, Boolean decreasing);

// The record's kind text position, computed and cached on first use; 0 when
// it has none. `computed` tells whether this call computed it, so that the
// caller can store the record back.
SInt32 item_kind_index(item_rec* item, Boolean* computed);
// The kind texts of files come from GetLegacyKindName (a VMS version number
// ignored), of folders and links from the registry's folder and alias types.
void clear_item_kind_index(item_rec* item);

// Name searches; -1 when nothing answers (and for an empty list).
SInt32 find_item_row(const RecordList* list, const char* name, Boolean exact);
SInt32 nearest_item_at_or_after(const RecordList* list, const char* text, Boolean case_sensitive);
SInt32 next_item_after(const RecordList* list, const char* text, Boolean case_sensitive);
SInt32 previous_item_before(const RecordList* list, const char* text, Boolean case_sensitive);
Boolean item_matches_find_text(const RecordList* list, UInt32 id, const char* find_text, Boolean case_sensitive,
                               Boolean word_start);
// The newest date among the items whose names do not begin with the prefix
// (case ignored); 0 when none.
SInt64 latest_item_date(const RecordList* list, const char* excluded_prefix);
// Whether latest_item_date looks at an item of this name.
Boolean item_date_counts(const char* name, const char* excluded_prefix);

// The 'SEC7' form: the tag, then per record in row order its packed bytes
// (numbers big-endian), its owner's name and its group's name, each with a
// NUL. Writing throws OSError when memory runs out. Reading checks the whole
// block first; a foreign or damaged block gives -50 and a list out of memory
// -108, the list untouched either way.
OSErr write_item_list(const RecordList* list, Handle handle);
// The size of the block write_item_list makes of the list, found without
// making it. The counting stops once the size passes `beyond`: a size over
// `beyond` is then answered, not the whole one.
Size item_list_written_size(const RecordList* list, Size beyond = std::numeric_limits<Size>::max());
OSErr read_item_list(RecordList* list, Handle handle);
