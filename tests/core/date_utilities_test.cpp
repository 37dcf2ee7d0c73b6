/*
 * Checks date arithmetic, parsing of server times, formatting by the user's settings and
 * conversion between local time and UTC. Times are signed 64-bit counts of seconds from the start
 * of 1904, and the Seconds helper makes them from calendar fields for most tests. Two pieces of
 * global state steer the results: the TZ variable and InternationalSettings. A guard object
 * restores the first and the fixture the second, so cases do not affect one another.
 */
#include "core/DateUtilities.h"
#include "core/SystemSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Runs a test in a time zone given by a POSIX rule, restoring the old one.
class TimeZone {
 public:
  explicit TimeZone(const char* rule) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
    setenv("TZ", rule, 1);
    // Makes the C library read the new rule; changing the variable alone does not guarantee that.
    tzset();
  }
  // An unset TZ means the system's own zone and an empty one does not, so the two are restored
  // differently.
  ~TimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// Restores the international settings after a test changes them.
class DateUtilitiesTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = InternationalSettings; }
  void TearDown() override { InternationalSettings = saved_; }
  InternationalSettingsRecord saved_;
};

// Turns calendar fields into seconds since 1904. The day of the week is passed as 0, as the result
// does not depend on it.
SInt64 Seconds(int year, int month, int day, int hour, int minute, int second) {
  DateTimeRec date{SInt16(year), SInt16(month), SInt16(day), SInt16(hour), SInt16(minute), SInt16(second), 0};
  SInt64 seconds = 0;
  EXPECT_EQ(dateTimeToSeconds(date, &seconds), noErr);
  return seconds;
}

TEST_F(DateUtilitiesTest, MDTMTimes) {
  // Expected seconds from Python: calendar.timegm(fields) + 2082844800.
  struct Case {
    const char* text;
    // Zero stands for a text that gives no time, which here includes dates before 1970.
    SInt64 seconds;
  } cases[] = {
      {"191000101120000", 3029572800},                                      // the year-2000 bug of old servers
      {"19100101120000", 0},                                                // 14 bytes: year 1910
      {"20000101120000", 3029572800},  {"20000101120000.123", 3029572800},  // a fraction is ignored
      {"20380119031408", 4230328448},                                       // past 32-bit Unix time
      {"20401231235959", 4323455999},  {"20410101000000", 4323456000},      // past 32-bit classic time
      {"21060207062816", 6377812096},  {"99991231235959", 255485145599},
      {"19700101000000", 2082844800},  {"19691231235959", 0},
      {"20040230120000", 3160987200},  // 30 February carries into 1 March
      {"20041301000000", 0},           {"20040100000000", 0},
      {"20040101240000", 0},           {"20040101006000", 0},
      {"20040101000060", 0},           {"2004010100000", 0},  // short
      {"2004a101000000", 0},           {"", 0},
  };
  // In the first case the 15 digits are read as 19, then 100 for the year, then 0101120000. 1900 +
  // 100 is 2000, so the result equals that of 20000101120000. The 2106 case is exactly 2^32
  // seconds after 1970: 4294967296 + 2082844800 = 6377812096. A day too large for its month
  // carries over, but month 13, day 0, hour 24, minute 60 and second 60 are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseMDTMTime(c.text), c.seconds);
  }
}

