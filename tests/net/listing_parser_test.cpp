// The listing parser against lines of every server kind it reads: captured
// forms of servers that cannot run here, and malformed lines.
#include "core/DateUtilities.h"
#include "core/Errors.h"
#include "core/RecordList.h"
#include "net/ItemRecords.h"
#include "net/ListingParser.h"
#include "net/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

UInt64 Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  DateTimeRec date{};
  date.year = SInt16(year);
  date.month = SInt16(month);
  date.day = SInt16(day);
  date.hour = SInt16(hour);
  date.minute = SInt16(minute);
  date.second = SInt16(second);
  SInt64 seconds = 0;
  dateTimeToSeconds(date, &seconds);
  return UInt64(seconds);
}

struct Harness {
  explicit Harness(SInt32 type, UInt64 now = Local(2026, 12, 12, 10, 0))
      : server_type(type),
        parser([this] { return server_type; }, [this](SInt32 t) { server_type = t; },
               [this] { return server_type != 0; }, [this](bool v) { style_unknown = v; }, &pool) {
    StringPool::Create(pool);
    parser.SetClock([now] { return SInt64(now); });
  }
  ~Harness() { StringPool::Dispose(pool); }

  item_rec Parse(const std::string& line, bool long_form = true, bool first_line = false,
                 CFStringEncoding encoding = kCFStringEncodingUTF8, bool lower = false, bool strip = false) {
    item_rec entry{};
    std::memset(&entry, 0x5A, sizeof entry);
    size_t n = std::min(line.size(), sizeof entry.name - 1);
    std::memcpy(entry.name, line.data(), n);
    entry.name[n] = 0;
    parser.Parse(&entry, long_form, first_line, encoding, lower, strip);
    return entry;
  }
  std::string Name(UInt32 position) const {
    const char* text = StringPool::At(pool, position);
    return text ? text : "";
  }

  SInt32 server_type;
  bool style_unknown = true;
  StringPool pool;
  ListingParser parser;
};

constexpr UInt32 P(UInt32 mode) { return 0xFFFFF000 | mode; }

