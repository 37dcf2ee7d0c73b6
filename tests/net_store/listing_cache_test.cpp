// The folder-listing cache file: listings kept between runs, their dates,
// eviction, purging and removal, and a damaged file.
#include "net/ListingCache.h"

#include "core/DateUtilities.h"
#include "core/StringUtilities.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/net_store/store_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

using testpeers::PyFtpServer;

constexpr SInt64 kDay = 86400;
// Too large for a signed 32-bit integer (2147483647) but within an unsigned one, so dates here
// need the wider type.
constexpr SInt64 kStart = 3900000000;  // a date in 2027, seconds since 1904

SInt64 gNow = kStart;
SInt64 TestClock() { return gNow; }

// The cache's dates come from gNow while it lives.
struct InjectedClock {
  explicit InjectedClock(SInt64 start = kStart) {
    // Set before the clock is installed, so the cache never reads a time left by an earlier test.
    gNow = start;
    listing_cache_set_clock(&TestClock);
  }
  ~InjectedClock() { listing_cache_set_clock(nullptr); }
};

FSSpec CacheFileSpec() {
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  LocatePreferencesFile(volume, folder);
  FSSpec spec{};
  // The leading \x13 is the Pascal length byte: 19 characters follow. The result is not checked
  // because the file may not exist yet, and the spec is filled in even then.
  FSMakeFSSpec(volume, folder, reinterpret_cast<ConstStr255Param>("\x13Quolt Listing Cache"), &spec);
  return spec;
}

// An FSRef can only be made for an existing file, so this returns an empty string until the cache
// file is there.
std::string CacheFilePath() {
  FSSpec spec = CacheFileSpec();
  FSRef ref;
  UInt8 path[1024] = "";
  if (FSpMakeFSRef(&spec, &ref) != noErr || FSRefMakePath(&ref, path, sizeof path) != noErr) return {};
  return reinterpret_cast<char*>(path);
}

// A cache with nothing in it, opened as at start-up.
void FreshCache() {
  // The cache lets go of the file before it is deleted. A missing file is fine, so the result of
  // the delete is ignored.
  listing_cache_close();
  FSSpec spec = CacheFileSpec();
  FSpDelete(&spec);
  listing_cache_startup();
}

// What a test sees after this has been through the file, not just kept in memory.
void Reopen() {
  listing_cache_close();
  listing_cache_startup();
}

struct Item {
  const char* name;
  SInt64 mod_date;
  SInt64 size;
};

void Fill(ItemList& list, const std::vector<Item>& items) {
  for (const Item& it : items) {
    item_rec item;
    init_item(&item);
    copyCStringBounded(item.name, it.name, sizeof item.name);
    item.mod_date = it.mod_date;
    item.size = it.size;
    item.code = kItemFile;
    append_item(list.Get(), &item, nullptr);
  }
}

// The stored form of a list as plain bytes, used both to compare two lists and to measure how much
// cache space one takes. The bytes are copied out before the handle is disposed of.
std::string Packed(RecordList* list) {
  Handle block = NewHandle(0);
  EXPECT_EQ(write_item_list(list, block), noErr);
  std::string bytes(*block, size_t(GetHandleSize(block)));
  DisposeHandle(block);
  return bytes;
}

// Every item is dated 100 seconds before the store and its size is its index, so equal counts and
// dates give equal lists. Names repeat after the sixth item.
void FillListing(ItemList& list, SInt64 stored_at, size_t items) {
  std::vector<Item> rows;
  static const char* const names[] = {"one.txt", "two.txt", "three.txt", "four.txt", "five.txt", "six.txt"};
  for (size_t i = 0; i < items; ++i) rows.push_back({names[i % 6], stored_at - 100, SInt64(i)});
  Fill(list, rows);
}

// stored_at is the date handed to the cache and does not move gNow; tests that need both to agree
// set gNow themselves. A marker of 0 means none.
void Store(const char* path, SInt64 stored_at, SInt64 marker = 0, const char* user = "me", size_t items = 3) {
  ItemList list;
  FillListing(list, stored_at, items);
  store_cached_listing("host.example", user, path, list.Get(), UInt64(stored_at), UInt64(marker));
}

