/*
 * Converts between seconds since 1904, calendar fields and text. The calendar arithmetic is done
 * on whole days counted from 1970, shifted by a constant to the 1904 epoch, and does not depend on
 * the C library. Only the step between local time and UTC asks that library, through mktime and
 * localtime_r. Formatting first splits the seconds into fields, then appends date and time in the
 * order, separators and clock of InternationalSettings. The Pascal string results are cut at 255
 * bytes.
 */
#include "core/DateUtilities.h"

#include "core/StringUtilities.h"
#include "core/SystemSettings.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr SInt64 kSecondsPerDay = 86400;
// 2082844800 / 86400 = 24107 days: 66 years of 365 days and 17 leap days.
constexpr SInt64 kDaysFrom1904To1970 = kUnixEpochIn1904Seconds / kSecondsPerDay;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
SInt64 DaysFromCivil(SInt64 y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end; January and February belong
  // to the year before. For 1904-01-01, y becomes 1903, era 4, yoe 303, doy 306 and doe 110973,
  // and the result is 584388 + 110973 - 719468 = -24107.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first to keep yoe within 0 to
  // 399.
  SInt64 era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = unsigned(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + SInt64(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras of 146097 days.
// The two must change together.
void CivilFromDays(SInt64 z, SInt64& y, unsigned& m, unsigned& d) {
  z += 719468;
  SInt64 era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out before dividing by 365: 110973 - 76 + 3 - 0 = 110900 gives year 303 of
  // the era.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = SInt64(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the next calendar year.
  y += m <= 2;
}

// Quotient rounded down for a positive divisor: -1 by 12 gives -1, where plain division gives 0.
// Months before January and times before 1904 depend on this.
SInt64 FloorDiv(SInt64 a, SInt64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void AppendTwoDigits(std::string& out, int value) {
  // Only a year with its century gets here: 2004 is written with four digits, while 4 becomes
  // "04".
  if (value > 99) {
    out += char('0' + (value / 1000) % 10);
    out += char('0' + (value / 100) % 10);
  }
  out += char('0' + (value / 10) % 10);
  out += char('0' + value % 10);
}

void AppendDate(std::string& out, const DateTimeRec& date, bool with_century) {
  const InternationalSettingsRecord& intl = InternationalSettings;
  int year = with_century ? date.year : date.year % 100;
  int month = date.month, day = date.day;
  int fields[3];
  switch (intl.dateOrder) {
    case 1: fields[0] = day, fields[1] = month, fields[2] = year; break;
    case 2: fields[0] = year, fields[1] = month, fields[2] = day; break;
    case 3: fields[0] = month, fields[1] = year, fields[2] = day; break;
    case 4: fields[0] = day, fields[1] = year, fields[2] = month; break;
    case 5: fields[0] = year, fields[1] = day, fields[2] = month; break;
    // Any other order value means month, day, year.
    default: fields[0] = month, fields[1] = day, fields[2] = year; break;
  }
  AppendTwoDigits(out, fields[0]);
  out += intl.dateSeparator;
  AppendTwoDigits(out, fields[1]);
  out += intl.dateSeparator;
  AppendTwoDigits(out, fields[2]);
}

void AppendTime(std::string& out, const DateTimeRec& date, bool with_seconds) {
  const InternationalSettingsRecord& intl = InternationalSettings;
  int hour = date.hour;
  // With 255, midnight and noon both show as 12 and 13 becomes 1. With 1, noon shows as 0. Any
  // other value leaves the 24-hour clock.
  if (intl.timeCycle == 255) {
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  } else if (intl.timeCycle == 1) {
    if (hour >= 12) hour -= 12;
  }
  AppendTwoDigits(out, hour);
  out += intl.timeSeparator;
  AppendTwoDigits(out, date.minute);
  if (with_seconds) {
    out += intl.timeSeparator;
    AppendTwoDigits(out, date.second);
  }
  // Tests the original hour, since the reduced one no longer tells 2 from 14.
  if (intl.timeCycle != 0) out += date.hour < 12 ? intl.morningSuffix : intl.eveningSuffix;
}

void ToPascal(const std::string& text, StringPtr out) {
  // The first byte holds the length, so 255 is the most it can tell; out needs room for that many
  // bytes and one more.
  size_t n = text.size() < 255 ? text.size() : 255;
  out[0] = UInt8(n);
  std::memcpy(out + 1, text.data(), n);
}

void TimeToTm(SInt64 seconds_1904, struct tm& fields) {
  DateTimeRec date;
  secondsToDateTime(seconds_1904, &date);
  std::memset(&fields, 0, sizeof fields);
  fields.tm_year = date.year - 1900;
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.day;
  fields.tm_hour = date.hour;
  fields.tm_min = date.minute;
  fields.tm_sec = date.second;
  fields.tm_wday = date.dayOfWeek - 1;
}

}  // namespace

OSErr dateTimeToSeconds(const DateTimeRec& date, SInt64* seconds) {
  // Months past their range carry into the year; days, hours, minutes and
  // seconds add as they stand (30 February is 1 March).
  SInt64 month_index = SInt64(date.month) - 1;
  // Month 14 of 2003 has index 13, which gives year 2004 and month 2; month 0 has index -1 and
  // gives December of the year before.
  SInt64 year = date.year + FloorDiv(month_index, 12);
  unsigned month = unsigned(month_index - FloorDiv(month_index, 12) * 12) + 1;
  SInt64 days = DaysFromCivil(year, month, 1) + (SInt64(date.day) - 1) + kDaysFrom1904To1970;
  *seconds = days * kSecondsPerDay + SInt64(date.hour) * 3600 + SInt64(date.minute) * 60 + date.second;
  return noErr;
}

void secondsToDateTime(SInt64 seconds, DateTimeRec* date) {
  // Rounding down keeps the rest of the day from 0 to 86399: -1 second is day -1 with 86399 left,
  // or 1903-12-31 23:59:59.
  SInt64 days = FloorDiv(seconds, kSecondsPerDay);
  SInt64 rest = seconds - days * kSecondsPerDay;
  SInt64 year;
  unsigned month, day;
  CivilFromDays(days - kDaysFrom1904To1970, year, month, day);
  date->year = SInt16(year);
  date->month = SInt16(month);
  date->day = SInt16(day);
  date->hour = SInt16(rest / 3600);
  date->minute = SInt16(rest / 60 % 60);
  date->second = SInt16(rest % 60);
  // 1904-01-01 was a Friday (6).
  date->dayOfWeek = SInt16((days % 7 + 7 + 5) % 7 + 1);
}

SInt64 localToUTCSeconds(SInt64 local_seconds) {
  struct tm fields;
  TimeToTm(local_seconds, fields);
  // Lets the C library decide whether summer time applies; the 0 left by TimeToTm would declare
  // standard time.
  fields.tm_isdst = -1;
  time_t unix_time = mktime(&fields);
  return SInt64(unix_time) + kUnixEpochIn1904Seconds;
}

SInt64 utcToLocalSeconds(SInt64 utc_seconds) {
  time_t unix_time = time_t(utc_seconds - kUnixEpochIn1904Seconds);
  struct tm local;
  // A time the C library cannot convert is returned unshifted. The offset added otherwise is the
  // one in force at that moment, summer time included.
  if (localtime_r(&unix_time, &local) == nullptr) return utc_seconds;
  return utc_seconds + SInt64(local.tm_gmtoff);
}

void localSecondsToUTCDateTime(SInt64 local_seconds, UTCDateTime* utc) {
  SInt64 seconds = localToUTCSeconds(local_seconds);
  // The count is split into 16 high and 32 low bits: 4294967301 is stored as 1 and 5.
  utc->highSeconds = UInt16(UInt64(seconds) >> 32);
  utc->lowSeconds = UInt32(UInt64(seconds));
  utc->fraction = 0;
}

void getLocalDateTime(SInt64* seconds) {
  time_t now = time(nullptr);
  *seconds = now == time_t(-1) ? 0 : utcToLocalSeconds(SInt64(now) + kUnixEpochIn1904Seconds);
}

void formatDateTime(SInt64 local_seconds, bool with_century, bool with_time, char* buffer, size_t capacity) {
  DateTimeRec date;
  secondsToDateTime(local_seconds, &date);
  std::string text;
  AppendDate(text, date, with_century);
  if (with_time) {
    text += ' ';
    AppendTime(text, date, false);
  }
  if (capacity > 0) copyCStringBounded(buffer, text.c_str(), capacity);
}

std::string dateTimeText(SInt64 local_seconds) {
  DateTimeRec date;
  secondsToDateTime(local_seconds, &date);
  std::string text;
  AppendDate(text, date, true);
  // Seconds count here although they are not shown, so half a minute past midnight still gets a
  // time.
  if (date.hour != 0 || date.minute != 0 || date.second != 0) {
    text += ' ';
    AppendTime(text, date, false);
  }
  return text;
}

void shortDateString(SInt64 local_seconds, DateForm form, StringPtr out) {
  DateTimeRec date;
  secondsToDateTime(local_seconds, &date);
  if (form == shortDate) {
    std::string text;
    AppendDate(text, date, false);
    ToPascal(text, out);
    return;
  }
  struct tm fields;
  TimeToTm(local_seconds, fields);
  char text[128];
  // A result too long for the buffer gives a count of 0 and so an empty string. The names of days
  // and months need tm_wday and tm_mon, which TimeToTm sets.
  size_t n = strftime(text, sizeof text, form == longDate ? "%A, %B %d, %Y" : "%a, %b %d, %Y", &fields);
  ToPascal(std::string(text, n), out);
}

void timeString(SInt64 local_seconds, bool with_seconds, StringPtr out) {
  DateTimeRec date;
  secondsToDateTime(local_seconds, &date);
  std::string text;
  AppendTime(text, date, with_seconds);
  ToPascal(text, out);
}

const char* currentDateTimeString() {
  static char buffer[100];
  SInt64 now;
  getLocalDateTime(&now);
  // The date in the form the lists and the Info window show; the time
  // always, with its seconds.
  DateTimeRec date;
  secondsToDateTime(now, &date);
  std::string text;
  AppendDate(text, date, true);
  text += ' ';
  AppendTime(text, date, true);
  copyCStringBounded(buffer, text.c_str(), sizeof buffer);
  return buffer;
}

SInt64 parseMDTMTime(const char* text) {
  char rewritten[20];
  // Servers with a year-2000 bug send "19100" for 2000.
  if (std::strncmp(text, "1910", 4) == 0 && strnlen(text, 15) >= 15) {
    std::memcpy(rewritten, "200", 3);
    copyCStringBounded(rewritten + 3, text + 4, sizeof rewritten - 3);
    text = rewritten;
  }
  int values[14];
  for (int i = 0; i < 14; ++i) {
    // The terminating zero is not a digit either, so a short text stops here before anything past
    // its end is read.
    if (text[i] < '0' || text[i] > '9') return 0;
    values[i] = text[i] - '0';
  }
  auto field = [&](int at, int digits) {
    int v = 0;
    for (int i = 0; i < digits; ++i) v = v * 10 + values[at + i];
    return v;
  };
  DateTimeRec date{};
  date.year = SInt16(field(0, 4));
  date.month = SInt16(field(4, 2));
  date.day = SInt16(field(6, 2));
  date.hour = SInt16(field(8, 2));
  date.minute = SInt16(field(10, 2));
  date.second = SInt16(field(12, 2));
  // Long date-times are 64-bit here, so years past 2040 are kept.
  if (date.year < 1970 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour > 23 ||
      date.minute > 59 || date.second > 59)
    return 0;
  SInt64 seconds = 0;
  dateTimeToSeconds(date, &seconds);
  // A valid time cannot be mistaken for the failure value 0, since 1970 already starts at
  // 2082844800.
  return seconds;
}
