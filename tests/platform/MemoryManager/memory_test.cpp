/*
 * Checks the heap calls by what a caller can see: the bytes behind a handle, the size reported for
 * it and the status that MemError holds after a call. The tests do not build on each other, so
 * each one disposes of the blocks it gets. The test that caps the heap does so through an object
 * whose destructor lifts the cap again.
 */
#include "platform/MemoryManager/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Restores an unlimited heap however a test ends.
struct HeapLimit {
  explicit HeapLimit(long long bytes) { QuoltSetHeapLimit(bytes); }
  // A failed ASSERT returns from the test body at once, so only a destructor is sure to run; 0
  // means no limit.
  ~HeapLimit() { QuoltSetHeapLimit(0); }
};

TEST(MemoryManagerTest, HandlesKeepTheirBytesAcrossResizes) {
  Handle h = NewHandle(4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemError(), noErr);
  std::memcpy(*h, "abcd", 4);
  SetHandleSize(h, 5000);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 5000);
  EXPECT_EQ(std::memcmp(*h, "abcd", 4), 0);
  SetHandleSize(h, 2);
  EXPECT_EQ(GetHandleSize(h), 2);
  EXPECT_EQ(std::memcmp(*h, "ab", 2), 0);
  // The cut to 2 bytes makes the appended bytes land at offset 2, giving 2 + 3 = 5.
  EXPECT_EQ(PtrAndHand("xyz", h, 3), noErr);
  EXPECT_EQ(std::string(*h, GetHandleSize(h)), "abxyz");

  Handle copy = h;
  // The call replaces the handle in its argument with the new one, so h has to be kept apart for
  // both to be disposed of.
  EXPECT_EQ(HandToHand(&copy), noErr);
  EXPECT_NE(copy, h);
  EXPECT_EQ(std::string(*copy, GetHandleSize(copy)), "abxyz");
  DisposeHandle(copy);
  DisposeHandle(h);
  EXPECT_EQ(MemError(), noErr);
}

TEST(MemoryManagerTest, ZeroSizedHandlesHaveABlock) {
  Handle h = NewHandleClear(0);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(*h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 0);
  DisposeHandle(h);
}

TEST(MemoryManagerTest, LockedBlocksDoNotMoveAndCannotGrowPastTheirRoom) {
  Handle h = NewHandle(100);
  ASSERT_NE(h, nullptr);
  HLock(h);
  EXPECT_EQ(HGetState(h) & kHandleLockedMask, kHandleLockedMask);
  Ptr before = *h;
  SetHandleSize(h, 50);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(*h, before);
  // The block keeps its room of 100 bytes after the cut to 50, so growing back needs no move. One
  // byte more would need one and is refused while the lock holds.
  SetHandleSize(h, 100);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(*h, before);
  SetHandleSize(h, 101);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(h), 100);
  EmptyHandle(h);
  EXPECT_NE(MemError(), noErr);
  HUnlock(h);
  SetHandleSize(h, 101);
  EXPECT_EQ(MemError(), noErr);
  DisposeHandle(h);
}

TEST(MemoryManagerTest, EmptiedHandlesCanBeReallocated) {
  Handle h = NewHandle(10);
  ASSERT_NE(h, nullptr);
  EmptyHandle(h);
  EXPECT_EQ(*h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 0);
  ReallocateHandle(h, 20);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_NE(*h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 20);
  DisposeHandle(h);
}

TEST(MemoryManagerTest, TheHeapLimitGivesMemFullErr) {
  HeapLimit limit(1000);
  Handle h = NewHandle(600);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(NewHandle(600), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(NewPtr(600), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  SetHandleSize(h, 1001);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(h), 600);
  // 600 + 400 reaches the limit exactly, which is allowed; handles and pointers count against one
  // total.
  Ptr p = NewPtrClear(400);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPtrSize(p), 400);
  EXPECT_EQ(p[399], 0);
  DisposePtr(p);
  SetHandleSize(h, 1000);
  EXPECT_EQ(MemError(), noErr);
  DisposeHandle(h);
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), paramErr);
}

TEST(MemoryManagerTest, NullHandlesAreReported) {
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  SetHandleSize(nullptr, 4);
  EXPECT_EQ(MemError(), nilHandleErr);
  EXPECT_EQ(PtrAndHand("a", nullptr, 1), nilHandleErr);
}

TEST(MemoryManagerTest, PtrToHandCopiesIntoANewHandle) {
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand("abc", &h, 3), noErr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(*h, size_t(GetHandleSize(h))), "abc");
  DisposeHandle(h);
  Handle empty = nullptr;
  ASSERT_EQ(PtrToHand(nullptr, &empty, 0), noErr);
  EXPECT_EQ(GetHandleSize(empty), 0);
  DisposeHandle(empty);
  // A failed call must not leave a handle in the caller's variable.
  Handle untouched = nullptr;
  EXPECT_EQ(PtrToHand("x", &untouched, -1), paramErr);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(PtrToHand("x", nullptr, 1), paramErr);
}

}  // namespace
