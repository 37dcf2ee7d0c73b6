/*
 * Checks the conversions between byte strings, CFStrings, UniChar arrays and Pascal strings, and
 * the table that pairs four-character codes with CFStringEncoding numbers. Encode and Decode carry
 * text through the tested functions in opposite directions with a single encoding, so the
 * round-trip and known-bytes tests can compare plain UTF-8 strings. The expected literals rely on
 * this source being read as UTF-8. Tests that provoke an OSError hold an ErrorReportSuppressor
 * while they do so.
 */
#include "core/TextEncodings.h"
#include "tests/core/core_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using Whisper::MCFObject;

// Takes ints because a constant such as 0x8E in braces would be a narrowing error where char is
// signed. The cast keeps the low byte, so the bit pattern arrives unchanged.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(char(v));
  return s;
}

// The list holds a single encoding, so no fallback can hide a failure. A failure becomes a marker
// text, which lets callers use one string comparison for both outcomes.
std::string Decode(const std::string& bytes, CFStringEncoding encoding) {
  auto string = DecodeWithFirstEncoding(bytes, MakeEncodingList(encoding));
  return string ? CFStringToUTF8String(string->Get()) : "<no decoding>";
}

// The temporary CFString lives until the end of the full expression, so the reference from Get()
// stays valid during EncodeExactly. An empty optional means the text has no exact form in that
// encoding.
std::optional<std::string> Encode(const std::string& text, CFStringEncoding encoding) {
  return EncodeExactly(UTF8StringToCFString(text).Get(), encoding);
}

// A text in each encoding's own script.
const std::map<FourCharCode, std::string> kSamples = {
    {FOUR_CHAR_CODE("eMRm"), "Café – naïve ƒ ∑"},
    {FOUR_CHAR_CODE("eWL1"), "Café “quoted” €"},
    {FOUR_CHAR_CODE("eUTF"), "日本語 ✓ 😀 Ω"},
    {FOUR_CHAR_CODE("eIL1"), "Ærøskøbing façade"},
    {FOUR_CHAR_CODE("eIL2"), "Łódź, Žluťoučký kůň"},
    {FOUR_CHAR_CODE("eIL3"), "Ħaġar Qim ċ ż"},
    {FOUR_CHAR_CODE("eIL4"), "Rīga, ķēķis ŗ"},
    {FOUR_CHAR_CODE("eICy"), "Привет, мир"},
    {FOUR_CHAR_CODE("eIAr"), "مرحبا بالعالم"},
    {FOUR_CHAR_CODE("eIGr"), "Καλημέρα κόσμε"},
    {FOUR_CHAR_CODE("eIHb"), "שלום עולם"},
    {FOUR_CHAR_CODE("eIL5"), "İstanbul ğüşöç"},
    {FOUR_CHAR_CODE("eIL6"), "Sámegiella ŋ ŧ đ"},
    {FOUR_CHAR_CODE("eITh"), "สวัสดีชาวโลก"},
    {FOUR_CHAR_CODE("eIL7"), "Ąžuolas ėęų"},
    {FOUR_CHAR_CODE("eIL8"), "Caerdydd ŵ ŷ ẁ"},
    {FOUR_CHAR_CODE("eIL9"), "€ Œuvre Š ž"},
    {FOUR_CHAR_CODE("eIJP"), "こんにちは世界"},
    {FOUR_CHAR_CODE("eEUC"), "日本語のテキスト"},
    {FOUR_CHAR_CODE("eJIS"), "漢字カタカナ"},
    {FOUR_CHAR_CODE("eKOI"), "Привет, мир"},
    {FOUR_CHAR_CODE("eBg5"), "中文繁體字"},
    {FOUR_CHAR_CODE("eGB2"), "中文简体字"},
    {FOUR_CHAR_CODE("eHZG"), "简体中文 abc"},
    {FOUR_CHAR_CODE("eGB1"), "中文 𠀀 ☃"},
    {FOUR_CHAR_CODE("eIKR"), "안녕하세요"},
    {FOUR_CHAR_CODE("eJSX"), "漢字か゚ 𠮟る"},
    {FOUR_CHAR_CODE("eB5H"), "香港繁體"},
    {FOUR_CHAR_CODE("eTCW"), "中文繁體"},
    {FOUR_CHAR_CODE("eKoW"), "한국어 텍스트"},
    {FOUR_CHAR_CODE("eArW"), "مرحبا"},
    {FOUR_CHAR_CODE("eHbW"), "שלום"},
    {FOUR_CHAR_CODE("eGrW"), "Καλημέρα"},
    {FOUR_CHAR_CODE("eCyW"), "Привет"},
    {FOUR_CHAR_CODE("eCyM"), "Привет"},
    {FOUR_CHAR_CODE("eThD"), "สวัสดี"},
    {FOUR_CHAR_CODE("eL2W"), "Łódź Žluťoučký"},
    {FOUR_CHAR_CODE("eCEM"), "Łódź Žluťoučký kůň"},
    {FOUR_CHAR_CODE("eVnW"), "Tiê\u0301ng Viê\u0323t đ"},
    {FOUR_CHAR_CODE("eL5W"), "İstanbul ğüş"},
    {FOUR_CHAR_CODE("eBRW"), "Ąžuolas ėęų"},
    {FOUR_CHAR_CODE("eKOU"), "Привіт, ґанок"},
};

