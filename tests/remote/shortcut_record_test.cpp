// Shortcut records: their layout and text area, their lists and sort keys,
// and the 'URL2' blocks that keep them in files.
#include "remote/ShortcutRecord.h"

#include "platform/MemoryManager/MacMemory.h"
#include "remote/RemoteItemSpec.h"
#include "tests/remote/remote_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ListDeleter {
  void operator()(ShortcutRecordList* list) const { shortcut_list_dispose(list); }
};
using List = std::unique_ptr<ShortcutRecordList, ListDeleter>;

List NewList() {
  List list(shortcut_list_new());
  EXPECT_NE(list, nullptr);
  return list;
}

struct RecordFields {
  const char* name;
  const char* url;
  SInt64 size;
  UInt64 date;
  UInt8 connection_kind;
  UInt8 protection;
};

ShortcutRecord Make(const RecordFields& f) {
  ShortcutRecord r;
  shortcut_record_init(&r);
  shortcut_record_set_name(&r, f.name);
  shortcut_record_set_url(&r, f.url);
  r.size = f.size;
  r.date = f.date;
  r.connection_kind = f.connection_kind;
  r.protection = f.protection;
  return r;
}

std::vector<std::string> Names(const ShortcutRecordList* list) {
  std::vector<std::string> names;
  for (SInt32 position = 1; position <= record_list_count(list); ++position) {
    ShortcutRecord r;
    EXPECT_TRUE(shortcut_list_get(list, position, &r));
    names.push_back(shortcut_record_name(&r));
  }
  return names;
}

std::vector<std::string> URLs(const ShortcutRecordList* list) {
  std::vector<std::string> urls;
  for (SInt32 position = 1; position <= record_list_count(list); ++position) {
    ShortcutRecord r;
    EXPECT_TRUE(shortcut_list_get(list, position, &r));
    urls.push_back(shortcut_record_url(&r));
  }
  return urls;
}

struct HandleDeleter {
  void operator()(char** h) const { DisposeHandle(h); }
};
using OwnedBlock = std::unique_ptr<char*, HandleDeleter>;

OwnedBlock BlockOf(const std::string& bytes) {
  OwnedBlock block(NewHandle(Size(bytes.size())));
  std::memcpy(*block, bytes.data(), bytes.size());
  return block;
}

std::string BytesOf(Handle block) { return std::string(*block, size_t(GetHandleSize(block))); }

// A record's bytes as an older version wrote them: the big-endian header,
// then the three texts.
std::string StoredRecord(const std::string& name, const std::string& url, UInt8 kind = 0) {
  std::string header(8, '\0');                               // date
  header += std::string(8, '\xff');                          // size unknown
  header += std::string(8, '\0');                            // reserved, retry count
  header += std::string("\xff\xff", 2) + char(kind) + '\1';  // item kind -1, connection kind, protected
  return header + name + '\0' + url + '\0' + '\0';
}

const RecordFields kTable[] = {
    {"file 10", "ftp://carl@gamma.example/docs/x10", 500, 100, 0, 0},
    {"file 9", "ftp://anna@beta.example/docs/X9", -1, 300, 2, 1},
    {"Zeta", "sftp://bob@alpha.example/a", 500, 300, 3, 1},
    {"alpha", "ftp://Bob@delta.example/Docs/x2", 20, 50, 1, 1},
    {"Beta", "sftp://anna@epsilon.example/b", 7, 0, 3, 1},
    {"Omega", "ftp://x@gamma.example/", 20, 100, 1, 0},
};

}  // namespace

TEST(ShortcutRecordTest, AFreshRecordIsEmptyUnknownAndProtected) {
  ShortcutRecord r;
  std::memset(&r, 0x5a, sizeof r);
  shortcut_record_init(&r);
  EXPECT_EQ(SInt64(r.size), -1);
  EXPECT_EQ(SInt16(r.item_kind), -1);
  EXPECT_EQ(r.protection, 1);
  EXPECT_EQ(UInt64(r.date), 0u);
  EXPECT_EQ(UInt32(r.retry_count), 0u);
  EXPECT_EQ(r.connection_kind, 0);
  EXPECT_STREQ(shortcut_record_name(&r), "");
  EXPECT_STREQ(shortcut_record_url(&r), "");
  EXPECT_STREQ(shortcut_record_extra(&r), "");
  EXPECT_EQ(shortcut_record_size(&r), 31);
}

