// Items passed between windows as item streams: the exact fields written,
// round trips, and streams from outside that are cut short, hold a field
// that is no number, or claim more than they hold.
#include "remote/ItemStreamFormat.h"

#include "remote/ItemAccessSpec.h"
#include "remote/Protocol.h"
#include "remote/Shortcut.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using SO = SessionOptions;

const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);

// Each field as its 4-byte big-endian length and bytes, built by hand.
std::string Fields(const std::vector<std::string>& fields) {
  std::string bytes;
  for (const std::string& field : fields) {
    uint32_t n = uint32_t(field.size());
    bytes += char(n >> 24);
    bytes += char(n >> 16);
    bytes += char(n >> 8);
    bytes += char(n);
    bytes += field;
  }
  return bytes;
}

template <class F>
std::string Written(F write) {
  std::ostringstream out;
  write(out);
  return out.str();
}

const std::vector<std::string> kEmptyInfo(8, "0");

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

TEST(ItemStreamFormat, InfosAreWrittenFieldByField) {
  RemoteItemSpec spec("ftp://u@h/file", kUTF8);
  EXPECT_EQ(Written([&](std::ostream& out) { RemoteItemInfo::Write(out, spec.GetInfo()); }), Fields(kEmptyInfo));

  spec.GetInfo().SetSize(1234);
  spec.GetInfo().SetIsFolder(true);  // the link and file flags become known false
  EXPECT_EQ(Written([&](std::ostream& out) { RemoteItemInfo::Write(out, spec.GetInfo()); }),
            Fields({"1", "1234", "0", "0", "0", "0", "1", "1", "1", "0", "1", "0"}));

  RemoteItemSpec full("ftp://u@h/file", kUTF8);
  full.GetInfo().SetSize(0);
  full.GetInfo().SetOwner("web");
  full.GetInfo().SetGroup("staff");
  full.GetInfo().SetPermissions(0755);
  full.GetInfo().SetDate(1000000000);
  full.GetInfo().SetIsLink(true);
  EXPECT_EQ(Written([&](std::ostream& out) { RemoteItemInfo::Write(out, full.GetInfo()); }),
            Fields({"1", "0", "1", "web", "1", "staff", "1", "493", "1", "1000000000", "1", "0", "1", "1", "1", "0"}));
}

TEST(ItemStreamFormat, OptionsAndAShortcutAreWrittenFieldByField) {
  EXPECT_EQ(Written([](std::ostream& out) { SessionOptions::Write(out, SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 3)); }),
            Fields({"2", "3", "3"}));
  EXPECT_EQ(Written([](std::ostream& out) { SessionOptions::Write(out, SO(0, 0, -7)); }), Fields({"0", "0", "-7"}));

  RemoteItemSpec login(Protocol::FTP, "h", 21, "u", std::nullopt, "");
  Shortcut home("Home", ItemAccessSpec(login, SO()));
  std::string bytes = Written([&](std::ostream& out) { Shortcut::Write(out, home); });
  EXPECT_EQ(bytes, Fields(Join(kEmptyInfo, {"ftp://u:@h/", "0", "0", "0", "Home"})));

  std::istringstream in(bytes);
  Shortcut back(in);
  EXPECT_EQ(back.GetName(), "Home");
  EXPECT_EQ(back.Spec(), home.Spec());
  EXPECT_EQ(back.Spec().GetRemoteItemSpec().GetPassword(), std::nullopt);
  EXPECT_EQ(in.peek(), EOF);
}

TEST(ItemStreamFormat, PasswordsTravelWithTheItemAndReadBackAsWritten) {
  struct Case {
    const char* url;
    const char* written;
    std::optional<std::string> password;
  } cases[] = {
      {"ftp://user@h/a", "ftp://user@h/a", ""},              // the empty password
      {"ftp://user:@h/a", "ftp://user:@h/a", std::nullopt},  // none known
      {"ftp://user:s%2Fcr%40t@h:2121/a", "ftp://user:s%2fcr%40t@h:2121/a", "s/cr@t"},
      {"sftp://anna:pw@example.org:2222/home/anna/", "sftp://anna:pw@example.org:2222/home/anna/", "pw"},
  };
  for (const Case& c : cases) {
    RemoteItemSpec spec(c.url, kUTF8);
    std::string bytes = Written([&](std::ostream& out) { RemoteItemSpec::Write(out, spec); });
    std::vector<std::string> info = {"0", "0", "0", "0", "0", "0", "0", "0"};
    if (spec.GetInfo().IsFolder()) info = {"0", "0", "0", "0", "0", "1", "1", "1", "0", "1", "0"};
    EXPECT_EQ(bytes, Fields(Join(info, {c.written}))) << c.url;
    std::istringstream in(bytes);
    RemoteItemSpec back(in);
    EXPECT_EQ(back, spec) << c.url;
    EXPECT_EQ(back.GetPassword(), c.password) << c.url;
    EXPECT_EQ(back.GetPort(), spec.GetPort()) << c.url;
    EXPECT_TRUE(back.GetInfo().HasSameAttributes(spec.GetInfo())) << c.url;
  }
}

