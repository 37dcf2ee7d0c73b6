// The folder-listing cache: listings of remote folders kept between runs in
// one resource file, so that a folder can be shown again without asking the
// server. Keyed by host, user and path; "anonymous" and the empty user share
// their entries. Every operation runs on the main thread and fails quietly:
// while the cache file is not open, nothing is found and nothing is kept.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

struct RecordList;

// Opens (or creates) the cache file and builds its index; at quit, closes it.
void listing_cache_startup();
void listing_cache_close();
void listing_cache_flush();
// The clock the cache reads its dates from (seconds since 1904, local time);
// null for the system's.
void listing_cache_set_clock(SInt64 (*clock)());

// Fills the list (a RecordList of item_rec) from a usable entry of the folder
// and gives the time it was stored (seconds since 1904, local time).
bool load_cached_listing(const char* host, const char* user, const char* path, RecordList* list, UInt64* stored_at);
// Makes sure the folder has an entry, before it is listed.
void add_cached_listing_placeholder(const char* host, const char* user, const char* path);
// Writes or replaces the folder's entry. The marker is the newest date among
// the listing's items, those named ".cache..." aside (latest_item_date), 0
// for none: a listing is trusted for a twentieth of the time the folder has
// stood unchanged, less a day; one without a marker for CacheTimeout.
void store_cached_listing(const char* host, const char* user, const char* path, const RecordList* list,
                          UInt64 stored_at, UInt64 marker);
void invalidate_cached_listing(const char* host, const char* user, const char* path);
void remove_cached_listing_tree(const char* host, const char* user, const char* path);
void remove_cached_listings(const char* host, const char* user);
// 0 when some entry of the host and user exists, else non-zero.
int no_cached_listings(const char* host, const char* user);
// Sets the block to the paths of the host and user's entries, each ended by a
// NUL, the whole by one more NUL.
void cached_listing_paths(const char* host, const char* user, Handle block);
bool evict_cached_listings(UInt32 limit);

// The newest modification date among the list's items whose names begin with
// the prefix (compared without case); 0 when none.
UInt64 cached_listing_date_of(const RecordList* list, const char* prefix);