TEST(ShortcutRecordTest, TheHeaderIsBigEndian) {
  ShortcutRecord r;
  shortcut_record_init(&r);
  r.date = 0x0102030405060708ull;
  r.size = 0x1112131415161718ll;
  r.retry_count = 0x21222324u;
  r.item_kind = SInt16(0x3132);
  r.connection_kind = 3;
  r.protection = 0;
  const std::string expected(
      "\x01\x02\x03\x04\x05\x06\x07\x08\x11\x12\x13\x14\x15\x16\x17\x18"
      "\0\0\0\0\x21\x22\x23\x24\x31\x32\x03\x00",
      28);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), 28), expected);
  EXPECT_EQ(UInt64(r.date), 0x0102030405060708ull);
  EXPECT_EQ(SInt16(r.item_kind), 0x3132);
}

TEST(ShortcutRecordTest, TextsAreCutToTheAreaOnCharacterBoundaries) {
  const std::string e_acute = "\xc3\xa9";
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += e_acute;  // 600 bytes
  struct Case {
    const char* what;
    std::string url;
    std::string name;  // set after the URL
    size_t name_kept;
  };
  const Case cases[] = {
      // 512 - (100 + 0 + 2) = 410 bytes for the name with its NUL.
      {"600-byte name beside a 100-byte URL", std::string(100, 'u'), std::string(600, 'n'), 409},
      // 409 bytes of room end inside the 205th character.
      {"cut inside a two-byte character", std::string(100, 'u'), accented, 408},
      {"a name that fits", std::string(100, 'u'), "short", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortcutRecord r;
    shortcut_record_init(&r);
    shortcut_record_set_url(&r, c.url.c_str());
    shortcut_record_set_name(&r, c.name.c_str());
    EXPECT_EQ(std::strlen(shortcut_record_name(&r)), c.name_kept);
    EXPECT_EQ(std::string(shortcut_record_name(&r)), c.name.substr(0, c.name_kept));
    EXPECT_EQ(shortcut_record_url(&r), c.url);
    EXPECT_EQ(shortcut_record_url(&r), shortcut_record_name(&r) + c.name_kept + 1);
    EXPECT_STREQ(shortcut_record_extra(&r), "");
    EXPECT_EQ(shortcut_record_size(&r), Size(28 + c.name_kept + c.url.size() + 3));
  }
}

TEST(ShortcutRecordTest, ALongURLOrExtraTextTakesOnlyWhatIsLeft) {
  ShortcutRecord r;
  shortcut_record_init(&r);
  shortcut_record_set_name(&r, "name");
  shortcut_record_set_extra(&r, "extra");
  const std::string url = "ftp://host/" + std::string(600, 'p');
  shortcut_record_set_url(&r, url.c_str());
  // 512 - (4 + 1) - (5 + 1) bytes for the URL with its NUL.
  EXPECT_EQ(std::string(shortcut_record_url(&r)), url.substr(0, 500));
  EXPECT_STREQ(shortcut_record_extra(&r), "extra");
  shortcut_record_set_extra(&r, "longer extra text");
  EXPECT_STREQ(shortcut_record_extra(&r), "longe");  // the six bytes the first extra text had
  EXPECT_EQ(shortcut_record_size(&r), 540);
  shortcut_record_set_url(&r, "ftp://h/");
  shortcut_record_set_extra(&r, "longer extra text");
  EXPECT_STREQ(shortcut_record_name(&r), "name");
  EXPECT_STREQ(shortcut_record_url(&r), "ftp://h/");
  EXPECT_STREQ(shortcut_record_extra(&r), "longer extra text");
}

TEST(ShortcutListTest, EachSortKeyOrdersTheTable) {
  const std::pair<SInt32, std::vector<std::string>> cases[] = {
      {0, {"file 10", "file 9", "Zeta", "alpha", "Beta", "Omega"}},  // insertion order
      {1, {"alpha", "Beta", "file 9", "file 10", "Omega", "Zeta"}},
      // FTP first: no security, then unprotected, then Kerberos IV before
      // GSS-API; SFTP by name descending.
      {2, {"file 10", "Omega", "file 9", "alpha", "Zeta", "Beta"}},
      {3, {"file 10", "Zeta", "alpha", "Omega", "Beta", "file 9"}},  // largest first, unknown last
      {4, {"Beta", "Omega", "Zeta", "alpha", "file 10", "file 9"}},
      {5, {"Zeta", "file 9", "alpha", "Beta", "file 10", "Omega"}},  // host; gamma twice
      {6, {"Beta", "file 9", "alpha", "Zeta", "file 10", "Omega"}},  // user, case ignored
      {7, {"Omega", "Zeta", "Beta", "alpha", "file 9", "file 10"}},  // path, digits by value
      {8, {"Omega", "alpha", "Zeta", "Beta", "file 9", "file 10"}},  // path byte by byte
      {9, {"file 9", "Zeta", "file 10", "Omega", "alpha", "Beta"}},  // newest first
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    // Sorting a filled list and adding to a sorted one agree.
    List resorted = NewList();
    List added = NewList();
    shortcut_list_set_sort_key(added.get(), key);
    for (const RecordFields& f : kTable) {
      ShortcutRecord r = Make(f);
      ASSERT_GT(shortcut_list_add(resorted.get(), &r, nullptr), 0);
      ASSERT_GT(shortcut_list_add(added.get(), &r, nullptr), 0);
    }
    shortcut_list_set_sort_key(resorted.get(), key);
    EXPECT_EQ(Names(resorted.get()), expected);
    EXPECT_EQ(Names(added.get()), expected);
  }
}

TEST(ShortcutListTest, AppendIgnoresTheSortKeyAndIDsStayWithTheirRecords) {
  List list = NewList();
  shortcut_list_set_sort_key(list.get(), 1);
  UInt32 ids[3];
  const char* names[] = {"b", "c", "a"};
  for (int i = 0; i < 3; ++i) {
    ShortcutRecord r = Make({names[i], "ftp://h/", -1, 0, 0, 1});
    ASSERT_GT(shortcut_list_add(list.get(), &r, &ids[i]), 0);
  }
  ShortcutRecord last = Make({"0 first by name", "ftp://h/", -1, 0, 0, 1});
  EXPECT_EQ(shortcut_list_append(list.get(), &last, nullptr), 4);
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"a", "b", "c", "0 first by name"}));
  EXPECT_EQ(shortcut_list_sort_key(list.get()), 1);

  ShortcutRecord r;
  ASSERT_TRUE(shortcut_record_by_id(list.get(), ids[1], &r));
  EXPECT_STREQ(shortcut_record_name(&r), "c");
  EXPECT_EQ(shortcut_record_id_at(list.get(), 1), ids[2]);
  EXPECT_LT(shortcut_list_compare_ids(list.get(), ids[2], ids[0], 1), 0);
  EXPECT_TRUE(shortcut_record_delete(list.get(), ids[0], &r));
  EXPECT_STREQ(shortcut_record_name(&r), "b");
  EXPECT_FALSE(shortcut_record_by_id(list.get(), ids[0], &r));
  EXPECT_FALSE(shortcut_list_get(list.get(), 4, &r));
  EXPECT_EQ(shortcut_record_id_at(list.get(), 4), 0u);
  shortcut_list_set_sort_key(list.get(), 10);  // no such key: nothing changes
  EXPECT_EQ(shortcut_list_sort_key(list.get()), 1);
}

