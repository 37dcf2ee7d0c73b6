// Shortcut records: the compact form in which saved connections and
// remembered remote items are kept in lists (the shortcuts window, the
// recent connections, drags), and their lists over the generic RecordList.
//
// A record's header is big-endian in memory as on disk, so that a list
// flattens into a 'URL2' block by copying its bytes. A record's URL may hold
// a password while it is in memory; a block never does: writing one moves
// passwords into the keychain, reading one drops any that an older version
// left in the file.
#pragma once

#include "core/RecordList.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>
#include <string>

// A number kept most significant byte first, whatever the machine's order.
template <class T>
struct BigEndian {
  UInt8 bytes[sizeof(T)];

  operator T() const {
    UInt64 value = 0;
    for (UInt8 b : bytes) value = value << 8 | b;
    return T(value);
  }
  BigEndian& operator=(T value) {
    UInt64 v = UInt64(value);
    for (size_t i = sizeof(T); i-- > 0; v >>= 8) bytes[i] = UInt8(v);
    return *this;
  }
};

constexpr size_t kShortcutRecordHeaderSize = 28;
constexpr size_t kShortcutRecordTextSize = 512;
constexpr size_t kShortcutRecordMaxSize = kShortcutRecordHeaderSize + kShortcutRecordTextSize;  // 540

// Connection kinds of a record.
enum : UInt8 {
  kShortcutConnectionFTP = 0,
  kShortcutConnectionGSSAPI = 1,
  kShortcutConnectionKerberosIV = 2,
  kShortcutConnectionSFTP = 3,
};

struct ShortcutRecord {
  BigEndian<UInt64> date;  // seconds since 1904, 0 for none
  BigEndian<SInt64> size;  // -1 unknown
  BigEndian<UInt32> reserved;
  BigEndian<UInt32> retry_count;
  BigEndian<SInt16> item_kind;  // -1 unknown, 1 folder, 3 file, 4 link
  UInt8 connection_kind;
  UInt8 protection;
  // Name, URL (UTF-8) and extra text, each ended by a NUL, back to back.
  char texts[kShortcutRecordTextSize];
};
static_assert(sizeof(ShortcutRecord) == kShortcutRecordMaxSize);
static_assert(offsetof(ShortcutRecord, texts) == kShortcutRecordHeaderSize);

// ---- Records ------------------------------------------------------------------

void shortcut_record_init(ShortcutRecord* record);
// The packed size (28 + the three texts with their NULs). As a RecordList
// size function it reads no further than `available` and answers 0 for a
// record whose texts do not end within it or within 540 bytes.
Size shortcut_record_size(const void* record, Size available = kRecordSizeUnbounded);

const char* shortcut_record_name(const ShortcutRecord* record);
const char* shortcut_record_url(const ShortcutRecord* record);
const char* shortcut_record_extra(const ShortcutRecord* record);
// Each text is cut, never inside a UTF-8 character, so that the three fit
// the 512-byte area; the texts after it move to follow it directly.
void shortcut_record_set_name(ShortcutRecord* record, const char* name);
void shortcut_record_set_url(ShortcutRecord* record, const char* url);
void shortcut_record_set_extra(ShortcutRecord* record, const char* extra);

// True when the text occurs in the record's name or URL.
bool shortcut_record_matches(const ShortcutRecord* record, const char* text, bool case_sensitive, bool word_start);

// ---- Lists ----------------------------------------------------------------------

typedef RecordList ShortcutRecordList;

constexpr SInt32 kShortcutSortKeyCount = 10;

// The comparator of a sort key (1 to 9); null for 0 and any other key.
RecordComparator shortcut_sort_comparator(SInt32 sort_key);

ShortcutRecordList* shortcut_list_new();
ShortcutRecordList* shortcut_list_copy(const ShortcutRecordList* list);
void shortcut_list_dispose(ShortcutRecordList* list);
SInt32 record_list_count(const RecordList* list);
void shortcut_list_clear(ShortcutRecordList* list);

// Positions are 1-based; false when out of range.
bool shortcut_list_get(const ShortcutRecordList* list, SInt32 position, ShortcutRecord* record);
bool shortcut_list_remove(ShortcutRecordList* list, SInt32 position, ShortcutRecord* record);
bool shortcut_record_by_id(const ShortcutRecordList* list, UInt32 id, ShortcutRecord* record);
// The record is copied out first when `record` is not null.
bool shortcut_record_delete(ShortcutRecordList* list, UInt32 id, ShortcutRecord* record);
// Negative when the ID has no record or the list cannot hold the new one.
SInt32 shortcut_record_replace(ShortcutRecordList* list, UInt32 id, const ShortcutRecord* record);
UInt32 shortcut_record_id_at(const ShortcutRecordList* list, SInt32 position);

SInt32 shortcut_list_sort_key(const ShortcutRecordList* list);
// Keys outside 0 to 9 are ignored.
void shortcut_list_set_sort_key(ShortcutRecordList* list, SInt32 key);
// Both give the new record's position (-1 when it cannot be added).
SInt32 shortcut_list_add(ShortcutRecordList* list, const ShortcutRecord* record, UInt32* out_id);
SInt32 shortcut_list_append(ShortcutRecordList* list, const ShortcutRecord* record, UInt32* out_id);

// The first position whose name equals the text (bytes with exact, else the
// localized comparison); 0 when none.
SInt32 shortcut_list_find_name(const ShortcutRecordList* list, const char* name, bool exact);
// Type-to-select and arrow keys: the position of the first record not
// before, strictly after, or strictly before the name; 0 for an empty list.
SInt32 shortcut_list_find_from(const ShortcutRecordList* list, const char* name, bool case_sensitive);
SInt32 shortcut_list_next(const ShortcutRecordList* list, const char* name, bool case_sensitive);
SInt32 shortcut_list_previous(const ShortcutRecordList* list, const char* name, bool case_sensitive);

bool shortcut_record_id_matches(const ShortcutRecordList* list, UInt32 id, const char* text, bool case_sensitive,
                                bool word_start);
SInt32 shortcut_list_compare_ids(const ShortcutRecordList* list, UInt32 a, UInt32 b, SInt32 sort_key);

// 'URL2', then the records in list order. The URLs are written without
// their passwords; a password goes into the keychain (internet password of
// the URL's host, user and port, empty path) or, without a keychain, stays
// in this run's records only.
OSErr shortcut_list_write_block(const ShortcutRecordList* list, Handle block);
// Restores the list from a 'URL2' block. A wrong tag or damaged block gives
// paramErr and leaves the list as it was. Passwords in the URLs are dropped;
// URLs in the preferred encoding are turned into UTF-8; records whose URL
// reads in neither are removed.
OSErr shortcut_list_read_block(ShortcutRecordList* list, Handle block);

// The URL with its password removed ("ftp://user:@host/path"), also for
// the malformed URLs that older versions wrote with passwords unencoded.
std::string URLWithoutStoredPassword(const std::string& url);