TEST_F(DateUtilitiesTest, SecondsAndFieldsAgree) {
  struct Case {
    int year, month, day, hour, minute, second, day_of_week;
  } cases[] = {
      {1904, 1, 1, 0, 0, 0, 6},   {1970, 1, 1, 0, 0, 0, 5},    {2000, 2, 29, 23, 59, 59, 3},
      {2038, 1, 19, 3, 14, 8, 3}, {2041, 6, 15, 12, 30, 0, 7}, {1900, 3, 1, 0, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    DateTimeRec date;
    // Goes from fields to seconds and back. The 1900 case lies before the epoch, so its count is
    // negative and has to be divided rounding down.
    secondsToDateTime(Seconds(c.year, c.month, c.day, c.hour, c.minute, c.second), &date);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
    EXPECT_EQ(date.hour, c.hour);
    EXPECT_EQ(date.minute, c.minute);
    EXPECT_EQ(date.second, c.second);
    // Days count from Sunday as 1: 1 January 1904 was a Friday, so 6.
    EXPECT_EQ(date.dayOfWeek, c.day_of_week);
  }
  EXPECT_EQ(Seconds(1904, 1, 1, 0, 0, 0), 0);
  // Unlike parseMDTMTime, this conversion lets month 13 carry into January of the next year.
  EXPECT_EQ(Seconds(2004, 13, 1, 0, 0, 0), Seconds(2005, 1, 1, 0, 0, 0));
}

TEST_F(DateUtilitiesTest, FormatsFollowTheSettings) {
  // Day 05, month 03 and year 04 all differ, so the text shows which order was used.
  SInt64 when = Seconds(2004, 3, 5, 14, 7, 33);
  struct Case {
    const char* name;
    UInt8 order;
    char separator;
    // 0 selects 24 hours. 255 and 1 both select a twelve-hour dial; they differ only at midnight
    // and noon.
    UInt8 cycle;
    bool century;
    bool with_time;
    const char* text;
  } cases[] = {
      {"defaults", 0, '/', 255, false, true, "03/05/04 02:07 PM"},
      {"defaults with century", 0, '/', 255, true, true, "03/05/2004 02:07 PM"},
      {"date only", 0, '/', 255, false, false, "03/05/04"},
      {"day first, 24 hours", 1, '.', 0, true, true, "05.03.2004 14:07"},
      {"year first", 2, '-', 0, true, false, "2004-03-05"},
      {"month year day", 3, '/', 0, false, false, "03/04/05"},
      {"day year month", 4, '/', 0, false, false, "05/04/03"},
      {"year day month", 5, '/', 0, false, false, "04/05/03"},
      {"dial from 0", 0, '/', 1, false, true, "03/05/04 02:07 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults so that nothing set by the previous case remains.
    InternationalSettings = InternationalSettingsRecord{};
    InternationalSettings.dateOrder = c.order;
    InternationalSettings.dateSeparator = c.separator;
    InternationalSettings.timeCycle = c.cycle;
    char buffer[25];
    formatDateTime(when, c.century, c.with_time, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text);
  }

  InternationalSettings = InternationalSettingsRecord{};
  struct Hour {
    int hour;
    UInt8 cycle;
    const char* text;
  } hours[] = {
      {0, 255, "12:05:09 AM"}, {12, 255, "12:05:09 PM"}, {13, 255, "01:05:09 PM"},
      {0, 1, "00:05:09 AM"},   {12, 1, "00:05:09 PM"},   {23, 0, "23:05:09"},
  };
  // Hour 0 reads 12 AM with cycle 255 and 00 AM with cycle 1. Hour 12 likewise reads 12 PM or 00
  // PM, so the suffix comes from the hour and not from the dial.
  for (const Hour& h : hours) {
    SCOPED_TRACE(h.text);
    InternationalSettings.timeCycle = h.cycle;
    unsigned char out[256];
    timeString(Seconds(2004, 3, 5, h.hour, 5, 9), true, out);
    // The result is a Pascal string: its length is in the first byte and no terminator is assumed.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), h.text);
  }
  unsigned char out[256];
  InternationalSettings = InternationalSettingsRecord{};
  shortDateString(when, shortDate, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "03/05/04");
  shortDateString(when, longDate, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "Friday, March 05, 2004");

  // A small buffer gets a terminated, shortened text.
  char small[9];
  // Nine bytes hold the eight characters of the date and the terminator, so the time is cut off.
  formatDateTime(when, false, true, small, sizeof small);
  EXPECT_STREQ(small, "03/05/04");

  // The transcript's stamp: the date with its century, as the lists show it,
  // and the time with seconds.
  std::string now = currentDateTimeString();
  // The clock decides the text, so only its length can be checked.
  EXPECT_EQ(now.size(), std::string("03/05/2004 02:07:33 PM").size()) << now;
}

TEST_F(DateUtilitiesTest, LocalAndUTCThroughTheTimeZone) {
  struct Case {
    const char* zone;
    SInt64 utc;
    // Local time minus UTC. The sign is opposite to the one in the POSIX rule: EST5 means five
    // hours behind, so -18000.
    SInt64 offset;
  } cases[] = {
      {"UTC0", Seconds(2004, 7, 1, 12, 0, 0), 0},
      {"EST5EDT,M3.2.0,M11.1.0", Seconds(2004, 1, 15, 12, 0, 0), -5 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", Seconds(2004, 7, 15, 12, 0, 0), -4 * 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Seconds(2050, 7, 15, 12, 0, 0), 2 * 3600},  // past 2038
      {"CET-1CEST,M3.5.0,M10.5.0/3", Seconds(2050, 12, 15, 12, 0, 0), 1 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // Lives for one pass of the loop, so the next case starts from the original zone.
    TimeZone zone(c.zone);
    SInt64 local = utcToLocalSeconds(c.utc);
    EXPECT_EQ(local - c.utc, c.offset);
    // The way back has only the local time to go by and must find the same daylight-saving offset
    // again.
    EXPECT_EQ(localToUTCSeconds(local), c.utc);
    UTCDateTime utc;
    localSecondsToUTCDateTime(local, &utc);
    // The count is split into high and low 32 bits. The 2050 dates are past 2^32 seconds, so their
    // high part is 1 and dropping it would show here.
    EXPECT_EQ((SInt64(utc.highSeconds) << 32) | utc.lowSeconds, c.utc);
    EXPECT_EQ(utc.fraction, 0);
  }

  TimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  SInt64 now = 0;
  getLocalDateTime(&now);
  SInt64 utc_now = SInt64(time(nullptr)) + kUnixEpochIn1904Seconds;
  // The two clock readings happen at different moments, so a few seconds of difference are
  // allowed.
  EXPECT_LE(std::llabs(localToUTCSeconds(now) - utc_now), 5);
  RecordSystemSettings();
  // Which of the two offsets applies depends on the date the test runs.
  EXPECT_TRUE(GMTOffset == -5 * 3600 || GMTOffset == -4 * 3600);
}

TEST(SystemSettingsTest, SettingsFromLocaleFormats) {
  struct Case {
    const char* name;
    const char* date_format;
    const char* time_format;
    const char* thousands;
    UInt8 order;
    char date_separator;
    UInt8 cycle;
    char time_separator;
    char thousands_separator;
    const char* morning;
  } cases[] = {
      {"United States", "%m/%d/%Y", "%r", ",", 0, '/', 255, ':', ',', " AM"},
      {"Germany", "%d.%m.%Y", "%T", ".", 1, '.', 0, ':', '.', " AM"},
      {"Sweden", "%Y-%m-%d", "%H:%M:%S", "\xE2\x80\xAF", 2, '-', 0, ':', ' ', " AM"},
      {"ISO directive", "%F", "%H.%M.%S", "", 2, '-', 0, '.', ',', " AM"},
      {"twelve hours", "%D", "%I:%M:%S %p", "'", 0, '/', 255, ':', '\'', " AM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InternationalSettingsRecord s =
        InternationalSettingsFromFormats(c.date_format, c.time_format, "AM", "PM", c.thousands);
    EXPECT_EQ(s.dateOrder, c.order);
    EXPECT_EQ(s.dateSeparator, c.date_separator);
    EXPECT_EQ(s.timeCycle, c.cycle);
    EXPECT_EQ(s.timeSeparator, c.time_separator);
    EXPECT_EQ(s.thousandsSeparator, c.thousands_separator);
    // The suffix is stored with a leading space, so it can be appended directly to the time.
    EXPECT_STREQ(s.morningSuffix, c.morning);
  }
}

}  // namespace
