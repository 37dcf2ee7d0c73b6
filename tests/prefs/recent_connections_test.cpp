// The recent connections keep no password, however an earlier version wrote
// it into the URL.
#include "platform/MemoryManager/MacMemory.h"
#include "remote/RecentConnections.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(RecentConnectionsTest, PasswordsAreRemovedWhateverTheyHold) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://ann:secret@host/path", "ftp://ann:@host/path"},
      {"ftp://ann:se@cret@host:2121/p", "ftp://ann:@host:2121/p"},
      // Unencoded "/" in the password, with and without a path after it.
      {"ftp://ann:pa/ss@host/path/x", "ftp://ann:@host/path/x"},
      {"sftp://ann:a/b/c@host", "sftp://ann:@host"},
      {"ftp://ann:x/y@z@host/p@q", "ftp://ann:@host/p@q"},
      // No password: a port, or an "@" in the path only, stays as it is.
      {"ftp://ann@host/path", "ftp://ann@host/path"},
      {"ftp://host:21/mail@archive/", "ftp://host:21/mail@archive/"},
      {"ftp://host/a:b@c", "ftp://host/a:b@c"},
      {"ftp://[::1]:21/a@b", "ftp://[::1]:21/a@b"},
      {"ftp://host", "ftp://host"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(URLWithoutStoredPassword(url), expected);
  }
}

TEST(RecentConnectionsTest, AStoredPasswordWithASlashIsNotReadBack) {
  // A record as an earlier version stored it: the header, then name, URL
  // and extra text, each ended by a NUL.
  std::string stored("URL2", 4);
  stored +=
      std::string(8, '\0') + std::string(7, '\xff') + '\xff' + std::string(8, '\0') + std::string("\xff\xff\0\1", 4);
  stored += std::string("work\0ftp://ann:pa/ss@host/docs\0\0", 32);
  Handle handle = NewHandle(Size(stored.size()));
  ASSERT_NE(handle, nullptr);
  std::memcpy(*handle, stored.data(), stored.size());
  ShortcutRecordList* list = shortcut_list_new();
  ASSERT_EQ(shortcut_list_read_block(list, handle), noErr);
  ASSERT_EQ(record_list_count(list), 1);
  ShortcutRecord r;
  ASSERT_TRUE(shortcut_list_get(list, 1, &r));
  EXPECT_STREQ(shortcut_record_name(&r), "work");
  EXPECT_STREQ(shortcut_record_url(&r), "ftp://ann:@host/docs");

  ASSERT_EQ(shortcut_list_write_block(list, handle), noErr);
  shortcut_list_dispose(list);
  std::string written(reinterpret_cast<const char*>(*handle), size_t(GetHandleSize(handle)));
  EXPECT_EQ(written.find("pa/ss"), std::string::npos);
  DisposeHandle(handle);
}

}  // namespace