TEST(ListingParser, UnixLines) {
  struct {
    SInt32 type;
    const char* line;
    const char* name;
    SInt16 kind;
    SInt64 size;
    UInt32 permissions;
    UInt64 date;
    const char* owner;
    const char* group;
  } cases[] = {
      {kServerUnix, "drwxr-xr-x   2 ann  staff   512 Mar  3 14:05 My Folder", "My Folder", 1, -1, P(0755),
       Local(2026, 3, 3, 14, 5), "ann", "staff"},
      {kServerUnix, "-rw-r--r--   1 ann  staff  1234 Jan 15  2003 notes.txt", "notes.txt", 3, 1234, P(0644),
       Local(2003, 1, 15), "ann", "staff"},
      {kServerUnix, "-rw-r--r--   1 ann  staff  5000000000 Jan 15  2003 big.iso", "big.iso", 3, 5000000000LL, P(0644),
       Local(2003, 1, 15), "ann", "staff"},
      // The link target goes; with two arrows the cut is at the last.
      {kServerUnix, "lrwxrwxrwx   1 root root      7 Feb  1 09:00 lib -> usr/lib", "lib", 4, -1, P(0777),
       Local(2026, 2, 1, 9, 0), "root", "root"},
      {kServerUnix, "lrwxrwxrwx   1 root root      7 Feb  1 09:00 a -> b -> c", "a -> b", 4, -1, P(0777),
       Local(2026, 2, 1, 9, 0), "root", "root"},
      // A name shaped like a date stays whole: the date is the first one
      // after the columns.
      {kServerUnix, "-rw-r--r--   1 ann  staff   10 Jan  2  2003 Feb  3  2004 x", "Feb  3  2004 x", 3, 10, P(0644),
       Local(2003, 1, 2), "ann", "staff"},
      // Device files ("major, minor" in the size column), set-id and sticky
      // bits, names with leading spaces.
      {kServerUnix, "crw-rw----   1 root tty    4,  1 Dec 24 23:59 tty1", "tty1", 3, 1, P(0660),
       Local(2026, 12, 24, 23, 59), "root", "tty"},
      {kServerUnix, "-rwsr-xr-T   1 ann  staff    9 Jan 15  2003   spaced", "  spaced", 3, 9, P(05754),
       Local(2003, 1, 15), "ann", "staff"},
      // A comma date with a 12-hour clock.
      {kServerUnix, "-rw-r--r--   1 ann  staff   12 Jan 5, 2003  1:23 pm report", "report", 3, 12, P(0644),
       Local(2003, 1, 5, 13, 23), "ann", "staff"},
      // A localized numeric-month date.
      {kServerUnix, "-rw-r--r--   1 ann  staff   12 12\xA4\xEB\xA4\xEB 25\xC6\xFC 2003\xC7\xAF x.txt", "x.txt", 3, 12,
       P(0644), Local(2003, 12, 25), "ann", "staff"},
      // No date at all: the name is the last token.
      {kServerUnix, "-rw-r--r--   1 ann  staff   77 yesterday file", "file", 3, 77, P(0644), 0, "ann", "staff"},
      // NetWare.
      {kServerNetWare, "d [RWCEAFMS] admin                    512 Jan 15 14:05    Public", "Public", 1, -1, 0,
       Local(2026, 1, 15, 14, 5), "admin", ""},
      {kServerNetWare, "- [RWCEAFMS] admin                   4096 Jan 15  2003    readme.txt", "readme.txt", 3, 4096, 0,
       Local(2003, 1, 15), "admin", ""},
      // A server product without owner and group columns.
      {kServerMacOther, "-rw-r--r--        folder     1234 Jan 15  2003 a b", "a b", 3, 1234, P(0644),
       Local(2003, 1, 15), "", ""},
      // A name of blanks alone keeps the date before it.
      {kServerUnix, "-rw-r--r-- 1 root root 0 Dec 14 18:20  ", " ", 3, 0, P(0644), Local(2026, 12, 14, 18, 20), "root",
       "root"},
      {kServerUnix, "-rw-r--r-- 1 root root 0 Jan  2  2003   ", "  ", 3, 0, P(0644), Local(2003, 1, 2), "root", "root"},
      // Day, month name and a short year joined by dashes; a name may begin
      // with a number or hold digits and letters.
      {kServerUnix, "-rw-r--r-- 1 ann staff 812 01-jun-99 2019 report.pdf", "2019 report.pdf", 3, 812, P(0644),
       Local(1999, 6, 1), "ann", "staff"},
      {kServerUnix, "-rw-r--r--   1 root     other        531 01-jun-99 47_unix_shortdatemonth file",
       "47_unix_shortdatemonth file", 3, 531, P(0644), Local(1999, 6, 1), "root", "other"},
      // The month as a number before the day.
      {kServerUnix, "-rw-r--r--   1 root     other        531 3 29 03:26 02-unix-std file", "02-unix-std file", 3, 531,
       P(0644), Local(2026, 3, 29, 3, 26), "root", "other"},
      // A date whose numbers no calendar has is a date all the same: the
      // name follows it, and the date stays unknown.
      {kServerUnix, "-rw-r--r-- 1 ann staff 812 01-xyz-99 2019 report.pdf", "2019 report.pdf", 3, 812, P(0644), 0,
       "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Mar 32  2020 notes", "notes", 3, 5, P(0644), 0, "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Mar  0  2020 notes", "notes", 3, 5, P(0644), 0, "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Apr 31 12:00 notes", "notes", 3, 5, P(0644), 0, "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Mar  3  1850 notes", "notes", 3, 5, P(0644), 0, "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Mar  3  2400 notes", "notes", 3, 5, P(0644), 0, "ann", "staff"},
      {kServerUnix, "-rw-r--r--   1 root     other        531 13 29 03:26 month 13", "month 13", 3, 531, P(0644), 0,
       "root", "other"},
      // The year before month and day (East Asian servers): the date, size,
      // owner and group keep their columns whatever the size, and a size
      // of four digits before month, day and a time or year stays the size.
      {kServerUnix, "-rw-r--r-- 1 ann staff 0 2003   3\xE6\x9C\x88 20 name", "name", 3, 0, P(0644), Local(2003, 3, 20),
       "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 45 2003  12\xE6\x9C\x88  5 annual report", "annual report", 3, 45, P(0644),
       Local(2003, 12, 5), "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 12 2003   3\xE6\x9C\x88 20\xE6\x97\xA5 name", "name", 3, 12, P(0644),
       Local(2003, 3, 20), "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 0 2003   3\xB7\xEE 20 name", "name", 3, 0, P(0644), Local(2003, 3, 20),
       "ann", "staff"},
      {kServerUnix, "drwxr-xr-x 2 1001 1001 0 2003   3\xE6\x9C\x88 20 dir", "dir", 1, -1, P(0755), Local(2003, 3, 20),
       "1001", "1001"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 2003  3\xE6\x9C\x88 20 10:00 name", "name", 3, 2003, P(0644),
       Local(2026, 3, 20, 10, 0), "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 2003  3\xE6\x9C\x88 20  2019 name", "name", 3, 2003, P(0644),
       Local(2019, 3, 20), "ann", "staff"},
      // A size of 32 to 99 before a year is no impossible day of a month
      // named by the group.
      {kServerUnix, "-rw-r--r-- 1 ann staff 40 2003 x", "x", 3, 40, P(0644), 0, "ann", "staff"},
      // A name that ends with a date's shape is a name: only the line's own
      // date, after the size, can end it.
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 99.99.99 notes Dec 12 15:56", "notes Dec 12 15:56", 3, 5, P(0644), 0,
       "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Mar 32  2020 notes Dec 12 15:56", "notes Dec 12 15:56", 3, 5, P(0644), 0,
       "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 99.99.99 notes 7 Dec 12 15:56", "notes 7 Dec 12 15:56", 3, 5, P(0644), 0,
       "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Jan 15  2003 notes Dec 12 15:56", "notes Dec 12 15:56", 3, 5, P(0644),
       Local(2003, 1, 15), "ann", "staff"},
      // A date no form reads: the number-bearing columns after the size are
      // its own, the name is all after them.
      {kServerUnix, "-rw-r--r--   1 root     other        531 09-26 2000 dashed date", "dashed date", 3, 531, P(0644),
       0, "root", "other"},
      // A date followed by one blank and nothing more names no item.
      {kServerUnix, "-rw-r--r-- 1 root root 0 Dec 12 15:56 ", "", 3, -1, P(0644), 0, "", ""},
      {kServerUnix, "-rw-r--r-- 1 root root 0 Dec 12 15:56", "", 3, -1, P(0644), 0, "", ""},
      {kServerUnix, "-rw-r--r-- 1 root root 0 Jan  2  2003 ", "", 3, -1, P(0644), 0, "", ""},
      {kServerUnix, "crw-rw---- 1 root tty 4,  1 Dec 12 15:56 ", "", 3, -1, P(0660), 0, "", ""},
      {kServerUnix, "-rw-r--r-- 1 root root 1.2M Dec 12 15:56", "", 3, -1, P(0644), 0, "", ""},
      // A month with a comma after it, and a day joined to a short year.
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 30. Jan., 12:40 x.txt", "x.txt", 3, 5, P(0644),
       Local(2026, 1, 30, 12, 40), "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 26. Juli, 20:10 x.txt", "x.txt", 3, 5, P(0644),
       Local(2026, 7, 26, 20, 10), "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Jul 4,76 12:05 am comma-am.txt", "comma-am.txt", 3, 5, P(0644),
       Local(1976, 7, 4, 0, 5), "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Jul 4,1976  1:05 pm comma-pm.txt", "comma-pm.txt", 3, 5, P(0644),
       Local(1976, 7, 4, 13, 5), "ann", "staff"},
      // Days past their month's end are no date; February 29 is one in a leap year only.
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Feb 30  2023 f", "f", 3, 5, P(0644), 0, "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Feb 29  2023 f", "f", 3, 5, P(0644), 0, "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 Feb 29  2024 f", "f", 3, 5, P(0644), Local(2024, 2, 29), "ann", "staff"},
      {kServerUnix, "-rw-r--r-- 1 ann staff 5 2023-04-31 f", "f", 3, 5, P(0644), 0, "ann", "staff"},
      // A group name run into the size column: both are read where the
      // group's column is missing, as before.
      {kServerUnix, "-rw-r--r--   1 owner    averylonggroupname12345 Nov  4 08:15 a b", "a b", 3, 12345, P(0644),
       Local(2026, 11, 4, 8, 15), "owner", "averylonggroupname"},
      {kServerUnix, "-rw-r--r--     owner    wheel_2 Nov  4 08:15 a b", "a b", 3, 2, P(0644), Local(2026, 11, 4, 8, 15),
       "owner", "wheel_"},
      // VMS: the owner in brackets before the size or after the date, never
      // the size in blocks (which is no byte count).
      {kServerVMS, "CII-MANUAL.TEX;1  [SYSTEM]  17-JUN-1994 17:25:37  6308/13  (RWED,RWED,R,)", "CII-MANUAL.TEX;1", 3,
       -1, 0, Local(1994, 6, 17, 17, 25, 37), "[SYSTEM]", ""},
      {kServerVMS, "CII-MANUAL.TEX;1  [SYSTEM]  6308/13  17-JUN-1994 17:25:37  (RWED,RWED,R,)", "CII-MANUAL.TEX;1", 3,
       -1, 0, Local(1994, 6, 17, 17, 25, 37), "[SYSTEM]", ""},
      {kServerVMS, "CII-MANUAL.TEX;1  SYSTEM  6308/13  17-JUN-1994 17:25:37  (RWED,RWED,R,)", "CII-MANUAL.TEX;1", 3, -1,
       0, Local(1994, 6, 17, 17, 25, 37), "SYSTEM", ""},
  };
  for (const auto& c : cases) {
    Harness h(c.type);
    item_rec e = h.Parse(c.line);
    EXPECT_STREQ(e.name, c.name) << c.line;
    EXPECT_EQ(e.code, c.kind) << c.line;
    EXPECT_EQ(e.size, c.size) << c.line;
    EXPECT_EQ(e.mode, c.permissions) << c.line;
    EXPECT_EQ(e.mod_date, c.date) << c.line;
    EXPECT_EQ(h.Name(e.owner), c.owner) << c.line;
    EXPECT_EQ(h.Name(e.group), c.group) << c.line;
    EXPECT_EQ(e.kind_index, 0u);
    if (c.type == kServerVMS) continue;  // VMS lines are not counted
    EXPECT_FALSE(h.style_unknown) << c.line;
    EXPECT_EQ(h.parser.recognised(), 1) << c.line;
  }
}

