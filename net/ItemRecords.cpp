#include "net/ItemRecords.h"
#include "net/ItemRecordsSort.h"

#include "core/Collation.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "files/FileNameExtensions.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/legacy/LegacyFileTypes.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr OSType kItemListTag = 0x53454337;  // 'SEC7'
constexpr Size kOwnerTextCapacity = 256;
constexpr Size kListGrowth = 16384;

// A packed record may start at any byte, so its fields are read as copies.
template <class T>
T FieldAt(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

const char* NameOf(const void* record) { return static_cast<const char*>(record) + kItemHeaderSize; }
SInt64 DateOf(const void* r) { return FieldAt<SInt64>(r, offsetof(item_rec, mod_date)); }
SInt64 SizeOf(const void* r) { return FieldAt<SInt64>(r, offsetof(item_rec, size)); }
SInt16 CodeOf(const void* r) { return FieldAt<SInt16>(r, offsetof(item_rec, code)); }
SInt32 KindIndexOf(const void* r) { return FieldAt<SInt32>(r, offsetof(item_rec, kind_index)); }

int Sign(long long value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// strcmp compares as unsigned bytes, a prefix first.
SInt32 ByteOrder(const char* a, const char* b) { return Sign(std::strcmp(a, b)); }

SInt32 NameOrder(const char* a, const char* b) {
  int order = 0;
  try {
    order = compareStringsLocalized(a, b, false);
  } catch (...) {
    LogCurrentException();
    order = 0;
  }
  return order != 0 ? Sign(order) : ByteOrder(a, b);
}

void CopyPacked(item_rec* item, const void* record) { std::memcpy(item, record, size_t(tw_item_packed_size(record))); }

// The kind text position of a packed record, computed (not stored) when the
// record has none cached yet; 0 for none.
SInt32 KindPosition(const void* record) {
  SInt32 position = KindIndexOf(record);
  if (position == 0) {
    item_rec copy;
    CopyPacked(&copy, record);
    position = item_kind_index(&copy, nullptr);
  }
  return position < 0 ? 0 : position;
}

SInt32 compute_item_kind_index(const item_rec* item);

// Kinds of many records worked out together. A record's kind follows from
// its type code and its name's extension alone, and finding a kind walks the
// type registry, so records alike in both share one look-up: a listing of
// thousands of files of a few extensions costs a few look-ups. Names a
// version suffix or a cut may change the extension of are looked up alone.
class KindLookup {
 public:
  // The record's kind as item_kind_index stores it: a position, -1 for none.
  SInt32 For(const void* record) {
    const char* name = NameOf(record);
    const size_t length = strnlen(name, kKindNameLimit + 1);
    if (length > kKindNameLimit || std::memchr(name, ';', length) != nullptr) return Computed(record);
    key_.assign(1, char(CodeOf(record) & 0xFF));
    key_ += char(UInt16(CodeOf(record)) >> 8);
    key_ += GetExtension(std::string(name, length));
    if (auto found = known_.find(key_); found != known_.end()) return found->second;
    const SInt32 kind = Computed(record);
    known_.emplace(key_, kind);
    return kind;
  }

 private:
  // The longest name whose kind is found from the whole name.
  static constexpr size_t kKindNameLimit = 255;
  static SInt32 Computed(const void* record) {
    item_rec copy;
    CopyPacked(&copy, record);
    const SInt32 position = compute_item_kind_index(&copy);
    return position == 0 ? -1 : position;
  }
  std::unordered_map<std::string, SInt32> known_;
  std::string key_;
};

// The record's kind cached in the list's own bytes.
void CacheKind(void* record, KindLookup& kinds) {
  if (KindIndexOf(record) != 0) return;
  const SInt32 kind = kinds.For(record);
  std::memcpy(static_cast<char*>(record) + offsetof(item_rec, kind_index), &kind, sizeof kind);
}

// Every record's kind cached in the list's own bytes, so that a sort by kind
// looks each one up once.
void CacheKinds(RecordList* list) {
  KindLookup kinds;
  for (SInt32 row = 1; row <= list->count; ++row) CacheKind(recordListPtrAt(list, row), kinds);
}

SInt32 InternText(StringPool& pool, const std::string& text) {
  return text.empty() ? 0 : SInt32(StringPool::Intern(pool, text.c_str()));
}

StringPool& MadePool(StringPool& pool) {
  if (pool.strings == nullptr && !StringPool::Create(pool)) ThrowWithReport(OSError(memFullErr));
  return pool;
}

// Walks the list's names in row order.
template <class F>
void ForEachName(const RecordList* list, F&& f) {
  for (SInt32 row = 1; row <= list->count; ++row) f(row, NameOf(recordListPtrAt(list, row)));
}

// The candidate pair of the nearest-name searches: `first` wins when there
// is one, else `other`.
struct Candidates {
  SInt32 first_row = -1, other_row = -1;
  const char* first = nullptr;
  const char* other = nullptr;
  SInt32 Result() const { return first_row > 0 ? first_row : other_row; }
};

using NameComparison = SInt32 (*)(const char*, const char*);
SInt32 CaseSensitivePlainOrder(const char* a, const char* b) { return compareStringsLocalizedOptions(a, b, true); }
SInt32 CaselessPlainOrder(const char* a, const char* b) { return compareStringsLocalizedOptions(a, b, false); }

// after: the first candidate is the smallest name after the text (at or
// after with `inclusive`), the other the greatest of the rest; else the
// first is the greatest name before the text, the other the smallest.
SInt32 NearestName(const RecordList* list, const char* text, NameComparison compare, bool after, bool inclusive) {
  Candidates c;
  ForEachName(list, [&](SInt32 row, const char* name) {
    SInt32 order = compare(name, text);
    bool wanted = after ? (inclusive ? order >= 0 : order > 0) : order < 0;
    if (wanted) {
      if (c.first_row < 0 || (after ? compare(name, c.first) < 0 : compare(name, c.first) > 0)) {
        c.first_row = row;
        c.first = name;
      }
    } else if (c.other_row < 0 || (after ? compare(name, c.other) > 0 : compare(name, c.other) < 0)) {
      c.other_row = row;
      c.other = name;
    }
  });
  return c.Result();
}

void PutBigEndian(UInt8* out, UInt64 value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = UInt8(value);
}

UInt64 GetBigEndian(const UInt8* in, int bytes) {
  UInt64 value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | in[i];
  return value;
}

// The length of the NUL-terminated text at `at` when its NUL lies within
// `limit` bytes; -1 otherwise.
Size TextLength(const UInt8* at, Size limit) {
  const void* nul = std::memchr(at, 0, size_t(limit));
  return nul == nullptr ? -1 : Size(static_cast<const UInt8*>(nul) - at);
}

// A growable buffer over a handle, grown a fixed step at a time.
class HandleWriter {
 public:
  // The block takes the expected size at once, so that a known total is
  // never grown to piece by piece.
  HandleWriter(Handle handle, Size expected) : handle_(handle) { Resize(expected); }
  void Put(const void* bytes, Size n) {
    while (used_ + n > allocated_) Resize(allocated_ + kListGrowth);
    std::memcpy(*handle_ + used_, bytes, size_t(n));
    used_ += n;
  }
  void Finish() { Resize(used_); }

 private:
  void Resize(Size size) {
    SetHandleSize(handle_, size);
    if (OSErr status = MemError(); status != noErr) ThrowWithReport(OSError(status));
    allocated_ = size;
  }
  Handle handle_;
  Size used_ = 0;
  Size allocated_ = 0;
};

}  // namespace

StringPool& OwnerGroupNames() {
  static StringPool pool;
  return MadePool(pool);
}

RecordList* const shared_name_list = [] {
  RecordList* list = nullptr;
  new_item_list(&list);
  return list;
}();

Size tw_item_packed_size(const void* record, Size available) {
  if (available < kItemHeaderSize) return 0;
  Size room = available - kItemHeaderSize;
  if (room > kItemNameCapacity) room = kItemNameCapacity;
  const auto* name = reinterpret_cast<const UInt8*>(NameOf(record));
  Size length = TextLength(name, room);
  if (length < 0) return 0;
  if ((FieldAt<UInt8>(record, offsetof(item_rec, protect)) & kItemNameBytes) != 0) {
    const Size bytes = TextLength(name + length + 1, room - length - 1);
    if (bytes < 0) return 0;
    length += bytes + 1;
  }
  return kItemHeaderSize + length + 1;
}

bool set_item_name_bytes(item_rec* item, const std::string& bytes) {
  item->protect &= UInt8(~kItemNameBytes);
  const size_t length = strnlen(item->name, sizeof item->name - 1);
  // The rest of the name area stays clear, so that no old bytes follow.
  std::memset(item->name + length, 0, sizeof item->name - length);
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return UInt8(c) < 0x80; }) && bytes == item->name)
    return true;
  if (bytes.empty() || bytes.find('\0') != std::string::npos || length + 1 + bytes.size() + 1 > sizeof item->name)
    return false;
  std::memcpy(item->name + length + 1, bytes.data(), bytes.size());
  item->protect |= kItemNameBytes;
  return true;
}