TEST(ShortcutListTest, FindingAndNavigatingByName) {
  List list = NewList();
  for (const RecordFields& f : kTable) {
    ShortcutRecord r = Make(f);
    shortcut_list_add(list.get(), &r, nullptr);
  }
  const SInt32 file9 = 2, file10 = 1, zeta = 3, alpha = 4, omega = 6;
  EXPECT_EQ(shortcut_list_find_name(list.get(), "FILE 9", false), file9);
  EXPECT_EQ(shortcut_list_find_name(list.get(), "\xef\xbd\x86ile 9", false), file9);  // a full-width f
  EXPECT_EQ(shortcut_list_find_name(list.get(), "FILE 9", true), 0);
  EXPECT_EQ(shortcut_list_find_name(list.get(), "file 9", true), file9);

  // Type-to-select compares plainly: "file 10" before "file 9".
  EXPECT_EQ(shortcut_list_find_from(list.get(), "c", false), file10);
  EXPECT_EQ(shortcut_list_find_from(list.get(), "file 9", false), file9);
  EXPECT_EQ(shortcut_list_find_from(list.get(), "omeg", false), omega);
  EXPECT_EQ(shortcut_list_find_from(list.get(), "zz", false), zeta);  // nothing after: the largest
  EXPECT_EQ(shortcut_list_next(list.get(), "file 9", false), file10);
  EXPECT_EQ(shortcut_list_next(list.get(), "Zeta", false), zeta);
  EXPECT_EQ(shortcut_list_previous(list.get(), "file 9", false), 5);     // Beta
  EXPECT_EQ(shortcut_list_previous(list.get(), "alpha", false), alpha);  // nothing before: the smallest
  // Case-sensitive: byte order, where capitals come first.
  EXPECT_EQ(shortcut_list_next(list.get(), "Zeta", true), alpha);

  EXPECT_TRUE(
      shortcut_record_id_matches(list.get(), shortcut_record_id_at(list.get(), zeta), "ALPHA.example", false, false));
  EXPECT_FALSE(shortcut_record_id_matches(list.get(), shortcut_record_id_at(list.get(), zeta), "ALPHA", true, false));
  EXPECT_FALSE(shortcut_record_id_matches(list.get(), 999, "a", false, false));
}

