/*
 * Checks the text, number and line-ending helpers, mostly with tables of inputs and expected
 * results run through one loop per test. Many cases sit at a boundary: a character cut by the
 * capacity, a number just past its type's range, a CR LF pair split between two chunks. Where a
 * helper also reports through a pointer, such as a position, an overflow flag or a pending CR, the
 * test checks that as well as the result. Tests that change a global setting or the heap limit set
 * it back, because later tests run in the same process.
 */
#include "core/LineEndings.h"
#include "core/NumberUtilities.h"
#include "core/StringUtilities.h"
#include "core/SystemSettings.h"
#include "platform/MemoryManager/MacMemory.h"
#include "tests/core/core_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes a Pascal string, whose first byte is the length, so the bytes after the text do not
// matter.
std::string Text(const unsigned char* pascal) {
  return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

TEST(StringUtilitiesTest, CaselessComparison) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"File", "FILE", 0}, {"abc", "abd", -1},        {"b", "A", 1},
      {"ab", "abc", -1},   {"\xE9t\xE9", "zeta", -1},  // a high byte sorts below every ASCII byte
      {"", "", 0},         {"Z", "\x80", 1},
  };
  // Reduces the result to -1, 0 or 1, because the size of a comparison result is not part of what
  // is tested.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(sign(compareCaseless(c.a, c.b)), c.sign);
  }
  // The first 10 characters match apart from case, and ".bak" lies beyond the limit.
  EXPECT_EQ(compareCaselessN("README.txt", "readme.TXT.bak", 10), 0);
  EXPECT_LT(compareCaselessN("abc", "abd", 3), 0);
  EXPECT_EQ(compareCaselessN("abc", "abd", 2), 0);
}

TEST(StringUtilitiesTest, BoundedCopiesKeepUTF8Whole) {
  struct Case {
    const char* name;
    std::string source;
    // The capacity counts the closing NUL. With 6, five bytes are left for text; the fifth would
    // be half of é, so four are copied and two left out.
    size_t capacity;
    std::string copied;
    size_t left_out;
  } cases[] = {
      {"é cut in two", "abcd\xC3\xA9", 6, "abcd", 2},
      {"everything fits", "abcd\xC3\xA9", 7, "abcd\xC3\xA9", 0},
      {"not UTF-8 is cut exactly",
       "abcd\x8E"
       "fg",
       6, "abcd\x8E", 2},
      {"three-byte character",
       "a\xE2\x82\xAC"
       "b",
       4, "a", 4},
      {"capacity one", "abc", 1, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[16];
    // The filler makes a missing NUL visible: X characters would follow the copied text in the
    // comparison.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(copyCStringBounded(buffer, c.source.c_str(), c.capacity), c.left_out);
    EXPECT_EQ(std::string(buffer), c.copied);
  }
  char buffer[8] = "abc";
  // The result is the old length plus the bytes left out: 3 + 0 here, and 5 + 1 below, where "xy"
  // fits beside the NUL but "z" does not.
  EXPECT_EQ(appendCStringBounded(buffer, "de", sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(appendCStringBounded(buffer, "xyz", sizeof buffer), 5u + 1);
  EXPECT_STREQ(buffer, "abcdexy");
  char full[4] = {'a', 'b', 'c', 'd'};  // no room and no NUL within the capacity
  // With no NUL in reach the capacity itself comes back, and the text that was not added is not
  // counted.
  EXPECT_EQ(appendCStringBounded(full, "x", sizeof full), 4u);

  // The literal is in two parts because a, b and c are hex digits and would otherwise be read as
  // part of the escape.
  unsigned char from[] =
      "\x03"
      "abc";
  unsigned char to[256];
  copyPString(to, from);
  EXPECT_EQ(Text(to), "abc");
  // The storage is even, so storage + 1 is surely odd. There a length byte of 2 and "hi" form a
  // Pascal string that needs moving.
  alignas(2) unsigned char storage[8] = {0, 2, 'h', 'i'};
  ConstStringPtr aligned = evenAlignedPString(storage + 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 2, 0u);
  EXPECT_EQ(Text(aligned), "hi");
  // A string that is already at an even address comes back as the same pointer.
  EXPECT_EQ(evenAlignedPString(storage), storage);
  EXPECT_STREQ(optionalStringText(std::nullopt), "");
  EXPECT_STREQ(optionalStringText(std::string("x")), "x");
}

TEST(StringUtilitiesTest, TextSearch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool case_sensitive;
    bool whole_word;
    // The offset of the match in bytes, or -1. In "cats and a cat" the hit at 0 is followed by a
    // letter, so a whole-word search has to go on to 11.
    int found;
  } cases[] = {
      {"cat", "a cat.", true, true, 2},
      {"cat", "concat", true, true, -1},
      {"cat", "cats", true, true, -1},
      {"cat", "cats and a cat", true, true, 11},
      {"cat", "concat", true, false, 3},
      {"CAT", "a cat", true, false, -1},
      {"CAT", "a cat", false, false, 2},
      {"aab", "aaab", true, false, 1},
      {"x", "", true, false, -1},
      {"\xE9", "caf\xE9", false, false, 3},
      {"\xC9", "caf\xE9", false, false, -1},  // high bytes never change case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    EXPECT_EQ(findText(c.pattern, c.text, c.case_sensitive, c.whole_word), c.found);
  }
  // The result counts from the start of the text, not of the range: the "b" at 1 lies before the
  // range and the one at 4 is found.
  EXPECT_EQ(findTextInRange("b", "abcabc", 2, 6, true, false), 4);
  // The end is not part of the range, so the same "b" at 4 is now out of reach.
  EXPECT_EQ(findTextInRange("b", "abcabc", 2, 4, true, false), -1);
  const char* text = "Hello World";
  EXPECT_EQ(findTextCaseless(text, "world"), text + 6);
  EXPECT_EQ(findTextCaseless(text, "planet"), nullptr);
  std::string long_text(40000, 'a');
  long_text += "needle";
  EXPECT_EQ(findText("needle", long_text.c_str(), true, false), -1);  // beyond a 16-bit index

  // Each digit goes to text and back, and its upper-case form has to give the same value.
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hexDigitValue(hexDigit(v)), int(v));
    EXPECT_EQ(hexDigitValue(char(std::toupper(hexDigit(v)))), int(v));
  }
  // Just the low four bits count, so 0x1A gives the digit for 10.
  EXPECT_EQ(hexDigit(0x1A), 'a');
}

