/*
 * Keeps folder listings as resources of one file and finds them through gIndex, a sorted vector in
 * memory. A resource's data is the written listing, while its name holds the key and the three
 * dates, so startup rebuilds the index from the names and a changed date means a new name.
 * Loading, storing and invalidating take an entry out, change it and put it back, with gTotal kept
 * in step; storing first empties the least recently used listings when room is short.
 * listing_cache_startup has to run first: with gCacheFile at -1, entries live in the index alone
 * and hold no listing.
 */
#include "net/ListingCache.h"

#include "core/DateUtilities.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "net/ItemRecords.h"
#include "platform/Files/Files.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr ResType kCacheType = FOUR_CHAR_CODE("CacH");
// Differs from kCacheType in the case of its last letter, which makes it another resource type;
// startup deletes what it finds of it.
constexpr ResType kOlderCacheType = FOUR_CHAR_CODE("Cach");
constexpr OSType kCacheCreator = FOUR_CHAR_CODE("QuLT");
constexpr OSType kCacheFileType = FOUR_CHAR_CODE("QulC");
constexpr short kCacheNameString = 262;
constexpr char kSeparator = '\xC6';
// In seconds, 2,592,000: startup drops entries whose last use lies further back than this.
constexpr SInt64 kPurgeAge = 30 * 24 * 60 * 60;
constexpr SInt64 kOneDay = 24 * 60 * 60;
constexpr short kFirstResourceID = 128;

// One folder's record. Equal stored_at and marker mean that there is no listing to use; a marker
// of 0 means that the listing gave no date to judge its age by.
struct Entry {
  UInt64 stored_at = 0;
  UInt64 marker = 0;
  UInt64 last_use = 0;
  UInt32 stored_size = 0;
  short id = 0;  // its resource, 0 for none
  std::string host, user, path;
};

short gCacheFile = -1;
std::vector<Entry> gIndex;  // in key order
// The sum of stored_size over gIndex. Code that erases an entry or changes its size has to adjust
// this too, or eviction works from a wrong total.
UInt32 gTotal = 0;
SInt64 (*gClock)() = nullptr;

SInt64 Now() {
  if (gClock != nullptr) return gClock();
  SInt64 now;
  getLocalDateTime(&now);
  return now;
}

// "anonymous" and no user name at all reach the same folders.
std::string UserKey(const char* user) {
  if (user == nullptr || std::strcmp(user, "anonymous") == 0) return {};
  return user;
}

// Cuts the text to at most capacity - 1 bytes, the last place being the NUL's; a null text counts
// as empty.
std::string Bounded(const char* text, size_t capacity) {
  if (capacity == 0) return {};
  std::vector<char> buffer(capacity);
  copyCStringBounded(buffer.data(), text != nullptr ? text : "", capacity);
  return buffer.data();
}

// The three texts share 256 bytes with their NULs, as the stored names do.
Entry MakeEntry(const char* host, const char* user, const char* path) {
  Entry e;
  // The capacities cannot fall below 1: a host of 253 bytes leaves 255 - 254 = 1 for the user and
  // 256 - 254 - 1 = 1 for the path, which both come out empty.
  e.host = Bounded(host, 254);
  std::string key = UserKey(user);
  e.user = Bounded(key.c_str(), 255 - (e.host.size() + 1));
  e.path = Bounded(path, 256 - (e.host.size() + 1) - (e.user.size() + 1));
  return e;
}

// Caseless order first, bytes second: "Docs" and "docs" sort close together but remain different
// keys.
int CompareText(const std::string& a, const std::string& b) {
  int order = compareCaseless(a.c_str(), b.c_str());
  return order != 0 ? order : std::strcmp(a.c_str(), b.c_str());
}

// The host is compared without case alone, so two spellings of a host name share entries, while
// user and path must match byte for byte.
int CompareKeys(const Entry& a, const Entry& b) {
  int order = compareCaseless(a.host.c_str(), b.host.c_str());
  if (order == 0) order = CompareText(a.user, b.user);
  if (order == 0) order = CompareText(a.path, b.path);
  return order;
}