void forget_item_name_bytes(item_rec* item) {
  item->protect &= UInt8(~kItemNameBytes);
  const size_t length = strnlen(item->name, sizeof item->name - 1);
  std::memset(item->name + length, 0, sizeof item->name - length);
}

std::optional<std::string> item_name_bytes(const item_rec* item) {
  if ((item->protect & kItemNameBytes) == 0) return std::nullopt;
  const size_t length = strnlen(item->name, sizeof item->name);
  if (length + 1 >= sizeof item->name) return std::nullopt;
  const char* bytes = item->name + length + 1;
  const size_t count = strnlen(bytes, sizeof item->name - length - 1);
  if (count == 0 || length + 1 + count >= sizeof item->name) return std::nullopt;
  return std::string(bytes, count);
}

void init_item(item_rec* item) { std::memset(item, 0, sizeof *item); }

void new_item_list(RecordList** list) {
  auto* made = new RecordList;
  if (OSErr status = recordListNew(made, tw_item_packed_size, comparator_for_sort_key); status != noErr) {
    delete made;
    ThrowWithReport(OSError(status));
  }
  *list = made;
}

void copy_item_list(RecordList* destination, const RecordList* source) {
  if (OSErr status = recordListCopy(destination, source); status != noErr) ThrowWithReport(OSError(status));
}