TEST(NumberUtilitiesTest, ParsersStopAtTheDigitsAndRefuseOverflow) {
  struct Case {
    const char* text;
    SInt16 start;
    UInt64 unsigned64;
    SInt64 signed64;
    SInt16 end;
    // The signed parser can stop earlier. In "-x5" it ends after the minus with 0, because no
    // digit follows, while the unsigned one skips ahead to the 5.
    SInt16 signed_end;
    bool overflow64;
  } cases[] = {
      {"size: 1234 bytes", 0, 1234, 1234, 10, 10, false},
      {"size: 1234 bytes", 7, 234, 234, 10, 10, false},
      {"no digits", 0, 0, 0, 9, 9, false},
      {"-", 0, 0, 0, 1, 1, false},
      {"x-5", 0, 5, -5, 3, 3, false},
      {"-x5", 0, 5, 0, 3, 1, false},
      {"18446744073709551615", 0, UINT64_MAX, INT64_MAX, 20, 20, false},
      {"18446744073709551616", 0, UINT64_MAX, INT64_MAX, 20, 20, true},
      {"99999999999999999999999", 0, UINT64_MAX, INT64_MAX, 23, 23, true},
      {"-9223372036854775808", 0, 9223372036854775808ull, INT64_MIN, 20, 20, false},
      {"-9223372036854775809", 0, 9223372036854775809ull, INT64_MIN, 20, 20, true},
      {"12", 50, 0, 0, 2, 2, false},  // a start past the end stays at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SInt16 position = c.start;
    bool overflow = false;
    // The position moves past the last digit read, or to the end if there is none. A value too
    // large gives the greatest one and still reads its remaining digits.
    UInt64 u = parseUnsigned64(c.text, &position, &overflow);
    EXPECT_EQ(u, c.unsigned64);
    EXPECT_EQ(position, c.end);
    // The table has one overflow flag for both parsers. This text is too low for the signed one,
    // but the unsigned one ignores the minus and its digits fit.
    EXPECT_EQ(overflow, c.overflow64 && std::string(c.text) != "-9223372036854775809");
    // The first parse moved the position, so the second starts again from the case's own start.
    position = c.start;
    overflow = false;
    EXPECT_EQ(parseSigned64(c.text, &position, &overflow), c.signed64);
    EXPECT_EQ(position, c.signed_end);
    // The opposite exception: the greatest unsigned value fits the first parser but is beyond the
    // signed range, so it is cut to INT64_MAX.
    bool signed_overflow = c.overflow64 || std::string(c.text) == "18446744073709551615";
    EXPECT_EQ(overflow, signed_overflow);
  }

  struct Case32 {
    const char* text;
    UInt32 unsigned32;
    bool overflow_unsigned;
    SInt32 signed32;
    bool overflow_signed;
  } cases32[] = {
      {"4294967295", UINT32_MAX, false, INT32_MAX, true},
      {"4294967296", UINT32_MAX, true, INT32_MAX, true},
      {"2147483647", 2147483647u, false, INT32_MAX, false},
      {"-2147483648", 2147483648u, false, INT32_MIN, false},
      {"-2147483649", 2147483649u, false, INT32_MIN, true},
      {"drwxr-xr-x 1 user 1024", 1, false, 0, false},  // "-" then no digit
  };
  for (const Case32& c : cases32) {
    SCOPED_TRACE(c.text);
    bool overflow = false;
    // A null position means the parse starts at the beginning and the end is not reported.
    EXPECT_EQ(parseUnsigned(c.text, nullptr, &overflow), c.unsigned32);
    EXPECT_EQ(overflow, c.overflow_unsigned);
    overflow = false;
    EXPECT_EQ(parseSigned(c.text, nullptr, &overflow), c.signed32);
    EXPECT_EQ(overflow, c.overflow_signed);
  }
}