std::vector<Entry>::iterator LowerBound(const Entry& key) {
  return std::lower_bound(gIndex.begin(), gIndex.end(), key,
                          [](const Entry& a, const Entry& b) { return CompareKeys(a, b) < 0; });
}

std::vector<Entry>::iterator Find(const Entry& key) {
  auto it = LowerBound(key);
  return it != gIndex.end() && CompareKeys(*it, key) == 0 ? it : gIndex.end();
}

// Keeps the index sorted for the binary search. When the key is already there the new entry is
// dropped, so replacing one means taking the old one out first.
void Insert(const Entry& entry) {
  auto it = LowerBound(entry);
  if (it != gIndex.end() && CompareKeys(*it, entry) == 0) return;
  gIndex.insert(it, entry);
  gTotal += entry.stored_size;
}

// Hands back a copy made before the erase, for the caller to change and insert again. Iterators
// into gIndex from before the call are no longer valid.
Entry TakeOut(std::vector<Entry>::iterator it) {
  Entry entry = *it;
  gTotal -= entry.stored_size;
  gIndex.erase(it);
  return entry;
}

// The resource name; empty when the entry cannot be named (a separator
// byte inside a text, or more than a Pascal string holds).
std::string KeyOf(const Entry& e) {
  for (const std::string* text : {&e.host, &e.user, &e.path})
    if (text->find(kSeparator) != std::string::npos) return {};
  // With host h, no user, path /a and dates 5, 3 and 9, the name is h, two separators, /a, then 5,
  // 3 and 9 with a separator before each: 11 bytes.
  std::string key = e.host + kSeparator + e.user + kSeparator + e.path + kSeparator + std::to_string(e.stored_at) +
                    kSeparator + std::to_string(e.marker) + kSeparator + std::to_string(e.last_use);
  // Three ten-digit dates and the five separators take 35 bytes, which leaves 220 for host, user
  // and path together.
  return key.size() > 255 ? std::string() : key;
}

