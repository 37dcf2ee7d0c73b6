// What a person reads of counts, dates and hosts, in every place that shows
// them: counts in their proper form for one, one date form from the user's
// conventions with no time where the server gave none, and the port beside
// the host wherever it is not the scheme's default.
#include "core/DateUtilities.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/SystemSettings.h"
#include "core/TextEncodings.h"
#include "engine/ListedFolderNotes.h"
#include "net/ItemRecords.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ServerFileNames.h"
#include "ui/ListCallbacks.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <gtest/gtest.h>
#include <boost/format.hpp>

#include <functional>
#include <string>

namespace {

SInt64 Seconds(int year, int month, int day, int hour, int minute, int second) {
  DateTimeRec date{};
  date.year = SInt16(year);
  date.month = SInt16(month);
  date.day = SInt16(day);
  date.hour = SInt16(hour);
  date.minute = SInt16(minute);
  date.second = SInt16(second);
  SInt64 seconds = 0;
  EXPECT_EQ(dateTimeToSeconds(date, &seconds), noErr);
  return seconds;
}

// A listed item's Date column.
std::string ListedDate(SInt64 seconds) {
  item_rec item;
  init_item(&item);
  copyCStringBounded(item.name, "report.txt", sizeof item.name);
  item.mod_date = seconds;
  return item_column_text(item, kItemColumnDate);
}

// A count phrase of the quit alert, formed as the alert forms it.
std::string QuitCount(const char* format, int count) {
  return LocalizeKey((boost::format(Localize(format, "")) % count).str());
}

RemoteItemSpec Spec(const std::string& url) { return RemoteItemSpec(url, MakeEncodingList(kCFStringEncodingUTF8)); }

// The settings a day-first, 24-hour locale gives (as "de_DE" does).
InternationalSettingsRecord DayFirst() {
  return InternationalSettingsFromFormats("%d.%m.%Y", "%H:%M:%S", "AM", "PM", ".");
}

TEST(ShownTexts, CountsDatesAndHostsReadAsAPersonExpects) {
  struct Case {
    const char* what;
    InternationalSettingsRecord settings;
    std::function<std::string()> text;
    const char* shown;
  };
  const InternationalSettingsRecord us{};
  const SInt64 afternoon = Seconds(2004, 3, 5, 14, 7, 33);
  const SInt64 day_only = Seconds(2004, 3, 5, 0, 0, 0);
  const Case cases[] = {
      // Counts.
      {"no items", us, [] { return item_count_text(0, 0); }, "0 items"},
      {"one item", us, [] { return item_count_text(1, 0); }, "1 item"},
      {"two items", us, [] { return item_count_text(2, 0); }, "2 items"},
      {"thousands of items", us, [] { return item_count_text(1234, 0); }, "1,234 items"},
      {"one selected", us, [] { return item_count_text(1, 1); }, "1 of 1 selected"},
      {"one document", us, [] { return QuitCount("%1% documents", 1); }, "1 document"},
      {"two documents", us, [] { return QuitCount("%1% documents", 2); }, "2 documents"},
      {"one busy connection", us, [] { return QuitCount("%1% busy connections", 1); }, "1 busy connection"},
      {"two busy connections", us, [] { return QuitCount("%1% busy connections", 2); }, "2 busy connections"},
      // Dates: the list and the Info window alike, the user's order and dial.
      {"list date", us, [&] { return ListedDate(afternoon); }, "03/05/2004 02:07 PM"},
      {"Info date", us, [&] { return dateTimeText(afternoon); }, "03/05/2004 02:07 PM"},
      {"list date, day first", DayFirst(), [&] { return ListedDate(afternoon); }, "05.03.2004 14:07"},
      {"no time from the server", us, [&] { return ListedDate(day_only); }, "03/05/2004"},
      {"no time, day first", DayFirst(), [&] { return dateTimeText(day_only); }, "05.03.2004"},
      {"a minute past midnight", us, [] { return dateTimeText(Seconds(2004, 3, 5, 0, 1, 0)); }, "03/05/2004 12:01 AM"},
      {"no date", us, [] { return ListedDate(0); }, "-"},
      // Hosts: the Shortcuts window, the recent connections, the Mirror
      // window and the Info window's Where.
      {"default FTP port", us, [] { return Spec("ftp://ftp.example.com/").GetHostText(); }, "ftp.example.com"},
      {"FTP port 2121", us, [] { return Spec("ftp://ftp.example.com:2121/").GetHostText(); }, "ftp.example.com:2121"},
      {"port 21 written out", us, [] { return Spec("ftp://ftp.example.com:21/").GetHostText(); }, "ftp.example.com"},
      {"SFTP port 22", us, [] { return Spec("sftp://host.example/").GetHostText(); }, "host.example"},
      {"SFTP port 2222", us, [] { return Spec("sftp://host.example:2222/").GetHostText(); }, "host.example:2222"},
      {"IPv6 with a port", us, [] { return Spec("ftp://[::1]:2121/").GetHostText(); }, "[::1]:2121"},
      {"recent connection", us, [] { return recent_connection_title(Spec("ftp://anna@ftp.example.com:2121/pub/")); },
       "anna@ftp.example.com:2121 -- pub"},
      {"recent connection, default port", us,
       [] { return recent_connection_title(Spec("ftp://ftp.example.com/pub/")); }, "ftp.example.com -- pub"},
      {"Where, no password known", us, [] { return URLToShow(Spec("ftp://anna@ftp.example.com:2121/pub/")); },
       "ftp://anna@ftp.example.com:2121/pub/"},
      {"Where, a password kept", us, [] { return URLToShow(Spec("ftp://anna:secret@ftp.example.com/pub/")); },
       "ftp://anna@ftp.example.com/pub/"},
      // The Where names folders as the list and the title do.
      {"Where, names with a blank and an accent", us,
       [] { return URLToShow(Spec("ftp://anna@ftp.example.com/pub/my%20folder/caf%C3%A9%25.txt")); },
       "ftp://anna@ftp.example.com/pub/my folder/caf\xC3\xA9%.txt"},
      {"Where, from the root", us, [] { return URLToShow(Spec("sftp://anna@host.example/%2Fhome/two%20words/")); },
       "sftp://anna@host.example/%2Fhome/two words/"},
      {"Where, a line feed in a name", us, [] { return URLToShow(Spec("ftp://ftp.example.com/a%0Ab/")); },
       "ftp://ftp.example.com/a%0ab/"},
  };
  const InternationalSettingsRecord saved = InternationalSettings;
  for (const Case& c : cases) {
    InternationalSettings = c.settings;
    EXPECT_EQ(c.text(), c.shown) << c.what;
  }
  InternationalSettings = saved;
}

// The transcript stamps its lines in the same date form, with seconds.
TEST(ShownTexts, TheTranscriptsDateIsTheListsWithSeconds) {
  const InternationalSettingsRecord saved = InternationalSettings;
  InternationalSettings = InternationalSettingsRecord{};
  SInt64 now = 0;
  getLocalDateTime(&now);
  const std::string stamp = currentDateTimeString();
  const std::string date = dateTimeText(now).substr(0, std::string("03/05/2004").size());
  EXPECT_EQ(stamp.substr(0, date.size()), date) << stamp;
  EXPECT_EQ(stamp.size(), std::string("03/05/2004 02:07:33 PM").size()) << stamp;
  InternationalSettings = saved;
}

}  // namespace