// The date forms servers send besides ls's own, each with a name that has
// a blank in it, which must come out whole.
TEST(ListingParser, DateFormsOfRealServers) {
  struct {
    const char* date;
    UInt64 expected;
  } cases[] = {
      {"2019-11-04 08:15", Local(2019, 11, 4, 8, 15)},
      {"2019-11-04 08:15:30.123456789 +0100", Local(2019, 11, 4, 8, 15, 30)},
      {"2019-11-04", Local(2019, 11, 4)},
      {"04-11-2019", Local(2019, 11, 4)},
      {"2019/11/04", Local(2019, 11, 4)},
      {"04.11.2019", Local(2019, 11, 4)},
      {"04.11.2019 08:15", Local(2019, 11, 4, 8, 15)},
      {"11/24/2019", Local(2019, 11, 24)},
      {"11-04 08:15", Local(2026, 11, 4, 8, 15)},
      {"4 Nov 2019", Local(2019, 11, 4)},
      {"4 Nov 08:15", Local(2026, 11, 4, 8, 15)},
      {"4. Nov 08:15", Local(2026, 11, 4, 8, 15)},
      {"Nov 4, 2019 08:15", Local(2019, 11, 4, 8, 15)},
      {"Nov 4, 2019  8:15 PM", Local(2019, 11, 4, 20, 15)},
      // German, French, Spanish, Italian, Dutch, Hungarian, Swedish.
      {"Dez  3 11:00", Local(2026, 12, 3, 11, 0)},
      {"Okt  3  2019", Local(2019, 10, 3)},
      {"Mai  3  2019", Local(2019, 5, 3)},
      {"M\xC3\xA4r  3  2019", Local(2019, 3, 3)},
      {"M\xE4r  3  2019", Local(2019, 3, 3)},
      {"d\xC3\xA9"
       "c.  3  2019",
       Local(2019, 12, 3)},
      {"3 f\xC3\xA9vr. 2019", Local(2019, 2, 3)},
      {"3 juil. 08:15", Local(2026, 7, 3, 8, 15)},
      {"ene  3  2019", Local(2019, 1, 3)},
      {"3 dic 2019", Local(2019, 12, 3)},
      {"gen  3 08:15", Local(2026, 1, 3, 8, 15)},
      {"3 ago 2019", Local(2019, 8, 3)},
      {"mrt  3  2019", Local(2019, 3, 3)},
      {"3 mei 08:15", Local(2026, 5, 3, 8, 15)},
      {"m\xC3\xA1j.  3 08:15", Local(2026, 5, 3, 8, 15)},
      {"szept. 3 2019", Local(2019, 9, 3)},
      {"3 maj 2019", Local(2019, 5, 3)},
      {"3 okt 08:15", Local(2026, 10, 3, 8, 15)},
      // Chinese and Japanese (UTF-8), Korean, and an older encoding's markers.
      {"2019\xE5\xB9\xB4"
       "11\xE6\x9C\x88"
       "4\xE6\x97\xA5",
       Local(2019, 11, 4)},
      {"11\xE6\x9C\x88  4 08:15", Local(2026, 11, 4, 8, 15)},
      {"11\xEC\x9B\x94  4 08:15", Local(2026, 11, 4, 8, 15)},
      {"11\xEC\x9B\x94 4\xEC\x9D\xBC 2019", Local(2019, 11, 4)},
      {"11\xB7\xEE  4  2019", Local(2019, 11, 4)},
      // Shaped as a date but no month known: the date is unknown, the name
      // is still what follows it.
      {"Xyz  3 11:00", 0},
      {"Mon  3  2019", 0},
      {"13-13-2019", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    Harness h(kServerUnix);
    item_rec e = h.Parse(std::string("-rw-r--r--   1 ann  staff   812 ") + c.date + " annual report.pdf");
    EXPECT_STREQ(e.name, "annual report.pdf");
    EXPECT_EQ(e.mod_date, c.expected);
    EXPECT_EQ(e.size, 812);
    EXPECT_EQ(h.Name(e.owner), "ann");
    EXPECT_EQ(h.Name(e.group), "staff");
  }

  // A date that no form reads: the name is what follows the date's columns
  // after the size, never its last word alone.
  struct {
    const char* line;
    const char* name;
  } unread[] = {
      {"-rw-r--r--   1 ann  staff   812 2019-11-04T08:15Z annual report.pdf", "annual report.pdf"},
      {"-rw-r--r--   1 ann  staff   812 gestern 08:15 annual report.pdf", "annual report.pdf"},
      {"-rw-r--r--   1 ann  staff   812 4/11 08h15 annual report.pdf", "annual report.pdf"},
  };
  for (const auto& c : unread) {
    SCOPED_TRACE(c.line);
    Harness h(kServerUnix);
    item_rec e = h.Parse(c.line);
    EXPECT_STREQ(e.name, c.name);
    EXPECT_EQ(e.mod_date, 0u);
    EXPECT_EQ(e.size, 812);
    EXPECT_EQ(h.Name(e.owner), "ann");
  }
}

// Owner and group are the columns between links and size, whichever of them
// a server leaves out; a size that is no number is unknown and moves nothing.
TEST(ListingParser, ColumnsBeforeTheDate) {
  struct {
    const char* line;
    SInt64 size;
    const char* owner;
    const char* group;
  } cases[] = {
      {"-rw-r--r--   1 ann  staff  33.5k Nov  4 08:15 a b", -1, "ann", "staff"},
      {"-rw-r--r--   1 ann  staff  1.2M Nov  4 08:15 a b", -1, "ann", "staff"},
      {"-rw-r--r--   1 ann         812 Nov  4 08:15 a b", 812, "ann", ""},
      {"-rw-r--r--     ann  staff  812 Nov  4 08:15 a b", 812, "ann", "staff"},
      {"-rw-r--r--     ann         812 Nov  4 08:15 a b", 812, "ann", ""},
      {"-rw-r--r--   1 ann  staff  5368709120 Nov  4 08:15 a b", 5368709120LL, "ann", "staff"},
      {"-rw-r--r--   1 ann  staff  9223372036854775808 Nov  4 08:15 a b", -1, "ann", "staff"},
      {"-rw-r--r--   1 ann  staff  99999999999999999999 Nov  4 08:15 a b", -1, "ann", "staff"},
      // Numbers in the owner and group columns are no day or year.
      {"-rw-r--r--    2 0          root             4096 Nov  4 08:15 a b", 4096, "0", "root"},
      {"-rw-r--r--    1 ann        20               1234 Nov  4 08:15 a b", 1234, "ann", "20"},
      {"-rw-r--r--    1 1001       1001             2019 Nov  4 08:15 a b", 2019, "1001", "1001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Harness h(kServerUnix);
    item_rec e = h.Parse(c.line);
    EXPECT_STREQ(e.name, "a b");
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.mod_date, Local(2026, 11, 4, 8, 15));
    EXPECT_EQ(h.Name(e.owner), c.owner);
    EXPECT_EQ(h.Name(e.group), c.group);
  }
}

TEST(ListingParser, YearOfDatesWithoutOne) {
  // A month up to one ahead of the current one is this year; later ones last year.
  struct {
    UInt64 now;
    const char* date;
    UInt64 expected;
  } cases[] = {
      {Local(2027, 1, 2), "Dec 31 23:00", Local(2026, 12, 31, 23, 0)},
      {Local(2027, 1, 2), "Jan  1 00:10", Local(2027, 1, 1, 0, 10)},
      {Local(2027, 1, 2), "Feb  1 00:10", Local(2027, 2, 1, 0, 10)},
      {Local(2027, 1, 2), "Mar  1 00:10", Local(2026, 3, 1, 0, 10)},
      {Local(2026, 12, 30), "Jan  1 08:00", Local(2026, 1, 1, 8, 0)},
  };
  for (const auto& c : cases) {
    Harness h(kServerUnix, c.now);
    item_rec e = h.Parse(std::string("-rw-r--r--   1 a  b  1 ") + c.date + " f");
    EXPECT_EQ(e.mod_date, c.expected) << c.date;
    EXPECT_STREQ(e.name, "f");
  }
}

TEST(ListingParser, SummaryAndUnrecognisedLines) {
  Harness h(kServerUnix);
  EXPECT_STREQ(h.Parse("total 24", true, true).name, "");
  EXPECT_EQ(h.parser.unrecognised(), 0);
  EXPECT_STREQ(h.Parse("Gesamt 3", true, true).name, "");
  EXPECT_STREQ(h.Parse("/dev/x: No Such Device", true, true).name, "");
  EXPECT_EQ(h.parser.unrecognised(), 0);
  // The same text later in a listing is an entry of unknown kind.
  item_rec e = h.Parse("total 24", true, false);
  EXPECT_STREQ(e.name, "total 24");
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.size, -1);
  EXPECT_EQ(h.parser.unrecognised(), 1);

  // A first line saying the listing is not available drops to bare names.
  Harness n(kServerUnix);
  e = n.Parse("ls: command not available", true, true);
  EXPECT_STREQ(e.name, "ls: command not available");
  EXPECT_EQ(n.server_type, kServerUnknown);
  e = n.Parse("-rw-r--r-- 1 a b 1 Jan 15 2003 f");
  EXPECT_EQ(e.code, -1);

  Harness link(kServerUnix);
  e = link.Parse(" ->  -> /usr/local/bin/tool");
  EXPECT_STREQ(e.name, "tool");
  EXPECT_EQ(e.code, 4);
}

