/*
 * Checks conversion between UTF-8 and the encoding chosen for a server, in both directions,
 * including text the encoding cannot hold and bytes it cannot explain. Most tests set the
 * preference through the fixture, call a conversion and compare exact bytes. Lenient paths
 * substitute or fall back without a transcript entry, while strict ones throw an OSError and log
 * one line, so the tests check the transcript as well as the result.
 */
#include "remote/ServerEncoding.h"
#include "tests/remote/remote_test_support.h"

using ServerEncodingTest = ServerSettingsTest;

namespace {

// Turns a thrown OSError into its number so a test can compare it; a normal return gives noErr.
// Any other exception type passes through to the test.
OSStatus StatusOf(const std::function<void()>& action) {
  // Declared outside the try so that it is still alive when the handler runs.
  ErrorReportSuppressor quiet;
  try {
    action();
  } catch (const OSError& error) {
    return error.Number();
  }
  return noErr;
}

}  // namespace

TEST_F(ServerEncodingTest, TextTravelsInTheChosenEncoding) {
  // The same é is the single byte E9 in Latin-1 but C3 A9 in UTF-8, so the result shows which
  // encoding was used.
  UseEncoding(kCFStringEncodingISOLatin1);
  EXPECT_EQ("caf\xE9", UTF8ToServerEncoding("caf\xC3\xA9"));
  EXPECT_EQ("caf\xC3\xA9", ServerEncodingToUTF8("caf\xE9"));
  EXPECT_EQ("caf\xC3\xA9", PreferredEncodingToUTF8("caf\xE9"));
  UseEncoding(kCFStringEncodingUTF8);
  EXPECT_EQ("caf\xC3\xA9", UTF8ToServerEncoding("caf\xC3\xA9"));
  EXPECT_TRUE(transcript.empty());
}

TEST_F(ServerEncodingTest, MissingCharactersBecomeUnderscoresOnlyInTheLenientForm) {
  UseEncoding(kCFStringEncodingMacRoman);
  // U+4E2D does not exist in Mac Roman; U+00E9 does (0x8E).
  EXPECT_EQ("x_y\x8E", UTF8ToServerEncodingLenient("x\xE4\xB8\xADy\xC3\xA9"));
  EXPECT_EQ(-21019, StatusOf([] { UTF8ToServerEncoding("x\xE4\xB8\xADy"); }));
  // The count covers the whole test, so it also proves that the lenient call above logged nothing.
  ASSERT_EQ(1u, transcript.size());
  EXPECT_EQ("UTF8ToPreferredEncoding failed converting x\xE4\xB8\xADy to encoding 0\n", transcript[0]);
}

TEST_F(ServerEncodingTest, BytesThatAreNotTheEncodingFallBackToLatin1OrFail) {
  UseEncoding(kCFStringEncodingUTF8);
  // 0xA5 alone is no UTF-8; in Latin-1 it is the yen sign U+00A5.
  EXPECT_EQ("a\xC2\xA5", ServerEncodingToUTF8("a\xA5"));
  EXPECT_TRUE(transcript.empty());
  EXPECT_EQ(-21020, StatusOf([] { PreferredEncodingToUTF8("a\xA5"); }));
  ASSERT_EQ(1u, transcript.size());
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(0u, transcript[0].rfind("EncodingToUTF8 failed converting a", 0));
  // 134217984 is 0x08000100, the value of kCFStringEncodingUTF8, in decimal.
  EXPECT_NE(std::string::npos, transcript[0].find("from encoding 134217984\n"));
}

TEST_F(ServerEncodingTest, TextIsReadUpToItsFirstZeroByte) {
  UseEncoding(kCFStringEncodingISOLatin1);
  // The explicit length keeps the zero byte and "cd" in the input; the literal alone would already
  // end at "ab".
  EXPECT_EQ("ab", UTF8ToServerEncoding(std::string("ab\0cd", 5)));
  EXPECT_EQ("ab", UTF8ToServerEncodingLenient(std::string("ab\0cd", 5)));
}

// Bytes from a server are read as UTF-8 when they are valid UTF-8, whatever
// the encoding, else in the encoding, else as Latin-1 with Windows-1252's
// characters for 0x80 to 0x9F (those it lacks stay Latin-1's); never an
// error.
TEST_F(ServerEncodingTest, ServerBytesAreUTF8WhenValidElseTheEncodingElseLatin1) {
  // Literals are split after some escapes because a following b or e would be read as another hex
  // digit.
  const struct {
    CFStringEncoding encoding;
    std::string bytes, text;
  } cases[] = {
      {kCFStringEncodingISOLatin1, "\xC3\x9C" "berweisung", "\xC3\x9C" "berweisung"},
      {kCFStringEncodingISOLatin1, "\xDC" "berweisung", "\xC3\x9C" "berweisung"},
      {kCFStringEncodingUTF8, "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
      {kCFStringEncodingUTF8, "a\xA5", "a\xC2\xA5"},
      {kCFStringEncodingUTF8, "\xDC" "bung", "\xC3\x9C" "bung"},
      {kCFStringEncodingUTF8, "caf\xE9", "caf\xC3\xA9"},
      {kCFStringEncodingUTF8, "\x80 \x93q\x94 \x9F\xFF", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xB8\xC3\xBF"},
      {kCFStringEncodingUTF8, "hole\x81\x8D\x8F\x90\x9D", "hole\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {CFStringEncoding(0x0A01), "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},  // Shift-JIS
      {CFStringEncoding(0x0A01), "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, ServerBytesToUTF8(c.bytes, c.encoding));
    // ServerEncodingToUTF8 takes its encoding from the preference, so it must match the one passed
    // directly above.
    UseEncoding(c.encoding);
    EXPECT_EQ(c.text, ServerEncodingToUTF8(c.bytes));
  }
  EXPECT_TRUE(transcript.empty());
}

// Repeats are dropped and first appearance sets the order: 日-日-Ж in Latin-1 gives 日Ж, without the
// hyphens, which Latin-1 has.
TEST_F(ServerEncodingTest, TheCharactersAnEncodingLacksAreNamedOnceInTheirOrder) {
  const struct {
    CFStringEncoding encoding;
    std::string text, missing;
  } cases[] = {
      {kCFStringEncodingISOLatin1, "Ordner-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {kCFStringEncodingISOLatin1, "\xE6\x97\xA5-\xE6\x97\xA5-\xD0\x96", "\xE6\x97\xA5\xD0\x96"},
      {kCFStringEncodingISOLatin1, "caf\xC3\xA9", ""},
      {kCFStringEncodingUTF8, "\xE6\x97\xA5\xE6\x9C\xAC", ""},
      {kCFStringEncodingMacRoman, "x\xE4\xB8\xADy\xC3\xA9", "\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.missing, CharactersMissingFromEncoding(c.text, c.encoding));
  }
}
