/*
 * Feeds small fixed inputs to the CoreFoundation string, number, collection, UUID, strings-table
 * and bundle functions and compares what comes back, mostly as UTF-8 or raw bytes. Make carries a
 * literal in as a CFString, and UTF8 carries a result out for comparison. The tests share no
 * objects, so they can run in any order. Ownership follows the Create and Copy rule: what such a
 * call returns is released once by the test that made the call. ASSERT guards results that later
 * lines depend on, EXPECT the rest.
 */
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/CoreFoundation/StringsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Takes no ownership of s: callers still release it after comparing.
std::string UTF8(CFStringRef s) { return QuoltCFStringToUTF8(s); }

// The caller owns the new string and must release it.
CFStringRef Make(const char* text) { return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8); }

// Rows hold their bytes in std::string so that zero bytes count. The UTF-16 rows pass an explicit
// length for the same reason: built from the bare literal, "\x00h\x00i" would end at its first
// zero and be empty.
TEST(CFStringTest, DecodesEachEncodingAndRefusesInvalidBytes) {
  struct Case {
    CFStringEncoding encoding;
    std::string bytes;
    const char* utf8;  // null: must be refused
  } cases[] = {
      {kCFStringEncodingUTF8, "caf\xC3\xA9", "caf\xC3\xA9"},
      {kCFStringEncodingUTF8, "\xC0\xAF", nullptr},      // overlong "/"
      {kCFStringEncodingUTF8, "\xE2\x82", nullptr},      // truncated
      {kCFStringEncodingUTF8, "\xED\xA0\x80", nullptr},  // surrogate
      {kCFStringEncodingASCII, "plain", "plain"},
      {kCFStringEncodingASCII, "\x80", nullptr},
      {kCFStringEncodingISOLatin1, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {kCFStringEncodingMacRoman, "\x8E\xA5", "\xC3\xA9\xE2\x80\xA2"},  // é and bullet
      {kCFStringEncodingMacRoman, "plain\t~", "plain\t~"},
      {kCFStringEncodingMacRoman, "caf\x8E", "caf\xC3\xA9"},
      {kCFStringEncodingWindowsLatin1, "5 \x80", "5 \xE2\x82\xAC"},  // the euro sign
      {kCFStringEncodingUTF16BE, std::string("\x00h\x00i", 4), "hi"},
      {kCFStringEncodingUTF16LE, std::string("h\x00i\x00", 4), "hi"},
      {kCFStringEncodingUTF16BE, std::string("\x00h\x00", 3), nullptr},  // odd length
  };
  for (const Case& c : cases) {
    // The final false says the bytes are not an external representation, so the byte order of
    // UTF-16 is taken from the encoding constant and no byte order mark is expected.
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(c.bytes.data()),
                                            CFIndex(c.bytes.size()), c.encoding, false);
    if (c.utf8 == nullptr) {
      // One bad sequence must refuse the whole input; a string holding only the valid part would
      // fail here.
      EXPECT_EQ(s, nullptr) << c.bytes;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.bytes;
    EXPECT_EQ(UTF8(s), c.utf8);
    CFRelease(s);
  }
}

// Shift-JIS X0213 has no ICU converter; iconv serves it. Its bytes below
// 0x80 read as ASCII, as Shift-JIS's do; what only X0213 has (a kana with
// the semi-voiced mark as one character, kanji of plane 2 beyond the BMP)
// goes both ways; bytes that are no character are refused.
TEST(CFStringTest, ShiftJISX0213GoesThroughIconv) {
  const CFStringEncoding kX0213 = 0x0628;
  // Stops the test at once when the encoding is unavailable, since each row below depends on it.
  ASSERT_TRUE(CFStringIsEncodingAvailable(kX0213));
  struct Case {
    std::string bytes;
    const char* utf8;  // null: not text in X0213
  } cases[] = {
      {"plain \\~/", "plain \\~/"},
      {"\x8A\xBF\x8E\x9A", "\xE6\xBC\xA2\xE5\xAD\x97"},  // kanji of JIS X 0208
      {"\xB6\xC0", "\xEF\xBD\xB6\xEF\xBE\x80"},          // half-width katakana
      {"\x82\xF5", "\xE3\x81\x8B\xE3\x82\x9A"},          // ka + semi-voiced mark
      {"\x98\x73", "\xF0\xA0\xAE\x9F"},                  // U+20B9F, plane 2
      {"\x86\x64", "\xC7\xBD"},                          // ae with acute
      {"x\x5C\x95\x5C", "x\\\xE8\xA1\xA8"},              // 0x5C as a second byte
      {"\x82", nullptr},                                 // a cut character
      {"\x82\x20", nullptr},                             // no second byte
      {"\xFD", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(c.bytes.data()),
                                            CFIndex(c.bytes.size()), kX0213, false);
    if (c.utf8 == nullptr) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(UTF8(s), c.utf8);
    CFRelease(s);
    // And back to the same bytes.
    CFStringRef text = Make(c.utf8);
    // The length counts UTF-16 units, so the plane 2 kanji counts as two. The maximum size covers
    // the converted bytes alone, and the extra one is for the terminating zero that
    // CFStringGetCString writes.
    std::string back(size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kX0213)) + 1, '\0');
    ASSERT_TRUE(CFStringGetCString(text, back.data(), CFIndex(back.size()), kX0213));
    // Going through c_str() cuts the oversized buffer at its terminator, so the unused zeros
    // behind it do not enter the comparison.
    EXPECT_EQ(std::string(back.c_str()), c.bytes);
    CFRelease(text);
  }
  // The yen sign and the overline have no bytes of their own here (0x5C
  // and 0x7E read back as "\" and "~"); an emoji has none at all.
  for (const char* missing : {"\xC2\xA5", "\xE2\x80\xBE", "\xF0\x9F\x98\x80"}) {
    CFStringRef text = Make(missing);
    char buffer[16];
    // CFStringGetCString has no loss byte to fall back on, so one character without an encoding
    // fails the whole call.
    EXPECT_FALSE(CFStringGetCString(text, buffer, sizeof buffer, kX0213)) << missing;
    UInt8 lossy[16];
    CFIndex used = 0;
    // The return value counts UTF-16 units consumed, while used counts bytes written. For the
    // emoji these differ: its surrogate pair consumes 2 units but must yield a single "_", so used
    // is 1.
    EXPECT_EQ(CFStringGetBytes(text, CFRangeMake(0, CFStringGetLength(text)), kX0213, '_', false, lossy, 16, &used),
              CFStringGetLength(text));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lossy), size_t(used)), "_") << missing;
    CFRelease(text);
  }
}