TEST(NumberUtilitiesTest, ThousandsAndDigits) {
  struct Case {
    UInt64 value;
    const char* plain;
    const char* thousands;
  } cases[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1000, "1000", "1,000"},
      {1234567, "1234567", "1,234,567"},
      {UINT64_MAX, "18446744073709551615", "18,446,744,073,709,551,615"},
  };
  unsigned char out[256];
  for (const Case& c : cases) {
    formatUnsigned64(c.value, out);
    EXPECT_EQ(Text(out), c.plain);
    formatWithThousands(c.value, out);
    EXPECT_EQ(Text(out), c.thousands);
  }
  formatWithThousands32(-1234, out);
  EXPECT_EQ(Text(out), "-1,234");
  // The lowest value is its own case because its magnitude, 2147483648, does not fit a signed
  // 32-bit number.
  formatWithThousands32(INT32_MIN, out);
  EXPECT_EQ(Text(out), "-2,147,483,648");

  // The separator is a global that is read at each call. It has to be put back, since the
  // byte-count tests below expect commas.
  InternationalSettingsRecord saved = InternationalSettings;
  InternationalSettings.thousandsSeparator = '.';
  formatWithThousands(1234567, out);
  EXPECT_EQ(Text(out), "1.234.567");
  InternationalSettings = saved;
}

using ByteCountTest = FixtureBundleTest;

TEST_F(ByteCountTest, FriendlyByteCounts) {
  struct Case {
    UInt64 count;
    const char* long_form;
    const char* short_form;
  } cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1023, "1,023 bytes", "1023 bytes"},
      {1024, "1.0 KB (1,024 bytes)", "1.0 KB"},
      {1536, "1.5 KB (1,536 bytes)", "1.5 KB"},
      {1048575, "1024.0 KB (1,048,575 bytes)", "1024.0 KB"},
      {1048576, "1.0 MB (1,048,576 bytes)", "1.0 MB"},
      {1073741824, "1.00 GB (1,073,741,824 bytes)", "1.00 GB"},
      {10737418239ull, "10.00 GB (10,737,418,239 bytes)", "10.00 GB"},
      {10737418240ull, "10.0 GB (10,737,418,240 bytes)", "10.0 GB"},
  };
  // The unit is chosen before rounding, so 1048575 stays in KB and reads 1024.0. In the same way
  // one byte under 10 GB still has two decimals and reads 10.00, while exactly 10 GB has one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(formatByteCount(c.count), c.long_form);
    EXPECT_EQ(formatByteCountShort(c.count), c.short_form);
  }
}