TEST(ItemStreamFormat, ItemsRoundTripWithEveryAttribute) {
  struct Case {
    const char* url;
    SO options;
    void (*fill)(RemoteItemInfo&);
  } cases[] = {
      {"ftp://u:@h/pub/notes.txt", SO(), [](RemoteItemInfo&) {}},
      {"ftp://anna:pw@h/pub/a.bin", SO(SO::kAuthKerberosIV, SO::kProtectionEncryption, 65535),
       [](RemoteItemInfo& info) {
         info.SetSize(UInt64(1) << 40);
         info.SetOwner("web");
         info.SetGroup("staff");
         info.SetPermissions(04755);
         info.SetDate(-86400);  // before 1970
         info.SetIsFile(true);
       }},
      {"ftp://u:@h/pub/d/", SO(SO::kAuthGSSAPI, SO::kProtectionClear, 2),
       [](RemoteItemInfo& info) { info.SetDate(5000000000); }},  // after 2106
      {"sftp://u:@h/x/link", SO(),
       [](RemoteItemInfo& info) {
         info.SetIsLink(true);
         info.SetOwner("");
       }},
      {"ftp://u:@vms.example.com/DISK%24USER:%5BANNA%5DLOGIN.COM%3B3", SO(), [](RemoteItemInfo&) {}},
  };
  for (const Case& c : cases) {
    RemoteItemSpec item(c.url, kUTF8);
    c.fill(item.GetInfo());
    Shortcut shortcut("name \xC3\xA9", ItemAccessSpec(item, c.options));
    std::string bytes = Written([&](std::ostream& out) { Shortcut::Write(out, shortcut); });
    std::istringstream in(bytes);
    Shortcut back(in);
    EXPECT_EQ(back, shortcut) << c.url;
    EXPECT_EQ(back.GetName(), shortcut.GetName());
    const RemoteItemSpec& read = back.Spec().GetRemoteItemSpec();
    EXPECT_TRUE(read.GetInfo().HasSameAttributes(item.GetInfo())) << c.url;
    EXPECT_EQ(read.GetPassword(), item.GetPassword()) << c.url;
    EXPECT_EQ(read.IsVMS(), item.IsVMS()) << c.url;
    EXPECT_EQ(back.Spec().GetSessionOptions(), c.options) << c.url;
    EXPECT_EQ(in.peek(), EOF) << c.url;
  }
}

TEST(ItemStreamFormat, OwnerAndGroupKeepTheirPlaces) {
  std::istringstream in(Fields({"0", "1", "web", "1", "staff", "0", "0", "0", "0", "0", "ftp://u:@h/f"}));
  RemoteItemSpec spec(in);
  EXPECT_EQ(spec.GetInfo().GetOwner(), "web");
  EXPECT_EQ(spec.GetInfo().GetGroup(), "staff");
  EXPECT_EQ(spec.GetInfo().GetSize(), std::nullopt);
}

TEST(ItemStreamFormat, TheURLAddsToTheKindTheInfoCarried) {
  // An info that knew nothing of the kind, and a URL ending in "/".
  std::istringstream in(Fields(Join(kEmptyInfo, {"ftp://u:@h/pub/"})));
  RemoteItemSpec spec(in);
  EXPECT_EQ(spec.GetInfo().IsFolder(), true);
  EXPECT_EQ(spec.GetInfo().IsFile(), false);
  EXPECT_EQ(spec.GetInfo().IsLink(), false);
}

TEST(ItemStreamFormat, EveryCutOfAStreamIsAnError) {
  RemoteItemSpec item("ftp://anna:pw@h/pub/a.txt", kUTF8);
  item.GetInfo().SetSize(99);
  item.GetInfo().SetOwner("web");
  item.GetInfo().SetIsFile(true);
  Shortcut shortcut("A", ItemAccessSpec(item, SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 1)));
  std::string bytes = Written([&](std::ostream& out) { Shortcut::Write(out, shortcut); });
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::istringstream in(bytes.substr(0, cut));
    EXPECT_THROW(Shortcut back(in), std::runtime_error) << "cut at " << cut;
  }
  std::istringstream whole(bytes);
  EXPECT_EQ(Shortcut(whole), shortcut);
}

