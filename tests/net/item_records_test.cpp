// Item lists: their orders and tie-breaks, stable IDs, name searches, kind
// texts and the cached 'SEC7' form, read from blocks made apart from the
// program (tests/data/item_lists/make_fixtures.py).
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "files/types/FileTypes.h"
#include "net/ItemRecords.h"
#include "net/ItemRecordsSort.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Row {
  const char* name;
  SInt16 code = kItemFile;
  SInt64 size = 0;
  SInt64 date = 0;
  const char* kind = nullptr;  // kind text; none when null
};

item_rec Item(const Row& row) {
  item_rec item;
  init_item(&item);
  copyCStringBounded(item.name, row.name, sizeof item.name);
  item.code = row.code;
  item.size = row.size;
  item.mod_date = row.date;
  item.kind_index = row.kind != nullptr ? SInt32(StringPool::Intern(KindNamePool(), row.kind)) : -1;
  return item;
}

// An item list for one test.
class Items {
 public:
  Items() { new_item_list(&list); }
  explicit Items(const std::vector<Row>& rows) : Items() {
    for (const Row& row : rows) Append(row);
  }
  ~Items() { dispose_item_list(&list); }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

  UInt32 Append(const Row& row) {
    item_rec item = Item(row);
    UInt32 id = 0;
    EXPECT_EQ(append_item(list, &item, &id), list->count);
    return id;
  }
  item_rec At(SInt32 row) const {
    item_rec item;
    EXPECT_TRUE(get_item_at_row(list, row, &item));
    return item;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (SInt32 row = 1; row <= list->count; ++row) names.push_back(At(row).name);
    return names;
  }
  std::vector<UInt32> IDs() const {
    std::vector<UInt32> ids;
    for (SInt32 row = 1; row <= list->count; ++row) ids.push_back(item_id_at(list, row));
    return ids;
  }

  RecordList* list = nullptr;
};

using Names = std::vector<std::string>;