void dispose_item_list(RecordList** list) {
  if (*list == nullptr) return;
  recordListDispose(*list);
  delete *list;
  *list = nullptr;
}

void clear_item_list(RecordList* list) { recordListClear(list); }

namespace {
// What follows the name's NUL in a caller's buffer is left clean, not what
// an earlier record had there.
Boolean Cleaned(Boolean copied, item_rec* item) {
  if (copied) {
    // The name's bytes, when the record keeps them, are part of it.
    const Size packed = tw_item_packed_size(item, kItemBufferSize);
    const size_t length = packed > 0 ? size_t(packed - kItemHeaderSize) : strnlen(item->name, sizeof item->name);
    std::memset(item->name + length, 0, sizeof item->name - length);
  }
  return copied;
}
}  // namespace

Boolean get_item_at_row(const RecordList* list, SInt32 row, item_rec* item) {
  return Cleaned(recordListGetAt(list, row, kItemBufferSize, item), item);
}

Boolean remove_item_at_row(RecordList* list, SInt32 row, item_rec* item) {
  return Cleaned(recordListDeleteAt(list, row, kItemBufferSize, item), item);
}

Boolean get_item_by_id(const RecordList* list, UInt32 id, item_rec* item) {
  return Cleaned(recordListGetByID(list, id, kItemBufferSize, item), item);
}

Boolean remove_item_by_id(RecordList* list, UInt32 id, item_rec* item) {
  return Cleaned(recordListDeleteByID(list, id, kItemBufferSize, item), item);
}

SInt32 replace_item(RecordList* list, UInt32 id, const item_rec* item) {
  // A kind kept from the record's old name or type says nothing of the new.
  const void* old = recordListPtrByID(list, id);
  const bool kind_stale = item->kind_index != 0 && old != nullptr &&
                          (CodeOf(old) != item->code || std::strcmp(NameOf(old), item->name) != 0);
  if (kind_stale || (list->sortKey == kSortByKind && item->kind_index == 0)) {
    item_rec copy = *item;
    if (kind_stale) clear_item_kind_index(&copy);
    if (list->sortKey == kSortByKind) item_kind_index(&copy, nullptr);
    return recordListReplaceByID(list, id, &copy);
  }
  return recordListReplaceByID(list, id, item);
}

UInt32 item_id_at(const RecordList* list, SInt32 row) { return recordListIDAt(list, row); }

void all_item_ids(const RecordList* list, Handle ids) { recordListAllIDs(list, ids); }

void set_item_sort_key(RecordList* list, SInt32 key) {
  if (key == list->sortKey) return;
  // A key with no comparator is kept but, like 0, sorts nothing.
  if (comparator_for_sort_key(key) == nullptr) {
    list->sortKey = key;
    return;
  }
  if (key == kSortByKind) CacheKinds(list);
  recordListSetSortKey(list, key);
}