// Walks the whole table, so an available row also needs an entry in kSamples under the same code.
TEST(TextEncodingsTest, EveryAvailableEncodingRoundTripsItsScript) {
  std::vector<std::string> unavailable;
  for (const EncodingCode& row : EncodingCodeTable) {
    std::string code = FourCharCodeToString(row.code);
    SCOPED_TRACE(code);
    if (!IsAvailableEncoding(row.encoding)) {
      // Unavailable rows are collected in table order and compared at the end, so a row that gains
      // or loses its converter fails the test there.
      unavailable.push_back(code);
      EXPECT_FALSE(IsAvailableEncodingCode(row.code));
      continue;
    }
    EXPECT_TRUE(IsAvailableEncodingCode(row.code));
    auto sample = kSamples.find(row.code);
    // Has to stop the test, since the iterator is dereferenced on the next line.
    ASSERT_NE(sample, kSamples.end());
    std::optional<std::string> encoded = Encode(sample->second, row.encoding);
    ASSERT_TRUE(encoded.has_value());
    // Proves that a conversion took place: if both directions merely passed bytes through, the
    // round trip alone would still succeed. The samples need non-ASCII characters for this reason.
    if (row.encoding != kCFStringEncodingUTF8) {
      EXPECT_NE(*encoded, sample->second);
    }
    // The comparison is byte for byte, so a sample must be written in the composed or decomposed
    // form that decoding gives. The Vietnamese one therefore has separate combining tone marks.
    EXPECT_EQ(Decode(*encoded, row.encoding), sample->second);
  }
  // Mac Korean has no converter here.
  EXPECT_EQ(unavailable, (std::vector<std::string>{"eKoM"}));
}

