// Runs inside run-in-keyring.sh: a 'URL2' block keeps no password, the
// keychain does, where the connection code looks for it.
#include "files/Keychain.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/ShortcutRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::optional<std::string> StoredPassword(const std::string& host, const std::string& user, UInt16 port,
                                          SecProtocolType protocol) {
  auto item = FindInternetPassword(host, user, "", port, protocol, kSecAuthenticationTypeDefault);
  if (!item) return std::nullopt;
  return CopyKeychainItemPassword(*item);
}

}  // namespace

TEST(ShortcutPasswordTest, WritingABlockMovesPasswordsIntoTheKeychain) {
  ShortcutRecordList* list = shortcut_list_new();
  ASSERT_NE(list, nullptr);
  const char* urls[] = {"ftp://anna:s3cret%2F1@files.example.org:2121/pub/", "sftp://bob:pa%20ss@files.example.org/",
                        "ftp://carl@files.example.org/"};
  for (const char* url : urls) {
    ShortcutRecord r;
    shortcut_record_init(&r);
    shortcut_record_set_name(&r, "files");
    shortcut_record_set_url(&r, url);
    shortcut_list_append(list, &r, nullptr);
  }
  Handle block = NewHandle(0);
  ASSERT_EQ(shortcut_list_write_block(list, block), noErr);
  const std::string bytes(*block, size_t(GetHandleSize(block)));
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
  EXPECT_EQ(bytes.find("pa%20ss"), std::string::npos);
  EXPECT_NE(bytes.find("ftp://anna:@files.example.org:2121/pub/"), std::string::npos);

  EXPECT_EQ(StoredPassword("files.example.org", "anna", 2121, kSecProtocolTypeFTP), "s3cret/1");
  EXPECT_EQ(StoredPassword("files.example.org", "bob", 22, kSecProtocolTypeSSH), "pa ss");
  EXPECT_FALSE(StoredPassword("files.example.org", "carl", 21, kSecProtocolTypeFTP).has_value());

  // A changed password replaces the stored one.
  ShortcutRecord r;
  ASSERT_TRUE(shortcut_list_get(list, 1, &r));
  shortcut_record_set_url(&r, "ftp://anna:n3w@files.example.org:2121/pub/");
  shortcut_record_replace(list, shortcut_record_id_at(list, 1), &r);
  ASSERT_EQ(shortcut_list_write_block(list, block), noErr);
  EXPECT_EQ(StoredPassword("files.example.org", "anna", 2121, kSecProtocolTypeFTP), "n3w");
  DisposeHandle(block);
  shortcut_list_dispose(list);
}