SInt32 insert_item_at_row(RecordList* list, SInt32 row, const item_rec* item, UInt32* id) {
  return recordListInsertAt(list, row, item, id);
}

SInt32 append_item(RecordList* list, const item_rec* item, UInt32* id) {
  return insert_item_at_row(list, list->count + 1, item, id);
}

RecordComparator comparator_for_sort_key(SInt32 key) {
  switch (key) {
    case kSortByName: return compare_item_names;
    case kSortByDate: return compare_item_dates;
    case kSortBySize: return compare_item_sizes;
    case kSortByNameExact: return compare_item_names_exact;
    case kSortByKind: return compare_item_kinds;
    case kSortFoldersFirst: return compare_items_folders_first;
    case kSortFoldersFirstExact: return compare_items_folders_first_exact;
    default: return nullptr;
  }
}

SInt32 compare_item_names(const void* a, const void* b) { return NameOrder(NameOf(a), NameOf(b)); }

SInt32 compare_item_names_exact(const void* a, const void* b) { return ByteOrder(NameOf(a), NameOf(b)); }

SInt32 compare_item_dates(const void* a, const void* b) {
  SInt64 x = DateOf(a), y = DateOf(b);
  if (x != y) return x < y ? -1 : 1;
  return compare_item_names(a, b);
}

SInt32 compare_item_sizes(const void* a, const void* b) {
  SInt64 x = SizeOf(a), y = SizeOf(b);
  if (x != y) return x < y ? -1 : 1;
  return compare_item_names(a, b);
}

SInt32 compare_item_kinds(const void* a, const void* b) {
  SInt32 x = KindPosition(a), y = KindPosition(b);
  SInt32 order = 0;
  if (x != y) {
    if (x == 0) return -1;
    if (y == 0) return 1;
    const char* text_x = StringPool::At(KindNamePool(), UInt32(x));
    const char* text_y = StringPool::At(KindNamePool(), UInt32(y));
    order = Sign(compareCaseless(text_x != nullptr ? text_x : "", text_y != nullptr ? text_y : ""));
  }
  return order != 0 ? order : compare_item_names(a, b);
}

SInt32 compare_items_folders_first(const void* a, const void* b) {
  bool x = CodeOf(a) == kItemFolder, y = CodeOf(b) == kItemFolder;
  if (x != y) return x ? -1 : 1;
  return compare_item_names(a, b);
}

SInt32 compare_items_folders_first_exact(const void* a, const void* b) {
  bool x = CodeOf(a) == kItemFolder, y = CodeOf(b) == kItemFolder;
  if (x != y) return x ? -1 : 1;
  return compare_item_names_exact(a, b);
}

SInt32 compare_items_by_id(const RecordList* list, UInt32 a, UInt32 b, SInt32 key) {
  return recordListCompareByID(list, a, b, comparator_for_sort_key(key));
}

namespace {

// The kind as compare_item_kinds orders it: none first, then the kind texts
// with ASCII case ignored and high bytes below ASCII, as compareCaseless
// compares them. The text's end is kept so that no kind's part is another's
// start.
std::string KindKey(SInt32 position) {
  if (position == 0) return std::string(1, '\0');
  std::string text(1, '\1');
  const char* kind = StringPool::At(KindNamePool(), UInt32(position));
  for (const char* c = kind != nullptr ? kind : "";; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    const int folded = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : static_cast<signed char>(*c);
    text += char(folded + 128);
    if (*c == 0) break;
  }
  return text;
}

// The records of the IDs being sorted, by their places among the IDs: each
// found when it is wanted, as a list of their addresses took as much room
// as the rest of a long list's sort.
class SortedRecords {
 public:
  SortedRecords(const RecordList* list, const UInt32* ids, size_t count) : list_(list), ids_(ids), count_(count) {}
  void* operator[](size_t place) const { return recordListPtrByID(list_, ids_[place]); }
  size_t size() const { return count_; }

 private:
  const RecordList* list_;
  const UInt32* ids_;
  size_t count_;
};

// The kinds of the records being sorted ranked once: a record's place by
// kind is its kind's rank, kinds whose keys are equal sharing one, so rows
// compare by a number and their names as in a sort by name.
class KindRanks {
 public:
  explicit KindRanks(const SortedRecords& records) {
    for (size_t i = 0; i < records.size(); ++i) ranks_.emplace(KindPosition(records[i]), 0);
    std::vector<std::pair<std::string, SInt32>> keyed;
    keyed.reserve(ranks_.size());
    for (const auto& [position, rank] : ranks_) keyed.emplace_back(KindKey(position), position);
    std::sort(keyed.begin(), keyed.end());
    SInt64 rank = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (i > 0 && keyed[i].first != keyed[i - 1].first) ++rank;
      ranks_[keyed[i].second] = rank;
    }
  }
  SInt64 Of(const void* record) const { return ranks_.at(KindPosition(record)); }