TEST(ItemStreamFormat, FieldsThatAreNotNumbersOfTheirTypeAreErrors) {
  struct Case {
    std::vector<std::string> fields;
    const char* what;
  } cases[] = {
      {{"yes"}, "a flag in words"},
      {{"2"}, "a flag out of range"},
      {{""}, "an empty flag"},
      {{"1", "12a"}, "a size with a letter"},
      {{"1", "-1"}, "a negative size"},
      {{"1", "+1"}, "a size with a plus"},
      {{"1", " 1"}, "a size after a blank"},
      {{"1", "18446744073709551616"}, "a size past 64 bits"},
      {{"0", "0", "0", "1", "65536"}, "permissions past 16 bits"},
      {{"0", "0", "0", "0", "1", "1.5"}, "a date with a fraction"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> fields = c.fields;
    while (fields.size() < 16) fields.push_back("0");  // whatever follows never gets read
    std::istringstream in(Fields(Join(fields, {"ftp://u:@h/f"})));
    EXPECT_THROW(RemoteItemSpec spec(in), std::bad_cast) << c.what;
  }
  for (const char* field : {"x", "", "1e3", "2147483648", "--1"}) {
    std::istringstream in(Fields({field, "0", "0"}));
    SessionOptions options;
    EXPECT_THROW(SessionOptions::Read(in, options), boost::bad_lexical_cast) << field;
  }
  // Signed numbers may carry either sign.
  std::istringstream negative(Fields({"-2147483648", "-1", "+7"}));
  SessionOptions options;
  SessionOptions::Read(negative, options);
  EXPECT_EQ(options, SO(-2147483647 - 1, -1, 7));
  std::istringstream dated(Fields(Join({"0", "0", "0", "0", "1", "+86400", "0", "0", "0"}, {"ftp://u:@h/f"})));
  EXPECT_EQ(RemoteItemSpec(dated).GetInfo().GetDate(), 86400);
  for (const char* field : {"+", "+-1", "-+1", "++1"}) {
    std::istringstream in(Fields({field, "0", "0"}));
    EXPECT_THROW(SessionOptions::Read(in, options), boost::bad_lexical_cast) << field;
  }
}

// A stream saying two kinds at once reads as one kind, as the setters leave
// an info: a link before a folder before a file.
TEST(ItemStreamFormat, OneKindWhenAStreamSaysSeveral) {
  struct {
    const char *folder, *link, *file;
    bool is_folder, is_link, is_file;
  } cases[] = {
      {"1", "1", "0", false, true, false},
      {"1", "1", "1", false, true, false},
      {"1", "0", "1", true, false, false},
      {"0", "1", "1", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + c.link + c.file);
    std::istringstream in(
        Fields({"0", "0", "0", "0", "0", "1", c.folder, "1", c.link, "1", c.file, "ftp://u:@h/f"}));
    RemoteItemSpec spec(in);
    EXPECT_EQ(spec.GetInfo().IsFolder(), c.is_folder);
    EXPECT_EQ(spec.GetInfo().IsLink(), c.is_link);
    EXPECT_EQ(spec.GetInfo().IsFile(), c.is_file);
  }
}

TEST(ItemStreamFormat, LengthsPastTheInputOrTheLimitAreRefusedBeforeReading) {
  // A length that claims 4 GiB, one just past what is there, and one past
  // the field limit with the bytes really present.
  std::string huge = std::string("\xFF\xFF\xFF\xFF", 4) + "1";
  std::string short_by_one = std::string("\0\0\0\2", 4) + "1";
  std::string past_limit = Fields({std::string(kMaxMessageFieldLength + 1, '1')});
  for (const std::string& bytes : {huge, short_by_one, past_limit}) {
    std::istringstream in(bytes);
    RemoteItemSpec holder;
    EXPECT_THROW(RemoteItemInfo::Read(in, holder.GetInfo()), std::runtime_error);
  }
}

TEST(ItemStreamFormat, AnUnreadableURLIsAParseErrorAndAFailedReadChangesNothing) {
  std::istringstream in(Fields(Join(kEmptyInfo, {"gopher://h/"})));
  EXPECT_THROW(RemoteItemSpec spec(in), RemoteItemSpec::URLParseError);

  RemoteItemSpec spec("ftp://u:@h/f", kUTF8);
  spec.GetInfo().SetSize(7);
  std::istringstream cut(Fields({"1", "1", "0"}));
  EXPECT_THROW(RemoteItemInfo::Read(cut, spec.GetInfo()), std::runtime_error);
  EXPECT_EQ(spec.GetInfo().GetSize(), 7u);
}
