#include "remote/RemoteItemSpec.h"

#include "remote/Protocol.h"

#include <gtest/gtest.h>

namespace {

using Part = RemoteItemSpec::URLParseError::Part;

const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);

std::optional<Part> ParseError(const std::string& url, const EncodingList& encodings = kUTF8) {
  ErrorReportSuppressor quiet;
  RemoteItemSpec spec;
  auto error = RemoteItemSpec::ParseURL(url, encodings, spec);
  if (!error) return std::nullopt;
  return error->GetPart();
}

struct Parsed {
  const char* url;
  const char* user;
  std::optional<std::string> password;
  const char* host;
  UInt16 port;
  const char* path;
};

}  // namespace

TEST(RemoteItemSpecURL, PartsOfURLsThatParse) {
  const Parsed cases[] = {
      {"ftp://host", "", std::nullopt, "host", 21, ""},
      {"ftp://host/", "", std::nullopt, "host", 21, ""},
      {"ftp://host/%2Fetc/motd", "", std::nullopt, "host", 21, "/etc/motd"},
      {"ftp://host/pub/a%20b", "", std::nullopt, "host", 21, "pub/a b"},
      {"ftp://host/pub/a b", "", std::nullopt, "host", 21, "pub/a b"},
      {"ftp://user@host/", "user", std::string(), "host", 21, ""},
      {"ftp://user:@host/", "user", std::nullopt, "host", 21, ""},
      {"ftp://user:secret@host/", "user", std::string("secret"), "host", 21, ""},
      {"ftp://:secret@host/", "", std::nullopt, "host", 21, ""},
      {"ftp://@host/", "", std::nullopt, "host", 21, ""},
      {"ftp://a@b@host/", "a@b", std::string(), "host", 21, ""},
      {"ftp://a@b:pw@host/", "a@b", std::string("pw"), "host", 21, ""},
      {"ftp://host:2121/", "", std::nullopt, "host", 2121, ""},
      {"ftp://host:021/", "", std::nullopt, "host", 21, ""},
      {"sftp://host/", "", std::nullopt, "host", 22, ""},
      {"ftp://host/file;type=i", "", std::nullopt, "host", 21, "file"},
      {"sftp://user@host;fingerprint=abc/dir", "user", std::string(), "host", 22, "dir"},
      {"<ftp://host/dir/>", "", std::nullopt, "host", 21, "dir/"},
      {"  ftp://host  ", "", std::nullopt, "host", 21, ""},
      {"  ftp://host/ ", "", std::nullopt, "host", 21, " "},
      {"ftp://1.2.3.4/", "", std::nullopt, "1.2.3.4", 21, ""},
      {"ftp://my-host.example7/", "", std::nullopt, "my-host.example7", 21, ""},
      {"ftp://9a.b7/", "", std::nullopt, "9a.b7", 21, ""},
      {"ftp://host-/", "", std::nullopt, "host-", 21, ""},
      {"ftp://host.example./", "", std::nullopt, "host.example.", 21, ""},
      {"ftp://us\\er:p\\w@host/a\\b", "us\\er", std::string("p\\w"), "host", 21, "a\\b"},
      {"ftp://u@host/caf%C3%A9", "u", std::string(), "host", 21, "caf\xC3\xA9"},
      {"ftp://u%2500:p%2500@host/a%2500b", "u%00", std::string("p%00"), "host", 21, "a%00b"},
      // IPv6 addresses stand in brackets, which are no part of the host.
      {"sftp://ann@[::1]:2222/dir", "ann", std::string(), "::1", 2222, "dir"},
      {"ftp://[2001:db8::7]/pub", "", std::nullopt, "2001:db8::7", 21, "pub"},
      {"ftp://[fe80::1%25eth0]:2121/", "", std::nullopt, "fe80::1%eth0", 2121, ""},
      // A zone as people type it: its "%" is no escape.
      {"ftp://[::1%lo]:2121/", "", std::nullopt, "::1%lo", 2121, ""},
      {"ftp://[::1%1]/", "", std::nullopt, "::1%1", 21, ""},
      {"ftp://[fe80::1%2512]/", "", std::nullopt, "fe80::1%12", 21, ""},
      {"ftp://host/a%01b%7F", "", std::nullopt, "host", 21,
       "a\x01"
       "b\x7F"},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.url);
    auto spec = RemoteItemSpec::TryParseURL(c.url, kUTF8);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(c.user, spec->GetUser());
    EXPECT_EQ(c.password, spec->GetPassword());
    EXPECT_EQ(c.host, spec->GetHost());
    EXPECT_EQ(c.port, spec->GetPort());
    EXPECT_EQ(c.path, spec->GetPath());
  }
  EXPECT_EQ(Protocol::SFTP, RemoteItemSpec("sftp://h/", kUTF8).GetProtocol());
  EXPECT_EQ(Protocol::FTP, RemoteItemSpec("ftp://h/", kUTF8).GetProtocol());
}