TEST(ShortcutListTest, ABlockReadsBackAsItWasWritten) {
  List list = NewList();
  for (const RecordFields& f : kTable) {
    ShortcutRecord r = Make(f);
    shortcut_record_set_extra(&r, "kept as read");
    shortcut_list_add(list.get(), &r, nullptr);
  }
  shortcut_list_set_sort_key(list.get(), 9);
  OwnedBlock block(NewHandle(0));
  ASSERT_EQ(shortcut_list_write_block(list.get(), block.get()), noErr);
  const std::string bytes = BytesOf(block.get());
  ASSERT_GE(bytes.size(), 4u + 28);
  EXPECT_EQ(bytes.substr(0, 4), "URL2");
  // The first record is the newest (date 300, big-endian), in list order.
  EXPECT_EQ(bytes.substr(4, 8), std::string("\0\0\0\0\0\0\x01\x2c", 8));

  List again = NewList();
  ASSERT_EQ(shortcut_list_read_block(again.get(), block.get()), noErr);
  EXPECT_EQ(Names(again.get()), Names(list.get()));
  EXPECT_EQ(URLs(again.get()), URLs(list.get()));
  ShortcutRecord first, original;
  ASSERT_TRUE(shortcut_list_get(again.get(), 1, &first));
  ASSERT_TRUE(shortcut_list_get(list.get(), 1, &original));
  EXPECT_EQ(std::memcmp(&first, &original, size_t(shortcut_record_size(&original))), 0);
}

class ShortcutBlockEncodingTest : public ServerSettingsTest {};

