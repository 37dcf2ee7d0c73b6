/*
 * Checks property lists in memory first, then as the file behind the application preferences.
 * Sample builds one dictionary that both halves use, so the value kinds that survive a format
 * round trip must also survive a save and a load. Small builders put binary lists together byte by
 * byte, which lets the tests feed the parser strings that the library's own writer is not asked
 * for; one of these lists returns later as a damaged preferences file. The fixture points the
 * configuration folder at a temporary one and resets the preferences state around each test, and a
 * reset in mid-test plays the part of a new program start.
 */
#include "platform/CoreFoundation/CoreFoundation.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

CFStringRef Str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// The caller owns the returned dictionary and must release it. Its keys are plain ASCII; the
// values carry the awkward cases.
CFDictionaryRef Sample() {
  CFMutableDictionaryRef dict =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // This is -2^32, negative and too wide for 32 bits: a path that kept just the low 32 bits would
  // give 0 and fail the comparison.
  int64_t big = -4294967296LL;
  double real = 2.5;
  CFNumberRef n1 = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  CFNumberRef n2 = CFNumberCreate(nullptr, kCFNumberDoubleType, &real);
  // The two bytes C3 A9 are one character in UTF-8, so the string is not plain ASCII and a binary
  // list has to store it as UTF-16.
  CFStringRef s = Str("caf\xc3\xa9");
  const UInt8 bytes[] = {0, 1, 2, 255};
  CFDataRef data = CFDataCreate(nullptr, bytes, 4);
  // One day after the CoreFoundation reference date. Whole seconds matter, because dates in the
  // XML format carry no fraction.
  CFDateRef date = CFDateCreate(nullptr, 86400.0);
  const void* items[] = {s, n1};
  CFArrayRef array = CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks);
  CFDictionarySetValue(dict, CFSTR("bool"), kCFBooleanTrue);
  CFDictionarySetValue(dict, CFSTR("integer"), n1);
  CFDictionarySetValue(dict, CFSTR("real"), n2);
  CFDictionarySetValue(dict, CFSTR("string"), s);
  CFDictionarySetValue(dict, CFSTR("data"), data);
  CFDictionarySetValue(dict, CFSTR("date"), date);
  CFDictionarySetValue(dict, CFSTR("array"), array);
  // The collections retain what they hold through the kCFType callbacks, so these local references
  // can go. The number n1 and the string s are then held by both the dictionary and the array.
  for (CFTypeRef t : {CFTypeRef(n1), CFTypeRef(n2), CFTypeRef(s), CFTypeRef(data), CFTypeRef(date), CFTypeRef(array)})
    CFRelease(t);
  return dict;
}

TEST(PropertyListTest, EveryValueKindSurvivesBothFormats) {
  CFDictionaryRef dict = Sample();
  for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
    CFDataRef bytes = CFPropertyListCreateData(nullptr, dict, format, 0, nullptr);
    ASSERT_NE(bytes, nullptr);
    // Zero is neither of the two formats, so the comparison below fails if the reader leaves this
    // untouched.
    CFPropertyListFormat found = 0;
    CFPropertyListRef back = CFPropertyListCreateWithData(nullptr, bytes, 0, &found, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(found, format);
    EXPECT_TRUE(CFEqual(back, dict));
    CFTypeRef integer = CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("integer"));
    // Asked separately from equality, so that an integer coming back as a floating-point number of
    // the same value is noticed.
    EXPECT_FALSE(CFNumberIsFloatType(static_cast<CFNumberRef>(integer)));
    CFTypeRef date = CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("date"));
    EXPECT_EQ(CFGetTypeID(date), CFDateGetTypeID());
    CFRelease(back);
    CFRelease(bytes);
  }
  CFRelease(dict);
}

TEST(PropertyListTest, BytesThatAreNoPropertyListGiveNull) {
  // The cases are an empty input, plain text, and XML whose dictionary has a key without a value
  // and is not closed.
  for (const char* text : {"", "garbage<", "<?xml version=\"1.0\"?><plist><dict><key>a</key></plist>"}) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text), CFIndex(strlen(text)));
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr), nullptr) << text;
    CFRelease(data);
  }
  // A value that is no property list cannot be written.
  CFUUIDRef uuid = CFUUIDCreate(nullptr);
  EXPECT_EQ(CFPropertyListCreateData(nullptr, uuid, kCFPropertyListXMLFormat_v1_0, 0, nullptr), nullptr);
  CFRelease(uuid);
}