TEST(ListingParser, GivesUpAfterSixUnreadableLinesOnly) {
  Harness h(kServerUnix);
  for (int i = 0; i < 5; ++i) h.Parse("garbage line");
  EXPECT_FALSE(h.parser.GaveUp());
  h.Parse("garbage line");
  EXPECT_TRUE(h.parser.GaveUp());
  h.Parse("-rw-r--r-- 1 a b 1 Jan 15 2003 f");
  EXPECT_FALSE(h.parser.GaveUp());
  h.parser.Reset();
  EXPECT_EQ(h.parser.recognised(), 0);
  EXPECT_EQ(h.parser.unrecognised(), 0);
}

TEST(ListingParser, WindowsLines) {
  struct {
    const char* line;
    const char* name;
    SInt16 kind;
    SInt64 size;
    UInt64 date;
  } cases[] = {
      {"01-15-03  02:30PM       <DIR>          Program Files", "Program Files", 1, -1, Local(2003, 1, 15, 14, 30)},
      {"12-31-99  12:05AM                 1234 my file.txt", "my file.txt", 3, 1234, Local(1999, 12, 31, 0, 5)},
      {"02-29-40  12:00PM                    0 empty", "empty", 3, 0, Local(1940, 2, 29, 12, 0)},
      {"06-01-39  11:59AM                    7 late", "late", 3, 7, Local(2039, 6, 1, 11, 59)},
      // Sizes are 64-bit; one that does not fit is unknown.
      {"01-15-03  02:30PM           5368709120 big.iso", "big.iso", 3, 5368709120LL, Local(2003, 1, 15, 14, 30)},
      {"01-15-03  02:30PM  9223372036854775807 max", "max", 3, INT64_MAX, Local(2003, 1, 15, 14, 30)},
      {"01-15-03  02:30PM  9223372036854775808 over", "over", 3, -1, Local(2003, 1, 15, 14, 30)},
      {"01-15-03  02:30PM 99999999999999999999 far over", "far over", 3, -1, Local(2003, 1, 15, 14, 30)},
      // Days, months and hours the calendar does not have are no date.
      {"02-30-23  10:00AM                    5 feb 30", "feb 30", 3, 5, 0},
      {"02-29-23  10:00AM                    5 feb 29", "feb 29", 3, 5, 0},
      {"02-29-24  10:00AM                    5 leap day", "leap day", 3, 5, Local(2024, 2, 29, 10, 0)},
      {"13-01-23  10:00AM                    5 month 13", "month 13", 3, 5, 0},
      {"00-01-23  10:00AM                    5 month 0", "month 0", 3, 5, 0},
      {"04-31-23  10:00AM       <DIR>          april 31", "april 31", 1, -1, 0},
      {"01-01-23  13:00PM                    5 hour 13", "hour 13", 3, 5, 0},
      {"01-01-23  10:60AM                    5 minute 60", "minute 60", 3, 5, 0},
  };
  for (const auto& c : cases) {
    Harness h(kServerWindowsNT);
    item_rec e = h.Parse(c.line);
    EXPECT_STREQ(e.name, c.name) << c.line;
    EXPECT_EQ(e.code, c.kind) << c.line;
    EXPECT_EQ(e.size, c.size) << c.line;
    EXPECT_EQ(e.mod_date, c.date) << c.line;
    EXPECT_EQ(h.parser.recognised(), 1);
    EXPECT_EQ(h.parser.unrecognised(), 0);
  }
}

