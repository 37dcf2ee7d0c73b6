// Texts the program builds for a person to read: byte counts in the
// singular and plural, a status's own words where the system has them, and
// the one form of a listing's dates.
#include "core/DateUtilities.h"
#include "core/Errors.h"
#include "core/NumberUtilities.h"
#include "core/SystemSettings.h"
#include "tests/core/core_test_support.h"

#include <functional>
#include <string>

namespace {

class ShownTextsTest : public FixtureBundleTest {
 protected:
  void SetUp() override {
    FixtureBundleTest::SetUp();
    saved_ = InternationalSettings;
    InternationalSettings = InternationalSettingsRecord{};
  }
  void TearDown() override { InternationalSettings = saved_; }
  InternationalSettingsRecord saved_;
};

SInt64 Seconds(int year, int month, int day, int hour, int minute) {
  DateTimeRec date{SInt16(year), SInt16(month), SInt16(day), SInt16(hour), SInt16(minute), 0, 0};
  SInt64 seconds = 0;
  dateTimeToSeconds(date, &seconds);
  return seconds;
}

TEST_F(ShownTextsTest, TextsReadAsALinuxUserExpects) {
  struct Case {
    const char* name;
    std::function<std::string()> text;
    const char* shown;
  };
  const Case cases[] = {
      {"no bytes", [] { return formatByteCount(0); }, "0 bytes"},
      {"one byte", [] { return formatByteCount(1); }, "1 byte"},
      {"two bytes", [] { return formatByteCount(2); }, "2 bytes"},
      {"one byte, short", [] { return formatByteCountShort(1); }, "1 byte"},
      {"bytes, short", [] { return formatByteCountShort(513); }, "513 bytes"},
      // A network status without an entry of its own: the system's words,
      // the number in the explanation.
      {"reset, message", [] { return OSError(-3253).Message(); }, "connection reset by peer"},
      {"reset, explanation", [] { return OSError(-3253).Explanation(); }, "System error -3253."},
      {"timed out", [] { return OSError(-3259).Message(); }, "connection timed out"},
      {"POSIX", [] { return std::string(POSIXError(2).what()); }, "no such file or directory (POSIX error 2.)"},
      {"unknown status", [] { return std::string(OSError(-43).what()); }, "an error has occurred (System error -43.)"},
      {"table entry first", [] { return OSError(-48).Message(); }, "the name is taken"},
      // The listing's status line and its date column read alike.
      {"listing date", [] { return listDateTimeText(Seconds(2004, 3, 5, 14, 7)); }, "Fri, Mar 05, 2004 02:07 PM"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text(), c.shown) << c.name;
}

}  // namespace
