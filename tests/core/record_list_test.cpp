/*
 * Exercises a list of variable-length records that can be reached by position, counted from 1, or
 * by an ID that stays with its record. The fixture builds a fresh list for each test from a size
 * function and a function that picks a comparator by sort key. Tests add records made of a length
 * byte and text, change the list, then read the texts back both ways and check that positions and
 * IDs agree. Expected IDs written as plain numbers depend on the order in which the test added its
 * records.
 */
#include "core/RecordList.h"
#include "platform/MemoryManager/MacMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Test records: a length byte and that many text bytes.
std::string Record(const std::string& text) { return std::string(1, char(text.size())) + text; }
// The length is read as an unsigned byte, so the 200-byte record used below gives 200 and not a
// negative count.
std::string TextOf(const void* record) {
  auto* bytes = static_cast<const UInt8*>(record);
  return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

// Returns 0 when not even the length byte is there. It does not compare the result with the bytes
// available, so a length byte of 9 gives 10 even when fewer bytes follow; the list has to check
// that itself.
Size RecordSize(const void* record, Size available) {
  if (available < 1) return 0;
  return Size(*static_cast<const UInt8*>(record)) + 1;
}

// Gives the sign of a byte-by-byte comparison, in which a prefix sorts first: "c" comes before
// "cherry".
SInt32 Ascending(const void* a, const void* b) { return TextOf(a).compare(TextOf(b)); }
SInt32 Descending(const void* a, const void* b) { return TextOf(b).compare(TextOf(a)); }
// Only the first letter counts, so that different records sort alike.
SInt32 FirstLetter(const void* a, const void* b) { return SInt32(TextOf(a)[0]) - SInt32(TextOf(b)[0]); }

// Keys 1 and 2 are full orders. The tests use 3 to reach the first-letter order; 0 would land
// there too, but to the list 0 means unsorted.
RecordComparator ComparatorFor(SInt32 key) {
  switch (key) {
    case 1: return Ascending;
    case 2: return Descending;
    default: return FirstLetter;
  }
}

// The stamp takes the first four bytes of a flattened list, and loading refuses bytes that begin
// with another one.
constexpr OSType kStamp = FOUR_CHAR_CODE("URL2");

class RecordListTest : public testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs on a list that could not be made.
  void SetUp() override { ASSERT_EQ(recordListNew(&list, RecordSize, ComparatorFor), noErr); }
  void TearDown() override { recordListDispose(&list); }

  // Returns the new record's ID. The check is EXPECT because the fatal ASSERT macros cannot be
  // used in a function that returns a value; after a failed append the test goes on.
  UInt32 Append(const std::string& text) {
    std::string r = Record(text);
    UInt32 id = 0;
    EXPECT_GT(recordListAppend(&list, r.data(), &id), 0);
    return id;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (SInt32 p = 1; p <= list.count; ++p) out.push_back(TextOf(recordListPtrAt(&list, p)));
    return out;
  }
  // A missing ID becomes a text that no test record holds, so the comparison fails with a readable
  // message instead of reading through null.
  std::string TextOfID(UInt32 id) const {
    void* r = recordListPtrByID(&list, id);
    return r ? TextOf(r) : "<none>";
  }
  // Every ID and position still lead to the same record.
  void ExpectConsistent() const {
    // Goes from position to ID and back to the position, then compares the two pointers. The
    // ASSERT leaves just this helper, not the calling test.
    for (SInt32 p = 1; p <= list.count; ++p) {
      UInt32 id = recordListIDAt(&list, p);
      ASSERT_NE(id, 0u);
      EXPECT_EQ(recordListPositionOfID(&list, id), p);
      EXPECT_EQ(recordListPtrByID(&list, id), recordListPtrAt(&list, p));
    }
  }

  RecordList list;
};

TEST_F(RecordListTest, AFreshListAndItsFirstRecord) {
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(recordListPtrAt(&list, 1), nullptr);
  std::string r = Record("one");
  UInt32 id = 0;
  EXPECT_EQ(recordListAppend(&list, r.data(), &id), 1);
  EXPECT_EQ(id, 1u);
  // Positions on either side of the single record give ID 0, which is why 0 can stand for "no
  // record".
  EXPECT_EQ(recordListIDAt(&list, 0), 0u);
  EXPECT_EQ(recordListIDAt(&list, 2), 0u);
  EXPECT_EQ(recordListPtrByID(&list, 2), nullptr);
  EXPECT_EQ(recordListPositionOfID(&list, 0), -1);
}