 private:
  std::unordered_map<SInt32, SInt64> ranks_;
};

// Keys under which rows alike in what comes first read by name ascending,
// whichever way the list runs.
bool NamesAlwaysAscend(SInt32 key) { return key == kSortByDate || key == kSortBySize; }

// A record's place under a sort key before its name is looked at.
SInt64 LeadOf(const void* record, SInt32 key, const KindRanks* kinds) {
  switch (key) {
    case kSortByDate: return DateOf(record);
    case kSortBySize: return SizeOf(record);
    case kSortByKind: return kinds->Of(record);
    case kSortFoldersFirst:
    case kSortFoldersFirstExact: return CodeOf(record) == kItemFolder ? 0 : 1;
    default: return 0;
  }
}

// Sorts each run of the order (its positions begin to end, rows alike in
// what comes before the name) by name as the key's comparator orders names:
// by collation key and then by bytes, by bytes alone for the exact keys,
// backwards for the size key; stably, and reversed when decreasing. The
// keys are taken a window at a time (key_window): a long list's keys held
// whole took more room than its records' places.
bool SortRunsByName(const SortedRecords& records, std::vector<UInt32>& order,
                    const std::vector<std::pair<size_t, size_t>>& runs, SInt32 key, bool decreasing) {
  const bool exact = key == kSortByNameExact || key == kSortFoldersFirstExact;
  // Equal dates or sizes list by name from A in either direction, as a
  // person looking for one of them reads them.
  const bool backwards = decreasing && !NamesAlwaysAscend(key);
  auto bytes = [&](UInt32 a, UInt32 b) {
    const int order = std::strcmp(NameOf(records[a]), NameOf(records[b]));
    return backwards ? order > 0 : order < 0;
  };
  if (exact) {
    for (const auto& [begin, end] : runs)
      std::stable_sort(order.begin() + std::ptrdiff_t(begin), order.begin() + std::ptrdiff_t(end), bytes);
    return true;
  }
  // Each record's window, by its place in records.
  std::vector<UInt64> windows(runs.empty() ? 0 : records.size());
  auto by_window = [&](UInt32 a, UInt32 b) { return backwards ? windows[b] < windows[a] : windows[a] < windows[b]; };
  std::string name_key, start;
  // Rows alike before a depth: order's positions begin to end.
  struct Alike {
    size_t begin, end, depth;
  };
  std::vector<Alike> pending;
  for (const auto& [begin, end] : runs) pending.push_back({begin, end, 0});
  while (!pending.empty()) {
    const Alike alike = pending.back();
    pending.pop_back();
    UInt32* rows = order.data() + alike.begin;
    const size_t n = alike.end - alike.begin;
    // The rows' windows from a depth on, their keys checked against the
    // start they must have: 0 when one has another.
    auto take_windows = [&](size_t depth, const std::string& must_start) {
      for (size_t i = 0; i < n; ++i) {
        if (!finderCollationKey(NameOf(records[rows[i]]), name_key)) return -1;
        if (name_key.compare(0, must_start.size(), must_start) != 0) return 0;
        windows[rows[i]] = key_window(name_key.data(), name_key.size(), depth);
      }
      return 1;
    };
    auto sample = [&](size_t place, std::string& sampled) {
      return finderCollationKey(NameOf(records[rows[place]]), sampled);
    };
    size_t depth = alike.depth;
    if (!sampled_key_start(n, sample, start)) return false;
    if (start.size() <= depth) start.clear();
    if (!start.empty()) depth = start.size();
    int taken = take_windows(depth, start);
    // A key that parts from the sampled ones before their common start:
    // the windows are taken from the depth the rows are known to share.
    if (taken == 0) taken = take_windows(depth = alike.depth, {});
    if (taken < 0) return false;
    std::stable_sort(rows, rows + n, by_window);
    for (size_t begin = 0, end; begin < n; begin = end) {
      end = begin + 1;
      while (end < n && windows[rows[end]] == windows[rows[begin]]) ++end;
      if (end - begin < 2) continue;
      if (key_goes_on(windows[rows[begin]]))
        pending.push_back({alike.begin + begin, alike.begin + end, depth + kKeyWindowBytes});
      else
        std::stable_sort(rows + begin, rows + end, bytes);
    }
  }
  return true;
}

}  // namespace