// Plain text and text with characters beyond ASCII, in the single-byte
// encodings that keep ASCII as it is, back to their bytes; a character
// they lack is refused.
TEST(CFStringTest, SingleByteEncodingsThatKeepASCIIGoBackToTheirBytes) {
  struct Case {
    CFStringEncoding encoding;
    const char* utf8;
    const char* bytes;  // null: must be refused
  } cases[] = {
      {kCFStringEncodingMacRoman, "plain", "plain"},
      {kCFStringEncodingMacRoman, "caf\xC3\xA9", "caf\x8E"},
      {kCFStringEncodingMacRoman, "\xE6\x97\xA5", nullptr},
      {kCFStringEncodingWindowsLatin1, "5 \xE2\x82\xAC", "5 \x80"},
      {kCFStringEncodingWindowsLatin1, "x\xE2\x80\xA2y", "x\x95y"},  // bullet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    CFStringRef s = Make(c.utf8);
    char bytes[16];
    const bool converted = CFStringGetCString(s, bytes, sizeof bytes, c.encoding);
    // Released before the checks because bytes already holds the result, and a failing ASSERT
    // below would leave the function early.
    CFRelease(s);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(converted);
    } else {
      ASSERT_TRUE(converted);
      EXPECT_STREQ(bytes, c.bytes);
    }
  }
}