// Fixes the bytes themselves, which a round trip cannot do: a wrong converter used in both
// directions would pass there.
TEST(TextEncodingsTest, KnownBytesOfCommonEncodings) {
  struct Case {
    CFStringEncoding encoding;
    const char* text;
    std::string bytes;
  } cases[] = {
      {0x0000, "é", Bytes({0x8E})},
      {0x0201, "é", Bytes({0xE9})},
      {0x0500, "€", Bytes({0x80})},
      {0x0A01, "漢", Bytes({0x8A, 0xBF})},
      {0x0920, "日", Bytes({0xC6, 0xFC})},
      {0x0930, "中", Bytes({0xD6, 0xD0})},
      {0x0A03, "中", Bytes({0xA4, 0xA4})},
      {0x0A02, "П", Bytes({0xF0})},
      {0x0820, "日本", Bytes({0x1B, '$', 'B', 0x46, 0x7C, 0x4B, 0x5C, 0x1B, '(', 'B'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // In the 0x0820 row, 1B $ B switches to two-byte characters and 1B ( B back to ASCII, so 日本
    // takes 3 + 4 + 3 = 10 bytes.
    EXPECT_EQ(Encode(c.text, c.encoding), c.bytes);
    EXPECT_EQ(Decode(c.bytes, c.encoding), c.text);
  }
  // A character that the encoding lacks fails the whole conversion; no substitute such as a
  // question mark is put in.
  EXPECT_EQ(Encode("日本", kCFStringEncodingMacRoman), std::nullopt);
  EXPECT_EQ(Decode(Bytes({0x82}), 0x0A01), "<no decoding>");  // a cut Shift-JIS character
}

TEST(TextEncodingsTest, TableLookups) {
  EXPECT_EQ(CodeForEncoding(kCFStringEncodingUTF8), FOUR_CHAR_CODE("eUTF"));
  // A miss falls back to Mac Roman in both directions: 0x100, the UTF-16 number, is not in the
  // table and gives eMRm, while the unknown code xMRm gives 0, which is kCFStringEncodingMacRoman.
  // The result alone cannot tell a miss from a real match.
  EXPECT_EQ(CodeForEncoding(0x100), FOUR_CHAR_CODE("eMRm"));
  EXPECT_EQ(EncodingForCode(FOUR_CHAR_CODE("eKOU")), 0x0A08u);
  EXPECT_EQ(EncodingForCode(FOUR_CHAR_CODE("xMRm")), 0u);
  EXPECT_FALSE(IsEncodingCode(FOUR_CHAR_CODE("eXYZ")));
  EXPECT_FALSE(IsEncodingCode(FOUR_CHAR_CODE("TEXT")));
  EXPECT_TRUE(IsEncodingCode(FOUR_CHAR_CODE("eGB2")));
  EXPECT_FALSE(IsAvailableEncoding(kCFStringEncodingUTF16));  // available, but not in the table
  // Lookups run both ways, so codes and encodings must each be unique. Starting j at i + 1 visits
  // each pair once, 43 * 42 / 2 = 903 pairs. The row count is written out here and has to follow
  // the table.
  for (size_t i = 0; i < 43; ++i)
    for (size_t j = i + 1; j < 43; ++j) {
      EXPECT_NE(EncodingCodeTable[i].code, EncodingCodeTable[j].code);
      EXPECT_NE(EncodingCodeTable[i].encoding, EncodingCodeTable[j].encoding);
    }
}

TEST(TextEncodingsTest, CompleteUTF8AndASCII) {
  struct Case {
    const char* name;
    std::string bytes;
    bool complete;
    bool ascii;
  } cases[] = {
      {"empty", "", true, true},
      {"ascii", "abc", true, true},
      {"two bytes", Bytes({0xC3, 0xA9}), true, false},
      {"three bytes", Bytes({0xE0, 0xA0, 0x80}), true, false},
      {"four bytes", Bytes({0xF0, 0x9F, 0x98, 0x80}), true, false},
      {"cut two-byte", Bytes({0xC3}), false, false},
      {"cut four-byte", Bytes({0xF0, 0x9F, 0x98}), false, false},
      {"overlong two-byte", Bytes({0xC0, 0x80}), false, false},
      {"overlong C1", Bytes({0xC1, 0xBF}), false, false},
      {"overlong three-byte", Bytes({0xE0, 0x80, 0x80}), false, false},
      {"overlong four-byte", Bytes({0xF0, 0x80, 0x80, 0x80}), false, false},
      {"stray continuation", Bytes({0x80}), false, false},
      {"FF", Bytes({0xFF}), false, false},
      {"FE", Bytes({0xFE}), false, false},
      {"continuation missing", Bytes({0xC3, 0x41}), false, false},
      {"ascii then high byte", Bytes({0x41, 0x80}), false, false},
      {"mac roman", Bytes({'c', 'a', 'f', 0x8E}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty input passes both checks. Overlong forms fail although their bit pattern fits: C0 80
    // would spell code point 0 in two bytes, whereas E0 A0 80 is U+0800, the smallest value
    // allowed in three.
    EXPECT_EQ(IsCompleteUTF8(c.bytes.data(), c.bytes.size()), c.complete);
    EXPECT_EQ(IsASCII(c.bytes.data(), c.bytes.size()), c.ascii);
  }
}

class TextConversionsTest : public FixtureBundleTest {};

TEST_F(TextConversionsTest, GeneralConversions) {
  EXPECT_EQ(UTF8OrMacRomanToUTF8("caf\xC3\xA9"), "café");
  // A final 8E cannot be UTF-8, so the whole string is read as Mac Roman instead.
  EXPECT_EQ(UTF8OrMacRomanToUTF8("caf\x8E"), "café");
  EXPECT_EQ(MacRomanToUTF8("\xA5"), "•");
  // The explicit length 5 carries the zero byte into the string, as a bare literal would end at
  // it. After the trip through a CFString only the part before the zero is left.
  EXPECT_EQ(CFStringToUTF8String(UTF8StringToCFString(std::string("ab\0cd", 5)).Get()), "ab");
  {
    ErrorReportSuppressor quiet;
    try {
      // A lead byte without its continuation makes this throw, so FAIL() is reached only if it
      // does not. Catching by hand gives access to the error number.
      UTF8StringToCFString("\xC3");
      FAIL();
    } catch (const OSError& e) {
      EXPECT_EQ(e.Number(), -8757);
    }
  }

  // D83D DE00 is the surrogate pair of one character, so four units give three characters and 1 +
  // 2 + 4 = 7 bytes.
  const UniChar units[] = {'h', 0xE9, 0xD83D, 0xDE00};
  EXPECT_EQ(UniCharsToString(units, 4), "hé😀");
  char buffer[256];
  UniCharsToUTF8CString(4, units, buffer);
  EXPECT_STREQ(buffer, "hé😀");
  // Text too long for the 256-byte buffer yields an empty string, not a cut one.
  std::vector<UniChar> many(100, 0x65E5);  // 300 bytes of UTF-8
  UniCharsToUTF8CString(UniCharCount(many.size()), many.data(), buffer);
  EXPECT_STREQ(buffer, "");

  UniChar out[255];
  // The starting value 1 is no limit: 300 characters are cut to the 255 that fit in out, and the
  // call still returns noErr. Malformed input sets the count to 0.
  UniCharCount count = 1;
  EXPECT_EQ(UTF8ToUniChars(std::string(300, 'x').c_str(), &count, out), noErr);
  EXPECT_EQ(count, 255u);
  EXPECT_EQ(UTF8ToUniChars("\xFF", &count, out), -8757);
  EXPECT_EQ(count, 0u);

  // The string holds raw two-byte units in native byte order with no byte order mark, hence
  // exactly four bytes. They are copied out with memcpy because string data need not be aligned
  // for UniChar.
  std::string utf16 = UTF8ToUTF16String("aé");
  ASSERT_EQ(utf16.size(), 4u);
  UniChar first, second;
  std::memcpy(&first, utf16.data(), 2);
  std::memcpy(&second, utf16.data() + 2, 2);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(second, 0xE9);
}

TEST_F(TextConversionsTest, PascalStringsAndFourCharCodes) {
  unsigned char pascal[256];
  // This limit counts characters without the length byte, so 255 is the most a 256-byte buffer
  // takes.
  StringToPascal("hello", pascal, 3);
  EXPECT_EQ(PascalToString(pascal), "hel");
  StringToPascal("caf\x8E", pascal, 255);
  EXPECT_EQ(PascalToUTF8String(pascal), "café");

  // Here the capacity includes the length byte. The text grows from 4 to 5 bytes, as é takes two
  // in UTF-8, and shrinks again on the way back.
  PascalMacRomanToUTF8InPlace(pascal, sizeof pascal);
  EXPECT_EQ(PascalToString(pascal), "café");
  PascalUTF8ToMacRomanInPlace(pascal, sizeof pascal);
  EXPECT_EQ(PascalToString(pascal), "caf\x8E");

  ErrorReportSuppressor quiet;
  // No room for the two-byte é in a capacity of 5 (length byte + 4).
  StringToPascal("caf\x8E", pascal, 255);
  EXPECT_THROW(PascalMacRomanToUTF8InPlace(pascal, 5), OSError);
  // A failed conversion must leave the Pascal string as it was.
  EXPECT_EQ(PascalToString(pascal), "caf\x8E");
  StringToPascal("日本", pascal, 255);
  EXPECT_THROW(PascalUTF8ToMacRomanInPlace(pascal, sizeof pascal), OSError);
  StringToPascal("\xA4\xA4", pascal, 255);
  PascalToUTF8InPlace(pascal, 0x0A03, sizeof pascal);
  EXPECT_EQ(PascalToString(pascal), "中");

  EXPECT_EQ(FourCharCodeToString(FOUR_CHAR_CODE("TEXT")), "TEXT");
  EXPECT_EQ(FourCharCodeToString(FOUR_CHAR_CODE("????")), std::string(4, '\0'));
  // Codes are read as Mac Roman, so the byte 8E becomes é and four code bytes give five bytes of
  // UTF-8.
  EXPECT_EQ(FourCharCodeToString(0x8E414243), "éABC");
  EXPECT_EQ(StringToFourCharCode("TEXT"), FOUR_CHAR_CODE("TEXT"));
  EXPECT_EQ(StringToFourCharCode("éABC"), 0x8E414243u);
  // Short text is filled up with zero bytes on the right.
  EXPECT_EQ(StringToFourCharCode("ab"), 0x61620000u);
  EXPECT_THROW(StringToFourCharCode("日本"), OSError);
}

TEST_F(TextConversionsTest, EncodingLists) {
  // Adding an encoding already in the list changes nothing, so the first mention keeps its place.
  // Order matters because decoding takes the first entry that succeeds.
  EncodingList list = MakeEncodingList(kCFStringEncodingUTF8, kCFStringEncodingUTF8);
  EXPECT_EQ(list.size(), 1u);
  AddEncoding(list, kCFStringEncodingMacRoman);
  AddEncoding(list, kCFStringEncodingUTF8);
  EXPECT_EQ(list, (EncodingList{kCFStringEncodingUTF8, kCFStringEncodingMacRoman}));
  EXPECT_EQ(MakeEncodingList(1, 2, 1), (EncodingList{1, 2}));

  // C3 A9 is also valid Mac Roman, for two other characters, so é proves that UTF-8 was tried
  // first. A lone E9 is malformed UTF-8 and falls through to Mac Roman.
  auto decoded = DecodeWithFirstEncoding(Bytes({0xC3, 0xA9}), list);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(CFStringToUTF8String(decoded->Get()), "é");
  decoded = DecodeWithFirstEncoding(Bytes({0xE9}), list);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(CFStringToUTF8String(decoded->Get()), "È");
  EXPECT_FALSE(CanDecode(Bytes({0xE9}), MakeEncodingList(kCFStringEncodingUTF8)));
  // UTF-8 drops out because 82 cannot start a character; the repeated 0x0A01 is listed once, and
  // the order is kept.
  EXPECT_EQ(DecodableEncodings(Bytes({0x82, 0xA0}), EncodingList{kCFStringEncodingUTF8, 0x0A01, 0x0000, 0x0A01}),
            (EncodingList{0x0A01, 0x0000}));

  Utilities::TextEncodingError error(list, kCFStringEncodingMacRoman);
  EXPECT_EQ(error.Message(), "some text could not be converted to the appropriate encoding");
  EXPECT_EQ(error.Explanation(),
            "Try choosing a different preferred encoding in the Miscellaneous pane of the Preferences, such as Western "
            "(ISO Latin 1).");
  EXPECT_FALSE(error.GetHelpAction());
}

}  // namespace