SInt32 compare_items_by_id_in_order(const RecordList* list, UInt32 a, UInt32 b, SInt32 key, Boolean decreasing) {
  const SInt32 order = compare_items_by_id(list, a, b, key);
  if (!decreasing || !NamesAlwaysAscend(key)) return order;
  const void* x = recordListPtrByID(list, a);
  const void* y = recordListPtrByID(list, b);
  if (x == nullptr || y == nullptr || LeadOf(x, key, nullptr) != LeadOf(y, key, nullptr)) return order;
  // The caller turns the order round: the names' order is turned first.
  return -order;
}

UInt64 key_window(const char* key, size_t length, size_t depth) {
  UInt64 window = 0;
  for (size_t i = 0; i < kKeyWindowBytes; ++i)
    window = (window << 8) | (depth + i < length ? static_cast<unsigned char>(key[depth + i]) : 0u);
  const size_t left = length > depth ? length - depth : 0;
  return (window << 8) | std::min(left, kKeyWindowBytes + 1);
}

bool sampled_key_start(size_t count, const std::function<bool(size_t place, std::string& key)>& key_at,
                       std::string& start) {
  // Fewer rows than this are gone over a window at a time.
  constexpr size_t kSampledRows = 64;
  constexpr size_t kSamples = 8;
  start.clear();
  if (count <= kSampledRows) return true;
  std::string key;
  for (size_t i = 0; i < kSamples; ++i) {
    if (!key_at(i * (count - 1) / (kSamples - 1), i == 0 ? start : key)) return false;
    if (i == 0) continue;
    size_t common = 0;
    while (common < start.size() && common < key.size() && start[common] == key[common]) ++common;
    start.resize(common);
  }
  return true;
}

