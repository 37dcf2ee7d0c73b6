/*
 * Checks how error numbers become texts, how throws are reported on standard error, how failed
 * checks become exceptions and how strings are looked up in tables. The fixture-based tests expect
 * particular table entries, while the report tests capture lines through StderrLines and compare
 * them. ErrorReportSuppressor is scoped state: a test that throws on purpose holds one unless the
 * report itself is under test.
 */
#include "core/Errors.h"
#include "core/Assertions.h"
#include "core/LocalizedText.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"
#include "tests/core/core_test_support.h"

#include <boost/assert.hpp>
#include <regex>

namespace {

using ErrorsTest = FixtureBundleTest;

TEST_F(ErrorsTest, NumericErrorTextsComeFromTheTableOrTheFallbacks) {
  // The fixture's table has nothing for -43, so the message is the generic one, the explanation is
  // built from the number, and what() joins them as "message (explanation)".
  OSError missing(-43);
  EXPECT_EQ(missing.Number(), -43);
  EXPECT_EQ(missing.Message(), "an error has occurred");
  EXPECT_EQ(missing.Explanation(), "System error -43.");
  EXPECT_STREQ(missing.what(), "an error has occurred (System error -43.)");

  OSError known(-48);
  EXPECT_EQ(known.Message(), "the name is taken");
  EXPECT_EQ(known.Explanation(), "Pick another name.");

  // Message and explanation fall back separately: 13 has its own message but only the numbered
  // explanation.
  POSIXError posix(13);
  EXPECT_EQ(posix.Domain(), "POSIX");
  EXPECT_EQ(posix.Message(), "access is denied");
  EXPECT_EQ(posix.Explanation(), "POSIX error 13.");

  // OSErr is 16 bits wide. Widening must keep the sign, or -34 would turn into 65502.
  OSError sign_extended(OSErr(-34));
  EXPECT_EQ(sign_extended.Number(), -34);
}

TEST(ErrorReportTest, ThrowWritesTheReportBlockWithATrace) {
  auto lines = StderrLines([] { EXPECT_THROW(ThrowWithReport(OSError(-43)), OSError); });
  // Four lines are the least: begin, type, one trace line, end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "--- BEGIN QUOLT ERROR ---");
  EXPECT_EQ(lines[1], "Error !std::exception!!Error!!NumericError!!OSError!! occurred in:");
  EXPECT_EQ(lines.back(), "---  END QUOLT ERROR  ---");
  std::regex trace_line("QST2:([A-Za-z0-9+/]{8}){1,20}");
  // Starts after the two heading lines and stops before the end marker, so just the trace lines
  // are matched.
  for (size_t i = 2; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], trace_line)) << lines[i];
}

TEST(ErrorReportTest, RethrowHasNoTypeAndSuppressorSilencesNestedScopes) {
  auto rethrow = StderrLines([] {
    try {
      try {
        ThrowWithReport(POSIXError(2));
      } catch (...) {
        // Without an argument the exception in flight is reported and thrown on, so the outer
        // handler still gets the POSIXError with number 2.
        ThrowWithReport();
      }
    } catch (const POSIXError& e) {
      EXPECT_EQ(e.Number(), 2);
    }
  });
  EXPECT_EQ(std::count(rethrow.begin(), rethrow.end(), "Error occurred in:"), 1);
  EXPECT_EQ(std::count(rethrow.begin(), rethrow.end(), "--- BEGIN QUOLT ERROR ---"), 2);

  auto silent = StderrLines([] {
    // The inner suppressor ends before the throw, yet silence must last until the outer one ends,
    // so a plain on/off flag would not do.
    ErrorReportSuppressor outer;
    { ErrorReportSuppressor inner; }
    EXPECT_TRUE(ErrorReportSuppressor::Active());
    EXPECT_THROW(ThrowWithReport(OSError(-50)), OSError);
  });
  EXPECT_TRUE(silent.empty());
  EXPECT_FALSE(ErrorReportSuppressor::Active());
}

