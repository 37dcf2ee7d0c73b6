// Listing rows of real servers become remote item specs whose attributes are
// those of the server's files, and specs become rows again.
#include "core/DateUtilities.h"
#include "net/ListingRowConversions.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>

namespace {

time_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// A file's date as a long listing shows it, in seconds since 1970 of local
// time: to the minute for recent files, to the day for others.
SInt64 ListedDate(time_t mtime, bool with_time) {
  std::tm t{};
  localtime_r(&mtime, &t);
  DateTimeRec date{};
  date.year = SInt16(t.tm_year + 1900);
  date.month = SInt16(t.tm_mon + 1);
  date.day = SInt16(t.tm_mday);
  if (with_time) {
    date.hour = SInt16(t.tm_hour);
    date.minute = SInt16(t.tm_min);
  }
  SInt64 seconds = 0;
  dateTimeToSeconds(date, &seconds);
  return seconds - kRecordDateOffset;
}

void SetDate(const std::string& path, time_t mtime) {
  timeval times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

struct ServerFile {
  const char* name;
  SInt16 kind;  // as the row gives it
  std::optional<UInt64> size;
  UInt16 mode;
  time_t mtime;
  bool listed_with_time;
};

// Month, day, hour and minute of a date in seconds since 1970 of local time.
std::string MonthDayTime(SInt64 seconds) {
  time_t t = time_t(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%m-%d %H:%M", &parts);
  return text;
}

// future_years: whether the server lists the year of a file dated in the
// future (pyftpdlib shows the time of day instead, leaving the year out).
void ConvertRealListing(const std::string& server_name, int port, const char* user, const char* pass,
                        const std::string& root, bool future_years) {
  SCOPED_TRACE(server_name);
  const time_t recent = std::time(nullptr) - 3600;
  // After 2038, and after 2^32 seconds from 1904 too.
  const time_t in_2040 = LocalTime(2040, 6, 15, 12, 30);
  const time_t in_2001 = LocalTime(2001, 2, 3, 4, 5);
  const ServerFile files[] = {
      {"hello.txt", kItemFile, 6, 0640, recent, true},
      {"far future.bin", kItemFile, 3000, 0604, in_2040, false},
      {"sub dir", kItemFolder, std::nullopt, 0750, in_2001, false},
      {"link", kItemLink, std::nullopt, 0777, 0, false},
  };
  testpeers::WriteFile(root + "/hello.txt", "hello\n");
  testpeers::WriteFile(root + "/far future.bin", std::string(3000, 'x'));
  ASSERT_EQ(mkdir((root + "/sub dir").c_str(), 0750), 0);
  ASSERT_EQ(symlink("hello.txt", (root + "/link").c_str()), 0);
  for (const ServerFile& file : files) {
    if (file.kind == kItemLink) continue;
    ASSERT_EQ(chmod((root + "/" + file.name).c_str(), file.mode), 0);
    SetDate(root + "/" + file.name, file.mtime);
  }

  CountingOwner owner;
  TranscriptCapture transcript;
  Setting<bool> magic(UseDataConnectionMagic, false);
  Setting<PrefULong> encoding(PreferredEncoding, kCFStringEncodingUTF8);
  TestFTP ftp;
  ItemList items;
  std::string base;
  ListLoginFolder(ftp, port, user, pass, items, transcript, &base);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  auto rows = items.ByName();

  RemoteItemSpec folder(Protocol::FTP, "127.0.0.1", UInt16(port), user, std::string(pass), base);
  for (const ServerFile& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_EQ(rows.count(file.name), 1u) << transcript.text;
    const item_rec& row = rows[file.name];
    RemoteItemSpec spec = ItemSpecForListingRow(folder, row);
    const RemoteItemInfo& info = spec.GetInfo();
    EXPECT_EQ(spec.GetName(), file.name);
    EXPECT_EQ(spec.GetPath(), (base == "/" ? base : base + "/") + file.name);
    EXPECT_EQ(spec.GetHost(), "127.0.0.1");
    EXPECT_EQ(info.IsFolder(), file.kind == kItemFolder);
    EXPECT_EQ(info.IsFile(), file.kind == kItemFile);
    EXPECT_EQ(info.IsLink(), file.kind == kItemLink);
    EXPECT_EQ(info.GetPermissions(), std::optional<UInt16>(file.mode));
    if (file.kind != kItemLink) {
      EXPECT_EQ(info.GetSize(), file.size);
    }
    if (file.mtime == in_2040 && !future_years) {
      ASSERT_TRUE(info.GetDate().has_value());
      EXPECT_EQ(MonthDayTime(*info.GetDate()), MonthDayTime(ListedDate(file.mtime, true)));
    } else if (file.kind != kItemLink) {
      EXPECT_EQ(info.GetDate(), ListedDate(file.mtime, file.listed_with_time));
    }
    EXPECT_TRUE(info.GetOwner().has_value());
    EXPECT_EQ(info.GetOwner(), std::string(StringPool::At(OwnerGroupNames(), row.owner)));

    item_rec back;
    ToItemRecord(&back, spec);
    EXPECT_STREQ(back.name, file.name);
    // A link goes back as a file.
    EXPECT_EQ(back.code, file.kind == kItemLink ? SInt16(kItemFile) : file.kind);
    EXPECT_EQ(back.size, row.size);
    EXPECT_EQ(back.mod_date, row.mod_date);
    EXPECT_EQ(back.mode, row.mode);
    EXPECT_EQ(back.owner, row.owner);
    EXPECT_EQ(back.group, row.group);
    EXPECT_EQ(back.conn_kind, 0);
    EXPECT_EQ(back.protect, 0);
  }
  // The 2040 date survives in full, beyond 32 bits of seconds since 1904.
  if (future_years) {
    EXPECT_GT(rows["far future.bin"].mod_date, UInt64(0xFFFFFFFF));
  }
}

TEST(ListingRowConversions, PyftpdlibListing) {
  testpeers::PyFtpServer server;
  ConvertRealListing("pyftpdlib", server.Port(), server.User(), server.Password(), server.Root(), false);
}

TEST(ListingRowConversions, VsftpdListing) {
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  ConvertRealListing("vsftpd", server.Port(), server.User(), server.Password(), server.Root(), true);
}

// What real listings do not give: setuid, setgid and sticky bits, unknown
// permissions, damaged names, SFTP rows, the root.
TEST(ListingRowConversions, RowsBeyondListings) {
  StringPool pool{};
  ASSERT_TRUE(StringPool::Create(pool));
  RemoteItemSpec folder(Protocol::SFTP, "example.com", 22, "ann", std::nullopt, "/srv");

  item_rec row;
  init_item(&row);
  copyCStringBounded(row.name, "tool", sizeof row.name);
  row.code = kItemFile;
  row.mode = 0xFFFFF000 | 07755;
  row.owner = StringPool::Intern(pool, "ann");
  row.size = 0;
  RemoteItemSpec spec = ItemSpecForListingRow(folder, row, pool);
  EXPECT_EQ(spec.GetInfo().GetPermissions(), std::optional<UInt16>(07755));
  EXPECT_EQ(spec.GetInfo().GetOwner(), std::optional<std::string>("ann"));
  EXPECT_FALSE(spec.GetInfo().GetGroup().has_value());
  EXPECT_EQ(spec.GetInfo().GetSize(), std::optional<UInt64>(0));
  EXPECT_FALSE(spec.GetInfo().GetDate().has_value());
  item_rec back;
  ToItemRecord(&back, spec, pool);
  EXPECT_EQ(back.mode, 0xFFFFF000 | 07755);
  EXPECT_EQ(back.owner, row.owner);
  EXPECT_EQ(back.group, 0u);
  EXPECT_EQ(back.mod_date, 0u);
  EXPECT_EQ(back.conn_kind, 3);
  EXPECT_EQ(back.protect, 1);

  // Dates after 2038 and beyond 32 bits since 1904 both ways; 10^9 seconds
  // after 1970 is written without sign extension.
  for (UInt64 date : {UInt64(3082844800u), UInt64(0x100000000) + 12345, UInt64(4294967295u) + kRecordDateOffset}) {
    row.mod_date = date;
    RemoteItemSpec dated = ItemSpecForListingRow(folder, row, pool);
    EXPECT_EQ(dated.GetInfo().GetDate(), std::optional<SInt64>(SInt64(date) - kRecordDateOffset));
    ToItemRecord(&back, dated, pool);
    EXPECT_EQ(back.mod_date, date);
  }

  // Upper bits clear: the permissions are not known. Unknown kind and size.
  row.mode = 0755;
  row.code = -1;
  row.size = -1;
  RemoteItemSpec unknown = ItemSpecForListingRow(folder, row, pool);
  EXPECT_FALSE(unknown.GetInfo().GetPermissions().has_value());
  EXPECT_FALSE(unknown.GetInfo().IsFile().has_value());
  EXPECT_FALSE(unknown.GetInfo().GetSize().has_value());
  ToItemRecord(&back, unknown, pool);
  EXPECT_EQ(back.mode, 0u);
  EXPECT_EQ(back.code, -1);
  EXPECT_EQ(back.size, -1);

  // A name that fills the field without its NUL is read no further.
  std::memset(row.name, 'n', sizeof row.name);
  EXPECT_EQ(ItemSpecForListingRow(folder, row, pool).GetName(), std::string(sizeof row.name, 'n'));

  // The root gets the name "/"; the login folder, unlike in a shortcut
  // record, stays of unknown kind.
  ToItemRecord(&back, RemoteItemSpec(Protocol::FTP, "example.com", 21, "", std::nullopt, "/"), pool);
  EXPECT_STREQ(back.name, "/");
  ToItemRecord(&back, RemoteItemSpec(Protocol::FTP, "example.com", 21, "", std::nullopt, ""), pool);
  EXPECT_EQ(back.code, -1);
  StringPool::Dispose(pool);
}

// An access spec's row carries its FTP security as the row's connection
// kind and protection flag; SFTP rows keep kind 3 whatever the options.
TEST(ListingRowConversions, AccessSpecRowsCarryTheirSecurity) {
  using SO = SessionOptions;
  StringPool pool{};
  ASSERT_TRUE(StringPool::Create(pool));
  struct Case {
    const char* url;
    SO options;
    UInt8 kind, flag;
  };
  const Case cases[] = {
      {"ftp://ann@h/pub/a.txt", SO(SO::kAuthNone, SO::kProtectionClear, 0), 0, 0},
      {"ftp://ann@h/pub/a.txt", SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 0), 1, 1},
      {"ftp://ann@h/pub/a.txt", SO(SO::kAuthGSSAPI, SO::kProtectionClear, 0), 1, 0},
      {"ftp://ann@h/pub/a.txt", SO(SO::kAuthKerberosIV, SO::kProtectionClear, 0), 2, 0},
      {"sftp://ann@h/pub/a.txt", SO(SO::kAuthGSSAPI, SO::kProtectionClear, 0), 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ItemAccessSpec spec(RemoteItemSpec(c.url, MakeEncodingList(kCFStringEncodingUTF8)), c.options);
    spec.GetRemoteItemSpec().GetInfo().SetIsFile(true);
    item_rec row;
    ItemRecordForItemAccessSpec(&row, spec, pool);
    EXPECT_STREQ(row.name, "a.txt");
    EXPECT_EQ(row.code, kItemFile);
    EXPECT_EQ(row.conn_kind, c.kind);
    EXPECT_EQ(row.protect, c.flag);
  }
  StringPool::Dispose(pool);
}

}  // namespace
