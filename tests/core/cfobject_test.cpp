/*
 * Checks the owning holder for CoreFoundation objects: how it counts references, which types it
 * accepts and how it converts to and from text. The count tests compare CFGetRetainCount with the
 * number of live holders. The conversion tests go through boost::lexical_cast, so they depend on
 * the stream operators of the holder and of HFSUniStr255.
 */
#include "core/CFObject.h"
#include "tests/core/core_test_support.h"

#include <boost/lexical_cast.hpp>

namespace {

using Whisper::MCFObject;

TEST(MCFObjectTest, CopiesAndAssignmentsKeepTheRetainCount) {
  CFStringRef raw = CFStringCreateWithCString(nullptr, "held", kCFStringEncodingUTF8);
  {
    // With true the holder takes over the creator's reference, so the count stays 1; with false,
    // as for borrowed below, it adds its own.
    MCFObject<CFStringRef> held(raw, true);
    EXPECT_EQ(CFGetRetainCount(raw), 1);
    {
      MCFObject<CFStringRef> a(held), b(held), c(held);
      EXPECT_EQ(CFGetRetainCount(raw), 4);
    }
    EXPECT_EQ(CFGetRetainCount(raw), 1);
    // Assigning to itself must not release the last reference before taking a new one.
    held = held;
    EXPECT_EQ(CFGetRetainCount(raw), 1);
    MCFObject<CFStringRef> borrowed(raw, false);
    EXPECT_EQ(CFGetRetainCount(raw), 2);
    CFRetain(raw);  // keep it alive to look at it after the holders
  }
  // The count was 3 with the extra retain; held and borrowed have each released one.
  EXPECT_EQ(CFGetRetainCount(raw), 1);
  CFRelease(raw);
}

TEST(MCFObjectTest, CheckedConstructorRefusesAnotherType) {
  ErrorReportSuppressor quiet;
  int value = 3;
  MCFObject<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &value), true);
  // Dropping the static type selects the constructor that compares the object's type at run time.
  CFTypeRef untyped = number.Get();
  try {
    MCFObject<CFStringRef> string(untyped, false);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot convert from CFNumber to CFString");
  }
  MCFObject<CFNumberRef> same(untyped, false);
  // One reference each for number and same; the refused conversion left none behind.
  EXPECT_EQ(CFGetRetainCount(untyped), 2);
  EXPECT_THROW(MCFObject<CFStringRef>(static_cast<CFStringRef>(nullptr), true), OSError);
}

TEST(MCFObjectTest, StreamsAndLexicalCasts) {
  auto s = Whisper::MakeCFString("12");
  EXPECT_EQ(boost::lexical_cast<short>(s), 12);
  EXPECT_THROW(boost::lexical_cast<short>(Whisper::MakeCFString("12x")), boost::bad_lexical_cast);
  auto from_number = boost::lexical_cast<MCFObject<CFStringRef>>(short(-7));
  EXPECT_EQ(Utilities::CFStringToUTF8(from_number.Get()), "-7");
  auto text = boost::lexical_cast<MCFObject<CFStringRef>>(std::string("caf\xC3\xA9 au lait"));
  // The accented letter is two bytes in UTF-8 but one UTF-16 unit, so 13 bytes give a length of
  // 12.
  EXPECT_EQ(CFStringGetLength(text.Get()), 12);
  EXPECT_EQ(boost::lexical_cast<std::string>(text), "caf\xC3\xA9 au lait");
  EXPECT_EQ(boost::lexical_cast<std::string>(Whisper::MakeCFString("")), "");
  ErrorReportSuppressor quiet;
  // A lead byte without its continuation byte is not valid UTF-8.
  EXPECT_THROW(Whisper::MakeCFString("\xC3"), OSError);
}

TEST(MCFObjectTest, HFSNamesRefuseMoreThan255Units) {
  // Five bytes of UTF-8 become three units, and the limit tested below is on units.
  auto name = boost::lexical_cast<HFSUniStr255>(std::string("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(name.length, 3);
  EXPECT_EQ(name.unicode[0], 0xE9);
  EXPECT_NO_THROW(boost::lexical_cast<HFSUniStr255>(std::string(255, 'a')));
  EXPECT_THROW(boost::lexical_cast<HFSUniStr255>(std::string(256, 'a')), boost::bad_lexical_cast);
}

}  // namespace
