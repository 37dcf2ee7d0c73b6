// A real server's folder, listed by the FTP object into an item list, sorted
// under every key, kept in the cache form and read back unchanged.
#include "core/DateUtilities.h"
#include "core/StringUtilities.h"
#include "net/ItemRecords.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/ItemRecordConversions.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

time_t LocalTime(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// A date as a listing that shows the year gives it: the day, in seconds
// since 1904 of local time.
SInt64 ListedDay(time_t mtime) {
  std::tm t{};
  localtime_r(&mtime, &t);
  DateTimeRec date{};
  date.year = SInt16(t.tm_year + 1900);
  date.month = SInt16(t.tm_mon + 1);
  date.day = SInt16(t.tm_mday);
  SInt64 seconds = 0;
  dateTimeToSeconds(date, &seconds);
  return seconds;
}

constexpr SInt64 kFiveGiB = 5LL * 1024 * 1024 * 1024;

struct ServerFile {
  std::string name;
  SInt64 size;  // -1 for the folder
  time_t mtime;
};

// What a row carries, with its owner and group as text.
struct Listed {
  std::string name;
  SInt64 size, date;
  UInt32 mode;
  SInt16 code;
  std::string owner, group;
  bool operator==(const Listed&) const = default;
};

std::string PoolText(SInt32 position) {
  const char* text = position > 0 ? StringPool::At(OwnerGroupNames(), UInt32(position)) : nullptr;
  return text != nullptr ? text : "";
}

// Every row in row order; the server's "." and ".." are left out.
std::vector<Listed> Rows(const RecordList* list) {
  std::vector<Listed> rows;
  for (SInt32 row = 1; row <= list->count; ++row) {
    item_rec item;
    EXPECT_TRUE(get_item_at_row(list, row, &item));
    if (std::strcmp(item.name, ".") == 0 || std::strcmp(item.name, "..") == 0) continue;
    rows.push_back(
        {item.name, item.size, item.mod_date, item.mode, item.code, PoolText(item.owner), PoolText(item.group)});
  }
  return rows;
}

std::vector<std::string> NamesOf(const std::vector<Listed>& rows) {
  std::vector<std::string> names;
  for (const Listed& row : rows) names.push_back(row.name);
  return names;
}

// future_years: whether the server lists a date in the future with its year
// (pyftpdlib shows the time of day instead).
void ListSortAndCache(int port, const char* user, const char* pass, const std::string& root, bool future_years) {
  const std::string apple9 = "apple 9.txt", apple10 = "Apple 10.txt", sparse = "big sparse.bin",
                    umlaut =
                        "Gr\xC3\xBC\xC3\x9F"
                        "e.txt",
                    folder = "sub folder", future = "zeta 2045.dat",
                    japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
  const std::vector<ServerFile> files = {
      {apple9, 9, LocalTime(2003, 1, 10)},       {apple10, 10, LocalTime(2001, 5, 2)},
      {sparse, kFiveGiB, LocalTime(2010, 7, 7)}, {umlaut, 10, LocalTime(1999, 12, 31)},
      {folder, -1, LocalTime(2005, 3, 3)},       {future, 20, LocalTime(2045, 3, 1)},
      {japanese, 3, LocalTime(2008, 8, 8)},
  };
  ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0);
  testpeers::WriteFile(root + "/" + folder + "/inside.txt", "inside\n");
  for (const ServerFile& file : files) {
    const std::string path = root + "/" + file.name;
    if (file.size >= 0) {
      int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0) << path;
      ASSERT_EQ(ftruncate(fd, off_t(file.size)), 0) << path;  // sparse: no 5 GiB written
      close(fd);
    }
    ASSERT_EQ(chmod(path.c_str(), file.size >= 0 ? 0644 : 0755), 0) << path;
    timeval times[2] = {{file.mtime, 0}, {file.mtime, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
  }

  TranscriptCapture transcript;
  Setting<bool> magic(UseDataConnectionMagic, false);
  Setting<PrefULong> encoding(PreferredEncoding, kCFStringEncodingUTF8);
  TestFTP ftp;
  ItemList items;
  ListLoginFolder(ftp, port, user, pass, items, transcript);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  RecordList* list = items.Get();

  // The rows are the server's files.
  std::vector<Listed> listed = Rows(list);
  ASSERT_EQ(listed.size(), files.size()) << transcript.text;
  for (const ServerFile& file : files) {
    SCOPED_TRACE(file.name);
    auto row = std::find_if(listed.begin(), listed.end(), [&](const Listed& l) { return l.name == file.name; });
    ASSERT_NE(row, listed.end()) << transcript.text;
    EXPECT_EQ(row->code, file.size < 0 ? kItemFolder : kItemFile);
    EXPECT_EQ(row->size, file.size);
    EXPECT_EQ(row->mode, 0xFFFFF000u | (file.size < 0 ? 0755u : 0644u));
    if (file.name != future || future_years) {
      EXPECT_EQ(row->date, ListedDay(file.mtime));
    }
    EXPECT_FALSE(row->owner.empty());
    EXPECT_FALSE(row->group.empty());
  }
  if (future_years) {
    auto row = std::find_if(listed.begin(), listed.end(), [&](const Listed& l) { return l.name == future; });
    EXPECT_GT(row->date, SInt64(0xFFFFFFFF));  // 2045: past 32 bits of seconds since 1904
  }

  // Each key's order, then the list through its cache form, both into a
  // list that keeps the rows as read and into one sorted by the same key.
  using Names = std::vector<std::string>;
  const Names by_name = {apple9, apple10, sparse, umlaut, folder, future, japanese};
  const Names exact = {apple10, umlaut, apple9, sparse, folder, future, japanese};
  Names by_date = {umlaut, apple10, apple9, folder, japanese, sparse, future};
  // The two files of 10 bytes by name.
  const Names by_size = {folder, japanese, apple9, apple10, umlaut, future, sparse};
  Names folders_first = by_name, folders_first_exact = exact;
  for (Names* names : {&folders_first, &folders_first_exact}) {
    names->erase(std::find(names->begin(), names->end(), folder));
    names->insert(names->begin(), folder);
  }
  for (SInt32 key = kSortNone; key <= kSortFoldersFirstExact; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    set_item_sort_key(list, key);
    std::vector<Listed> sorted = Rows(list);
    Names names = NamesOf(sorted);
    switch (key) {
      case kSortByName: EXPECT_EQ(names, by_name); break;
      case kSortByNameExact: EXPECT_EQ(names, exact); break;
      case kSortBySize: EXPECT_EQ(names, by_size); break;
      case kSortFoldersFirst: EXPECT_EQ(names, folders_first); break;
      case kSortFoldersFirstExact: EXPECT_EQ(names, folders_first_exact); break;
      case kSortByDate:
        if (!future_years) {
          // Without its year the 2045 date is placed by the parser's guess.
          names.erase(std::find(names.begin(), names.end(), future));
          by_date.pop_back();
        }
        EXPECT_EQ(names, by_date);
        break;
      case kSortByKind:
        for (SInt32 row = 1; row < list->count; ++row) {
          item_rec a, b;
          ASSERT_TRUE(get_item_at_row(list, row, &a) && get_item_at_row(list, row + 1, &b));
          const char* text_a = StringPool::At(KindNamePool(), UInt32(std::max(a.kind_index, 0)));
          const char* text_b = StringPool::At(KindNamePool(), UInt32(std::max(b.kind_index, 0)));
          if (text_a != nullptr && text_b != nullptr) {
            EXPECT_LE(compareCaseless(text_a, text_b), 0);
          }
          EXPECT_FALSE(text_a != nullptr && text_b == nullptr);
        }
        break;
      default: break;
    }

    Handle block = NewHandle(0);
    ASSERT_EQ(write_item_list(list, block), noErr);
    for (SInt32 target_key : {SInt32(kSortNone), key}) {
      RecordList* back = nullptr;
      new_item_list(&back);
      set_item_sort_key(back, target_key);
      ASSERT_EQ(read_item_list(back, block), noErr);
      EXPECT_EQ(Rows(back), sorted);
      dispose_item_list(&back);
    }
    DisposeHandle(block);
  }
}

TEST(ItemListListing, PyftpdlibFolderSortedAndCached) {
  testpeers::PyFtpServer server;
  ListSortAndCache(server.Port(), server.User(), server.Password(), server.Root(), false);
}

TEST(ItemListListing, VsftpdFolderSortedAndCached) {
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  ListSortAndCache(server.Port(), server.User(), server.Password(), server.Root(), true);
}

}  // namespace