TEST(CFStringTest, GetBytesStopsAtUnconvertibleCharacterOrUsesLossByte) {
  CFStringRef s = Make(
      "ab\xE2\x82\xAC"
      "cd");  // the euro sign is not Latin-1
  UInt8 buffer[16];
  CFIndex used = 0;
  // The text is five UTF-16 units: a, b, the euro sign, c, d. A loss byte of 0 means stop at what
  // cannot be converted, so only "ab" is taken.
  CFIndex converted = CFStringGetBytes(s, CFRangeMake(0, 5), kCFStringEncodingISOLatin1, 0, false, buffer, 16, &used);
  EXPECT_EQ(converted, 2);
  EXPECT_EQ(used, 2);
  converted = CFStringGetBytes(s, CFRangeMake(0, 5), kCFStringEncodingISOLatin1, '?', false, buffer, 16, &used);
  EXPECT_EQ(converted, 5);
  // CFStringGetBytes writes no terminator, so the length has to come from used.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size_t(used)), "ab?cd");
  // A buffer too small takes whole characters only.
  converted = CFStringGetBytes(s, CFRangeMake(0, 5), kCFStringEncodingUTF8, 0, false, buffer, 4, &used);
  // "ab" fills 2 of the 4 bytes and the euro sign needs 3 more in UTF-8. As 2 + 3 exceeds 4,
  // conversion stops before it and leaves no partial sequence.
  EXPECT_EQ(converted, 2);
  EXPECT_EQ(used, 2);
  char c_string[4];
  // Here the whole string must fit: 2 + 3 + 2 bytes and a terminator make 8, against a buffer of
  // 4.
  EXPECT_FALSE(CFStringGetCString(s, c_string, sizeof c_string, kCFStringEncodingUTF8));
  CFRelease(s);
}

TEST(CFStringTest, ComparesCaselessAndNumerically) {
  CFStringRef a = Make("File 9"), b = Make("file 10");
  EXPECT_EQ(CFStringCompare(a, b, 0), kCFCompareLessThan);  // 'F' < 'f'
  // With case ignored the first difference is '1' against '9', so "file 10" sorts before "File 9".
  EXPECT_EQ(CFStringCompare(b, a, kCFCompareCaseInsensitive), kCFCompareLessThan);
  // Digits now compare as whole numbers, 9 against 10, which reverses the order of the line above.
  EXPECT_EQ(CFStringCompare(a, b, kCFCompareCaseInsensitive | kCFCompareNumerically), kCFCompareLessThan);
  CFRelease(a);
  CFRelease(b);
}

TEST(CFTypeTest, RetainCountsAndCollectionsOwnTheirMembers) {
  CFStringRef key = Make("key");
  int value = 7;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &value);
  CFMutableDictionaryRef dict =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dict, key, number);
  // One reference is the test's own and one the dictionary's, taken through the kCFType value
  // callbacks.
  EXPECT_EQ(CFGetRetainCount(number), 2);
  CFStringRef equal_key = Make("key");
  EXPECT_EQ(CFDictionaryGetValue(dict, equal_key), number);  // keys compare by value
  // Removing through the equal key must also give back the dictionary's reference to the value.
  CFDictionaryRemoveValue(dict, equal_key);
  EXPECT_EQ(CFGetRetainCount(number), 1);
  EXPECT_EQ(CFDictionaryGetCount(dict), 0);

  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(array, number);
  CFArrayAppendValue(array, key);
  EXPECT_EQ(CFGetRetainCount(number), 2);
  // This is the array's only reference, so releasing it destroys the array, which in turn releases
  // its members.
  CFRelease(array);
  EXPECT_EQ(CFGetRetainCount(number), 1);
  for (CFTypeRef object : {CFTypeRef(key), CFTypeRef(equal_key), CFTypeRef(number), CFTypeRef(dict)}) CFRelease(object);
}

TEST(CFTypeTest, TypeDescriptionsAndNumbers) {
  struct {
    CFTypeID id;
    const char* name;
  } names[] = {{CFStringGetTypeID(), "CFString"},   {CFNumberGetTypeID(), "CFNumber"},
               {CFBooleanGetTypeID(), "CFBoolean"}, {CFDataGetTypeID(), "CFData"},
               {CFArrayGetTypeID(), "CFArray"},     {CFDictionaryGetTypeID(), "CFDictionary"}};
  for (auto& n : names) {
    CFStringRef d = CFCopyTypeIDDescription(n.id);
    EXPECT_EQ(UTF8(d), n.name);
    CFRelease(d);
  }
  // 2^40 is far above the int32_t maximum of 2147483647, so it only survives a 64-bit read.
  int64_t big = int64_t(1) << 40;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  int32_t small = 0;
  EXPECT_FALSE(CFNumberGetValue(number, kCFNumberSInt32Type, &small));  // does not fit
  int64_t back = 0;
  EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt64Type, &back));
  EXPECT_EQ(back, big);
  CFRelease(number);
}