// The bytes of a binary property list holding one dictionary entry, key and
// value given as whole string objects (marker byte, length, characters).
std::string BinaryListOfOneEntry(const std::string& key, const std::string& value) {
  std::string list = "bplist00";
  std::string offsets;
  // Each offset is kept in a single byte, so the whole list must stay below 256 bytes. With key
  // "k" and value "x" the header takes 8 bytes, the dictionary 3 and each string 2, giving offsets
  // 8, 11 and 13 and a table at 15.
  offsets += char(list.size());
  list += "\xD1\x01\x02";  // a dictionary of one entry: objects 1 and 2
  offsets += char(list.size());
  list += key;
  offsets += char(list.size());
  list += value;
  size_t table = list.size();
  list += offsets;
  // The trailer is 32 bytes: six zeros, the two sizes, then three big-endian 8-byte numbers, which
  // are the object count (3), the index of the top object (0) and the position of the offset
  // table.
  list += std::string(6, '\0') + "\x01\x01";  // offset and reference sizes
  list += std::string(7, '\0') + "\x03" + std::string(8, '\0') + std::string(7, '\0') + char(table);
  return list;
}

// The low four bits of the marker hold the length, so "k" becomes 51 6B. Text must be shorter than
// 15 characters, since 15 means that the length follows separately.
std::string Ascii(const std::string& text) { return char(0x50 | text.size()) + text; }
// The length counts 16-bit units, not bytes: four units give marker 64 and eight bytes, high byte
// first. The limit of 14 applies here too.
std::string Utf16(const std::u16string& text) {
  std::string object(1, char(0x60 | text.size()));
  for (char16_t c : text) object += {char(c >> 8), char(c & 0xFF)};
  return object;
}

// A string object whose length follows as an integer object of 2^power
// bytes (big-endian, the value in its last byte).
std::string WideLength(char kind, int power, const std::string& characters) {
  size_t width = size_t(1) << power;
  // For UTF-16 the six bytes of "a, NUL, b" count as 3 units; for ASCII the byte count is the
  // length. With kind 0x50 and power 4 the object starts 5F 14, then fifteen zeros and 03.
  size_t units = kind == 0x60 ? characters.size() / 2 : characters.size();
  std::string object(1, char(kind | 0x0F));
  object += char(0x10 | power);
  object += std::string(width - 1, '\0') + char(units);
  return object + characters;
}

TEST(PropertyListTest, BinaryStringsWithANulAreRefused) {
  // NULs are tried in keys and in values, in both string kinds, with short and separate lengths.
  // The explicit sizes and the s suffix keep the characters after the NUL, where a plain C string
  // would end. The literal after \x03 is split so that its "c" is not read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {Utf16(u"a\0b\u00e9"s), Ascii("x")},
      {Ascii("k"), Utf16(u"c\0d\u00e9"s)},
      {Ascii(std::string("a\0b", 3)), Ascii("x")},
      {Ascii("k"), std::string("\x5F\x10\x03"
                               "c\0d",
                               6)},
      // Lengths written as 16- and 32-byte integers, which libplist reads
      // and a check of 8 bytes at most would pass over.
      {WideLength(0x50, 4, std::string("a\0b", 3)), Ascii("x")},
      {WideLength(0x60, 4, std::string("\0a\0\0\0b", 6)), Ascii("x")},
      {WideLength(0x60, 5, std::string("\0a\0\0\0b", 6)), Ascii("x")},
      {Ascii("k"), WideLength(0x50, 4, std::string("c\0d", 3))},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(testing::PrintToString(key + "/" + value));
    std::string bytes = BinaryListOfOneEntry(key, value);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr), nullptr);
    CFRelease(data);
  }
  // The same list without the NUL reads as it should.
  std::string bytes = BinaryListOfOneEntry(Utf16(u"\u00e9t\u00e9"), Utf16(u"d\u00e9"));
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
  CFPropertyListFormat format{};
  CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, &format, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
  // This key comes from UTF-8 while the list held UTF-16, so finding the entry shows that both end
  // up as equal strings.
  CFStringRef key = Str("\xc3\xa9t\xc3\xa9");
  CFStringRef expected = Str("d\xc3\xa9");
  ASSERT_EQ(CFGetTypeID(list), CFDictionaryGetTypeID());
  const void* value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), key);
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(CFEqual(value, expected));
  for (CFTypeRef t : {CFTypeRef(list), CFTypeRef(data), CFTypeRef(key), CFTypeRef(expected)}) CFRelease(t);
}