TEST(RemoteItemSpecURL, EachWrongURLNamesItsPart) {
  const std::pair<const char*, Part> cases[] = {
      {"ftp://host:0/", Part::kPort},
      {"ftp://[::1/", Part::kUsername},
      // A zone is a name or a number, never an escape of something else.
      {"ftp://[::1%]/", Part::kUsername},
      {"ftp://[::1%25%0d]/", Part::kUsername},
      {"ftp://[::1%l%20o]/", Part::kUsername},
      {"ftp://[host]/", Part::kUsername},
      {"ftp://::1/", Part::kPassword},
      {"ftp://u@[1.2.3.4]/", Part::kHostname},
      {"ftp://host:65536/", Part::kPort},
      {"ftp://host:/x", Part::kPort},
      {"FTP://host/", Part::kURL},
      {"http://host/", Part::kURL},
      {"", Part::kURL},
      {"ftp://host/file;type=x", Part::kPath},
      {"ftp://host/dir/>", Part::kPath},
      {"ftp://host/%zz", Part::kPath},
      {"ftp://host ", Part::kUsername},
      {"ftp://user@ho_st/", Part::kHostname},
      {"ftp://ho_st/", Part::kUsername},
      {"ftp://256.1.1.1/", Part::kUsername},
      // After a failed user attempt the host rule reads "user" and its ":".
      {"ftp://user:pa\"ss@host/", Part::kPort},
      {"ftp://_u:pa\"ss@host/", Part::kPassword},
      // An escaped NUL would end the text early and name another item or user.
      {"ftp://h/a%00b", Part::kPath},
      {"sftp://h/dir/%00", Part::kPath},
      {"ftp://u%00x@h/", Part::kUsername},
      {"ftp://u:p%00w@h/", Part::kPassword},
      {"sftp://u:%00@h/", Part::kPassword},
  };
  for (const auto& [url, part] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(part, ParseError(url));
    EXPECT_FALSE(RemoteItemSpec::TryParseURL(url, kUTF8));
  }
}

TEST(RemoteItemSpecURL, EscapedBytesDecodeWithTheFirstEncodingThatTakesThem) {
  const char* latin = "ftp://host/caf%E9";
  EXPECT_EQ(Part::kURL, ParseError(latin));
  auto spec = RemoteItemSpec::TryParseURL(latin, MakeEncodingList(kCFStringEncodingUTF8, kCFStringEncodingISOLatin1));
  ASSERT_TRUE(spec);
  EXPECT_EQ("caf\xC3\xA9", spec->GetPath());
}

TEST(RemoteItemSpecURL, LocationChecks) {
  ErrorReportSuppressor quiet;
  EXPECT_EQ(Part::kAddress, CheckLocation(Protocol::FTP, "")->GetPart());
  EXPECT_EQ(Part::kAddress, CheckLocation(Protocol::FTP, "1.2.3.999")->GetPart());
  EXPECT_EQ(Part::kHostname, CheckLocation(Protocol::FTP, "a_b")->GetPart());
  EXPECT_EQ(Part::kProtocol, CheckLocation(Protocol::SOCKS, "host")->GetPart());
  EXPECT_FALSE(CheckLocation(Protocol::SSHServiceSFTP, "host.example"));
  EXPECT_FALSE(CheckLocation(Protocol::SFTP, "::1"));
  EXPECT_FALSE(CheckLocation(Protocol::FTP, "fe80::1%eth0"));
  EXPECT_EQ(Part::kHostname, CheckLocation(Protocol::FTP, "fe80::1%")->GetPart());
  // A NUL would cut the text where the address parser stops reading.
  for (const std::string& host : {std::string("::\0evil:@x", 10), std::string("::1%eth\0", 8)})
    EXPECT_TRUE(CheckLocation(Protocol::FTP, host)) << host.size();
  EXPECT_THROW(ValidateLocation(Protocol::FTP, "a_b"), RemoteItemSpec::URLParseError);
}