TEST(CFUUIDTest, StringRoundTrip) {
  CFUUIDRef a = CFUUIDCreate(nullptr);
  CFStringRef text = CFUUIDCreateString(nullptr, a);
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(CFStringGetLength(text), 36);
  CFUUIDRef b = CFUUIDCreateFromString(nullptr, text);
  // CFEqual must not be handed null, so a failed parse ends the test here.
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(CFEqual(a, b));
  for (CFTypeRef object : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(text)}) CFRelease(object);
}

TEST(StringsFileTest, ParsesEscapesCommentsAndRefusesDamagedTables) {
  // The doubled backslashes leave the escapes for the parser to decode: it sees \U00e9 and \n as
  // written in a table. The last entry has neither key nor value in quotes.
  auto table = QuoltParseStringsTable("/* c */ \"a\" = \"x\\\"y\"; // line\n\"b\"=\"\\U00e9\\n\";\nbare = word;");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at(u"a"), u"x\"y");
  EXPECT_EQ(table->at(u"b"), u"\u00e9\n");
  EXPECT_EQ(table->at(u"bare"), u"word");
  // In order: no closing semicolon, an unterminated string, no equals sign, an unclosed comment,
  // and a \U escape with two digits where the good table has four.
  for (const char* bad : {"\"a\" = \"x\"", "\"a\" = \"x", "\"a\" \"x\";", "/* open", "\"a\" = \"\\U12\";"})
    EXPECT_FALSE(QuoltParseStringsTable(bad)) << bad;
  // A little-endian byte order mark (2 bytes) and the 8 characters of "a"="b"; at 2 bytes each
  // make 18. The length is explicit because the text is full of zero bytes.
  auto utf16 = QuoltParseStringsTable(std::string("\xFF\xFE\"\0a\0\"\0=\0\"\0b\0\"\0;\0", 18));
  ASSERT_TRUE(utf16);
  EXPECT_EQ(utf16->at(u"a"), u"b");
}

TEST(CFBundleTest, LocalizedStringFallsBackToValueOrKey) {
  // QUOLT_TEST_DATA must be set before the run, since a std::string cannot be built from the null
  // that getenv returns otherwise.
  std::string folder = std::string(std::getenv("QUOLT_TEST_DATA")) + "/bundle";
  CFBundleRef bundle = QuoltBundleCreateWithPath(folder.c_str());
  CFStringRef hello = Make("Hello"), missing = Make("Missing"), fallback = Make("fallback");
  // The null table name selects the bundle's default table. The key is present there, so the
  // fallback must be ignored.
  CFStringRef found = CFBundleCopyLocalizedString(bundle, hello, fallback, nullptr);
  EXPECT_EQ(UTF8(found), "Bonjour");
  CFStringRef value = CFBundleCopyLocalizedString(bundle, missing, fallback, nullptr);
  // Compares pointers: the fallback object itself comes back, carrying a reference of its own for
  // the caller.
  EXPECT_EQ(value, fallback);
  CFStringRef key = CFBundleCopyLocalizedString(bundle, missing, nullptr, nullptr);
  // With no fallback given, the key object itself is the answer.
  EXPECT_EQ(key, missing);
  CFStringRef table = Make("ErrorMessages");
  CFStringRef posix_key = Make("POSIX error #13 message");
  CFStringRef error = CFBundleCopyLocalizedString(bundle, posix_key, nullptr, table);
  EXPECT_EQ(UTF8(error), "access is denied");
  // value and fallback are one object, as are key and missing. Each appears twice because the test
  // holds two references, one from Make and one from the Copy call.
  for (CFTypeRef object :
       {CFTypeRef(found), CFTypeRef(value), CFTypeRef(key), CFTypeRef(hello), CFTypeRef(missing), CFTypeRef(fallback),
        CFTypeRef(table), CFTypeRef(error), CFTypeRef(posix_key), CFTypeRef(bundle)})
    CFRelease(object);
}

}  // namespace
