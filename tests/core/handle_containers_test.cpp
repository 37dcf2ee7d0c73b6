/*
 * Tests the containers built on handles and growing blocks, and the plain handle functions beneath
 * them, both when memory is there and when it runs out. HeapLimit makes allocations fail on
 * demand, and the tests then check that a failed call leaves contents, counts and offsets as they
 * were. Handles are released by hand, so each test disposes of what it made or took back from an
 * owner.
 */
#include "core/Errors.h"
#include "core/HandleContainers.h"
#include "core/HandleUtilities.h"
#include "platform/MemoryManager/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Caps the heap for one scope. The destructor sets the limit back to 0, which lifts it, even when
// an ASSERT returns early or an exception passes, so later tests are not starved.
struct HeapLimit {
  explicit HeapLimit(long long bytes) { QuoltSetHeapLimit(bytes); }
  ~HeapLimit() { QuoltSetHeapLimit(0); }
};

// Copies by the handle's size and not up to a terminator, so zero bytes are kept.
std::string Contents(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

TEST(OwnedHandleTest, OwnsReleasesAndThrowsWhenMemoryRunsOut) {
  // A request for zero bytes still gives a handle of one byte.
  OwnedHandle empty(0);
  EXPECT_EQ(empty.GetSize(), 1);

  OwnedHandle owner;
  owner.Adopt(NewHandle(7));
  EXPECT_EQ(owner.GetSize(), 7);
  // Release gives up ownership without disposing: the owner is left with null, the seven bytes are
  // still there, and the caller must dispose of them.
  Handle released = owner.Release();
  EXPECT_EQ(owner.Get(), nullptr);
  EXPECT_EQ(GetHandleSize(released), 7);
  DisposeHandle(released);

  ErrorReportSuppressor quiet;
  HeapLimit limit(100);
  try {
    OwnedHandle too_big(1000);
    FAIL() << "no exception";
  } catch (const OSError& e) {
    EXPECT_EQ(e.Number(), memFullErr);
  }
  // Clears the status left by the failed allocation, so that adopting null is shown to throw even
  // with no memory error pending.
  QuoltSetMemError(noErr);
  EXPECT_THROW(owner.Adopt(nullptr), OSError);
}

TEST(StringPoolTest, InternsOnceAndKeepsPositions) {
  StringPool pool;
  ASSERT_TRUE(StringPool::Create(pool));
  // Positions count from 1 and each string takes its length plus a terminator: "b" fills 1 and 2,
  // so "a" starts at 3. That leaves 0 free to mean "no string".
  EXPECT_EQ(StringPool::Intern(pool, "b"), 1u);
  EXPECT_EQ(StringPool::Intern(pool, "a"), 3u);
  EXPECT_EQ(StringPool::Intern(pool, "b"), 1u);
  EXPECT_STREQ(StringPool::At(pool, 3), "a");
  ASSERT_EQ(pool.count, 2u);

  // The empty string is a real entry, so its position must differ from 0.
  UInt32 empty = StringPool::Intern(pool, "");
  ASSERT_NE(empty, 0u);
  EXPECT_STREQ(StringPool::At(pool, empty), "");
  EXPECT_EQ(StringPool::At(pool, 0), nullptr);
  EXPECT_EQ(StringPool::At(pool, pool.length + 1), nullptr);

  char buffer[8];
  EXPECT_TRUE(StringPool::CopyOut(pool, 3, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "a");
  EXPECT_FALSE(StringPool::CopyOut(pool, 0, buffer, sizeof buffer));
  // 17 characters and a terminator do not fit in 8 bytes; the copy is refused and not cut short.
  UInt32 long_one = StringPool::Intern(pool, "longer than eight");
  EXPECT_FALSE(StringPool::CopyOut(pool, long_one, buffer, sizeof buffer));

  // Many strings in random order still come back by their positions.
  std::vector<std::pair<std::string, UInt32>> interned;
  for (int i = 0; i < 200; ++i) {
    // 7919 shares no factor with 1000, so the 200 strings are all different and come out of order:
    // 0, 919, 838 and so on.
    std::string s = std::to_string((i * 7919) % 1000);
    interned.emplace_back(s, StringPool::Intern(pool, s.c_str()));
  }
  for (const auto& [text, position] : interned) {
    EXPECT_EQ(StringPool::Intern(pool, text.c_str()), position);
    EXPECT_EQ(StringPool::At(pool, position), text);
  }
  StringPool::Dispose(pool);
}

TEST(StringPoolTest, AFullHeapAddsNothing) {
  StringPool pool;
  ASSERT_TRUE(StringPool::Create(pool));
  StringPool::Intern(pool, "kept");
  // Longer than the room kept beyond the strings, so that it must grow.
  std::string large(4096, 'n');
  {
    HeapLimit limit(1);
    // The refused string must leave no half-made entry: count, length and the old position of
    // "kept" are checked below.
    EXPECT_EQ(StringPool::Intern(pool, large.c_str()), 0u);
  }
  EXPECT_EQ(pool.count, 1u);
  // "kept" and its terminator make 5 bytes, which is why the large string lands at 6 once the heap
  // has room again.
  EXPECT_EQ(pool.length, 5u);
  EXPECT_EQ(StringPool::Intern(pool, "kept"), 1u);
  EXPECT_EQ(StringPool::Intern(pool, large.c_str()), 6u);
  EXPECT_EQ(StringPool::At(pool, 6), large);
  StringPool::Dispose(pool);
}

// A listing brings an owner and a group per line: interning must not cost
// more as the pool fills. Measured in work done, not in time.
TEST(StringPoolTest, InterningCostsTheSameHoweverFullThePoolIs) {
  StringPool pool;
  ASSERT_TRUE(StringPool::Create(pool));
  constexpr UInt32 kNames = 200000;
  std::vector<UInt32> positions;
  positions.reserve(kNames);
  Size last_room = GetHandleSize(pool.strings);
  int growths = 0;
  for (UInt32 i = 0; i < kNames; ++i) {
    // 7919 and 200000 share no factor, so each i gives a different name. The largest product,
    // about 1.58 billion, fits in 32 bits.
    std::string name = "user" + std::to_string((i * 7919u) % kNames);
    positions.push_back(StringPool::Intern(pool, name.c_str()));
    ASSERT_NE(positions.back(), 0u);
    // The handle's size is the room reserved, not the length used, so a change means the strings
    // were given a new size.
    if (GetHandleSize(pool.strings) != last_room) {
      ++growths;
      last_room = GetHandleSize(pool.strings);
    }
  }
  EXPECT_EQ(pool.count, kNames);
  // Each name looks at a few table slots (the table's own growth included),
  // and the strings move a few dozen times, not once per name.
  EXPECT_LE(pool.probes, UInt64(6) * kNames);
  EXPECT_LE(growths, 50);

  // The second pass adds nothing, so the table does not grow and the allowance per name drops from
  // 6 probes to 3.
  UInt64 before = pool.probes;
  for (UInt32 i = 0; i < kNames; ++i) {
    std::string name = "user" + std::to_string((i * 7919u) % kNames);
    ASSERT_EQ(StringPool::Intern(pool, name.c_str()), positions[i]);
    ASSERT_EQ(StringPool::At(pool, positions[i]), name);
  }
  EXPECT_LE(pool.probes - before, UInt64(3) * kNames);
  EXPECT_EQ(pool.count, kNames);
  StringPool::Dispose(pool);
}

TEST(OutletPtrTest, AppendConsumeTruncate) {
  OutletPtr outlet;
  EXPECT_EQ(outlet.Append("0123456789", 10), noErr);
  // Growth reserves 2048 bytes beyond what is needed: 10 + 2048.
  EXPECT_EQ(outlet.Capacity(), 2058);
  outlet.Consume(4);
  EXPECT_EQ(outlet.Length(), 6);
  EXPECT_EQ(outlet.Bytes()[0], '4');
  // The argument is an amount to cut, not a length to keep; cutting more than the 6 bytes held
  // leaves none.
  outlet.Truncate(100);
  EXPECT_EQ(outlet.Length(), 0);

  EXPECT_EQ(outlet.Assign("abc", 3), noErr);
  EXPECT_EQ(std::string(outlet.Bytes(), 3), "abc");
  EXPECT_EQ(outlet.Capacity(), 2058);
  std::string big(5000, 'x');
  EXPECT_EQ(outlet.Append(big.data(), SInt32(big.size())), noErr);
  EXPECT_EQ(outlet.Capacity(), 3 + 5000 + 2048);
  outlet.Consume(outlet.Length());
  EXPECT_EQ(outlet.Capacity(), 0);  // a large block is given back
}

TEST(OutletPtrTest, FailedGrowthKeepsTheContents) {
  OutletPtr outlet;
  ASSERT_EQ(outlet.Append("abc", 3), noErr);
  // Leaves room for the present block of 3 + 2048 bytes but not for one that holds 4000 more.
  HeapLimit limit(2100);
  std::string big(4000, 'y');
  EXPECT_EQ(outlet.Append(big.data(), SInt32(big.size())), memFullErr);
  // Assign may not drop the old block before it has the new one, or "abc" would be lost here.
  EXPECT_EQ(outlet.Assign(big.data(), SInt32(big.size())), memFullErr);
  EXPECT_EQ(std::string(outlet.Bytes(), size_t(outlet.Length())), "abc");
}

TEST(OutletPtrTest, SaveAndLoad) {
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {{"empty", ""}, {"bytes", std::string("a\0b\xff", 4)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutletPtr saved;
    // The empty case saves an outlet that was never given any bytes.
    if (!c.contents.empty()) {
      ASSERT_EQ(saved.Assign(c.contents.data(), SInt32(c.contents.size())), noErr);
    }
    Handle h = NewHandle(2);
    std::memcpy(*h, "zz", 2);
    ASSERT_EQ(saved.SaveToHandle(h), noErr);
    // The block is appended after the two bytes already there: a 4-byte tag, a 4-byte length, then
    // the contents.
    EXPECT_EQ(GetHandleSize(h), Size(2 + 8 + c.contents.size()));
    EXPECT_EQ(std::string(*h + 2, 4), "OTP1");

    OutletPtr loaded;
    // Loading must replace these bytes, not add to them.
    loaded.Append("old", 3);
    SInt32 offset = 2;
    EXPECT_EQ(loaded.LoadFromHandle(h, offset), noErr);
    EXPECT_EQ(offset, Size(2 + 8 + c.contents.size()));
    // Bytes() may be null for an empty outlet, and a std::string cannot be built from null.
    EXPECT_EQ(std::string(loaded.Bytes() ? loaded.Bytes() : "", size_t(loaded.Length())), c.contents);
    DisposeHandle(h);
  }
}

TEST(OutletPtrTest, LoadRefusesShortOrForeignBlocks) {
  Handle h = NewHandle(0);
  OutletPtr saved;
  saved.Assign("hello", 5);
  saved.SaveToHandle(h);  // 13 bytes
  struct Case {
    const char* name;
    SInt32 offset;
    Size handle_size;
    const char* tag;
  } cases[] = {
      {"seven bytes before the end", 6, 13, "OTP1"},
      {"length past the end", 0, 12, "OTP1"},
      {"other tag", 0, 13, "OTP2"},
      {"negative offset", -1, 13, "OTP1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // HandToHand puts a duplicate in the variable, so each case spoils its own copy and h stays
    // whole.
    Handle copy = h;
    ASSERT_EQ(HandToHand(&copy), noErr);
    SetHandleSize(copy, c.handle_size);
    std::memcpy(*copy, c.tag, 4);
    OutletPtr loaded;
    loaded.Append("kept", 4);
    SInt32 offset = c.offset;
    EXPECT_EQ(loaded.LoadFromHandle(copy, offset), paramErr);
    // A refused load moves neither the offset nor the contents.
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(loaded.Length(), 4);
    DisposeHandle(copy);
  }
  // A length field that claims more than a signed length can hold.
  (*h)[4] = char(0x80);
  SInt32 offset = 0;
  OutletPtr loaded;
  EXPECT_EQ(loaded.LoadFromHandle(h, offset), paramErr);
  DisposeHandle(h);
}

TEST(HandleUtilitiesTest, AllocateCopyDuplicate) {
  Handle h = nullptr;
  ASSERT_EQ(handleFromBytes("abc", &h, 3), noErr);
  EXPECT_EQ(Contents(h), "abc");

  // The call overwrites the variable with the new handle; h still holds the original, and both
  // need disposing.
  Handle duplicate = h;
  EXPECT_EQ(duplicateHandleInPlace(&duplicate), noErr);
  EXPECT_NE(duplicate, h);
  EXPECT_EQ(Contents(duplicate), "abc");

  Handle from_null = nullptr;
  EXPECT_EQ(duplicateHandleInPlace(&from_null), noErr);
  ASSERT_NE(from_null, nullptr);
  EXPECT_EQ(GetHandleSize(from_null), 0);

  // The first argument is the destination and takes the source's size, here shrinking to 0 and
  // below growing from 0 to 3.
  EXPECT_EQ(copyHandleContents(duplicate, from_null), noErr);
  EXPECT_EQ(GetHandleSize(duplicate), 0);
  EXPECT_EQ(copyHandleContents(from_null, h), noErr);
  EXPECT_EQ(Contents(from_null), "abc");

  {
    HeapLimit limit(10);
    // Starts from a handle that is not null, so that the reset to null on failure shows.
    Handle failed = h;
    EXPECT_EQ(allocateHandle(&failed, 100), memFullErr);
    EXPECT_EQ(failed, nullptr);
    failed = h;
    EXPECT_EQ(handleFromBytes("x", &failed, 100), memFullErr);
    EXPECT_EQ(failed, nullptr);
  }
  for (Handle x : {h, duplicate, from_null}) DisposeHandle(x);
}

TEST(HandleUtilitiesTest, ResizeMovingKeepsALockedHandleThatCannotGrow) {
  Handle h = nullptr;
  ASSERT_EQ(handleFromBytes("abcd", &h, 4), noErr);
  HLock(h);
  // A locked block may not move, and it cannot reach 4000 bytes where it is. The failed call must
  // also leave the lock on.
  EXPECT_EQ(resizeHandleMoving(h, 4000), memFullErr);
  EXPECT_EQ(Contents(h), "abcd");
  EXPECT_NE(HGetState(h) & kHandleLockedMask, 0);
  HUnlock(h);
  EXPECT_EQ(resizeHandleMoving(h, 4000), noErr);
  EXPECT_EQ(std::string(*h, 4), "abcd");
  {
    // The 4000 bytes in use fit under this limit, but 6000 do not, so the old size must stand.
    HeapLimit limit(5000);
    EXPECT_EQ(resizeHandleMoving(h, 6000), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 4000);
  }
  DisposeHandle(h);
}

}  // namespace