TEST(ListingParser, VMSListing) {
  Harness h(kServerVMS);
  EXPECT_STREQ(h.Parse("Directory DISK$USER:[ANN.PROJECTS]", true, true).name, "");
  EXPECT_STREQ(h.Parse("", true, true).name, "");
  // A name too long for its column wraps onto its own line.
  EXPECT_STREQ(h.Parse("A_VERY_LONG_FILE_NAME_INDEED.TXT;3", true, true).name, "");
  item_rec e = h.Parse("                        12/14     15-JAN-2003 10:20:30  [ANN]  (RWED,RWED,RE,)", true, true);
  EXPECT_STREQ(e.name, "A_VERY_LONG_FILE_NAME_INDEED.TXT;3");
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.size, -1);
  EXPECT_EQ(e.mod_date, Local(2003, 1, 15, 10, 20, 30));
  EXPECT_EQ(h.Name(e.owner), "[ANN]");

  e = h.Parse("SUBDIR.DIR;1        1/3     1-FEB-1999 08:00:00  [ANN]  (RWE,RWE,RE,E)");
  EXPECT_STREQ(e.name, "[.SUBDIR]");
  EXPECT_EQ(e.code, 1);
  e = h.Parse("README.TXT;12       1/3     1-FEB-1999 08:00  [ANN]  (RWE,RWE,RE,E)", true, false, kCFStringEncodingUTF8,
              true, true);
  EXPECT_STREQ(e.name, "readme.txt");
  EXPECT_EQ(e.mod_date, Local(1999, 2, 1, 8, 0));
  EXPECT_STREQ(h.Parse("Total of 3 files, 15/20 blocks.").name, "");

  struct {
    const char* date;
    UInt64 expected;
  } dates[] = {
      {"15-JAN-1959 10:00:00", 0},
      {"15-JAN-3001 10:00:00", 0},
      {"0-JAN-2003 10:00:00", 0},
      {"32-JAN-2003 10:00:00", 0},
      {"31-APR-2003 10:00:00", 0},  // no day of April, nor May 1
      {"29-FEB-2003 10:00:00", 0},
      {"29-FEB-2004 10:00:00", Local(2004, 2, 29, 10, 0)},
      {"15-XYZ-2003 10:00:00", 0},
  };
  for (const auto& d : dates) {
    Harness v(kServerVMS);
    e = v.Parse(std::string("F.TXT;1  1/3  ") + d.date + "  [X]");
    EXPECT_EQ(e.mod_date, d.expected) << d.date;
    EXPECT_EQ(e.owner == 0, d.expected == 0) << d.date;
  }

  // A date without a time is at midnight and the owner stays the owner;
  // hundredths of a second belong to the time.
  struct {
    const char* attributes;
    UInt64 expected;
    const char* owner;
  } forms[] = {
      {"15-JAN-2003  [IV2_OPS]  (RWED,RWED,RE,)", Local(2003, 1, 15), "[IV2_OPS]"},
      {"15-JAN-2003 10:20:30.55  [ANN]  (RWED,RWED,RE,)", Local(2003, 1, 15, 10, 20, 30), "[ANN]"},
      {"15-JAN-2003 10:20  [GROUP1,ANN2]", Local(2003, 1, 15, 10, 20), "[GROUP1,ANN2]"},
      // A size in units before the date is no owner.
      {"2KB  15-JAN-2003 10:20:30  (RWED,RWED,RE,)", Local(2003, 1, 15, 10, 20, 30), ""},
      {"1.5MB  15-JAN-2003 10:20:30  SYSTEM  (RWED,RWED,RE,)", Local(2003, 1, 15, 10, 20, 30), "SYSTEM"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.attributes);
    Harness v(kServerVMS);
    e = v.Parse(std::string("F.TXT;1  12/14  ") + f.attributes);
    EXPECT_STREQ(e.name, "F.TXT;1");
    EXPECT_EQ(e.mod_date, f.expected);
    EXPECT_EQ(v.Name(e.owner), f.owner);
  }

  // A wrapped name whose attributes start their line, not indented.
  Harness wrap(kServerVMS);
  EXPECT_STREQ(wrap.Parse("A_VERY_LONG_FILE_NAME_INDEED.TXT;3", true, true).name, "");
  e = wrap.Parse("12/14     15-JAN-2003 10:20:30.55  [ANN]  (RWED,RWED,RE,)", true, true);
  EXPECT_STREQ(e.name, "A_VERY_LONG_FILE_NAME_INDEED.TXT;3");
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.mod_date, Local(2003, 1, 15, 10, 20, 30));
  EXPECT_EQ(wrap.Name(e.owner), "[ANN]");
  EXPECT_STREQ(wrap.Parse("NEXT.TXT;1  2/3  16-JAN-2003 09:00:00  [ANN]  (RWED,RWED,RE,)").name, "NEXT.TXT;1");

  // ls-style answers of VMS servers skip the group column.
  Harness ls(kServerVMS);
  e = ls.Parse("-rw-r--r--   1 ann  staff  1234 Jan 15  2003 notes.txt");
  EXPECT_EQ(ls.Name(e.owner), "ann");
  EXPECT_EQ(e.group, 0u);
  EXPECT_EQ(e.size, 1234);
}

