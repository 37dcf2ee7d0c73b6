// Access specs: an item with its session options, equality, and the
// shortcut records that keep both.
#include "remote/ItemAccessSpec.h"

#include "remote/Protocol.h"
#include "tests/remote/remote_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using SO = SessionOptions;

const EncodingList& UTF8() {
  static const EncodingList list = MakeEncodingList(kCFStringEncodingUTF8);
  return list;
}

ItemAccessSpec Spec(const std::string& url, const SO& options = SO()) {
  return ItemAccessSpec(RemoteItemSpec(url, UTF8()), options);
}

ShortcutRecord RecordOf(const ItemAccessSpec& spec, bool with_password) {
  ShortcutRecord record;
  std::memset(&record, 0xee, sizeof record);  // nothing of the old contents may stay
  ShortcutRecordForItemAccessSpec(record, spec, with_password);
  return record;
}

}  // namespace

TEST(ItemAccessSpecTest, ToAShortcutRecordAndBack) {
  struct Case {
    const char* what;
    const char* url;
    SO options;
    bool with_password;
    UInt8 kind, flag;  // as written
    const char* record_url;
    std::optional<std::string> password;  // read back
    SO options_back;
  };
  const SO gss_both(SO::kAuthGSSAPI, SO::kProtectionBoth, 3);
  const SO krb_clear(SO::kAuthKerberosIV, SO::kProtectionClear, 0);
  const Case cases[] = {
      {"FTP with its password", "ftp://anna:s3%2fcret@h:2121/pub/", gss_both, true, 1, 1,
       "ftp://anna:s3%2fcret@h:2121/pub/", "s3/cret", gss_both},
      {"FTP without it", "ftp://anna:s3cret@h:2121/pub/", gss_both, false, 1, 1, "ftp://anna:@h:2121/pub/",
       std::nullopt, gss_both},
      {"an empty password is written as one", "ftp://anna@h/pub", krb_clear, false, 2, 0, "ftp://anna@h/pub", "",
       krb_clear},
      {"no password at all", "ftp://anna:@h/pub", SO(SO::kAuthNone, SO::kProtectionClear, 65535), true, 0, 0,
       "ftp://anna:@h/pub", std::nullopt, SO(SO::kAuthNone, SO::kProtectionClear, 65535)},
      {"SFTP takes kind 3 and protection whatever its options", "sftp://bob:pw@h:2222/x",
       SO(SO::kAuthGSSAPI, SO::kProtectionClear, 2), true, 3, 1, "sftp://bob:pw@h:2222/x", "pw",
       SO(SO::kAuthNone, SO::kProtectionBoth, 2)},
      // The record cannot name integrity alone; it comes back as both, never as clear.
      {"integrity", "ftp://h/", SO(SO::kAuthGSSAPI, SO::kProtectionIntegrity, 0), false, 1, 1, "ftp://h/", std::nullopt,
       SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 0)},
      // Without a security mechanism there is nothing to protect with.
      {"protection without a mechanism", "ftp://h/", SO(SO::kAuthNone, SO::kProtectionBoth, 1), false, 0, 0, "ftp://h/",
       std::nullopt, SO(SO::kAuthNone, SO::kProtectionClear, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ItemAccessSpec spec = Spec(c.url, c.options);
    const ShortcutRecord record = RecordOf(spec, c.with_password);
    EXPECT_STREQ(shortcut_record_url(&record), c.record_url);
    EXPECT_EQ(record.connection_kind, c.kind);
    EXPECT_EQ(record.protection, c.flag);
    EXPECT_EQ(UInt32(record.reserved), 0u);
    EXPECT_EQ(UInt32(record.retry_count), UInt32(c.options.GetRetryCount()));

    const ItemAccessSpec back = ItemAccessSpecForShortcutRecord(record);
    const RemoteItemSpec& item = back.GetRemoteItemSpec();
    EXPECT_EQ(item, RemoteItemSpec(c.record_url, UTF8()));
    EXPECT_EQ(item.GetPort(), spec.GetRemoteItemSpec().GetPort());
    EXPECT_EQ(item.GetPassword(), c.password);
    EXPECT_EQ(back.GetSessionOptions(), c.options_back);
    // The password is part of an item's account.
    EXPECT_EQ(back == spec, c.options_back == c.options && c.password == spec.GetRemoteItemSpec().GetPassword());
    if (c.with_password) {
      EXPECT_EQ(item.GetURL(kCFStringEncodingUTF8, true, false), c.url);
    }
  }
}

TEST(ItemAccessSpecTest, RecordsKeepKindDateAndSize) {
  ItemAccessSpec spec = Spec("ftp://anna@h/pub/report.txt");
  RemoteItemInfo& info = spec.GetRemoteItemSpec().GetInfo();
  const SInt64 in_2040 = 2208988800;  // 2040-01-01, past 32 bits of seconds since 1970
  info.SetDate(in_2040);
  info.SetSize(5'000'000'000ull);
  info.SetIsLink(true);
  ShortcutRecord record = RecordOf(spec, false);
  EXPECT_STREQ(shortcut_record_name(&record), "report.txt");
  EXPECT_EQ(UInt64(record.date), UInt64(in_2040 + 2082844800));
  EXPECT_EQ(SInt64(record.size), 5'000'000'000);
  EXPECT_EQ(SInt16(record.item_kind), 3);  // a record keeps a link as a file

  const ItemAccessSpec read = ItemAccessSpecForShortcutRecord(record);
  const RemoteItemInfo& back = read.GetRemoteItemSpec().GetInfo();
  EXPECT_EQ(back.GetDate(), in_2040);
  EXPECT_EQ(back.GetSize(), 5'000'000'000ull);
  EXPECT_EQ(back.IsFile(), true);

  // The login folder is a folder named after its host; unknown attributes stay unknown.
  record = RecordOf(Spec("sftp://h"), false);
  EXPECT_STREQ(shortcut_record_name(&record), "h");
  EXPECT_EQ(SInt16(record.item_kind), 1);
  EXPECT_EQ(UInt64(record.date), 0u);
  EXPECT_EQ(SInt64(record.size), -1);
  const ItemAccessSpec login_spec = ItemAccessSpecForShortcutRecord(record);
  const RemoteItemInfo& login = login_spec.GetRemoteItemSpec().GetInfo();
  EXPECT_EQ(login.IsFolder(), true);
  EXPECT_FALSE(login.GetDate());
  EXPECT_FALSE(login.GetSize());
}

TEST(ItemAccessSpecTest, ALongNameIsCutButALongURLIsRefused) {
  // The name is the path's last component; beside a 308-byte URL and an
  // empty extra text, with three NULs, 201 bytes of it fit.
  const std::string name(300, 'n');
  ShortcutRecord record = RecordOf(Spec("ftp://h/" + name), false);
  EXPECT_EQ(shortcut_record_url(&record), "ftp://h/" + name);
  EXPECT_EQ(shortcut_record_name(&record), name.substr(0, 201));
  EXPECT_EQ(ItemAccessSpecForShortcutRecord(record).GetRemoteItemSpec().GetName(), name);

  EXPECT_THROW(RecordOf(Spec("ftp://h/" + std::string(600, 'p')), false), std::length_error);
}

TEST(ItemAccessSpecTest, ARecordsKindOverridesItsPath) {
  struct Case {
    SInt16 kind;
    std::optional<bool> folder, file;
  };
  const Case cases[] = {
      {1, true, false}, {3, false, true}, {-1, std::nullopt, std::nullopt}, {0, true, false}, {2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_url(&record, "ftp://h/pub/");
    record.item_kind = c.kind;
    const ItemAccessSpec read = ItemAccessSpecForShortcutRecord(record);
    const RemoteItemInfo& info = read.GetRemoteItemSpec().GetInfo();
    EXPECT_EQ(info.IsFolder(), c.folder);
    EXPECT_EQ(info.IsFile(), c.file);
  }
}

TEST(ItemAccessSpecTest, ARecordWhoseURLDoesNotParseIsRefused) {
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_url(&record, "http://h/");
  EXPECT_THROW(ItemAccessSpecForShortcutRecord(record), RemoteItemSpec::URLParseError);
}

class ItemAccessSpecEncodingTest : public ServerSettingsTest {};

TEST_F(ItemAccessSpecEncodingTest, ARecordsURLReadsAsUTF8ThenThePreferredEncodingThenMacRoman) {
  struct Case {
    CFStringEncoding preferred;
    const char* url;
    const char* path;
  };
  const Case cases[] = {
      {kCFStringEncodingISOLatin1, "ftp://h/caf%c3%a9", "caf\xc3\xa9"},
      {kCFStringEncodingISOLatin1, "ftp://h/caf%e9", "caf\xc3\xa9"},
      {kCFStringEncodingUTF8, "ftp://h/caf%e9", "caf\xc3\x88"},  // 0xE9 is a capital E with grave in Mac Roman
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UseEncoding(c.preferred);
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_url(&record, c.url);
    EXPECT_EQ(ItemAccessSpecForShortcutRecord(record).GetRemoteItemSpec().GetPath(), c.path);
  }
}

TEST(ItemAccessSpecTest, Equality) {
  const SO options(SO::kAuthGSSAPI, SO::kProtectionBoth, 2);
  const ItemAccessSpec base = Spec("ftp://anna:pw@h/pub/a", options);
  struct Case {
    const char* what;
    ItemAccessSpec other;
    bool equal;
  };
  const Case cases[] = {
      {"a copy", base, true},
      {"another port", Spec("ftp://anna:pw@h:2121/pub/a", options), true},
      {"an absolute path", Spec("ftp://anna:pw@h//pub/a", options), true},
      {"another path", Spec("ftp://anna:pw@h/pub/b", options), false},
      {"another user", Spec("ftp://bob:pw@h/pub/a", options), false},
      {"SFTP", Spec("sftp://anna:pw@h/pub/a", options), false},
      {"another retry count", Spec("ftp://anna:pw@h/pub/a", SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 3)), false},
      {"another protection", Spec("ftp://anna:pw@h/pub/a", SO(SO::kAuthGSSAPI, SO::kProtectionClear, 2)), false},
      {"another mechanism", Spec("ftp://anna:pw@h/pub/a", SO(SO::kAuthKerberosIV, SO::kProtectionBoth, 2)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(c.other == base, c.equal);
    EXPECT_EQ(base != c.other, !c.equal);
  }
}