TEST(ItemList, EachSortKeyOrdersAndBreaksTies) {
  const SInt64 y2045 = 4454784000;  // past 32 bits of seconds since 1904
  struct Case {
    const char* what;
    SInt32 key;
    std::vector<Row> rows;
    Names expected;
  };
  const Case cases[] = {
      {"numbers by value", kSortByName, {{"a10"}, {"a9"}}, {"a9", "a10"}},
      {"exact: digits as characters", kSortByNameExact, {{"a9"}, {"a10"}}, {"a10", "a9"}},
      {"case ignored, then bytes",
       kSortByName,
       {{"file9"}, {"readme"}, {"File10"}, {"Readme"}},
       {"file9", "File10", "Readme", "readme"}},
      {"exact: upper case first",
       kSortByNameExact,
       {{"readme"}, {"README"}, {"Readme"}},
       {"README", "Readme", "readme"}},
      {"punctuation counts", kSortByName, {{"a b"}, {"ab"}, {"a-b"}}, {"a b", "a-b", "ab"}},
      {"older first, equal dates by name",
       kSortByDate,
       {{"x", kItemFile, 0, y2045}, {"b", kItemFile, 0, 100}, {"unknown", kItemFile, 0, 0}, {"a", kItemFile, 0, 100}},
       {"unknown", "a", "b", "x"}},
      {"smaller first, equal sizes by name",
       kSortBySize,
       {{"b", kItemFile, 100},
        {"big", kItemFile, 5368709120},
        {"a", kItemFile, 100},
        {"zero", kItemFile, 0},
        {"folder", kItemFolder, -1}},
       {"folder", "zero", "a", "b", "big"}},
      {"folders first, then name",
       kSortFoldersFirst,
       {{"a"}, {"z", kItemFolder}, {"B", kItemFolder}, {"Link", kItemLink}},
       {"B", "z", "a", "Link"}},
      {"folders first, then exact name",
       kSortFoldersFirstExact,
       {{"a"}, {"z", kItemFolder}, {"B", kItemFolder}, {"Link", kItemLink}},
       {"B", "z", "Link", "a"}},
      {"no kind first, same kind by name, kinds caseless",
       kSortByKind,
       {{"q", kItemFile, 0, 0, "beta document"},
        {"n", kItemFile, 0, 0, nullptr},
        {"c", kItemFile, 0, 0, "Alpha image"},
        {"m", kItemFile, 0, 0, nullptr},
        {"b", kItemFile, 0, 0, "beta document"}},
       {"m", "n", "c", "b", "q"}},
      {"no key: rows as inserted", kSortNone, {{"b"}, {"a"}, {"c"}}, {"b", "a", "c"}},
      {"a key with no comparator leaves the rows", 8, {{"b"}, {"a"}, {"c"}}, {"b", "a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Items items(c.rows);
    set_item_sort_key(items.list, c.key);
    EXPECT_EQ(items.Names(), c.expected);
    EXPECT_EQ(comparator_for_sort_key(c.key) == nullptr, c.key == kSortNone || c.key > kSortFoldersFirstExact);
  }
}

// The browser compares by ID; without a comparator the IDs decide, and an
// ID with no record compares equal.
TEST(ItemList, ComparesByID) {
  Items items({{"b", kItemFile, 1}, {"a", kItemFile, 2}});
  UInt32 b = item_id_at(items.list, 1), a = item_id_at(items.list, 2);
  EXPECT_GT(compare_items_by_id(items.list, b, a, kSortByName), 0);
  EXPECT_LT(compare_items_by_id(items.list, b, a, kSortBySize), 0);
  EXPECT_LT(compare_items_by_id(items.list, b, a, kSortNone), 0);
  EXPECT_EQ(compare_items_by_id(items.list, b, 99, kSortByName), 0);
}

// A column of dates or sizes read either way lists the rows of one date or
// size by name from A, by the keyed sort and by the comparisons alike; the
// other keys turn the names round with the rest.
TEST(ItemList, EqualDatesAndSizesReadByNameAscendingBothWays) {
  Items items({{"b", kItemFile, 7, 500},
               {"big", kItemFile, 9, 900},
               {"a", kItemFile, 7, 500},
               {"c", kItemFile, 7, 500},
               {"small", kItemFile, 1, 100}});
  struct Case {
    SInt32 key;
    Boolean decreasing;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {kSortBySize, false, {"small", "a", "b", "c", "big"}}, {kSortBySize, true, {"big", "a", "b", "c", "small"}},
      {kSortByDate, false, {"small", "a", "b", "c", "big"}}, {kSortByDate, true, {"big", "a", "b", "c", "small"}},
      {kSortByName, true, {"small", "c", "big", "b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << (c.decreasing ? " decreasing" : " increasing"));
    std::vector<UInt32> keyed = items.IDs();
    ASSERT_TRUE(sort_item_ids(items.list, keyed.data(), keyed.size(), c.key, c.decreasing));
    std::vector<UInt32> compared = items.IDs();
    // As the list compares one pair at a time: reversed when decreasing.
    std::stable_sort(compared.begin(), compared.end(), [&](UInt32 a, UInt32 b) {
      return c.decreasing ? compare_items_by_id_in_order(items.list, b, a, c.key, true) < 0
                          : compare_items_by_id_in_order(items.list, a, b, c.key, false) < 0;
    });
    for (const std::vector<UInt32>& ids : {keyed, compared}) {
      std::vector<std::string> names;
      for (UInt32 id : ids) {
        item_rec item;
        ASSERT_TRUE(get_item_by_id(items.list, id, &item));
        names.push_back(item.name);
      }
      EXPECT_EQ(names, c.expected);
    }
  }
}

TEST(ItemList, IDsKeepGrowingAcrossClearAndRefill) {
  Items items({{"one"}, {"two"}, {"three"}});
  EXPECT_EQ(items.IDs(), (std::vector<UInt32>{1, 2, 3}));
  clear_item_list(items.list);
  EXPECT_EQ(items.list->count, 0);
  EXPECT_EQ(item_id_at(items.list, 1), 0u);
  item_rec gone;
  EXPECT_FALSE(get_item_by_id(items.list, 2, &gone));
  items.Append({"four"});
  items.Append({"five"});
  EXPECT_EQ(items.IDs(), (std::vector<UInt32>{4, 5}));

  // A removed record's ID is not given again either; IDs come in ID order.
  item_rec removed;
  ASSERT_TRUE(remove_item_by_id(items.list, 4, &removed));
  EXPECT_STREQ(removed.name, "four");
  items.Append({"six"});
  Handle ids = NewHandle(0);
  all_item_ids(items.list, ids);
  ASSERT_EQ(GetHandleSize(ids), Size(8));
  const auto* values = reinterpret_cast<const UInt32*>(*ids);
  EXPECT_EQ(values[0], 5u);
  EXPECT_EQ(values[1], 6u);
  DisposeHandle(ids);

  // A copy keeps records, IDs and the counter.
  RecordList* copy = nullptr;
  new_item_list(&copy);
  copy_item_list(copy, items.list);
  item_rec item;
  UInt32 id = 0;
  init_item(&item);
  std::strcpy(item.name, "seven");
  append_item(copy, &item, &id);
  EXPECT_EQ(id, 7u);
  ASSERT_TRUE(get_item_by_id(copy, 6, &item));
  EXPECT_STREQ(item.name, "six");
  dispose_item_list(&copy);
  EXPECT_EQ(copy, nullptr);
  dispose_item_list(&copy);  // a null list is ignored
}

TEST(ItemList, InsertingAtRowOneOfASortedListLeavesTheItemThere) {
  Items items({{"m"}, {"b"}, {"x"}});
  set_item_sort_key(items.list, kSortByName);
  ASSERT_EQ(items.Names(), (Names{"b", "m", "x"}));
  item_rec z = Item({"z"});
  UInt32 id = 0;
  EXPECT_EQ(insert_item_at_row(items.list, 1, &z, &id), 1);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(items.Names(), (Names{"z", "b", "m", "x"}));
  EXPECT_EQ(items.list->sortKey, kSortNone);
  // Rows out of range are clamped.
  item_rec a = Item({"a"});
  EXPECT_EQ(insert_item_at_row(items.list, 99, &a, nullptr), 5);
  EXPECT_EQ(insert_item_at_row(items.list, -3, &a, nullptr), 1);
  // Setting the key again sorts.
  set_item_sort_key(items.list, kSortByName);
  EXPECT_EQ(items.Names(), (Names{"a", "a", "b", "m", "x", "z"}));
}

TEST(ItemList, ReplacingInASortedListMovesTheItemToItsRow) {
  Items items({{"b"}, {"d"}, {"f"}});
  set_item_sort_key(items.list, kSortByName);
  UInt32 b = item_id_at(items.list, 1);
  // A longer name: the record grows in place, its ID stays.
  item_rec renamed = Item({"e, renamed with a longer name"});
  EXPECT_EQ(replace_item(items.list, b, &renamed), 2);
  EXPECT_EQ(items.Names(), (Names{"d", "e, renamed with a longer name", "f"}));
  EXPECT_EQ(item_id_at(items.list, 2), b);
  EXPECT_EQ(replace_item(items.list, 77, &renamed), -1);
  item_rec out;
  EXPECT_FALSE(get_item_at_row(items.list, 0, &out));
  EXPECT_FALSE(get_item_at_row(items.list, 4, &out));
  EXPECT_FALSE(remove_item_at_row(items.list, 4, &out));
  ASSERT_TRUE(remove_item_at_row(items.list, 1, &out));
  EXPECT_STREQ(out.name, "d");
  EXPECT_EQ(items.Names(), (Names{"e, renamed with a longer name", "f"}));
}

// Records are kept packed: header, name and NUL; a name with no NUL in its
// 512 bytes is no record.
TEST(ItemList, RecordsAreStoredPacked) {
  item_rec item = Item({"hello"});
  EXPECT_EQ(tw_item_packed_size(&item), Size(36 + 5 + 1));
  EXPECT_EQ(tw_item_packed_size(&item, 41), Size(0));
  EXPECT_EQ(tw_item_packed_size(&item, 20), Size(0));
  Items items({{"hello"}, {""}, {"a name of twenty one"}});
  EXPECT_EQ(items.list->used, Size(3 * 36 + 6 + 1 + 21));
  std::memset(item.name, 'n', sizeof item.name);
  EXPECT_EQ(tw_item_packed_size(&item), Size(0));
  EXPECT_EQ(append_item(items.list, &item, nullptr), -1);
  EXPECT_EQ(items.list->count, 3);
  item.name[511] = 0;
  EXPECT_EQ(append_item(items.list, &item, nullptr), 4);
  // What follows a name in the caller's buffer is cleared, not left over.
  item_rec out = item;
  ASSERT_TRUE(get_item_at_row(items.list, 1, &out));
  EXPECT_STREQ(out.name, "hello");
  EXPECT_EQ(out.name[6], 0);
  EXPECT_EQ(out.name[510], 0);
}

TEST(ItemList, NameSearches) {
  Items items({{"gamma"}, {"alpha"}, {"Beta"}, {"beta"}});
  struct Case {
    const char* what;
    SInt32 (*search)(const RecordList*, const char*, Boolean);
    const char* text;
    bool case_sensitive;
    const char* expected;
  };
  const Case cases[] = {
      // Equal but for case, lower case comes first.
      {"at or after b", nearest_item_at_or_after, "b", false, "beta"},
      {"at or after beta, caseless", nearest_item_at_or_after, "beta", false, "beta"},
      {"at or after z: the greatest", nearest_item_at_or_after, "z", false, "gamma"},
      {"after beta", next_item_after, "beta", false, "gamma"},
      {"after Beta, case-sensitive", next_item_after, "Beta", true, "alpha"},
      {"after gamma: the greatest", next_item_after, "gamma", false, "gamma"},
      {"before a: the smallest", previous_item_before, "a", false, "alpha"},
      {"before c", previous_item_before, "c", false, "beta"},
      {"before b, case-sensitive", previous_item_before, "b", true, "alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SInt32 row = c.search(items.list, c.text, c.case_sensitive);
    ASSERT_GT(row, 0);
    EXPECT_EQ(std::string(items.At(row).name), c.expected);
  }
  Items three({{"alpha"}, {"beta"}, {"gamma"}});
  EXPECT_EQ(nearest_item_at_or_after(three.list, "b", false), 2);
  EXPECT_EQ(nearest_item_at_or_after(three.list, "z", false), 3);
  EXPECT_EQ(previous_item_before(three.list, "a", false), 1);
  Items none;
  EXPECT_EQ(nearest_item_at_or_after(none.list, "b", false), -1);
  EXPECT_EQ(next_item_after(none.list, "b", false), -1);
  EXPECT_EQ(previous_item_before(none.list, "b", false), -1);

  EXPECT_EQ(find_item_row(items.list, "BETA", false), 3);
  EXPECT_EQ(find_item_row(items.list, "beta", true), 4);
  EXPECT_EQ(find_item_row(items.list, "BETA", true), -1);

  Items found({{"Annual report.pdf"}, {"summary"}});
  UInt32 report = item_id_at(found.list, 1);
  EXPECT_TRUE(item_matches_find_text(found.list, report, "REPORT", false, false));
  EXPECT_FALSE(item_matches_find_text(found.list, report, "REPORT", true, false));
  EXPECT_TRUE(item_matches_find_text(found.list, report, "report", false, true));
  EXPECT_FALSE(item_matches_find_text(found.list, report, "port", false, true));
  EXPECT_FALSE(item_matches_find_text(found.list, 99, "a", false, false));
}

TEST(ItemList, LatestDateLeavesCacheItemsOut) {
  Items items({{".cache", kItemFile, 0, 900},
               {".Cache-01", kItemFile, 0, 800},
               {".CACHEFILE", kItemFile, 0, 700},
               {"cache", kItemFile, 0, 300},
               {"x.cache", kItemFile, 0, 400},
               {"old", kItemFile, 0, 100}});
  EXPECT_EQ(latest_item_date(items.list, ".cache"), 400);
  Items cached({{".cache", kItemFile, 0, 900}});
  EXPECT_EQ(latest_item_date(cached.list, ".cache"), 0);
  EXPECT_EQ(latest_item_date(cached.list, ""), 900);
}

// The type registry as the application starts it: settings loaded, and the
// system's MIME database in sight of the test home.
void StartAsTheApplicationDoes() {
  std::string data_dirs = std::getenv("XDG_DATA_DIRS") != nullptr ? std::getenv("XDG_DATA_DIRS") : "";
  setenv("XDG_DATA_DIRS", (data_dirs + ":/usr/share").c_str(), 1);
  if (!InternetConfigStarted()) StartInternetConfig();
  LoadPreferences();
}

// Kind texts come from the file type registry and are computed once.
TEST(ItemList, KindTextsComeFromTheTypeRegistryOnce) {
  StartAsTheApplicationDoes();
  const SInt16 codes[] = {kItemFile, kItemFile, kItemFile, kItemFolder, kItemLink};
  const char* const item_names[] = {"notes.txt", "NOTES.txt;12", "photo.png", "notes.txt", "notes.txt"};
  SInt32 positions[5];
  for (int i = 0; i < 5; ++i) {
    item_rec item = Item({item_names[i], codes[i]});
    clear_item_kind_index(&item);
    Boolean computed = false;
    positions[i] = item_kind_index(&item, &computed);
    EXPECT_TRUE(computed) << item_names[i];
    EXPECT_GT(positions[i], 0) << item_names[i];
    EXPECT_EQ(item_kind_index(&item, &computed), positions[i]);
    EXPECT_FALSE(computed);
  }
  EXPECT_EQ(positions[0], positions[1]);  // a VMS version number changes nothing
  EXPECT_NE(positions[0], positions[2]);
  EXPECT_STREQ(StringPool::At(KindNamePool(), UInt32(positions[3])),
               WellKnownTypes().folder.Resolve().GetDescription().c_str());
  EXPECT_STREQ(StringPool::At(KindNamePool(), UInt32(positions[4])),
               WellKnownTypes().alias.Resolve().GetDescription().c_str());

  // A sort by kind computes what records lack and keeps it in the list.
  Items items({{"b.png"}, {"a.txt"}, {"c.txt"}});
  for (SInt32 row = 1; row <= 3; ++row) {
    item_rec item = items.At(row);
    clear_item_kind_index(&item);
    ASSERT_GT(replace_item(items.list, item_id_at(items.list, row), &item), 0);
  }
  set_item_sort_key(items.list, kSortByKind);
  for (SInt32 row = 1; row <= 3; ++row) EXPECT_GT(items.At(row).kind_index, 0);
  Names names = items.Names();
  // The two texts sort together whichever kind comes first.
  EXPECT_TRUE(names == (Names{"a.txt", "c.txt", "b.png"}) || names == (Names{"b.png", "a.txt", "c.txt"}));
}

// A sort by kind works each record's kind out once and keeps it with the
// record, the kind it would have had alone (records alike in type and
// extension share a look-up, names whose cut or version suffix changes the
// extension do not); a record given another name or type loses it.
TEST(ItemList, KindsKeptBySortingAreTheRecordsOwnUntilTheyChange) {
  StartAsTheApplicationDoes();
  // Cut to 255 bytes, the long name ends in .png; whole it ends in .txt.
  const std::string cut_to_png = std::string(251, 'x') + ".png.txt";
  const std::vector<Row> rows = {
      {"b.txt"},   {"notes.TXT"}, {"a.txt;3"},     {"c.png"},          {"d.png;2"}, {"README"},
      {"INSTALL"}, {"e.PNG"},     {"folder.txt", kItemFolder}, {"link.png", kItemLink}, {cut_to_png.c_str()},
      {"f.txt"},
  };
  auto alone = [](item_rec item) {
    clear_item_kind_index(&item);
    return item_kind_index(&item, nullptr);
  };
  Items items;
  for (const Row& row : rows) {
    item_rec item = Item(row);
    clear_item_kind_index(&item);
    ASSERT_GT(append_item(items.list, &item, nullptr), 0);
  }
  std::vector<UInt32> ids = items.IDs();
  ASSERT_TRUE(sort_item_ids(items.list, ids.data(), ids.size(), kSortByKind, false));
  for (UInt32 id : ids) {
    item_rec item;
    ASSERT_TRUE(get_item_by_id(items.list, id, &item));
    SCOPED_TRACE(item.name);
    EXPECT_GT(item.kind_index, 0);
    EXPECT_EQ(item.kind_index, alone(item));
  }
  ASSERT_NE(alone(items.At(1)), alone(items.At(4)));  // txt and png differ

  struct Change {
    const char* what;
    SInt32 row;
    const char* name;  // null: kept
    SInt16 code;
    bool kind_kept;
  };
  const SInt32 own_kind = SInt32(StringPool::Intern(KindNamePool(), "A kind of its own"));
  const Change changes[] = {
      {"renamed to another extension", 4, "c.txt", kItemFile, false},
      {"a folder become a file", 9, nullptr, kItemFile, false},
      {"a file become a folder", 12, nullptr, kItemFolder, false},
      {"its kind stored back, name and type kept", 1, nullptr, kItemFile, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const UInt32 id = item_id_at(items.list, change.row);
    item_rec item = items.At(change.row);
    if (change.name != nullptr) copyCStringBounded(item.name, change.name, sizeof item.name);
    item.code = change.code;
    item.kind_index = own_kind;
    ASSERT_GT(replace_item(items.list, id, &item), 0);
    item_rec stored;
    ASSERT_TRUE(get_item_by_id(items.list, id, &stored));
    Boolean computed = false;
    const SInt32 kind = item_kind_index(&stored, &computed);
    EXPECT_EQ(kind, change.kind_kept ? own_kind : alone(stored));
    EXPECT_EQ(bool(computed), !change.kind_kept);
  }
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(std::getenv("QUOLT_TEST_DATA")) + "/item_lists/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Handle HandleOf(const std::string& bytes) {
  Handle handle = NewHandle(Size(bytes.size()));
  if (!bytes.empty()) std::memcpy(*handle, bytes.data(), bytes.size());
  return handle;
}

std::string BytesOf(Handle handle) { return std::string(*handle, size_t(GetHandleSize(handle))); }

std::string OwnerOf(const item_rec& item) {
  return item.owner == 0 ? "" : StringPool::At(OwnerGroupNames(), UInt32(item.owner));
}
std::string GroupOf(const item_rec& item) {
  return item.group == 0 ? "" : StringPool::At(OwnerGroupNames(), UInt32(item.group));
}

// The header's pool positions are those of the run that wrote the block.
std::string WithoutPositions(std::string block) {
  size_t at = 4;
  while (at + 36 <= block.size()) {
    block.replace(at + 20, 12, 12, '\0');
    at += 36;
    for (int text = 0; text < 3; ++text) at = block.find('\0', at) + 1;
  }
  return block;
}

TEST(ItemListCacheForm, ReadsBlocksMadeApart) {
  Items items({{"earlier"}});
  set_item_sort_key(items.list, kSortNone);
  Handle block = HandleOf(Fixture("three.sec7"));
  ASSERT_EQ(read_item_list(items.list, block), noErr);
  ASSERT_EQ(items.list->count, 3);
  item_rec file = items.At(1), folder = items.At(2), link = items.At(3);
  EXPECT_STREQ(file.name,
               "Gr\xC3\xBC\xC3\x9F"
               "e 2045.bin");
  EXPECT_EQ(file.mod_date, 4454784000);
  EXPECT_EQ(file.size, 5368709120);
  EXPECT_EQ(file.mode, 0xFFFFF000u | 0644);
  EXPECT_EQ(file.code, kItemFile);
  EXPECT_EQ(OwnerOf(file), "j\xC3\xBCrgen");
  EXPECT_EQ(GroupOf(file),
            "st\xC3\xA4"
            "dte");
  EXPECT_EQ(file.kind_index, 0);  // positions of another run are dropped
  EXPECT_STREQ(folder.name, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80");
  EXPECT_EQ(folder.mod_date, 3000000000);
  EXPECT_EQ(folder.size, -1);
  EXPECT_EQ(folder.code, kItemFolder);
  EXPECT_EQ(OwnerOf(folder), "\xE3\x81\x9F\xE3\x81\xAA\xE3\x81\x8B");
  EXPECT_EQ(GroupOf(folder), "staff");
  EXPECT_STREQ(link.name, "link \xE2\x9C\x93");
  EXPECT_EQ(link.code, kItemLink);
  EXPECT_EQ(link.owner, 0);
  EXPECT_EQ(link.group, 0);
  EXPECT_EQ(link.mode, 0u);
  EXPECT_EQ(link.conn_kind, 3);
  EXPECT_EQ(link.protect, 1);
  // IDs go on from the list's.
  EXPECT_EQ(items.IDs(), (std::vector<UInt32>{2, 3, 4}));

  // Written again it is the same block, but for the pool positions.
  Handle written = NewHandle(0);
  EXPECT_EQ(write_item_list(items.list, written), noErr);
  EXPECT_EQ(WithoutPositions(BytesOf(written)), WithoutPositions(Fixture("three.sec7")));

  // An empty list is the tag alone, and reads back empty.
  Items empty;
  EXPECT_EQ(write_item_list(empty.list, written), noErr);
  EXPECT_EQ(BytesOf(written), Fixture("empty.sec7"));
  Handle empty_block = HandleOf(Fixture("empty.sec7"));
  EXPECT_EQ(read_item_list(items.list, empty_block), noErr);
  EXPECT_EQ(items.list->count, 0);
  for (Handle h : {block, written, empty_block}) DisposeHandle(h);
}

TEST(ItemListCacheForm, DamagedBlocksAreRefusedWhole) {
  const char* const damaged[] = {"damaged-cut-header.sec7", "damaged-long-name.sec7", "damaged-owner.sec7",
                                 "damaged-tag.sec7"};
  for (const char* name : damaged) {
    SCOPED_TRACE(name);
    Items items({{"kept b", kItemFile, 7}, {"kept a", kItemFile, 9}});
    set_item_sort_key(items.list, kSortByName);
    const UInt32 next_id = items.list->nextID;
    std::string bytes = Fixture(name);
    ASSERT_FALSE(bytes.empty());
    Handle block = HandleOf(bytes);
    EXPECT_EQ(read_item_list(items.list, block), paramErr);
    EXPECT_EQ(items.Names(), (Names{"kept a", "kept b"}));
    EXPECT_EQ(items.IDs(), (std::vector<UInt32>{2, 1}));
    EXPECT_EQ(items.At(1).size, 9);
    EXPECT_EQ(items.list->nextID, next_id);
    EXPECT_EQ(items.list->sortKey, kSortByName);
    DisposeHandle(block);
  }
  // Every cut of a good block is damage too, but the cuts at record ends.
  std::string three = Fixture("three.sec7");
  for (size_t length = 0; length < three.size(); ++length) {
    Items items({{"kept"}});
    Handle block = HandleOf(three.substr(0, length));
    OSErr status = read_item_list(items.list, block);
    if (status == noErr) {
      EXPECT_TRUE(length == 4 || three[length - 1] == 0) << length;
    } else {
      EXPECT_EQ(status, paramErr) << length;
      EXPECT_EQ(items.Names(), (Names{"kept"})) << length;
    }
    DisposeHandle(block);
  }
}

// Written and read back within a run: records, texts, sort key and order;
// owners too long for the form are cut without splitting a character.
TEST(ItemListCacheForm, RoundTripKeepsRecordsTextsAndOrder) {
  Items items;
  std::string long_owner = std::string(254, 'o') + "\xC3\xA9" + "tail";
  for (const char* name : {"b", "a", "c"}) {
    item_rec item = Item({name, kItemFile, 42, 3082844800});
    item.mode = 0xFFFFF000 | 0600;
    item.owner = SInt32(StringPool::Intern(OwnerGroupNames(), name[0] == 'a' ? long_owner.c_str() : "ann"));
    item.group = SInt32(StringPool::Intern(OwnerGroupNames(), "staff"));
    append_item(items.list, &item, nullptr);
  }
  set_item_sort_key(items.list, kSortByName);
  Handle block = NewHandle(0);
  ASSERT_EQ(write_item_list(items.list, block), noErr);
  // The size is known before writing, the cut owner's included.
  const Size whole = GetHandleSize(block);
  EXPECT_EQ(item_list_written_size(items.list), whole);
  // Sized up to a bound, it is over the bound whenever the whole is, and
  // whole when the bound is not passed.
  for (Size beyond = 0; beyond <= whole; ++beyond) {
    const Size size = item_list_written_size(items.list, beyond);
    EXPECT_TRUE(beyond < whole ? size > beyond : size == whole) << beyond << ": " << size;
  }

  Items back({{"z"}, {"y"}});
  set_item_sort_key(back.list, kSortByNameExact);
  ASSERT_EQ(read_item_list(back.list, block), noErr);
  EXPECT_EQ(back.Names(), (Names{"a", "b", "c"}));
  EXPECT_EQ(back.list->sortKey, kSortByNameExact);
  for (SInt32 row = 1; row <= 3; ++row) {
    item_rec item = back.At(row);
    EXPECT_EQ(item.size, 42);
    EXPECT_EQ(item.mod_date, 3082844800);
    EXPECT_EQ(item.mode, 0xFFFFF000u | 0600);
    EXPECT_EQ(OwnerOf(item), row == 1 ? std::string(254, 'o') : "ann");
    EXPECT_EQ(GroupOf(item), "staff");
  }

  // Out of memory: reading leaves the list as it was, writing into a block
  // that must grow throws.
  Handle empty = NewHandle(0);
  QuoltSetHeapLimit(1);
  OSErr status = read_item_list(back.list, block);
  bool thrown = false;
  try {
    ErrorReportSuppressor quiet;
    write_item_list(back.list, empty);
  } catch (const OSError& error) {
    thrown = error.Number() == memFullErr;
  }
  QuoltSetHeapLimit(0);
  EXPECT_EQ(status, memFullErr);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(back.Names(), (Names{"a", "b", "c"}));
  DisposeHandle(empty);
  DisposeHandle(block);
}

}  // namespace

// The keyed sort of a window's rows gives the order of a stable sort by the
// comparator, for every key and both directions, from a scrambled start.
TEST(ItemList, KeyedSortOfIDsMatchesTheComparators) {
  StartAsTheApplicationDoes();
  std::vector<Row> rows = {
      {"readme", kItemFile, 10, 200, "Plain text"},
      {"README", kItemFile, 10, 200, "plain TEXT"},  // the same kind text but for case
      {"Readme", kItemFile, 7, 100, "Plain text document"},
      {"résumé", kItemFile, 10, 300, "\xC3\x89tude"},
      {"Résumé", kItemFile, 10, 300, nullptr},
      {"resume", kItemFile, 10, 300, "Plain"},
      {"a9", kItemFile, 0, 0, "image"},
      {"a10", kItemFile, 0, 0, "Image"},
      {"A10", kItemFile, 0, 0, nullptr},
      {"dup", kItemFile, 5, 50, "Plain text"},
      {"dup", kItemFile, 5, 50, "Plain text"},  // equal in every key: stays in its place
      {"Docs", kItemFolder, -1, 100},
      {"docs", kItemFolder, -1, 100},
      {"zeta", kItemFolder, -1, 0},
      {"link", kItemLink, -1, 200},
      {"photo.png", kItemFile, 7, 100},
      {"notes.txt", kItemFile, 10, 200},
      {"NOTES.TXT", kItemFile, 10, 200},
      {"a b", kItemFile, 1, 1},
      {"a-b", kItemFile, 1, 1},
      {"ab", kItemFile, 1, 1},
      {"\xE6\x97\xA5\xE6\x9C\xAC", kItemFile, 2, 2},
      {"ｆｕｌｌ", kItemFile, 2, 2},
      {"full", kItemFile, 2, 2},
  };
  // Long runs of rows alike but for the name, in no order of their names,
  // as a big folder's are.
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i)
    many.push_back((i % 2 ? "Item " : "item ") + std::to_string((i * 7919) % 1000) + (i % 3 ? ".txt" : ".png"));
  // Names alike for longer than the few keys first looked at show, some
  // parting from them sooner, with case twins, accents, other scripts and
  // numbers whose digits sort otherwise as text.
  const char* const long_starts[] = {
      "Holiday photos from the summer of 2024, camera two - ", "HOLIDAY PHOTOS FROM THE SUMMER OF 2024, CAMERA TWO - ",
      "Holiday photos from the winter ", "Holiday photos from the summer of 2024, cámara ",
      "日本語のとても長い名前の始まり "};
  auto long_start = [&](int i) {
    if (i % 11 == 3) return long_starts[2];
    if (i % 13 == 4) return long_starts[3];
    if (i % 17 == 5) return long_starts[4];
    return long_starts[i % 2];
  };
  const char* const endings[] = {"", "a", "B"};
  for (int i = 0; i < 300; ++i) many.push_back(long_start(i) + std::to_string((i * 7919) % 1000) + endings[i % 3]);
  for (size_t i = 0; i < many.size(); ++i)
    rows.push_back({many[i].c_str(), kItemFile, SInt64(i % 4), SInt64(i % 3 ? 500 : 600)});
  Items items(rows);
  // Kinds the records do not carry are worked out in the sort, as for a
  // listing just read.
  for (SInt32 row = 1; row <= items.list->count; ++row) {
    item_rec item = items.At(row);
    if (item.kind_index >= 0) continue;
    clear_item_kind_index(&item);
    ASSERT_GT(replace_item(items.list, item_id_at(items.list, row), &item), 0);
  }
  std::vector<UInt32> start = items.IDs();
  for (size_t i = 0; i + 1 < start.size(); i += 3) std::swap(start[i], start[start.size() - 1 - i]);

  const SInt32 keys[] = {kSortByName, kSortByNameExact,  kSortByDate,           kSortBySize,
                         kSortByKind, kSortFoldersFirst, kSortFoldersFirstExact};
  for (SInt32 key : keys) {
    for (Boolean decreasing : {false, true}) {
      SCOPED_TRACE(testing::Message() << "key " << key << (decreasing ? " decreasing" : " increasing"));
      std::vector<UInt32> expected = start;
      std::stable_sort(expected.begin(), expected.end(), [&](UInt32 a, UInt32 b) {
        return decreasing ? compare_items_by_id_in_order(items.list, b, a, key, true) < 0
                          : compare_items_by_id_in_order(items.list, a, b, key, false) < 0;
      });
      std::vector<UInt32> keyed = start;
      ASSERT_TRUE(sort_item_ids(items.list, keyed.data(), keyed.size(), key, decreasing));
      EXPECT_EQ(keyed, expected);
    }
  }

  // What it cannot sort it leaves as it was, for the comparator to sort.
  std::vector<UInt32> unknown = {start[0], 9999, start[1]};
  const std::vector<UInt32> before = unknown;
  EXPECT_FALSE(sort_item_ids(items.list, unknown.data(), unknown.size(), kSortByName, false));
  EXPECT_FALSE(sort_item_ids(items.list, unknown.data(), unknown.size(), kSortNone, false));
  EXPECT_EQ(unknown, before);
}

// A row keeps the bytes its name came in (when they are not an ASCII name
// as it is) behind the name, in the list, in copies and in the cache's form,
// so that a folder shown again names each item as the server did. Bytes
// that do not fit beside the name are not kept, and nothing is cut.
TEST(ItemList, ARowKeepsItsNameBytesInTheListAndInTheCacheForm) {
  const struct {
    const char* what;
    std::string name, bytes;
    bool kept;
  } cases[] = {
      {"Latin-1 bytes", "\xC3\x9C" "bung.txt", "\xDC" "bung.txt", true},
      {"UTF-8 bytes, the name itself", "M\xC3\xBCll.txt", "M\xC3\xBCll.txt", true},
      {"escaped", "\\xDCbung.txt", "\xDC" "bung.txt", true},
      {"plain ASCII", "plain.txt", "plain.txt", false},
      {"too long to keep beside the name", std::string(300, 'a') + "\xC3\xA4", std::string(300, 'a') + "\xE4", false},
  };
  Items items;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    item_rec item = Item({c.name.c_str()});
    std::memset(item.name + c.name.size() + 1, 'x', 20);  // left over from an earlier row
    EXPECT_EQ(set_item_name_bytes(&item, c.bytes), c.kept || c.bytes == c.name);
    EXPECT_EQ(item.protect & kItemNameCut, 0);
    EXPECT_EQ(item_name_bytes(&item), c.kept ? std::optional<std::string>(c.bytes) : std::nullopt);
    EXPECT_EQ(tw_item_packed_size(&item), Size(36 + c.name.size() + 1 + (c.kept ? c.bytes.size() + 1 : 0)));
    items.Append({c.name.c_str()});
    ASSERT_GE(replace_item(items.list, item_id_at(items.list, items.list->count), &item), 1);
  }
  // Sorted, copied, written in the cache's form and read back: the same.
  set_item_sort_key(items.list, kSortByName);
  Handle block = NewHandle(0);
  ASSERT_EQ(write_item_list(items.list, block), noErr);
  Items back;
  ASSERT_EQ(read_item_list(back.list, block), noErr);
  DisposeHandle(block);
  ASSERT_EQ(back.list->count, SInt32(std::size(cases)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SInt32 row = find_item_row(back.list, c.name.c_str(), true);
    ASSERT_GT(row, 0);
    const item_rec item = back.At(row);
    EXPECT_EQ(std::string(item.name), c.name);
    EXPECT_EQ(item_name_bytes(&item), c.kept ? std::optional<std::string>(c.bytes) : std::nullopt);
  }
  // A damaged block whose bytes run past the name area is refused whole.
  item_rec long_bytes = Item({"n"});
  ASSERT_TRUE(set_item_name_bytes(&long_bytes, "\xE9"));
  Items one;
  ASSERT_EQ(append_item(one.list, &long_bytes, nullptr), 1);
  Handle written = NewHandle(0);
  ASSERT_EQ(write_item_list(one.list, written), noErr);
  std::string bytes = BytesOf(written);
  const size_t at = bytes.find('\xE9');
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 1, std::string(600, '\xE9'));
  Handle damaged = HandleOf(bytes);
  EXPECT_EQ(read_item_list(back.list, damaged), paramErr);
  EXPECT_EQ(back.list->count, SInt32(std::size(cases)));
  for (Handle h : {written, damaged}) DisposeHandle(h);
}
