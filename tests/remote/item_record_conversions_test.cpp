// Remote item specs to and from shortcut records: URL, kind, date and size,
// and the connection kind of the protocol.
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "remote/ShortcutRecord.h"
#include "tests/remote/remote_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

ShortcutRecord Record(const char* url, SInt16 kind, UInt64 date = 0, SInt64 size = -1) {
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, "ignored name");
  shortcut_record_set_url(&record, url);
  record.item_kind = kind;
  record.date = date;
  record.size = size;
  return record;
}

enum class Kind { Unknown, Folder, File, Link };

Kind KindOf(const RemoteItemInfo& info) {
  if (info.IsFolder().value_or(false)) return Kind::Folder;
  if (info.IsFile().value_or(false)) return Kind::File;
  if (info.IsLink().value_or(false)) return Kind::Link;
  return Kind::Unknown;
}

TEST(ShortcutRecordConversions, RecordsBecomeSpecs) {
  struct Case {
    const char* url;
    SInt16 kind;
    UInt64 date;
    SInt64 size;
    Kind expected_kind;
    std::optional<SInt64> expected_date;
    std::optional<UInt64> expected_size;
  };
  const Case cases[] = {
      // Kinds 2 and 0 carry no kind: the path's trailing "/" decides.
      {"ftp://h/pub/", 2, 0, -1, Kind::Folder, std::nullopt, std::nullopt},
      {"ftp://h/pub/", 0, 0, -1, Kind::Folder, std::nullopt, std::nullopt},
      {"ftp://h/pub/", -1, 0, -1, Kind::Unknown, std::nullopt, std::nullopt},
      {"ftp://h/pub/a", 1, 0, 0, Kind::Folder, std::nullopt, 0},
      {"ftp://h/pub/a", 3, 3082844800u, 42, Kind::File, 1000000000, 42},
      {"sftp://h/a", 4, 1, -1, Kind::Link, 1 - kRecordDateOffset, std::nullopt},
      // 2040-06-15 00:00 UTC: beyond 32 bits of seconds since 1904.
      {"ftp://h/a", 3, 2223331200u + UInt64(kRecordDateOffset), 5000000000, Kind::File, 2223331200, 5000000000u},
      // A negative size other than -1 is no size either.
      {"ftp://h/a", 3, 0, -7, Kind::File, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " kind " + std::to_string(c.kind));
    RemoteItemSpec spec(Record(c.url, c.kind, c.date, c.size));
    EXPECT_EQ(spec.GetHost(), "h");
    EXPECT_EQ(KindOf(spec.GetInfo()), c.expected_kind);
    EXPECT_EQ(spec.GetInfo().GetDate(), c.expected_date);
    EXPECT_EQ(spec.GetInfo().GetSize(), c.expected_size);
  }
}

TEST(ShortcutRecordConversions, SpecsBecomeRecordsAndComeBack) {
  struct Case {
    const Protocol& protocol;
    const char* path;
    Kind kind;
    std::optional<SInt64> date;
    std::optional<UInt64> size;
    const char* name;
    SInt16 record_kind;
    Kind back_kind;
  };
  const Case cases[] = {
      {Protocol::FTP, "/pub/a.txt", Kind::File, 1000000000, 12, "a.txt", 3, Kind::File},
      // A link goes as a file, and so reads back.
      {Protocol::SFTP, "/pub/l", Kind::Link, std::nullopt, std::nullopt, "l", 3, Kind::File},
      {Protocol::FTP, "/pub/d/", Kind::Folder, 2223331200, std::nullopt, "d", 1, Kind::Folder},
      // The login folder of unknown kind is written as a folder, named by its host.
      {Protocol::FTP, "", Kind::Unknown, std::nullopt, std::nullopt, "example.com", 1, Kind::Folder},
      {Protocol::SSHServiceSFTP, "/x", Kind::Unknown, -5, std::nullopt, "x", -1, Kind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RemoteItemSpec spec(c.protocol, "example.com", 2121, "ann", std::string("pw"), c.path);
    RemoteItemInfo& info = spec.GetInfo();
    info.ClearKind();
    if (c.kind == Kind::Folder) info.SetIsFolder(true);
    if (c.kind == Kind::File) info.SetIsFile(true);
    if (c.kind == Kind::Link) info.SetIsLink(true);
    if (c.date) info.SetDate(*c.date);
    if (c.size) info.SetSize(*c.size);

    ShortcutRecord record;
    ToShortcutRecord(&record, spec, false);
    EXPECT_STREQ(shortcut_record_name(&record), c.name);
    EXPECT_EQ(shortcut_record_url(&record), spec.GetURL(kCFStringEncodingUTF8, false, false));
    EXPECT_EQ(SInt16(record.item_kind), c.record_kind);
    const bool sftp = &c.protocol != &Protocol::FTP;
    EXPECT_EQ(record.connection_kind, sftp ? kShortcutConnectionSFTP : kShortcutConnectionFTP);
    EXPECT_EQ(record.protection, sftp ? 1 : 0);
    EXPECT_EQ(UInt64(record.date), c.date ? UInt64(*c.date + kRecordDateOffset) : 0u);
    EXPECT_EQ(SInt64(record.size), c.size ? SInt64(*c.size) : -1);
    EXPECT_EQ(UInt32(record.retry_count), 0u);

    RemoteItemSpec back(record);
    EXPECT_FALSE(back.GetPassword().has_value());
    EXPECT_EQ(back.GetURL(kCFStringEncodingUTF8, false, false), spec.GetURL(kCFStringEncodingUTF8, false, false));
    EXPECT_EQ(KindOf(back.GetInfo()), c.back_kind);
    EXPECT_EQ(back.GetInfo().GetDate(), c.date);
    EXPECT_EQ(back.GetInfo().GetSize(), c.size);

    ToShortcutRecord(&record, spec, true);
    RemoteItemSpec with_password(record);
    EXPECT_EQ(with_password.GetPassword(), std::optional<std::string>("pw"));
    // An ssh service announced as such has no scheme of its own: it comes back as sftp.
    if (&c.protocol == &Protocol::SSHServiceSFTP) {
      EXPECT_EQ(with_password.GetProtocol(), Protocol::SFTP);
      EXPECT_EQ(with_password.GetPath(), spec.GetPath());
    } else {
      EXPECT_EQ(with_password, spec);
    }
    EXPECT_EQ(with_password.GetPort(), 2121);
  }
}

class ShortcutRecordURLTest : public ServerSettingsTest {};

TEST_F(ShortcutRecordURLTest, URLsInOlderEncodingsReadAndBadOnesThrow) {
  UseEncoding(kCFStringEncodingISOLatin1);
  EXPECT_EQ(RemoteItemSpec(Record("ftp://h/caf%E9", 3)).GetName(), "caf\xC3\xA9");
  EXPECT_EQ(RemoteItemSpec(Record("ftp://h/caf%C3%A9", 3)).GetName(), "caf\xC3\xA9");
  EXPECT_THROW(RemoteItemSpec(Record("gopher://h/a", 3)), RemoteItemSpec::URLParseError);
  EXPECT_THROW(RemoteItemSpec(Record("", 3)), RemoteItemSpec::URLParseError);
}

}  // namespace