TEST(NumberUtilitiesTest, AddressTexts) {
  char buffer[24];
  // The longest address has 15 characters, so 16 is just enough with the NUL.
  formatIPv4(0xC0A80001, buffer, 16);
  EXPECT_STREQ(buffer, "192.168.0.1");
  formatIPv4(0xFFFFFFFF, buffer, 16);
  EXPECT_STREQ(buffer, "255.255.255.255");
  // The port follows the address as two numbers, high byte first: 0x1F90 is 8080, or 31 * 256 +
  // 144.
  formatPortArgument(buffer, sizeof buffer, 0x7F000001, 0x1F90);
  EXPECT_STREQ(buffer, "127,0,0,1,31,144");
  // The longest result has 23 characters and fills the 24-byte buffer together with its NUL.
  formatPortArgument(buffer, sizeof buffer, 0xFFFFFFFF, 0xFFFF);
  EXPECT_STREQ(buffer, "255,255,255,255,255,255");
}

TEST(NumberUtilitiesTest, CRC16MatchesCrcHqx) {
  // Expected values from Python's binascii.crc_hqx(data, start).
  std::string all_bytes;
  // Half of these bytes are negative where char is signed, so a coder that used them without
  // making them unsigned would give another result.
  for (int i = 0; i < 256; ++i) all_bytes.push_back(char(i));
  struct Case {
    std::string data;
    UInt16 start;
    UInt16 crc;
  } cases[] = {
      {"", 0, 0x0000},
      {"123456789", 0, 0x31C3},
      {"123456789", 0x1234, 0xEDEB},
      {"A", 0, 0x58E5},
      {std::string(1, '\0'), 0, 0x0000},
      {std::string(1, '\0'), 0x1234, 0x0673},
      {"\xFF\xFF", 0, 0x1D0F},
      {all_bytes, 0, 0x7E55},
      {all_bytes, 0x1234, 0x80C5},
      {"The quick brown fox jumps over the lazy dog", 0, 0xF0C8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    EXPECT_EQ(crc16Update(c.data.data(), c.data.size(), c.start), c.crc);
    // Carried from call to call, as the BinHex coder does.
    size_t half = c.data.size() / 2;
    // For one byte of data the first half is empty, so a call with no bytes has to hand back the
    // start value unchanged.
    UInt16 running = crc16Update(c.data.data(), half, c.start);
    EXPECT_EQ(crc16Update(c.data.data() + half, c.data.size() - half, running), c.crc);
  }
}

TEST(NumberUtilitiesTest, QuickSortPairsByTheirKey) {
  // A fixed seed gives the same shuffled records on each run, so a failure can be repeated.
  std::mt19937 random(7);
  struct Case {
    const char* name;
    std::vector<PairRecord> records;
  };
  std::vector<PairRecord> shuffled, sorted, equal, highs;
  for (UInt32 i = 0; i < 500; ++i) {
    // The first number takes five values over 500 records, so the order within each group rests on
    // the second.
    shuffled.push_back({UInt32(random() % 5), UInt32(random())});
    sorted.push_back({0, i});
    equal.push_back({3, 3});
    // Compared as signed numbers, 0x80000000 would come before 1, so this case fails if the sort
    // treats the keys as signed.
    highs.push_back({i % 2 ? 0x80000000u : 1u, i % 3 ? 0xFFFFFFFFu : 0u});
  }
  Case cases[] = {{"empty", {}},      {"one", {{1, 2}}},    {"shuffled", shuffled},
                  {"sorted", sorted}, {"all equal", equal}, {"unsigned keys", highs}};
  // Joins both numbers into one, the first in the high half, so comparing keys orders by first and
  // then by second.
  auto key = [](const PairRecord& r) { return UInt64(r.first) << 32 | r.second; };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UInt64> expected;
    for (const PairRecord& r : c.records) expected.push_back(key(r));
    std::sort(expected.begin(), expected.end());
    // The end is one past the last record. The expected keys are taken before this call because it
    // sorts in place.
    quickSortPairs(c.records.data(), 0, long(c.records.size()));
    std::vector<UInt64> actual;
    for (const PairRecord& r : c.records) actual.push_back(key(r));
    EXPECT_EQ(actual, expected);
  }
  // Only the range given is sorted.
  std::vector<PairRecord> part = {{0, 9}, {0, 3}, {0, 2}, {0, 1}};
  // Sorts the records at 1 and 2. The 9 in front and the 1 behind would both move if the range
  // were wider.
  quickSortPairs(part.data(), 1, 3);
  EXPECT_EQ(part[0].second, 9u);
  EXPECT_EQ(part[1].second, 2u);
  EXPECT_EQ(part[2].second, 3u);
  EXPECT_EQ(part[3].second, 1u);
}