TEST(RemoteItemSpecURL, ComposedURLsParseBackToTheSameParts) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://host", "ftp://host/"},
      {"ftp://host/%2Fetc/motd", "ftp://host/%2Fetc/motd"},
      {"ftp://host/pub/a b", "ftp://host/pub/a%20b"},
      {"ftp://a@b@host/", "ftp://a%40b@host/"},
      {"ftp://host:21/", "ftp://host/"},
      {"ftp://host:2121/,x", "ftp://host:2121/%2cx"},
      {"ftp://user:@host/", "ftp://user:@host/"},
      {"ftp://user@host/", "ftp://user@host/"},
      {"ftp://user:p%40ss@host/", "ftp://user:p%40ss@host/"},
      {"sftp://u@h/caf%C3%A9", "sftp://u@h/caf%c3%a9"},
      {"sftp://u@[::1]:2222/d", "sftp://u@[::1]:2222/d"},
      {"ftp://[fe80::1%25eth0]/", "ftp://[fe80::1%25eth0]/"},
      {"ftp://[::1%lo]:2121/", "ftp://[::1%25lo]:2121/"},
      {"ftp://[::1%1]/", "ftp://[::1%251]/"},
  };
  for (const auto& [url, composed] : cases) {
    SCOPED_TRACE(url);
    RemoteItemSpec spec(url, kUTF8);
    EXPECT_EQ(composed, spec.GetURL(kCFStringEncodingUTF8, true, false));
    RemoteItemSpec again(composed, kUTF8);
    EXPECT_EQ(spec.GetUser(), again.GetUser());
    EXPECT_EQ(spec.GetPassword(), again.GetPassword());
    EXPECT_EQ(spec.GetPath(), again.GetPath());
    EXPECT_EQ(spec.GetPort(), again.GetPort());
    EXPECT_EQ(spec.GetHost(), again.GetHost());
  }
  RemoteItemSpec spec("ftp://user:pw@host/x", kUTF8);
  EXPECT_EQ("<ftp://user:@host/x>", spec.GetURL(kCFStringEncodingUTF8, false, true));
  EXPECT_EQ("ftp://user:pw@host/caf%e9",
            RemoteItemSpec("ftp://user:pw@host/caf%C3%A9", kUTF8).GetURL(kCFStringEncodingISOLatin1, true, false));
  ErrorReportSuppressor quiet;
  EXPECT_THROW(RemoteItemSpec("ftp://h/%E4%B8%AD", kUTF8).GetURL(kCFStringEncodingMacRoman, true, false),
               Utilities::TextEncodingError);
}

TEST(RemoteItemSpecURL, PercentCoding) {
  EXPECT_EQ("a%2fb", PercentEncodeComponent("a/b"));
  EXPECT_EQ("a/b", PercentEncodePath("a/b"));
  EXPECT_EQ("%2cx%20%ff$-_.+!*'()", PercentEncodeComponent(",x \xFF$-_.+!*'()"));
  EXPECT_EQ("a/b\xFF", PercentDecode("a%2Fb%ff"));
  ErrorReportSuppressor quiet;
  EXPECT_THROW(PercentDecode("ab%4"), std::runtime_error);
  EXPECT_THROW(PercentDecode("ab%4g"), std::runtime_error);
}

TEST(RemoteItemSpecURL, PasswordRewritesAndScramblers) {
  EXPECT_EQ("ftp://u:@h:21/x", URLWithoutPassword("ftp://u:secret@h:21/x"));
  EXPECT_EQ("ftp://h/", URLWithoutPassword("<ftp://h>"));
  std::string scrambled = URLWithScrambledPassword("ftp://u:secret@h/x");
  EXPECT_EQ(std::string::npos, scrambled.find("secret"));
  EXPECT_EQ("ftp://u:secret@h/x", ScrambleHighBytes(scrambled));
  EXPECT_EQ("ftp://u@h/", URLWithScrambledPassword("ftp://u@h"));
  EXPECT_EQ("ftp://u:@h/", URLWithScrambledPassword("ftp://u:@h"));
  EXPECT_EQ("plain ascii", ScrambleHighBytes("plain ascii"));
  EXPECT_EQ("pw", ScramblePassword(ScramblePassword("pw")));
  for (unsigned char c : ScramblePassword("pw")) EXPECT_GE(c, 128);
  ErrorReportSuppressor quiet;
  EXPECT_THROW(URLWithoutPassword("not a url"), RemoteItemSpec::URLParseError);
}