TEST_F(RecordListTest, IDsStayWithTheirRecordsAcrossInsertsAndDeletes) {
  UInt32 a = Append("a"), b = Append("bb"), c = Append("ccc");
  // A size of 0 with a null buffer deletes without copying the record out.
  EXPECT_TRUE(recordListDeleteByID(&list, b, 0, nullptr));
  EXPECT_EQ(TextOfID(c), "ccc");
  EXPECT_EQ(recordListPtrByID(&list, b), nullptr);
  Handle ids = NewHandle(0);
  recordListAllIDs(&list, ids);
  // Two IDs of four bytes each remain, since the deleted one is left out.
  ASSERT_EQ(GetHandleSize(ids), 8);
  EXPECT_EQ(reinterpret_cast<UInt32*>(*ids)[0], a);
  EXPECT_EQ(reinterpret_cast<UInt32*>(*ids)[1], c);

  std::string d = Record("dddd");
  UInt32 d_id = 0;
  // Position 0 is taken as 1, so the record goes to the front. Its ID is 4 because the deleted
  // record's 2 is not given out again.
  EXPECT_EQ(recordListInsertAt(&list, 0, d.data(), &d_id), 1);
  EXPECT_EQ(d_id, 4u);
  std::string e = Record("e");
  // The list holds 3 records, so position 8 is brought back to 4, the end. No ID is asked for, yet
  // the record still uses up ID 5.
  EXPECT_EQ(recordListInsertAt(&list, list.count + 5, e.data(), nullptr), 4);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"dddd", "a", "ccc", "e"}));
  ExpectConsistent();

  // Deleting by position with a buffer copies the record out first, and a
  // buffer too small removes nothing.
  char buffer[8];
  // "dddd" takes 5 bytes with its length byte, so a room of 3 is refused and the count stays at 4.
  EXPECT_FALSE(recordListDeleteAt(&list, 1, 3, buffer));
  EXPECT_EQ(list.count, 4);
  EXPECT_TRUE(recordListDeleteAt(&list, 1, sizeof buffer, buffer));
  EXPECT_EQ(TextOf(buffer), "dddd");
  EXPECT_EQ(recordListPtrByID(&list, d_id), nullptr);
  EXPECT_EQ(TextOfID(a), "a");
  EXPECT_EQ(TextOfID(c), "ccc");
  ExpectConsistent();

  EXPECT_TRUE(recordListGetByID(&list, c, sizeof buffer, buffer));
  EXPECT_EQ(TextOf(buffer), "ccc");
  // Position 2 now holds "ccc", 4 bytes in all, and a room of 2 is too small for a plain copy as
  // well.
  EXPECT_FALSE(recordListGetAt(&list, 2, 2, buffer));
  EXPECT_FALSE(recordListDeleteByID(&list, b, 0, nullptr));

  recordListClear(&list);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(recordListPtrByID(&list, a), nullptr);
  // Clearing does not restart the numbering: IDs 1 to 5 were used before, so the next record gets
  // 6 and an old ID cannot lead to a new record.
  EXPECT_EQ(Append("after"), 6u);
  DisposeHandle(ids);
}

TEST_F(RecordListTest, ReplacingMovesTheRestAndKeepsSortOrder) {
  UInt32 a = Append("apple"), b = Append("banana"), c = Append("cherry");
  std::string longer = Record("blueberry pie");
  // The record grows from 7 to 14 bytes, so "cherry" behind it has to move by 7 and its index
  // entry with it. The result is the record's position.
  EXPECT_EQ(recordListReplaceByID(&list, b, longer.data()), 2);
  EXPECT_EQ(TextOfID(a), "apple");
  EXPECT_EQ(TextOfID(b), "blueberry pie");
  EXPECT_EQ(TextOfID(c), "cherry");
  std::string shorter = Record("c");
  // Now the first record shrinks from 6 bytes to 2, which moves the later records the other way.
  EXPECT_EQ(recordListReplaceByID(&list, a, shorter.data()), 1);
  EXPECT_EQ(TextOfID(c), "cherry");
  ExpectConsistent();

  recordListSetSortKey(&list, 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"blueberry pie", "c", "cherry"}));
  std::string zebra = Record("zebra");
  // In a sorted list a replaced record moves to where its new text belongs, here from position 1
  // to 3, and keeps its ID.
  EXPECT_EQ(recordListReplaceByID(&list, b, zebra.data()), 3);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"c", "cherry", "zebra"}));
  ExpectConsistent();
  EXPECT_EQ(recordListReplaceByID(&list, 99, zebra.data()), -1);

  // Data that cannot grow changes nothing.
  QuoltSetHeapLimit(1);
  // The record takes 201 bytes, far more than the two-byte one it would replace, so both calls
  // below need more room.
  std::string huge = Record(std::string(200, 'h'));
  EXPECT_EQ(recordListReplaceByID(&list, a, huge.data()), -1);
  EXPECT_EQ(recordListAppend(&list, huge.data(), nullptr), -1);
  QuoltSetHeapLimit(0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"c", "cherry", "zebra"}));
  ExpectConsistent();
}