TEST(ErrorReportTest, ThrowIfNilPrefersMemoryThenResourceStatus) {
  ErrorReportSuppressor quiet;
  int value = 0;
  EXPECT_EQ(ThrowIfNil(&value), &value);
  struct {
    OSErr memory, resource, expected;
  } cases[] = {{0, 0, -108}, {0, -192, -192}, {-109, -192, -109}};
  for (auto& c : cases) {
    // Both statuses are set for each row, so none inherits from the row before. With both at zero
    // the error is -108.
    QuoltSetMemError(c.memory);
    QuoltSetResError(c.resource);
    try {
      ThrowIfNil(static_cast<int*>(nullptr));
      ADD_FAILURE();
    } catch (const OSError& e) {
      EXPECT_EQ(e.Number(), c.expected);
    }
  }
  // The statuses outlive this test, and a later nil check would report them.
  QuoltSetMemError(0);
  QuoltSetResError(0);
}

TEST(AssertionTest, FailedAssertionThrowsLogicErrorWithItsText) {
  auto report = StderrLines([] {
    try {
      ThrowAssertionError("x > 0", "a.cp", "f", 12);
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Assertion (x > 0) failed in \"a.cp\", function \"f\", line 12");
    }
    try {
      // A null function name drops both the function and the line number from the text.
      ThrowAssertionError("x > 0", "a.cp", nullptr, 12);
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Assertion (x > 0) failed in \"a.cp\"");
    }
  });
  EXPECT_EQ(std::count(report.begin(), report.end(), "Error !std::exception!!std::logic_error!! occurred in:"), 2);

  int x = 0;
  EXPECT_THROW(QUOLT_ASSERT(x > 0), std::logic_error);
}

TEST(AssertionTest, InlineCheckWritesTraceEvenWhenSuppressedAndGoesOn) {
  bool went_on = false;
  auto lines = StderrLines([&] {
    ErrorReportSuppressor quiet;
    InlineAssertReport("a.cp", 141);
    went_on = true;
  });
  EXPECT_TRUE(went_on);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "Quolt ASSERT Failed a.cp:141");
  EXPECT_EQ(lines.front().rfind("QST2:", 0), 0u);
}

TEST(AssertionTest, BoostChecksEndInTheReporter) {
  ErrorReportSuppressor quiet;
  // A standard assert would abort the process; this expects the handler's exception instead.
  EXPECT_THROW(BOOST_ASSERT(1 + 1 == 3), std::logic_error);
}

using LocalizeTest = FixtureBundleTest;

TEST_F(LocalizeTest, LooksUpTheTableAndFallsBackToTheKey) {
  EXPECT_EQ(Localize("Hello", "greeting"), "Bonjour");
  EXPECT_EQ(LocalizeKey("Nothing here"), "Nothing here");
  // The lookup tells a missing entry from an empty one, which Localize cannot, since it answers
  // with the key.
  EXPECT_FALSE(LookUpLocalizedString("Nothing here"));
  EXPECT_EQ(Localize("Empty", ""), "");  // an empty translation is a translation
  EXPECT_EQ(LookUpLocalizedString("Empty"), std::optional<std::string>(""));
  // Reading like the marker does not make an entry missing.
  EXPECT_EQ(LookUpLocalizedString("Marker"), "Not localized (A431C190-6986-11D8-BBDA-000A95AEFF06)");
  EXPECT_EQ(Localize("Quote \"me\"", ""), "Line\nbreak \xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(LookUpLocalizedString("ErrorMessages", "Mac OS error #-34 message"));
  EXPECT_EQ(LookUpLocalizedString("ErrorMessages", "Mac OS error #-48 message"), "the name is taken");
}

TEST_F(LocalizeTest, KeyThatIsNotUTF8ThrowsOSError) {
  ErrorReportSuppressor quiet;
  EXPECT_THROW(LocalizeKey("\xFF\xFE"), OSError);
}

TEST(ShippedTablesTest, ErrorMessagesParseAndNameCommonStatuses) {
  // Uses the shipped tables, where -43 must have a message although the fixture has none.
  QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources").c_str());
  for (int status : {-36, -43, -48, -49, -50, -108, -120, -5000, -3170, -3260, -30003, -30014}) {
    OSError e(status);
    EXPECT_NE(e.Message(), "an error has occurred") << status;
  }
}

}  // namespace