TEST(ListingParser, VMCMSLines) {
  struct {
    const char* line;
    const char* name;
    SInt16 kind;
    SInt64 size;
    UInt64 date;
  } cases[] = {
      {"PROFILE  EXEC     V         72          5          1 10/05/05 12:34:56 USER01", "PROFILE.EXEC", 3, 360,
       Local(2005, 10, 5, 12, 34, 56)},
      {"PROFILE  EXEC     V         72          5          1 2005-10-05 12:34:56 USER01", "PROFILE.EXEC", 3, 360,
       Local(2005, 10, 5, 12, 34, 56)},
      {"OLD      DATA     F         80         10          1 95/10/05 01:02:03 USER01", "OLD.DATA", 3, 800,
       Local(1995, 10, 5, 1, 2, 3)},
      {"SUB      DIR      - 2003-01-05 08:00:00", "SUB", 1, -1, Local(2003, 1, 5, 8, 0)},
  };
  for (const auto& c : cases) {
    Harness h(kServerVMCMS);
    item_rec e = h.Parse(c.line);
    EXPECT_STREQ(e.name, c.name) << c.line;
    EXPECT_EQ(e.code, c.kind) << c.line;
    EXPECT_EQ(e.size, c.size) << c.line;
    EXPECT_EQ(e.mod_date, c.date) << c.line;
  }
  Harness bare(kServerVMCMS);
  item_rec e = bare.Parse("PROFILE EXEC", false);
  EXPECT_STREQ(e.name, "PROFILE EXEC");
  EXPECT_EQ(e.code, 3);
}