TEST(LineEndingsTest, ChunksConvertToEachStyle) {
  struct Case {
    const char* name;
    SInt32 style;
    std::vector<std::string> chunks;
    std::string result;
  } cases[] = {
      {"CR LF split across chunks", kLineEndLF, {"a\r", "\nb"}, "a\nb"},
      {"CR at the end of the last chunk", kLineEndLF, {"a\r"}, "a\n"},
      {"every kind to LF", kLineEndLF, {"1\r\n2\r3\n4"}, "1\n2\n3\n4"},
      {"every kind to CR", kLineEndCR, {"1\r\n2\r3\n4"}, "1\r2\r3\r4"},
      {"every kind to CR LF", kLineEndCRLF, {"1\r\n2\r3\n4\n\n"}, "1\r\n2\r\n3\r\n4\r\n\r\n"},
      {"only line ends to CR LF",
       kLineEndCRLF,
       {std::string(300, '\n')},
       [] {
         // Each single byte becomes two, so the result is 600 bytes and the handle has to double
         // in size.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\r\n";
         return s;
       }()},
      {"a lone CR then text", kLineEndCRLF, {"x\r", "y"}, "x\r\ny"},
      {"other styles change nothing", 4, {"a\r\nb\r"}, "a\r\nb\r"},
      {"empty chunk", kLineEndLF, {""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Carries a CR at the end of one chunk to the next. For "a\r" and "\nb" the first call gives
    // "a", and the second joins the CR with the LF into one line end.
    Boolean pending = false;
    std::string result;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      Handle h = NewHandle(Size(c.chunks[i].size()));
      std::memcpy(*h, c.chunks[i].data(), c.chunks[i].size());
      // The handle is locked first, as a caller's may be, while some of these conversions have to
      // make it larger.
      HLock(h);
      // The last argument is true for the final chunk, where a closing CR has nothing more to wait
      // for and is written at once.
      convertLineEndings(h, c.style, &pending, i + 1 == c.chunks.size());
      EXPECT_NE(HGetState(h) & kHandleLockedMask, 0);  // the lock state is restored
      result.append(*h, size_t(GetHandleSize(h)));
      DisposeHandle(h);
    }
    EXPECT_FALSE(pending);
    EXPECT_EQ(result, c.result);
  }
}

TEST(LineEndingsTest, APendingCRWaitsForTheNextChunk) {
  Boolean pending = false;
  Handle h = NewHandle(2);
  std::memcpy(*h, "a\r", 2);
  // This is not the last chunk, so the CR is taken out of the text and kept as pending until it is
  // known whether an LF follows.
  convertLineEndings(h, kLineEndLF, &pending, false);
  EXPECT_TRUE(pending);
  EXPECT_EQ(std::string(*h, size_t(GetHandleSize(h))), "a");
  DisposeHandle(h);
}

TEST(LineEndingsTest, NoMemoryLeavesTheBytesUnconverted) {
  Handle h = NewHandle(4);
  std::memcpy(*h, "a\nb\n", 4);
  Boolean pending = false;
  QuoltSetHeapLimit(6);
  // The converted text would take 6 bytes, two more than the handle has. When the room cannot be
  // had, the text stays as it was instead of being half converted.
  convertLineEndings(h, kLineEndCRLF, &pending, true);
  QuoltSetHeapLimit(0);
  EXPECT_EQ(std::string(*h, size_t(GetHandleSize(h))), "a\nb\n");
  EXPECT_FALSE(pending);
  DisposeHandle(h);
}

}  // namespace