class PreferencesDomainTest : public testing::Test {
 protected:
  // The variable is set before the reset, so that whatever is loaded afterwards is looked up under
  // the temporary folder.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    QuoltPreferencesReset();
  }
  void TearDown() override { QuoltPreferencesReset(); }
  fs::path File() const { return dir_ / "Quolt" / "com.tallowin.Quolt.plist"; }
  // Must stay declared before dir_, which is initialized from it.
  testpeers::TempFolder temp_{"cfprefs"};
  fs::path dir_ = temp_.Path();
};

TEST_F(PreferencesDomainTest, ValuesAreWrittenOnSynchronizeAndReadByANewStart) {
  CFDictionaryRef dict = Sample();
  CFPreferencesSetAppValue(CFSTR("Sample"), dict, kCFPreferencesCurrentApplication);
  // Setting null removes a value. This one is set and removed before anything is saved, so it must
  // not turn up after the reload.
  CFPreferencesSetAppValue(CFSTR("Gone"), kCFBooleanTrue, kCFPreferencesCurrentApplication);
  CFPreferencesSetAppValue(CFSTR("Gone"), nullptr, kCFPreferencesCurrentApplication);
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
  EXPECT_TRUE(fs::exists(File()));
  // Without this reset the values could be answered from memory, and the test would say nothing
  // about the file.
  QuoltPreferencesReset();
  CFPropertyListRef back = CFPreferencesCopyAppValue(CFSTR("Sample"), kCFPreferencesCurrentApplication);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(CFEqual(back, dict));
  EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Gone"), kCFPreferencesCurrentApplication), nullptr);
  CFRelease(back);
  CFRelease(dict);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Quolt"), fs::directory_iterator()), 1);
}

TEST_F(PreferencesDomainTest, ChangesGoOverWhatAnotherProcessWrote) {
  CFPreferencesSetAppValue(CFSTR("Mine"), kCFBooleanTrue, kCFPreferencesCurrentApplication);
  fs::create_directories(File().parent_path());
  // The temporary stream closes at the end of the statement, so the other process's file is
  // complete before the synchronize. "Mine" is still pending then; writing it without merging the
  // file would lose "Theirs".
  std::ofstream(File())
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Theirs</key><true/></dict></plist>";
  ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
  for (CFStringRef key : {CFSTR("Mine"), CFSTR("Theirs")}) {
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    ASSERT_NE(value, nullptr);
    CFRelease(value);
  }
}

TEST_F(PreferencesDomainTest, DamagedFileIsMovedAsideWithALogLine) {
  fs::create_directories(File().parent_path());
  // A binary list with a NUL in a key once stopped every start.
  const std::string contents[] = {"not a property list",
                                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
                                  BinaryListOfOneEntry(Utf16(u"Any\0\u00e9"s), Ascii("x"))};
  for (const std::string& content : contents) {
    SCOPED_TRACE(testing::PrintToString(content));
    std::ofstream(File(), std::ios::binary) << content;
    // Makes the next read load the file just written instead of using the state from the previous
    // round.
    QuoltPreferencesReset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Any"), kCFPreferencesCurrentApplication), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(File()));
    // Copies set aside in earlier rounds are still in the folder and share the name prefix, so the
    // copy of this round is recognized by its content.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(File().parent_path())) {
      if (entry.path().filename().string().rfind("com.tallowin.Quolt.plist.damaged-", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      kept = kept || text.str() == content;
    }
    EXPECT_TRUE(kept);
  }
}

}  // namespace
