// Dates and times of the older modules: 64-bit counts of seconds since
// 1904-01-01 00:00:00 (long date-times), local time unless named UTC.
// Time zones come from the C library.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"  // UTCDateTime

#include <cstddef>
#include <string>

// Seconds from 1904-01-01 to 1970-01-01.
constexpr SInt64 kUnixEpochIn1904Seconds = 2082844800;

struct DateTimeRec {
  SInt16 year;
  SInt16 month;
  SInt16 day;
  SInt16 hour;
  SInt16 minute;
  SInt16 second;
  SInt16 dayOfWeek;  // 1 Sunday to 7 Saturday
};

enum DateForm { shortDate = 0, longDate = 1, abbrevDate = 2 };

// The date (and time) in the user's conventions into a buffer of capacity
// bytes (25 hold any result): '03/05/04 02:07 PM'.
void formatDateTime(SInt64 local_seconds, bool with_century, bool with_time, char* buffer, size_t capacity);
// The program's one form of an item's date for a person, in the user's
// conventions: the date with its century, then the time ('03/05/2004 02:07
// PM'). A time of exactly midnight is what a listing that gives only the day
// leaves, so it is not shown ('03/05/2004').
std::string dateTimeText(SInt64 local_seconds);
// The current date and time with seconds in a shared buffer that the next
// call overwrites.
const char* currentDateTimeString();
void shortDateString(SInt64 local_seconds, DateForm form, StringPtr out);
void timeString(SInt64 local_seconds, bool with_seconds, StringPtr out);

// The time of an MDTM reply, YYYYMMDDhhmmss (extra bytes ignored), as it
// stands, or 0 when it is not a valid time; years run from 1970 to 9999.
SInt64 parseMDTMTime(const char* text);

// Fields to seconds; fields past their range carry into the next.
OSErr dateTimeToSeconds(const DateTimeRec& date, SInt64* seconds);
void secondsToDateTime(SInt64 seconds, DateTimeRec* date);
void getLocalDateTime(SInt64* seconds);
void localSecondsToUTCDateTime(SInt64 local_seconds, UTCDateTime* utc);
SInt64 localToUTCSeconds(SInt64 local_seconds);
SInt64 utcToLocalSeconds(SInt64 utc_seconds);
