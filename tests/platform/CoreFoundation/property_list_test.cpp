#include "CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

CFStringRef Str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

CFDictionaryRef Sample() {
  CFMutableDictionaryRef dict =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  int64_t big = -4294967296LL;
  double real = 2.5;
  CFNumberRef n1 = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  CFNumberRef n2 = CFNumberCreate(nullptr, kCFNumberDoubleType, &real);
  CFStringRef s = Str("caf\xc3\xa9");
  const UInt8 bytes[] = {0, 1, 2, 255};
  CFDataRef data = CFDataCreate(nullptr, bytes, 4);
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
  for (CFTypeRef t : {CFTypeRef(n1), CFTypeRef(n2), CFTypeRef(s), CFTypeRef(data), CFTypeRef(date), CFTypeRef(array)})
    CFRelease(t);
  return dict;
}

TEST(PropertyListTest, EveryValueKindSurvivesBothFormats) {
  CFDictionaryRef dict = Sample();
  for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
    CFDataRef bytes = CFPropertyListCreateData(nullptr, dict, format, 0, nullptr);
    ASSERT_NE(bytes, nullptr);
    CFPropertyListFormat found = 0;
    CFPropertyListRef back = CFPropertyListCreateWithData(nullptr, bytes, 0, &found, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(found, format);
    EXPECT_TRUE(CFEqual(back, dict));
    CFTypeRef integer = CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("integer"));
    EXPECT_FALSE(CFNumberIsFloatType(static_cast<CFNumberRef>(integer)));
    CFTypeRef date = CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("date"));
    EXPECT_EQ(CFGetTypeID(date), CFDateGetTypeID());
    CFRelease(back);
    CFRelease(bytes);
  }
  CFRelease(dict);
}

TEST(PropertyListTest, BytesThatAreNoPropertyListGiveNull) {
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

class PreferencesDomainTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quolt-cfprefs-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    QuoltPreferencesReset();
  }
  void TearDown() override {
    QuoltPreferencesReset();
    fs::remove_all(dir_);
  }
  fs::path File() const { return dir_ / "Quolt" / "com.tallowin.Quolt.plist"; }
  fs::path dir_;
};

TEST_F(PreferencesDomainTest, ValuesAreWrittenOnSynchronizeAndReadByANewStart) {
  CFDictionaryRef dict = Sample();
  CFPreferencesSetAppValue(CFSTR("Sample"), dict, kCFPreferencesCurrentApplication);
  CFPreferencesSetAppValue(CFSTR("Gone"), kCFBooleanTrue, kCFPreferencesCurrentApplication);
  CFPreferencesSetAppValue(CFSTR("Gone"), nullptr, kCFPreferencesCurrentApplication);
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
  EXPECT_TRUE(fs::exists(File()));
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
  std::ofstream(File()) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Theirs</key><true/></dict></plist>";
  ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
  for (CFStringRef key : {CFSTR("Mine"), CFSTR("Theirs")}) {
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    ASSERT_NE(value, nullptr);
    CFRelease(value);
  }
}

TEST_F(PreferencesDomainTest, DamagedFileIsMovedAsideWithALogLine) {
  fs::create_directories(File().parent_path());
  for (const char* content : {"not a property list", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}) {
    std::ofstream(File()) << content;
    QuoltPreferencesReset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Any"), kCFPreferencesCurrentApplication), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(File()));
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(File().parent_path())) {
      if (entry.path().filename().string().rfind("com.tallowin.Quolt.plist.damaged-", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      kept = kept || text.str() == content;
    }
    EXPECT_TRUE(kept) << content;
  }
}

}  // namespace
