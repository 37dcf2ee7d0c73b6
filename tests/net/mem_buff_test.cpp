/*
 * Exercises mem_buff as a byte queue: put calls append at the tail, and get calls consume from
 * read_pos. A read is bounded by the limit set through set_limit, so each test sets it after
 * writing and before its first get. Reading past it sets overrun.
 */
#include "net/mem_buff.h"

#include <gtest/gtest.h>

#include <string>

TEST(MemBuff, IntegersAndStringsRoundTrip) {
  mem_buff b;
  b.init();
  b.put_u8(0xAB);
  b.put_u32(0x01020304);
  b.put_u64(0x1122334455667788ULL);
  b.put_string("path/name");
  // The string takes 13 bytes: a four-byte length, then nine characters.
  EXPECT_EQ(b.unread(), 1u + 4 + 8 + 4 + 9);
  EXPECT_EQ(b.data[1], 0x01);  // big-endian
  b.set_limit(b.unread());
  EXPECT_EQ(b.get_u8(), 0xAB);
  EXPECT_EQ(b.get_u32(), 0x01020304u);
  EXPECT_EQ(b.get_u64(), 0x1122334455667788ULL);
  std::string s;
  b.get_string(s);
  EXPECT_EQ(s, "path/name");
  // Reads count the limit down, here from 26 to 0.
  EXPECT_EQ(b.limit, 0u);
  EXPECT_FALSE(b.overrun);
}

// Reads stop at the message limit even when more bytes follow it.
TEST(MemBuff, ReadsNeverPassTheMessage) {
  struct Case {
    const char* what;
    std::string bytes;
    UInt32 limit;
  };
  const Case cases[] = {
      {"integer cut by the limit",
       std::string("\0\0\0\5"
                   "\0\0",
                   6),
       5},
      {"string longer than the message",
       std::string("\0\0\0\x64"
                   "abcdef",
                   10),
       10},
      {"string length near 4 GiB",
       std::string("\xFF\xFF\xFF\xF0"
                   "abc",
                   7),
       7},
  };
  for (const auto& c : cases) {
    mem_buff b;
    b.init();
    b.put_bytes(c.bytes.data(), UInt32(c.bytes.size()));
    // Marker beyond the limit: a read that strayed past it could bring NEXT into s.
    b.put_bytes("NEXTPACKET", 10);
    b.set_limit(c.limit);
    std::string s;
    b.get_u32();
    b.get_string(s);
    EXPECT_TRUE(b.overrun) << c.what;
    EXPECT_LE(b.read_pos, c.limit) << c.what;
    EXPECT_EQ(s.find("NEXT"), std::string::npos) << c.what;
  }
}

TEST(MemBuff, ReserveMovesUnreadBytesBeforeGrowing) {
  mem_buff b;
  b.init();
  std::string chunk(3000, 'a');
  b.put_bytes(chunk.data(), 3000);
  b.set_limit(3000);
  b.skip(2990);
  // Only 1096 bytes are free behind the first chunk.
  b.put_bytes(chunk.data(), 3000);  // 10 unread + 3000 fit once moved
  EXPECT_EQ(b.capacity, 4096u);
  EXPECT_EQ(b.read_pos, 0u);
  EXPECT_EQ(b.unread(), 3010u);
  // 3010 + 3000 exceeds 4096 even with read_pos at 0, so the buffer must grow.
  b.put_bytes(chunk.data(), 3000);
  EXPECT_EQ(b.capacity, 8192u);
  b.set_limit(b.unread());
  b.unget(0);
  b.end_message();
  EXPECT_EQ(b.unread(), 0u);
}

TEST(MemBuff, PeekAndUnget) {
  mem_buff b;
  b.init();
  UInt32 v = 0;
  EXPECT_FALSE(b.peek_u32(&v));
  b.put_u32(42);
  // Peeking works before any set_limit.
  ASSERT_TRUE(b.peek_u32(&v));
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(b.read_pos, 0u);
  b.set_limit(4);
  b.get_u32();
  // Restores the limit along with the position.
  b.unget(4);
  EXPECT_EQ(b.limit, 4u);
  EXPECT_EQ(b.get_u32(), 42u);
}