TEST_F(RecordListTest, SortKeysSearchAndInsertSorted) {
  // Starts as true so that the check below proves the search wrote false, even for an empty list.
  Boolean found = true;
  std::string probe = Record("m");
  EXPECT_EQ(recordListSearch(&list, probe.data(), &found), 1);
  EXPECT_FALSE(found);

  std::vector<std::string> words = {"pear", "fig", "kiwi", "apple", "date", "lime", "grape", "banana", "apple"};
  std::vector<UInt32> ids;
  for (const auto& w : words) ids.push_back(Append(w));
  // While the list is unsorted, a text that is not in it gives the position after the last record,
  // 10 for these nine words.
  EXPECT_EQ(recordListSearch(&list, probe.data(), &found), list.count + 1);

  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  recordListSetSortKey(&list, 1);
  EXPECT_EQ(Texts(), sorted);
  ExpectConsistent();
  // Sorting moves positions but not IDs. "apple" is there twice, so this loop cannot tell those
  // two records apart.
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(TextOfID(ids[i]), words[i]);

  recordListSetSortKey(&list, 2);
  EXPECT_EQ(Texts(), std::vector<std::string>(sorted.rbegin(), sorted.rend()));
  recordListSetSortKey(&list, 0);  // keeps the order as it is
  EXPECT_EQ(Texts(), std::vector<std::string>(sorted.rbegin(), sorted.rend()));
  // Back to ascending order, which the search and the sorted insert below rely on.
  recordListSetSortKey(&list, 1);

  std::string kiwi = Record("kiwi");
  SInt32 at = recordListSearch(&list, kiwi.data(), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(TextOf(recordListPtrAt(&list, at)), "kiwi");

  std::string cherry = Record("cherry");
  UInt32 id = 0;
  // With false a record is added even if an equal one exists. Here "cherry" lands at 4, after two
  // apples and "banana".
  SInt32 position = recordListInsertSorted(&list, cherry.data(), &id, false);
  EXPECT_EQ(TextOf(recordListPtrAt(&list, position)), "cherry");
  std::vector<std::string> after = Texts();
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  EXPECT_EQ(TextOfID(id), "cherry");

  // Under a key where "figure" sorts alike with "fig", replace equal
  // replaces the record found instead of adding one.
  recordListSetSortKey(&list, 3);
  // "fig" is the one record starting with f at this point, so the record that "figure" matches is
  // certain.
  SInt32 count = list.count;
  std::string figure = Record("figure");
  id = 0;
  recordListInsertSorted(&list, figure.data(), &id, true);
  EXPECT_EQ(list.count, count);
  EXPECT_EQ(TextOfID(id), "figure");
  // The replaced record keeps its ID, the one given to "fig" as the second word added.
  EXPECT_EQ(id, ids[1]);
  recordListInsertSorted(&list, figure.data(), nullptr, false);
  EXPECT_EQ(list.count, count + 1);

  // Without a comparator the IDs themselves are compared, so 5 against 3 gives 2 whatever the
  // records say.
  EXPECT_EQ(recordListCompareByID(&list, 5, 3, nullptr), 2);
  EXPECT_LT(recordListCompareByID(&list, ids[3], ids[0], Ascending), 0);
  // An unknown ID gives 0, the same result as two equal records, so 0 alone does not prove that
  // both exist.
  EXPECT_EQ(recordListCompareByID(&list, 999, ids[0], Ascending), 0);

  std::string other = Record("zzz");
  // Placing "zzz" first breaks the order, so an insert by position sets the sort key back to 0.
  // Otherwise later searches would trust an order that is gone.
  recordListInsertAt(&list, 1, other.data(), nullptr);
  EXPECT_EQ(list.sortKey, 0);
}

TEST_F(RecordListTest, FindWrapsAroundFromTheStart) {
  for (const char* w : {"a", "b", "c", "d", "e"}) Append(w);
  struct Seen {
    std::vector<SInt32> order;
  } seen;
  // Returning false asks for the next record. The lambda captures nothing and reaches its vector
  // through the context pointer.
  auto record_all = [](SInt32 position, const void*, void* context) -> Boolean {
    static_cast<Seen*>(context)->order.push_back(position);
    return false;
  };
  EXPECT_EQ(recordListFind(&list, 3, &seen, record_all), -1);
  // The start position itself is visited first, and after a full round without a match the search
  // ends with -1.
  EXPECT_EQ(seen.order, (std::vector<SInt32>{3, 4, 5, 1, 2}));
  auto is_b = [](SInt32, const void* record, void*) -> Boolean { return TextOf(record) == "b"; };
  EXPECT_EQ(recordListFind(&list, 3, nullptr, is_b), 2);
  // A start one past the last record wraps to position 1 and still finds "b" at 2.
  EXPECT_EQ(recordListFind(&list, 6, nullptr, is_b), 2);
}

// A listing appends one record per line: the handles grow by a share of
// what they hold, so 200,000 records move the bytes a few dozen times.
TEST_F(RecordListTest, AppendingManyRecordsGrowsTheHandlesAFewTimes) {
  constexpr SInt32 kRecords = 200000;
  // A Handle keeps its value when its block grows or moves, so these copies stay usable throughout
  // the loop.
  Handle handles[] = {list.data, list.index, list.IDs};
  Size rooms[3];
  int growths[3] = {0, 0, 0};
  for (int h = 0; h < 3; ++h) rooms[h] = GetHandleSize(handles[h]);
  for (SInt32 i = 0; i < kRecords; ++i) {
    std::string r = Record("entry " + std::to_string(i));
    ASSERT_EQ(recordListAppend(&list, r.data(), nullptr), i + 1);
    for (int h = 0; h < 3; ++h) {
      Size room = GetHandleSize(handles[h]);
      // A change in size counts as one growth. Growing for each record would give about 200,000 of
      // them, against the limit of 50 below.
      if (room != rooms[h]) {
        ++growths[h];
        rooms[h] = room;
      }
    }
  }
  for (int h = 0; h < 3; ++h) EXPECT_LE(growths[h], 50) << "handle " << h;
  ASSERT_EQ(list.count, kRecords);
  EXPECT_EQ(TextOf(recordListPtrAt(&list, 1)), "entry 0");
  EXPECT_EQ(TextOf(recordListPtrAt(&list, kRecords)), "entry 199999");
  // IDs start at 1 and the texts at 0, so ID 123457 belongs to "entry 123456".
  EXPECT_EQ(TextOfID(123457), "entry 123456");

  // The room beyond the records is no record: flattening and copying take
  // the records alone, and deleting leaves the rest whole.
  Handle flat = NewHandle(0);
  ASSERT_EQ(recordListFlatten(&list, flat, kStamp), noErr);
  Size records_bytes = 0;
  for (SInt32 i = 0; i < kRecords; ++i) records_bytes += Size(Record("entry " + std::to_string(i)).size());
  // Four bytes of stamp and the records themselves, from 8 bytes for "entry 0" to 13 for "entry
  // 199999"; spare room would make the handle larger.
  EXPECT_EQ(GetHandleSize(flat), 4 + records_bytes);
  DisposeHandle(flat);
  ASSERT_TRUE(recordListDeleteAt(&list, 1, 0, nullptr));
  EXPECT_EQ(TextOf(recordListPtrAt(&list, 1)), "entry 1");
  RecordList copy{};
  ASSERT_EQ(recordListCopy(&copy, &list), noErr);
  EXPECT_EQ(copy.count, kRecords - 1);
  EXPECT_EQ(TextOf(recordListPtrAt(&copy, kRecords - 1)), "entry 199999");
  std::string last = Record("last");
  // The copy holds 199,999 records, so the append gives 200,000. It also shows that a copied list
  // can still grow.
  EXPECT_EQ(recordListAppend(&copy, last.data(), nullptr), kRecords);
  EXPECT_EQ(TextOf(recordListPtrAt(&copy, kRecords)), "last");
  recordListDispose(&copy);
}

TEST_F(RecordListTest, CopyMakesAnIndependentList) {
  Append("one");
  Append("two");
  RecordList copy{};
  ASSERT_EQ(recordListCopy(&copy, &list), noErr);
  std::string three = Record("three");
  recordListAppend(&copy, three.data(), nullptr);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(copy.count, 3);
  // The copy keeps the IDs of the original records.
  EXPECT_EQ(TextOf(recordListPtrByID(&copy, 2)), "two");
  recordListDispose(&copy);
}

TEST_F(RecordListTest, FlattenAndLoad) {
  for (const char* w : {"delta", "alpha", "charlie", "bravo"}) Append(w);
  // Removes "delta", so the list no longer starts at ID 1 and the renumbering after a load can be
  // seen.
  recordListDeleteByID(&list, 1, 0, nullptr);
  Handle flat = NewHandle(0);
  ASSERT_EQ(recordListFlatten(&list, flat, kStamp), noErr);
  EXPECT_EQ(std::string(*flat, 4), "URL2");
  EXPECT_EQ(GetHandleSize(flat), 4 + 6 + 8 + 6);

  struct Case {
    const char* name;
    SInt32 sort_key;
    std::vector<std::string> order;
  } cases[] = {
      {"unsorted keeps the order of the bytes", 0, {"alpha", "charlie", "bravo"}},
      {"sorted comes back in key order", 1, {"alpha", "bravo", "charlie"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordList loaded;
    ASSERT_EQ(recordListNew(&loaded, RecordSize, ComparatorFor), noErr);
    // The key is set before loading, so the load itself has to put the records in order.
    recordListSetSortKey(&loaded, c.sort_key);
    ASSERT_EQ(recordListLoad(&loaded, flat, kStamp), noErr);
    ASSERT_EQ(loaded.count, 3);
    for (SInt32 p = 1; p <= 3; ++p) EXPECT_EQ(TextOf(recordListPtrAt(&loaded, p)), c.order[p - 1]);
    // IDs are numbered from 1 in the order the records were added.
    EXPECT_EQ(TextOf(recordListPtrByID(&loaded, 1)), "alpha");
    // "bravo" is third in the bytes and so gets ID 3, although the sorted case places it at
    // position 2.
    EXPECT_EQ(TextOf(recordListPtrByID(&loaded, 3)), "bravo");
    EXPECT_EQ(loaded.nextID, 4u);
    recordListDispose(&loaded);
  }
  DisposeHandle(flat);
}

TEST_F(RecordListTest, LoadRefusesBadBytesAndKeepsTheList) {
  Append("kept");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"foreign stamp", "URL3" + Record("x")},
      {"shorter than a stamp", "UR"},
      {"record past the end", "URL2" + Record("ok") + std::string("\x09short", 6)},
      {"record size of zero", "URL2" + Record("ok") + std::string("\0\0", 2)},
  };
  // A size function that reports 0 for a record it cannot size.
  auto zero_aware = [](const void* record, Size available) -> Size {
    // RecordSize gives 1 for a length byte of 0, which would be a valid empty record. This one
    // gives 0 instead, so the load meets a record it cannot size.
    if (available < 1 || *static_cast<const UInt8*>(record) == 0) return 0;
    return Size(*static_cast<const UInt8*>(record)) + 1;
  };
  list.recordSize = zero_aware;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle flat = NewHandle(Size(c.bytes.size()));
    std::memcpy(*flat, c.bytes.data(), c.bytes.size());
    // In the last two cases the good record "ok" comes first, so a load that added records as it
    // read them would leave it behind. The length byte 9 asks for 10 bytes where 6 remain.
    EXPECT_EQ(recordListLoad(&list, flat, kStamp), paramErr);
    EXPECT_EQ(Texts(), std::vector<std::string>{"kept"});
    DisposeHandle(flat);
  }
  Handle empty = NewHandle(4);
  std::memcpy(*empty, "URL2", 4);
  // A stamp with nothing after it is a valid empty list, so this load succeeds and drops the
  // record "kept".
  EXPECT_EQ(recordListLoad(&list, empty, kStamp), noErr);
  EXPECT_EQ(list.count, 0);
  DisposeHandle(empty);
}

}  // namespace
