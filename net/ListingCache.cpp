#include "net/ListingCache.h"

#include "core/RecordList.h"
#include "net/ItemRecords.h"
#include "platform/MemoryManager/MacMemory.h"

#include <strings.h>

#include <cstring>

// Until the cache file is opened by listing_cache_startup, the cache is not
// available: nothing is found, nothing is kept.

void listing_cache_startup() {}
void listing_cache_close() {}
void listing_cache_flush() {}

bool load_cached_listing(const char*, const char*, const char*, RecordList*, UInt64*) { return false; }
void add_cached_listing_placeholder(const char*, const char*, const char*) {}
void store_cached_listing(const char*, const char*, const char*, const RecordList*, UInt64, UInt64) {}
void invalidate_cached_listing(const char*, const char*, const char*) {}
void remove_cached_listing_tree(const char*, const char*, const char*) {}
void remove_cached_listings(const char*, const char*) {}
int no_cached_listings(const char*, const char*) { return 1; }
void cached_listing_paths(const char*, const char*, Handle block) {
  if (block == nullptr) return;
  SetHandleSize(block, 1);
  if (MemError() == noErr) **block = 0;
}
bool evict_cached_listings(UInt32) { return true; }

UInt64 cached_listing_date_of(const RecordList* list, const char* prefix) {
  UInt64 newest = 0;
  size_t prefix_length = std::strlen(prefix);
  for (SInt32 i = 1; list != nullptr && i <= list->count; ++i) {
    // Packed records are not aligned: each is read through a copy.
    item_rec item;
    if (!get_item_at_row(list, i, &item) || strncasecmp(item.name, prefix, prefix_length) != 0) continue;
    if (item.mod_date > 0 && static_cast<UInt64>(item.mod_date) > newest) newest = static_cast<UInt64>(item.mod_date);
  }
  return newest;
}