TEST(ListingParser, EPLFLines) {
  Harness h(kServerUnix);
  item_rec e = h.Parse("+i8388621.29609,m824255902,/,\tdev");
  EXPECT_STREQ(e.name, "dev");
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.mod_date, UInt64(824255902u + 2082844800u) & 0xFFFFFFFFu);
  EXPECT_EQ(e.size, -1);
  e = h.Parse("+i8388621.44468,m839956783,r,s10376,up644,\tRFCEPLF");
  EXPECT_STREQ(e.name, "RFCEPLF");
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.size, 10376);
  EXPECT_EQ(e.mode, P(0644));
  for (const char* up : {"up778,", "up648,", "up694,"}) {
    e = h.Parse(std::string("+r,") + up + "\tx");
    EXPECT_EQ(e.mode, 0u) << up;
  }
  // Sizes are 64-bit; one that does not fit is unknown.
  struct {
    const char* fact;
    SInt64 size;
  } sizes[] = {
      {"s5368709120", 5368709120LL},
      {"s9223372036854775807", INT64_MAX},
      {"s9223372036854775808", -1},
      {"s18446744073709551616", -1},
  };
  for (const auto& c : sizes) {
    e = h.Parse(std::string("+r,") + c.fact + ",\tx");
    EXPECT_EQ(e.size, c.size) << c.fact;
  }
  // Without a tab it is no EPLF line; the facts read stay.
  e = h.Parse("+r,s5,no tab");
  EXPECT_STREQ(e.name, "+r,s5,no tab");
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.size, 5);
}

TEST(ListingParser, NamesAlone) {
  for (SInt32 type : std::initializer_list<SInt32>{kServerUnknown, kServerDCTS, kServerSFTP, kServerMVS, 99}) {
    Harness h(type);
    item_rec e = h.Parse("-rw-r--r-- 1 a b 1 Jan 15 2003 f");
    EXPECT_STREQ(e.name, "-rw-r--r-- 1 a b 1 Jan 15 2003 f");
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.size, -1);
    EXPECT_EQ(e.mod_date, 0u);
  }
  Harness nlst(kServerUnix);
  EXPECT_STREQ(nlst.Parse("name with spaces", false).name, "name with spaces");
  for (SInt32 type : std::initializer_list<SInt32>{kServerMacResident, kServerTCPConnectII}) {
    Harness s(type);
    item_rec e = s.Parse("Folder/", false);
    EXPECT_STREQ(e.name, "Folder");
    EXPECT_EQ(e.code, 1);
    e = s.Parse("File", true);
    EXPECT_EQ(e.code, 3);
  }
}

TEST(ListingParser, LineEndsAndEmptyLines) {
  Harness h(kServerUnix);
  item_rec entry{};
  entry.size = 77;
  entry.code = 3;
  std::strcpy(entry.name, "\r\n\r");
  h.parser.Parse(&entry, true, true, kCFStringEncodingUTF8, false, false);
  EXPECT_STREQ(entry.name, "");
  EXPECT_EQ(entry.size, 77);
  EXPECT_EQ(entry.code, 3);
  item_rec e = h.Parse("\n-rw-r--r--   1 a  b  3 Jan 15  2003 f");
  EXPECT_STREQ(e.name, "f");
  EXPECT_EQ(e.size, 3);
}