// The text may hold at most 255 bytes, as KeyOf ensures: the length has to fit the first byte and
// the rest the array.
void PascalOf(const std::string& text, Str255 out) {
  out[0] = UInt8(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

// Runs body with the cache file as the current resource file.
template <class Body>
auto InCacheFile(Body body) {
  // Calls such as Get1Resource, Count1Resources and AddResource work on the current resource file,
  // hence the switch. The body must return a value, and must read ResError itself, because the
  // UseResFile that follows it sets the error anew.
  short saved = CurResFile();
  UseResFile(gCacheFile);
  auto result = body();
  if (saved != -1) UseResFile(saved);
  return result;
}

// The lowest ID from 128 up that no entry in the index holds: with 128, 129 and 131 taken it is
// 130. Returns 0 when none is left up to 32767, and callers must then add no resource.
short FreshID() {
  std::set<short> used;
  for (const Entry& e : gIndex)
    if (e.id != 0) used.insert(e.id);
  short id = kFirstResourceID;
  while (used.count(id) != 0 && id < 32767) ++id;
  return used.count(id) != 0 ? short(0) : id;
}

void Flush() {
  if (gCacheFile != -1) UpdateResFile(gCacheFile);
}

// Null for an entry that lives in the index alone. The handle belongs to the resource file: it may
// be disposed of only after RemoveResource has succeeded.
Handle ResourceOf(const Entry& e) {
  if (gCacheFile == -1 || e.id == 0) return nullptr;
  return InCacheFile([&] { return Get1Resource(kCacheType, e.id); });
}

// Gives the resource the entry's current name (the map keeps one resource
// per ID, so it goes out and comes back under the new name).
void Rename(const Entry& e, Handle resource) {
  std::string key = KeyOf(e);
  if (resource == nullptr || key.empty()) return;
  Str255 name;
  PascalOf(key, name);
  InCacheFile([&] {
    // RemoveResource takes the resource out of the map but leaves its handle and data in memory,
    // so the same handle can be added again. AddResource marks it for writing, and the caller's
    // Flush brings data and name to disk.
    RemoveResource(resource);
    if (ResError() == noErr) AddResource(resource, kCacheType, e.id, name);
    return 0;
  });
}

void DeleteResourceOf(const Entry& e) {
  Handle resource = ResourceOf(e);
  if (resource == nullptr) return;
  InCacheFile([&] {
    RemoveResource(resource);
    // Once removed, the block is ours to free; after a failed removal it still belongs to the
    // file.
    if (ResError() == noErr) DisposeHandle(resource);
    return 0;
  });
}

// Empties the entry in place: its dates and name stay.
void Empty(std::vector<Entry>::iterator it) {
  // The key is untouched, so the entry keeps its place in gIndex and positions held by the caller
  // remain right.
  gTotal -= it->stored_size;
  it->stored_size = 0;
  if (Handle resource = ResourceOf(*it)) {
    SetHandleSize(resource, 0);
    InCacheFile([&] {
      // Without this mark UpdateResFile would leave the old data in the file.
      ChangedResource(resource);
      return 0;
    });
    Flush();
  }
}

// Skips to the next run of digits and leaves the position just after it, so repeated calls step
// over the separators. False when no digit is left.
bool ParseNumber(const char*& at, const char* end, UInt64* value) {
  while (at < end && (*at < '0' || *at > '9')) ++at;
  if (at == end) return false;
  UInt64 n = 0;
  while (at < end && *at >= '0' && *at <= '9') n = n * 10 + UInt64(*at++ - '0');
  *value = n;
  return true;
}

// An entry from a stored name; false when the name is not one.
bool ParseKey(const std::string& name, Entry* e) {
  size_t first = name.find(kSeparator);
  // A missing separator passes npos on through the next searches, so one test at the end covers
  // all three.
  size_t second = first == std::string::npos ? first : name.find(kSeparator, first + 1);
  size_t third = second == std::string::npos ? second : name.find(kSeparator, second + 1);
  if (third == std::string::npos) return false;
  *e = MakeEntry(name.substr(0, first).c_str(), nullptr, name.substr(second + 1, third - second - 1).c_str());
  // The name was made from an entry whose user had already gone through UserKey, so it is taken as
  // it stands.
  e->user = name.substr(first + 1, second - first - 1);
  const char* at = name.data() + third;
  const char* end = name.data() + name.size();
  return ParseNumber(at, end, &e->stored_at) && ParseNumber(at, end, &e->marker) && ParseNumber(at, end, &e->last_use);
}

bool OpenCacheFile() {
  StringHandle name_string = GetString(kCacheNameString);
  if (name_string == nullptr || GetHandleSize(name_string) < 1) return false;
  Str255 name;
  // The string resource is a Pascal string, length byte included, and is copied with no more than
  // the 256 bytes that Str255 holds.
  std::memcpy(name, *name_string, std::min<size_t>(size_t(GetHandleSize(name_string)), sizeof name));
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  LocatePreferencesFile(volume, folder);
  if (volume == 0 && folder == 0) return false;
  FSSpec spec;
  OSErr status = FSMakeFSSpec(volume, folder, name, &spec);
  // fnfErr is no failure here: the spec is filled in all the same and serves to create the file.
  if (status != noErr && status != fnfErr) return false;
  short saved = CurResFile();
  short ref = status == noErr ? FSpOpenResFile(&spec, fsRdWrPerm) : short(-1);
  if (ref == -1) {
    // Missing or damaged: a fresh, empty cache takes its place.
    if (status == noErr) FSpDelete(&spec);
    FSpCreateResFile(&spec, kCacheCreator, kCacheFileType, 0);
    if (ResError() == noErr) ref = FSpOpenResFile(&spec, fsRdWrPerm);
  }
  // Opening a resource file makes it the current one; the caller's file is put back.
  if (saved != -1 && saved != ref) UseResFile(saved);
  gCacheFile = ref;
  return ref != -1;
}

std::vector<Entry>::iterator FindKey(const char* host, const char* user, const char* path) {
  return Find(MakeEntry(host, user, path));
}

}  // namespace

void listing_cache_set_clock(SInt64 (*clock)()) { gClock = clock; }

void listing_cache_startup() {
  if (gCacheFile != -1) return;  // once a run
  gIndex.clear();
  gTotal = 0;
  if (!OpenCacheFile()) return;
  SInt64 cut_off = Now() - kPurgeAge;
  InCacheFile([&] {
    // Removal waits until the loops are over, because taking a resource out shifts the indexes
    // that Get1IndResource counts by and the next one would be skipped.
    std::vector<Handle> doomed;
    short count = Count1Resources(kCacheType);
    for (short i = 1; i <= count; ++i) {
      Handle resource = Get1IndResource(kCacheType, i);
      if (resource == nullptr) continue;
      short id = 0;
      ResType type = 0;
      Str255 name;
      GetResInfo(resource, &id, &type, name);
      Entry e;
      if (!ParseKey(std::string(reinterpret_cast<const char*>(name + 1), name[0]), &e) ||
          SInt64(e.last_use) < cut_off) {
        doomed.push_back(resource);
        continue;
      }
      e.id = id;
      e.stored_size = UInt32(GetHandleSize(resource));
      Insert(e);
      // Frees the listing's memory; ResourceOf reads it in again when it is needed.
      ReleaseResource(resource);  // only the name is wanted now
    }
    short older = Count1Resources(kOlderCacheType);
    for (short i = 1; i <= older; ++i)
      if (Handle resource = Get1IndResource(kOlderCacheType, i)) doomed.push_back(resource);
    for (Handle resource : doomed) {
      RemoveResource(resource);
      if (ResError() == noErr) DisposeHandle(resource);
    }
    if (!doomed.empty()) UpdateResFile(gCacheFile);
    return 0;
  });
}

void listing_cache_close() {
  // CloseResFile also writes out pending changes. With the state reset below, a later startup can
  // open the file again.
  if (gCacheFile != -1) CloseResFile(gCacheFile);
  gCacheFile = -1;
  gIndex.clear();
  gTotal = 0;
}

void listing_cache_flush() { Flush(); }

bool load_cached_listing(const char* host, const char* user, const char* path, RecordList* list, UInt64* stored_at) {
  auto it = FindKey(host, user, path);
  // Equal dates are how placeholders and invalidated entries are told apart from listings.
  if (it == gIndex.end() || it->stored_at == it->marker) return false;
  const SInt64 now = Now();
  const SInt64 stored = SInt64(it->stored_at);
  const SInt64 marker = SInt64(it->marker);
  // With no marker, a CacheTimeout of 10 allows 600 seconds from the time of storing. With one, a
  // folder unchanged for 11 days when stored counts as 10, and a twentieth of that lets the
  // listing serve for 12 hours. A clock that stands before the stored time refuses it in both
  // cases.
  if (marker == 0) {
    if (stored + SInt64(CacheTimeout.Get()) * 60 < now || now < stored) return false;
  } else if (now < stored || stored < marker + kOneDay || (stored - marker - kOneDay) < 20 * (now - stored)) {
    return false;
  }
  Handle resource = ResourceOf(*it);
  // A size of zero is a listing that was evicted: its dates may still look good.
  if (resource == nullptr || GetHandleSize(resource) == 0) return false;
  if (read_item_list(list, resource) != noErr) return false;
  *stored_at = it->stored_at;
  // Done only after a successful read, so a failed one leaves the entry as it was. The iterator is
  // dead from here on.
  Entry entry = TakeOut(it);
  entry.last_use = UInt64(now);
  Insert(entry);
  // The last use is part of the resource name, so it has to be renamed for the next run's purge
  // and eviction to see it.
  Rename(entry, resource);
  Flush();
  return true;
}

void add_cached_listing_placeholder(const char* host, const char* user, const char* path) {
  if (path == nullptr || path[0] == '\0' || FindKey(host, user, path) != gIndex.end()) return;
  Entry e = MakeEntry(host, user, path);
  // Equal dates make load_cached_listing refuse the entry until a real listing is stored.
  e.stored_at = e.marker = e.last_use = UInt64(Now());
  std::string key = KeyOf(e);
  // When caching is off, the file is closed or the key cannot be a name, the entry still goes into
  // the index, with ID 0, and lasts for this run.
  if (MaxCacheSize.Get() != 0 && gCacheFile != -1 && !key.empty()) {
    short id = FreshID();
    Handle empty = id != 0 ? NewHandle(0) : nullptr;
    if (empty != nullptr) {
      Str255 name;
      PascalOf(key, name);
      bool added = InCacheFile([&] {
        AddResource(empty, kCacheType, id, name);
        return ResError() == noErr;
      });
      if (added) {
        e.id = id;
        Flush();
      } else {
        // A handle that was not added still belongs to us; an added one belongs to the file.
        DisposeHandle(empty);
      }
    }
  }
  Insert(e);
}

void store_cached_listing(const char* host, const char* user, const char* path, const RecordList* list,
                          UInt64 stored_at, UInt64 marker) {
  if (path == nullptr || path[0] == '\0') return;
  const SInt64 limit = MaxCacheSize.Get();
  if (limit <= 0 || gCacheFile == -1) {
    add_cached_listing_placeholder(host, user, path);
    return;
  }
  // The size first: a big folder's listing is far larger than the cache,
  // and writing it out only to drop it would cost its size again in memory
  // (and reading all of its records to size it, a long turn of the loop).
  const Size size = item_list_written_size(list, Size(limit));
  auto existing = FindKey(host, user, path);
  Entry entry = existing != gIndex.end() ? *existing : MakeEntry(host, user, path);
  entry.stored_at = stored_at;
  entry.marker = marker;
  entry.last_use = UInt64(Now());
  entry.stored_size = UInt32(size);
  const std::string key = KeyOf(entry);
  const UInt32 replaced = existing != gIndex.end() ? existing->stored_size : 0;
  // Without room, a name or the memory for it, the folder keeps no listing
  // at all, rather than an empty one or the one it had before.
  // The block is made at its whole size, so writing into it needs no more.
  Handle block = !key.empty() && size <= limit ? NewHandle(size) : nullptr;
  // The order of these tests matters: a listing larger than the limit has no block, so it stops
  // here before anything is evicted and before limit - size could go negative.
  if (block == nullptr || !evict_cached_listings(UInt32(limit - size + replaced)) ||
      write_item_list(list, block) != noErr) {
    if (block != nullptr) DisposeHandle(block);
    // An entry the folder already had stays known, but its old listing is emptied.
    invalidate_cached_listing(host, user, path);
    return;
  }
  existing = FindKey(host, user, path);
  if (existing != gIndex.end()) {
    if (Handle old = ResourceOf(*existing)) {
      bool removed = InCacheFile([&] {
        RemoveResource(old);
        return ResError() == noErr;
      });
      // The old resource is still in the file, so its entry stays in the index and the new block
      // is given up.
      if (!removed) {
        DisposeHandle(block);
        return;
      }
      DisposeHandle(old);
    }
    // Must come before FreshID, which goes by the index: the old ID becomes free for use again.
    TakeOut(existing);
  }
  entry.id = FreshID();
  Str255 name;
  PascalOf(key, name);
  bool added = entry.id != 0 && InCacheFile([&] {
                 AddResource(block, kCacheType, entry.id, name);
                 return ResError() == noErr;
               });
  if (!added) {
    DisposeHandle(block);
    // The old resource may already be gone from the map; this writes its removal to disk. The
    // folder is left without an entry.
    Flush();
    return;
  }
  Flush();
  Insert(entry);
}

void invalidate_cached_listing(const char* host, const char* user, const char* path) {
  auto it = FindKey(host, user, path);
  if (it == gIndex.end()) return;
  Entry entry = TakeOut(it);
  // Makes the dates equal, so that loading refuses the entry while its path remains known to
  // cached_listing_paths.
  entry.marker = entry.stored_at;
  entry.stored_size = 0;
  Insert(entry);
  if (Handle resource = ResourceOf(entry)) {
    SetHandleSize(resource, 0);
    Rename(entry, resource);
    Flush();
  }
}

void remove_cached_listing_tree(const char* host, const char* user, const char* path) {
  if (path == nullptr) return;
  const Entry key = MakeEntry(host, user, path);
  // The closing slash keeps neighbours out: for /pub the prefix is /pub/, which takes in /pub/x
  // but not /public.
  const std::string below = !key.path.empty() && key.path.back() == '/' ? key.path : key.path + "/";
  bool deleted = false;
  // Every entry of the server is looked at: paths that differ only in case
  // sort among those of the tree, and must not end the search.
  for (auto it = gIndex.begin(); it != gIndex.end();) {
    bool in_tree = compareCaseless(it->host.c_str(), key.host.c_str()) == 0 && it->user == key.user &&
                   (it->path == key.path || it->path.compare(0, below.size(), below) == 0);
    if (!in_tree) {
      ++it;
      continue;
    }
    DeleteResourceOf(*it);
    // The entry is erased without TakeOut, so its size is subtracted here, while the iterator is
    // still good.
    gTotal -= it->stored_size;
    it = gIndex.erase(it);
    deleted = true;
  }
  if (deleted) Flush();
}

void remove_cached_listings(const char* host, const char* user) {
  // Going through MakeEntry gives host and user the same cuts and the same treatment of
  // "anonymous" as the stored entries, so they compare equal.
  const Entry key = MakeEntry(host, user, "");
  bool deleted = false;
  for (auto it = gIndex.begin(); it != gIndex.end();) {
    if (compareCaseless(it->host.c_str(), key.host.c_str()) != 0 || it->user != key.user) {
      ++it;
      continue;
    }
    DeleteResourceOf(*it);
    gTotal -= it->stored_size;
    it = gIndex.erase(it);
    deleted = true;
  }
  if (deleted) Flush();
}

// Placeholders and invalidated entries count as well, not just those with a listing.
int no_cached_listings(const char* host, const char* user) {
  const Entry key = MakeEntry(host, user, "");
  for (const Entry& e : gIndex)
    if (compareCaseless(e.host.c_str(), key.host.c_str()) == 0 && e.user == key.user) return 0;
  return 1;
}

void cached_listing_paths(const char* host, const char* user, Handle block) {
  if (block == nullptr) return;
  const Entry key = MakeEntry(host, user, "");
  std::string paths;
  // Empty paths are left out, since one would read as the end of the list. Paths /a and /b give 7
  // bytes with the NULs; no path at all gives a single NUL.
  for (const Entry& e : gIndex)
    if (compareCaseless(e.host.c_str(), key.host.c_str()) == 0 && e.user == key.user && !e.path.empty()) {
      paths += e.path;
      paths += '\0';
    }
  paths += '\0';
  SetHandleSize(block, Size(paths.size()));
  if (MemError() == noErr) std::memcpy(*block, paths.data(), paths.size());
}

bool evict_cached_listings(UInt32 limit) {
  if (gCacheFile == -1) return true;
  if (gTotal <= limit) return true;
  // Least recently used first; entries used at the same moment are all
  // candidates, so that room is always found when the entries hold it.
  std::vector<size_t> order;
  // Holds positions, not iterators. They stay right throughout the loop below because Empty
  // neither moves nor erases entries; those of size 0 would free nothing.
  for (size_t i = 0; i < gIndex.size(); ++i)
    if (gIndex[i].stored_size > 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [](size_t a, size_t b) { return gIndex[a].last_use < gIndex[b].last_use; });
  // With sizes 400, 500 and 300, oldest use first, and a limit of 600, the total goes from 1200 to
  // 800 to 300 and the third listing stays.
  for (size_t i : order) {
    if (gTotal <= limit) break;
    Empty(gIndex.begin() + long(i));
  }
  return gTotal <= limit;
}

// A null list gives 0, but the prefix must not be null. Rows are counted from 1.
UInt64 cached_listing_date_of(const RecordList* list, const char* prefix) {
  UInt64 newest = 0;
  size_t prefix_length = std::strlen(prefix);
  // Records in the list are packed: each is copied out whole.
  for (SInt32 i = 1; list != nullptr && i <= list->count; ++i) {
    item_rec item;
    if (!get_item_at_row(list, i, &item) || strncasecmp(item.name, prefix, prefix_length) != 0) continue;
    // The sign is tested before the cast, which would turn a negative date into a huge one.
    if (item.mod_date > 0 && static_cast<UInt64>(item.mod_date) > newest) newest = static_cast<UInt64>(item.mod_date);
  }
  return newest;
}