// The bytes the Memory Manager's blocks hold now: the smallest heap in which
// one more byte can be had, less that byte.
long long HeapInUse() {
  // A binary search for the smallest limit under which a one-byte block can be made. With 100
  // bytes in use the probe fails at 100 and succeeds at 101, so low ends at 101 and 100 is
  // returned.
  long long low = 1, high = 1LL << 40;
  while (low < high) {
    long long middle = low + (high - low) / 2;
    QuoltSetHeapLimit(middle);
    Handle probe = NewHandle(1);
    // Lifted at once, so that only the probe itself is made under the trial limit.
    QuoltSetHeapLimit(0);
    if (probe != nullptr) {
      DisposeHandle(probe);
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low - 1;
}

// The heap is full while it lives: no block can grow or be made.
struct FullHeap {
  FullHeap() { QuoltSetHeapLimit(HeapInUse()); }
  ~FullHeap() { QuoltSetHeapLimit(0); }
};

// Stores a listing with no memory left for its stored form.
void StoreWithTheHeapFull(const char* path, SInt64 stored_at, size_t items) {
  ItemList list;
  FillListing(list, stored_at, items);
  // Declared after the list on purpose: the list is built while there is still memory, and the
  // limit is lifted before the list is destroyed.
  FullHeap full;
  store_cached_listing("host.example", "me", path, list.Get(), UInt64(stored_at), 0);
}

// A successful load also counts as a use of the entry, which matters to the eviction tests. A load
// that succeeds but yields no items is reported as a failure here, for every caller.
bool Loads(const char* path, const char* user = "me", UInt64* stored_at = nullptr) {
  ItemList list;
  UInt64 when = 0;
  bool loaded = load_cached_listing("host.example", user, path, list.Get(), &when);
  if (loaded && list.size() == 0) ADD_FAILURE() << path << " came back as an empty listing";
  if (stored_at != nullptr) *stored_at = when;
  return loaded;
}

std::set<std::string> Paths(const char* user = "me") {
  Handle block = NewHandle(0);
  cached_listing_paths("host.example", user, block);
  std::set<std::string> paths;
  // The block holds C strings one after another and ends with an empty one, as in "/a", "/b", "".
  // Entries that have a path but no usable listing are included.
  for (const char* at = *block; *at != '\0'; at += std::strlen(at) + 1) paths.insert(at);
  DisposeHandle(block);
  return paths;
}

TEST(ListingCacheTest, AListingFromTheServerComesBackIdenticalInANewProcess) {
  PyFtpServer server;
  testpeers::WriteFile(server.Root() + "/hello.txt", "hello\n");
  testpeers::WriteFile(server.Root() + "/data.bin", std::string(5000, 'x'));
  mkdir((server.Root() + "/sub dir").c_str(), 0755);
  CountingOwner owner;
  TranscriptCapture transcript;
  Setting<bool> magic(UseDataConnectionMagic, false);
  TestFTP ftp;
  ItemList items;
  ListLoginFolder(ftp, server.Port(), server.User(), server.Password(), items, transcript);
  // A fatal assertion inside the helper only returns from the helper, so this test has to stop
  // itself.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(items.ByName().count("hello.txt"), 1u) << transcript.text;
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);

  FreshCache();
  SInt64 now;
  getLocalDateTime(&now);
  store_cached_listing("127.0.0.1", server.User(), "/", items.Get(), UInt64(now),
                       cached_listing_date_of(items.Get(), ".cache"));
  // Closed so that the new process finds the finished file and is the only one using it.
  listing_cache_close();
  const std::string expected = netstore::Home() / "expected-listing";
  // The two processes share no memory, so the expected bytes and date travel in files under the
  // common home.
  testpeers::WriteFile(expected, Packed(items.Get()));
  testpeers::WriteFile(netstore::Home() / "expected-date", std::to_string(now));
  EXPECT_EQ(testpeers::RunTestsInNewProcess("ListingCacheNextRun.DISABLED_FindsTheStoredListing"), 0);
}

// Run by the test above, in a process of its own that shares its home.
TEST(ListingCacheNextRun, DISABLED_FindsTheStoredListing) {
  // Marked disabled because it depends on the files the other test leaves behind and would fail in
  // an ordinary run.
  listing_cache_startup();
  ItemList list;
  UInt64 stored_at = 0;
  ASSERT_TRUE(load_cached_listing("127.0.0.1", "test", "/", list.Get(), &stored_at));
  EXPECT_EQ(Packed(list.Get()), testpeers::ReadFile(netstore::Home() / "expected-listing"));
  EXPECT_EQ(std::to_string(stored_at), testpeers::ReadFile(netstore::Home() / "expected-date"));
  // "hello\n" is six bytes.
  EXPECT_EQ(list.ByName().at("hello.txt").size, 6);
  listing_cache_close();
}

// Each limit is tested at its last good second and one past it: 3600 passes, 3601 does not. A
// marker two days old (172800 s) allows 72 minutes (4320 s), a fortieth of its age. At 21 days a
// fortieth would be 12.6 hours, yet a full day is accepted, so the allowance does not grow in a
// straight line.
TEST(ListingCacheTest, AStoredListingIsTrustedForAsLongAsItsDatesAllow) {
  Setting<SInt16> timeout(CacheTimeout, 60);
  struct Case {
    const char* name;
    SInt64 marker_age;  // seconds before the store; 0 for no marker
    SInt64 later;       // seconds after the store when it is loaded
    bool usable;
  } cases[] = {
      {"no marker, one hour on", 0, 3600, true},
      {"no marker, just past the hour", 0, 3601, false},
      {"no marker, clock set back", 0, -1, false},
      {"marker 2 days old, 72 minutes on", 2 * kDay, 72 * 60, true},
      {"marker 2 days old, past 72 minutes", 2 * kDay, 72 * 60 + 1, false},
      {"marker 2 days old, clock set back", 2 * kDay, -1, false},
      {"marker under a day old, at once", kDay - 1, 0, false},
      {"marker 21 days old, one day on", 21 * kDay, kDay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InjectedClock clock;
    FreshCache();
    // The table gives ages, the cache wants dates. An age of 0 must stay 0, or it would become a
    // marker dated at the store.
    Store("/pub", kStart, c.marker_age != 0 ? kStart - c.marker_age : 0);
    gNow = kStart + c.later;
    UInt64 stored_at = 0;
    EXPECT_EQ(Loads("/pub", "me", &stored_at), c.usable);
    if (c.usable) {
      EXPECT_EQ(stored_at, UInt64(kStart));
    }
  }
}

TEST(ListingCacheTest, APlaceholderOrAnInvalidatedEntryIsNeverUsed) {
  InjectedClock clock;
  FreshCache();
  add_cached_listing_placeholder("host.example", "me", "/new");
  EXPECT_FALSE(Loads("/new"));
  // Returns 0 when the site does have an entry, and a placeholder is enough; nonzero means there
  // are none.
  EXPECT_EQ(no_cached_listings("host.example", "me"), 0);
  Store("/pub", kStart);
  ASSERT_TRUE(Loads("/pub"));
  invalidate_cached_listing("host.example", "me", "/pub");
  EXPECT_FALSE(Loads("/pub"));
  // Shows that the invalidation reached the file. The path itself remains, as the next check of
  // Paths requires.
  Reopen();
  EXPECT_FALSE(Loads("/pub"));
  EXPECT_EQ(Paths(), (std::set<std::string>{"/new", "/pub"}));
  // Folders the file cannot name are never cached.
  for (const std::string& path : {std::string("/caf\xC6"), "/" + std::string(240, 'x')}) {
    // One path holds a byte outside ASCII, the other is 241 characters long. Neither may load now
    // or leave an entry after the reopen.
    Store(path.c_str(), kStart);
    EXPECT_FALSE(Loads(path.c_str())) << path.size();
  }
  Reopen();
  EXPECT_EQ(Paths(), (std::set<std::string>{"/new", "/pub"}));
}

TEST(ListingCacheTest, TheLeastRecentlyUsedListingsAreEmptiedToMakeRoom) {
  InjectedClock clock;
  FreshCache();
  // The size of one stored listing, to set the limit by.
  Store("/probe", kStart);
  ItemList probe;
  // Must match what FillListing makes for three items dated kStart, since the limits below are
  // multiples of this size.
  Fill(probe, {{"one.txt", kStart - 100, 0}, {"two.txt", kStart - 100, 1}, {"three.txt", kStart - 100, 2}});
  const PrefLong one = PrefLong(Packed(probe.Get()).size());

  {
    SCOPED_TRACE("oldest first");
    // Room for exactly two listings, so storing the third has to empty one.
    Setting<PrefLong> max(MaxCacheSize, 2 * one);
    FreshCache();
    Store("/a", kStart);
    gNow = kStart + 10;
    Store("/b", kStart + 10);
    gNow = kStart + 20;
    // This load moves the last use of /a to kStart + 20, while /b stays at kStart + 10.
    ASSERT_TRUE(Loads("/a"));  // now /b is the least recently used
    Store("/c", kStart + 20);
    EXPECT_TRUE(Loads("/a"));
    EXPECT_FALSE(Loads("/b"));
    EXPECT_TRUE(Loads("/c"));
    EXPECT_EQ(Paths(), (std::set<std::string>{"/a", "/b", "/c"}));  // emptied, not removed
  }
  {
    SCOPED_TRACE("two used at the same moment");
    gNow = kStart;
    FreshCache();
    Setting<PrefLong> roomy(MaxCacheSize, 2 * one);
    Store("/a", kStart);
    Store("/b", kStart);
    {
      // With room for one listing, /c fits only if both others are emptied. Their equal dates must
      // not make the search for the oldest skip one of them.
      Setting<PrefLong> tight(MaxCacheSize, one);
      gNow = kStart + 10;
      Store("/c", kStart + 10);
      EXPECT_FALSE(Loads("/a"));
      EXPECT_FALSE(Loads("/b"));
      EXPECT_TRUE(Loads("/c"));
    }
  }
  {
    SCOPED_TRACE("a listing larger than the limit");
    Setting<PrefLong> max(MaxCacheSize, one);
    gNow = kStart;
    FreshCache();
    Store("/big", kStart, 0, "me", 3);
    ASSERT_TRUE(Loads("/big"));
    // Six items take more than the space of three, which is the whole limit. The older listing
    // must go too, or a stale one would be served.
    Store("/big", kStart, 0, "me", 6);  // replaced by one that does not fit: nothing kept
    EXPECT_FALSE(Loads("/big"));
  }
  {
    SCOPED_TRACE("a listing larger than the limit is not written out to learn that");
    Setting<PrefLong> max(MaxCacheSize, one);
    gNow = kStart;
    FreshCache();
    Store("/big", kStart, 0, "me", 3);
    ASSERT_TRUE(Loads("/big"));
    StoreWithTheHeapFull("/big", kStart, 6);
    // The heap limit is already lifted here, so a failed load means the entry is empty, not that
    // memory ran out.
    EXPECT_FALSE(Loads("/big"));
  }
  {
    SCOPED_TRACE("no memory for the new listing: the older one is not used again");
    Setting<PrefLong> max(MaxCacheSize, 2 * one);
    gNow = kStart;
    FreshCache();
    Store("/pub", kStart);
    // Together the two listings fill the limit, so /src would be at risk if room were made for the
    // new /pub.
    Store("/src", kStart);
    ASSERT_TRUE(Loads("/pub"));
    gNow = kStart + 10;
    StoreWithTheHeapFull("/pub", kStart + 10, 3);
    EXPECT_FALSE(Loads("/pub"));
    EXPECT_TRUE(Loads("/src"));  // nothing else was emptied for it
    EXPECT_EQ(Paths(), (std::set<std::string>{"/pub", "/src"}));
  }
  {
    SCOPED_TRACE("no cache size at all");
    Setting<PrefLong> max(MaxCacheSize, 0);
    FreshCache();
    Store("/pub", kStart);
    EXPECT_FALSE(Loads("/pub"));
    // With a limit of 0 not even the path survives, unlike an emptied entry, which keeps its path.
    Reopen();
    EXPECT_TRUE(Paths().empty());
  }
}

TEST(ListingCacheTest, EntriesUnusedForThirtyDaysGoAtTheNextStart) {
  InjectedClock clock;
  FreshCache();
  Store("/old", kStart);
  gNow = kStart + 20 * kDay;
  Store("/recent", kStart + 20 * kDay);
  listing_cache_close();
  // The clock moves while the cache is closed, so the purge can only come from the start-up. /old
  // has then been unused for 30 days and one second, /recent for just over ten days.
  gNow = kStart + 30 * kDay + 1;
  listing_cache_startup();
  EXPECT_EQ(Paths(), std::set<std::string>{"/recent"});
  // A second start shows that the purge was written to the file.
  Reopen();
  EXPECT_EQ(Paths(), std::set<std::string>{"/recent"});
}

TEST(ListingCacheTest, AnonymousAndTheEmptyUserShareTheirEntries) {
  InjectedClock clock;
  FreshCache();
  Store("/pub", kStart, 0, "anonymous");
  EXPECT_TRUE(Loads("/pub", ""));
  EXPECT_TRUE(Loads("/pub", "anonymous"));
  // User names are compared with case, so "Anonymous" is a different user.
  EXPECT_FALSE(Loads("/pub", "Anonymous"));
  EXPECT_EQ(no_cached_listings("host.example", ""), 0);
  EXPECT_NE(no_cached_listings("host.example", "Anonymous"), 0);
  // Paths that differ in case are entries of their own.
  Store("/Pub", kStart, 0, "");
  EXPECT_EQ(Paths(""), (std::set<std::string>{"/Pub", "/pub"}));
  // Host names are compared without case. Removing by "anonymous" also takes /Pub, which was
  // stored under the empty user.
  remove_cached_listings("HOST.example", "anonymous");
  EXPECT_NE(no_cached_listings("host.example", ""), 0);
}

TEST(ListingCacheTest, RemovingATreeTakesEverythingBelowItAndNothingBeside) {
  InjectedClock clock;
  FreshCache();
  // The neighbours are chosen to catch a plain prefix match: /ab, /a-b and /a.d begin with /a but
  // are not below it. In byte order '-' and '.' come before '/', so /a-b and /a.d also sort
  // between /a and /a/b. /A/b differs only in case.
  for (const char* path : {"/a", "/a/b", "/a/b/c", "/A/b", "/a-b", "/a.d", "/a/z", "/ab", "/b"}) Store(path, kStart);
  remove_cached_listing_tree("host.example", "me", "/a");
  const std::set<std::string> left{"/A/b", "/a-b", "/a.d", "/ab", "/b"};
  EXPECT_EQ(Paths(), left);
  Reopen();
  EXPECT_EQ(Paths(), left);
  EXPECT_TRUE(Loads("/ab"));
  EXPECT_FALSE(Loads("/a/z"));
}

TEST(ListingCacheTest, ADamagedCacheFileSendsListingsToTheServer) {
  InjectedClock clock;
  FreshCache();
  Store("/pub", kStart);
  listing_cache_close();
  const std::string path = CacheFilePath();
  ASSERT_FALSE(path.empty());
  // Builds the AppleDouble name beside the file: ".../Quolt Listing Cache" becomes ".../._Quolt
  // Listing Cache".
  const std::string sidecar = path.substr(0, path.rfind('/') + 1) + "._" + path.substr(path.rfind('/') + 1);
  std::string bytes = testpeers::ReadFile(sidecar);
  ASSERT_GT(bytes.size(), 100u) << "the resources live in " << sidecar;
  // Only the second half is overwritten, so the file still begins as before and the damage lies
  // further in.
  for (size_t at = bytes.size() / 2; at < bytes.size(); ++at) bytes[at] = '\xFF';
  testpeers::WriteFile(sidecar, bytes);
  listing_cache_startup();
  EXPECT_FALSE(Loads("/pub"));
  EXPECT_TRUE(Paths().empty());
  // The file made again in its place keeps listings once more.
  Store("/pub", kStart);
  // Loading after a reopen proves that the replacement file itself is sound, not just the cache in
  // memory.
  Reopen();
  EXPECT_TRUE(Loads("/pub"));
}

}  // namespace