TEST_F(ShortcutBlockEncodingTest, OldEncodingComesBackAsUTF8AndUnreadableURLsAreDropped) {
  UseEncoding(kCFStringEncodingISOLatin1);
  const std::string stored = "URL2" + StoredRecord("utf-8", "ftp://h/caf%c3%a9") +
                             StoredRecord("latin-1", "ftp://anna@h/caf%e9") + StoredRecord("web", "http://h/") +
                             StoredRecord("bad host", "ftp://ho_st/") +
                             StoredRecord("old password", "ftp://anna:secret@h/x") +
                             // Fits as Latin-1, not once each "%e9" becomes "%c3%a9".
                             StoredRecord(
                                 std::string(300, 'n'), "ftp://h/" + [] {
                                   std::string path;
                                   for (int i = 0; i < 60; ++i) path += "%e9";
                                   return path;
                                 }());
  OwnedBlock block = BlockOf(stored);
  List list = NewList();
  ASSERT_EQ(shortcut_list_read_block(list.get(), block.get()), noErr);
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"utf-8", "latin-1", "old password"}));
  EXPECT_EQ(URLs(list.get()),
            (std::vector<std::string>{"ftp://h/caf%c3%a9", "ftp://anna@h/caf%c3%a9", "ftp://anna:@h/x"}));
  auto spec = RemoteItemSpec::TryParseURL(URLs(list.get())[1], MakeEncodingList(kCFStringEncodingUTF8));
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->GetPath(), "caf\xc3\xa9");

  // Under UTF-8 alone the Latin-1 URL reads in neither and is dropped too.
  UseEncoding(kCFStringEncodingUTF8);
  ASSERT_EQ(shortcut_list_read_block(list.get(), block.get()), noErr);
  EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"utf-8", "old password"}));
}

TEST(ShortcutListTest, ADamagedBlockIsRefusedAndTheListKept) {
  const std::string good = StoredRecord("n", "ftp://h/");
  const std::pair<const char*, std::string> cases[] = {
      {"another tag", "URL1" + good},
      {"shorter than the tag", "UR"},
      {"a header cut short", "URL2" + good + std::string(20, '\0')},
      {"texts without their last NUL", "URL2" + good.substr(0, good.size() - 1)},
      {"texts longer than 512 bytes", "URL2" + StoredRecord(std::string(300, 'n'), "ftp://h/" + std::string(300, 'p'))},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    List list = NewList();
    ShortcutRecord r = Make(kTable[0]);
    shortcut_list_add(list.get(), &r, nullptr);
    OwnedBlock block = BlockOf(bytes);
    EXPECT_EQ(shortcut_list_read_block(list.get(), block.get()), paramErr);
    EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"file 10"}));
  }
  OwnedBlock empty = BlockOf("URL2");
  List list = NewList();
  EXPECT_EQ(shortcut_list_read_block(list.get(), empty.get()), noErr);
  EXPECT_EQ(record_list_count(list.get()), 0);
}

TEST(ShortcutListTest, NoPasswordIsWrittenIntoABlock) {
  // This program has no keychain: the password stays in the list only.
  List list = NewList();
  const char* urls[] = {"ftp://anna:s3cret@h/pub/", "sftp://bob:s3cret@h:2222/", "ftp://ann:pa/ss3cret@host/docs",
                        "ftp://carl@h/"};
  for (const char* url : urls) {
    ShortcutRecord r = Make({"n", url, -1, 0, 0, 1});
    shortcut_list_append(list.get(), &r, nullptr);
  }
  testing::internal::CaptureStderr();
  OwnedBlock block(NewHandle(0));
  ASSERT_EQ(shortcut_list_write_block(list.get(), block.get()), noErr);
  std::string notice = testing::internal::GetCapturedStderr();
  EXPECT_NE(notice.find("no keychain is available"), std::string::npos) << notice;
  EXPECT_EQ(BytesOf(block.get()).find("s3cret"), std::string::npos);
  List again = NewList();
  ASSERT_EQ(shortcut_list_read_block(again.get(), block.get()), noErr);
  EXPECT_EQ(URLs(again.get()), (std::vector<std::string>{"ftp://anna:@h/pub/", "sftp://bob:@h:2222/",
                                                         "ftp://ann:@host/docs", "ftp://carl@h/"}));
  EXPECT_EQ(URLs(list.get())[0], "ftp://anna:s3cret@h/pub/");  // the list itself keeps it for this run
}