Boolean sort_item_ids(RecordList* list, UInt32* ids, size_t count, SInt32 key, Boolean decreasing) {
  if (list == nullptr || comparator_for_sort_key(key) == nullptr || (count > 0 && ids == nullptr)) return false;
  if (count > 0xFFFFFFFF) return false;
  try {
    const SortedRecords records(list, ids, count);
    for (size_t i = 0; i < count; ++i)
      if (records[i] == nullptr) return false;
    std::optional<KindRanks> kinds;
    if (key == kSortByKind) {
      // Kept with the records, so that the next sort by kind finds them.
      KindLookup lookup;
      for (size_t i = 0; i < count; ++i) CacheKind(records[i], lookup);
      kinds.emplace(records);
    }
    // First by what comes before the name, then each run of rows alike in
    // it by name: a sort by date or size makes keys only for the names
    // that share a date or size.
    std::vector<UInt32> order(count);
    std::iota(order.begin(), order.end(), UInt32(0));
    if (key != kSortByName && key != kSortByNameExact) {
      std::vector<SInt64> leads(count);
      for (size_t i = 0; i < count; ++i) leads[i] = LeadOf(records[i], key, kinds ? &*kinds : nullptr);
      std::stable_sort(order.begin(), order.end(), [&](UInt32 a, UInt32 b) {
        return decreasing ? leads[b] < leads[a] : leads[a] < leads[b];
      });
      kinds.reset();
      size_t begin = 0;
      std::vector<std::pair<size_t, size_t>> runs;
      for (size_t i = 1; i <= count; ++i) {
        if (i < count && leads[order[i]] == leads[order[begin]]) continue;
        if (i - begin > 1) runs.emplace_back(begin, i);
        begin = i;
      }
      leads = std::vector<SInt64>();
      if (!SortRunsByName(records, order, runs, key, decreasing)) return false;
    } else if (count > 1 && !SortRunsByName(records, order, {{0, count}}, key, decreasing)) {
      return false;
    }
    std::vector<UInt32> sorted(count);
    for (size_t i = 0; i < count; ++i) sorted[i] = ids[order[i]];
    std::copy(sorted.begin(), sorted.end(), ids);
    return true;
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

namespace {
SInt32 compute_item_kind_index(const item_rec* item) {
  SInt32 position = 0;
  try {
    if (item->code == kItemFolder)
      position = InternText(KindNamePool(), WellKnownTypes().folder.Resolve().GetDescription());
    else if (UInt32 found = 0; GetLegacyKindName(item->name, &found))
      position = SInt32(found);
  } catch (...) {
    LogCurrentException();
  }
  if (item->code == kItemLink) {
    try {
      position = InternText(KindNamePool(), WellKnownTypes().alias.Resolve().GetDescription());
    } catch (...) {
      LogCurrentException();
    }
  }
  return position;
}
}  // namespace

SInt32 item_kind_index(item_rec* item, Boolean* computed) {
  if (computed != nullptr) *computed = false;
  if (item->kind_index == 0) {
    SInt32 position = compute_item_kind_index(item);
    item->kind_index = position == 0 ? -1 : position;
    if (computed != nullptr) *computed = true;
  }
  return item->kind_index < 0 ? 0 : item->kind_index;
}

void clear_item_kind_index(item_rec* item) { item->kind_index = 0; }

SInt32 find_item_row(const RecordList* list, const char* name, Boolean exact) {
  for (SInt32 row = 1; row <= list->count; ++row) {
    const char* candidate = NameOf(recordListPtrAt(list, row));
    if ((exact ? std::strcmp(candidate, name) : compareCaseless(candidate, name)) == 0) return row;
  }
  return -1;
}

SInt32 nearest_item_at_or_after(const RecordList* list, const char* text, Boolean case_sensitive) {
  return NearestName(list, text, case_sensitive ? CaseSensitivePlainOrder : CaselessPlainOrder, true, true);
}

SInt32 next_item_after(const RecordList* list, const char* text, Boolean case_sensitive) {
  return NearestName(list, text, case_sensitive ? ByteOrder : NameOrder, true, false);
}

SInt32 previous_item_before(const RecordList* list, const char* text, Boolean case_sensitive) {
  return NearestName(list, text, case_sensitive ? ByteOrder : NameOrder, false, false);
}

Boolean item_matches_find_text(const RecordList* list, UInt32 id, const char* find_text, Boolean case_sensitive,
                               Boolean word_start) {
  const void* record = recordListPtrByID(list, id);
  if (record == nullptr) return false;
  const char* name = NameOf(record);
  return findTextInRange(find_text, name, 0, long(std::strlen(name)), case_sensitive, word_start) >= 0;
}

Boolean item_date_counts(const char* name, const char* excluded_prefix) {
  const size_t prefix_length = std::strlen(excluded_prefix);
  return prefix_length == 0 || compareCaselessN(name, excluded_prefix, prefix_length) != 0;
}

SInt64 latest_item_date(const RecordList* list, const char* excluded_prefix) {
  bool found = false;
  SInt64 latest = 0;
  for (SInt32 row = 1; row <= list->count; ++row) {
    const void* record = recordListPtrAt(list, row);
    if (!item_date_counts(NameOf(record), excluded_prefix)) continue;
    SInt64 date = DateOf(record);
    if (!found || date > latest) latest = date;
    found = true;
  }
  return latest;
}

namespace {
// The owner's or group's name as a list block keeps it: "" for none.
void StoredOwnerText(SInt32 position, char (&text)[kOwnerTextCapacity]) {
  text[0] = '\0';
  if (const char* pooled = position > 0 ? StringPool::At(OwnerGroupNames(), UInt32(position)) : nullptr)
    copyCStringBounded(text, pooled, sizeof text);
}
}  // namespace

Size item_list_written_size(const RecordList* list, Size beyond) {
  Size total = 4;
  for (SInt32 row = 1; row <= list->count && total <= beyond; ++row) {
    const void* record = recordListPtrAt(list, row);
    total += tw_item_packed_size(record);
    for (SInt32 position :
         {FieldAt<SInt32>(record, offsetof(item_rec, owner)), FieldAt<SInt32>(record, offsetof(item_rec, group))}) {
      char text[kOwnerTextCapacity];
      StoredOwnerText(position, text);
      total += Size(std::strlen(text)) + 1;
    }
  }
  return total;
}

OSErr write_item_list(const RecordList* list, Handle handle) {
  HandleWriter out(handle, item_list_written_size(list));
  UInt8 tag[4];
  PutBigEndian(tag, kItemListTag, 4);
  out.Put(tag, 4);
  for (SInt32 row = 1; row <= list->count; ++row) {
    const void* record = recordListPtrAt(list, row);
    UInt8 header[kItemHeaderSize];
    PutBigEndian(header + 0, UInt64(DateOf(record)), 8);
    PutBigEndian(header + 8, UInt64(SizeOf(record)), 8);
    PutBigEndian(header + 16, FieldAt<UInt32>(record, offsetof(item_rec, mode)), 4);
    PutBigEndian(header + 20, UInt32(KindIndexOf(record)), 4);
    SInt32 owner = FieldAt<SInt32>(record, offsetof(item_rec, owner));
    SInt32 group = FieldAt<SInt32>(record, offsetof(item_rec, group));
    PutBigEndian(header + 24, UInt32(owner), 4);
    PutBigEndian(header + 28, UInt32(group), 4);
    PutBigEndian(header + 32, UInt16(CodeOf(record)), 2);
    header[34] = FieldAt<UInt8>(record, offsetof(item_rec, conn_kind));
    header[35] = FieldAt<UInt8>(record, offsetof(item_rec, protect));
    out.Put(header, kItemHeaderSize);
    // The name, and the server's bytes of it when the record keeps them.
    out.Put(NameOf(record), tw_item_packed_size(record) - kItemHeaderSize);
    for (SInt32 position : {owner, group}) {
      char text[kOwnerTextCapacity];
      StoredOwnerText(position, text);
      out.Put(text, Size(std::strlen(text)) + 1);
    }
  }
  out.Finish();
  return noErr;
}

OSErr read_item_list(RecordList* list, Handle handle) {
  const Size total = GetHandleSize(handle);
  if (total < 4) return paramErr;
  const auto* bytes = reinterpret_cast<const UInt8*>(*handle);
  if (GetBigEndian(bytes, 4) != kItemListTag) return paramErr;

  // The block comes from a file: every record must be whole before anything
  // of it is taken.
  for (Size at = 4; at < total;) {
    if (total - at < kItemHeaderSize) return paramErr;
    const bool with_bytes = (bytes[at + 35] & kItemNameBytes) != 0;
    at += kItemHeaderSize;
    const Size name_length = TextLength(bytes + at, std::min(kItemNameCapacity, total - at));
    if (name_length < 0) return paramErr;
    at += name_length + 1;
    if (with_bytes) {
      // Name and bytes share the name area.
      const Size length = TextLength(bytes + at, std::min(kItemNameCapacity - name_length - 1, total - at));
      if (length <= 0) return paramErr;
      at += length + 1;
    }
    for (Size limit : {kOwnerTextCapacity, kOwnerTextCapacity}) {
      Size length = TextLength(bytes + at, std::min(limit, total - at));
      if (length < 0) return paramErr;
      at += length + 1;
    }
  }

  // Built apart and swapped in, so that running out of memory half way
  // leaves the list as it was; IDs go on from the list's.
  RecordList fresh;
  if (recordListNew(&fresh, tw_item_packed_size, comparator_for_sort_key) != noErr) return memFullErr;
  fresh.firstID = fresh.nextID = list->nextID;
  for (Size at = 4; at < total;) {
    const UInt8* header = bytes + at;
    item_rec item;
    init_item(&item);
    item.mod_date = SInt64(GetBigEndian(header + 0, 8));
    item.size = SInt64(GetBigEndian(header + 8, 8));
    item.mode = UInt32(GetBigEndian(header + 16, 4));
    item.code = SInt16(UInt16(GetBigEndian(header + 32, 2)));
    item.conn_kind = header[34];
    item.protect = header[35];
    at += kItemHeaderSize;
    const char* name = reinterpret_cast<const char*>(bytes + at);
    std::strcpy(item.name, name);
    at += Size(std::strlen(name)) + 1;
    if ((item.protect & kItemNameBytes) != 0) {
      const char* server_bytes = reinterpret_cast<const char*>(bytes + at);
      std::strcpy(item.name + std::strlen(name) + 1, server_bytes);
      at += Size(std::strlen(server_bytes)) + 1;
    }
    // Pool positions of the run that wrote the block mean nothing now.
    for (SInt32* slot : {&item.owner, &item.group}) {
      const char* text = reinterpret_cast<const char*>(bytes + at);
      at += Size(std::strlen(text)) + 1;
      *slot = text[0] == 0 ? 0 : SInt32(StringPool::Intern(OwnerGroupNames(), text));
    }
    if (recordListAppend(&fresh, &item, nullptr) < 0) {
      recordListDispose(&fresh);
      return memFullErr;
    }
  }
  SInt32 key = list->sortKey;
  recordListDispose(list);
  *list = fresh;
  list->sortKey = kSortNone;
  set_item_sort_key(list, key);
  return noErr;
}