TEST(ListingParser, NameEncodings) {
  Harness h(kServerUnix);
  // Latin-1 bytes become UTF-8.
  item_rec e =
      h.Parse("-rw-r--r--   1 j\xF6rg  staff  3 Jan 15  2003 caf\xE9 au lait", true, false, kCFStringEncodingISOLatin1);
  EXPECT_STREQ(e.name, "caf\xC3\xA9 au lait");
  EXPECT_EQ(h.Name(e.owner), "j\xC3\xB6rg");
  // Names that are valid UTF-8 are read as UTF-8 whatever the encoding;
  // others in the encoding, and when even that fails, as Latin-1 (with
  // Windows-1252's characters for 0x80 to 0x9F), so that one name never
  // costs the listing.
  const struct {
    CFStringEncoding encoding;
    const char* bytes;
    const char* name;
  } cases[] = {
      {kCFStringEncodingISOLatin1, "\xC3\x9C" "berweisung", "\xC3\x9C" "berweisung"},
      {kCFStringEncodingISOLatin1, "\xDC" "berweisung", "\xC3\x9C" "berweisung"},
      {kCFStringEncodingUTF8, "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {kCFStringEncodingUTF8, "caf\xE9", "caf\xC3\xA9"},
      {kCFStringEncodingUTF8, "\xDC" "bung", "\xC3\x9C" "bung"},
      {kCFStringEncodingUTF8, "\x80uro", "\xE2\x82\xAC" "uro"},
      {CFStringEncoding(0x0A01), "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e = h.Parse(std::string("-rw-r--r--   1 a  b  3 Jan 15  2003 ") + c.bytes, true, false, c.encoding);
    EXPECT_STREQ(e.name, c.name);
  }
  // A name that grows past the record in UTF-8 is cut whole characters at a time.
  e = h.Parse(std::string(511, '\xE9'), false, false, kCFStringEncodingISOLatin1);
  EXPECT_LT(std::strlen(e.name), 512u);
  EXPECT_EQ(std::strlen(e.name) % 2, 0u);
}

// The name is read from the whole line, however long: names that share
// their first 454 bytes (all an "ls -l" line left of a 512-byte buffer) stay
// two names, and a name longer than the record is cut whole characters at a
// time and said to be cut, so that it is never taken for another.
TEST(ListingParser, LongNamesAreReadFromTheWholeLine) {
  const std::string shared(454, 'n');
  const std::string columns = "-rw-r--r--   1 ann  staff  1234 Jan 15  2003 ";
  struct {
    std::string name;
    bool whole;
  } cases[] = {
      {shared + "-first", true},
      {shared + "-second", true},
      {std::string(511, 'x'), true},
      {std::string(512, 'x'), false},
      {shared + std::string(300, 'y'), false},
      {std::string(300, 'z') + std::string(200, '\xE9'), false},  // Latin-1, doubled in UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(c.name.size() - 10));
    Harness h(kServerUnix);
    item_rec e{};
    bool whole = h.parser.Parse(&e, columns + c.name, true, false, kCFStringEncodingISOLatin1, false, false);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(e.size, 1234);
    EXPECT_EQ(e.mod_date, Local(2003, 1, 15));
    std::string name = e.name;
    EXPECT_LT(name.size(), sizeof e.name);
    if (c.whole) {
      EXPECT_EQ(name, c.name);
    } else {
      // Cut between characters, and as long as the record allows.
      EXPECT_GE(name.size(), sizeof e.name - 2);
      EXPECT_NE(static_cast<unsigned char>(name.back()), 0xC3);
    }
  }
  // The same over SFTP-style bare names and EPLF.
  Harness h(kServerUnknown);
  item_rec e{};
  EXPECT_FALSE(h.parser.Parse(&e, std::string(600, 'a'), false, false, kCFStringEncodingUTF8, false, false));
  EXPECT_TRUE(h.parser.Parse(&e, "+r,s5,\t" + std::string(511, 'b'), true, false, kCFStringEncodingUTF8, false, false));
  EXPECT_FALSE(h.parser.Parse(&e, "+r,s5,\t" + std::string(512, 'b'), true, false, kCFStringEncodingUTF8, false, false));
}

// Names from a server are outside input: the parser passes them on as they
// are, for the local-name layer to check; it never reads past the line.
TEST(ListingParser, HostileLinesNeverCrash) {
  std::vector<std::string> lines = {
      "d",
      "-rw-",
      "-rw-r--r--",
      "drwxr-xr-x 2 a b 512 Jan 15 12:00 ..",
      "drwxr-xr-x 2 a b 512 Jan 15 12:00 ../../etc",
      "-rw-r--r-- 1 a b 99999999999999999999999 Jan 15 2003 big",
      "Jan 15 12:00",
      "01-15-03  02:30PM",
      "+",
      "+m99999999999999999999,s99999999999999999999,",
      "x                                                                                          -",
      "A B 99999999999999999999 99999999999999999999 1 99999/99999/99999 99999:99999:99999",
      std::string(600, 'x'),
      std::string(600, ' '),
      "l" + std::string(700, '>'),
  };
  for (SInt32 type = 0; type <= 18; ++type) {
    for (const auto& line : lines) {
      for (bool long_form : {true, false}) {
        Harness h(type);
        item_rec e = h.Parse(line, long_form, true, kCFStringEncodingISOLatin1);
        EXPECT_LT(std::strlen(e.name), 512u);
      }
    }
  }
  Harness h(kServerUnix);
  item_rec e = h.Parse("drwxr-xr-x 2 a b 512 Jan 15 12:00 ..");
  EXPECT_STREQ(e.name, "..");
}

// A folder of 200,000 entries, each with its own owner: parsed and listed
// as the FTP object does, with every entry and owner kept.
TEST(ListingParser, AListingOfTwoHundredThousandEntries) {
  constexpr int kEntries = 200000;
  Harness h(kServerUnix);
  RecordList* list = nullptr;
  new_item_list(&list);
  for (int i = 0; i < kEntries; ++i) {
    std::string n = std::to_string(i);
    item_rec e = h.Parse("-rw-r--r--   1 user" + n + "  staff  " + n + " Nov  4 08:15 file " + n);
    ASSERT_EQ(append_item(list, &e, nullptr), i + 1);
  }
  ASSERT_EQ(list->count, kEntries);
  EXPECT_EQ(h.pool.count, UInt32(kEntries) + 1);
  EXPECT_LE(h.pool.probes, UInt64(8) * 2 * kEntries);
  for (int i : {0, 1, 99999, kEntries - 1}) {
    item_rec e;
    ASSERT_TRUE(get_item_at_row(list, i + 1, &e));
    EXPECT_EQ(std::string(e.name), "file " + std::to_string(i));
    EXPECT_EQ(e.size, i);
    EXPECT_EQ(h.Name(e.owner), "user" + std::to_string(i));
    EXPECT_EQ(h.Name(e.group), "staff");
  }
  dispose_item_list(&list);
}

// The captured listings of servers that cannot run here, with the entries
// they must give.
TEST(ListingParser, CapturedListings) {
  struct {
    const char* file;
    SInt32 type;
    std::vector<std::pair<std::string, SInt16>> entries;
  } cases[] = {
      {"vms.txt", kServerVMS, {{"LOGIN.COM;5", 3}, {"[.MAIL]", 1}, {"A_VERY_LONG_FILE_NAME_INDEED.TXT;3", 3}}},
      {"windows.txt", kServerWindowsNT, {{"Program Files", 1}, {"autoexec.bat", 3}}},
      {"vmcms.txt", kServerVMCMS, {{"PROFILE.EXEC", 3}, {"README.TXT", 3}}},
      {"netware.txt", kServerNetWare, {{"Public", 1}, {"readme.txt", 3}}},
      {"unix.txt", kServerUnix, {{"bin", 4}, {"My Documents", 1}, {"null", 3}, {"notes.txt", 3}}},
      {"unix-dates.txt",
       kServerUnix,
       {{"annual report.pdf", 3},
        {"Meeting Notes", 1},
        {"disk image.iso", 3},
        {"draft v2.txt", 3},
        {"Rechnung Dezember.pdf", 3},
        {"\xE5\x86\x99\xE7\x9C\x9F \xE4\xB8\x80\xE8\xA6\xA7.txt", 3},
        {"odd month.txt", 3}}},
      {"vms-wrapped.txt", kServerVMS, {{"BACKUP.LOG;2", 3}, {"A_VERY_LONG_FILE_NAME_INDEED.TXT;3", 3}}},
  };
  for (const auto& c : cases) {
    std::ifstream in(std::string(getenv("QUOLT_TEST_DATA")) + "/listings/" + c.file);
    ASSERT_TRUE(in) << c.file;
    Harness h(c.type);
    std::vector<std::pair<std::string, SInt16>> got;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      item_rec e = h.Parse(line, true, first);
      if (e.name[0] != 0) {
        got.emplace_back(e.name, e.code);
        first = false;
      }
    }
    EXPECT_EQ(got, c.entries) << c.file;
  }
}

}  // namespace
