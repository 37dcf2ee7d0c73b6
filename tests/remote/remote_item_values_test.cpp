// Remote items as values: URLs read with their exact error texts and help,
// URLs composed, paths normalised, joined, walked up and compared, and the
// attributes an item carries.
#include "remote/RemoteItemSpec.h"

#include "remote/Protocol.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <variant>
#include <vector>

namespace {

using Part = RemoteItemSpec::URLParseError::Part;

const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);
const EncodingList kUTF8ThenLatin1 = MakeEncodingList(kCFStringEncodingUTF8, kCFStringEncodingISOLatin1);

struct ErrorTexts {
  Part part;
  const char* message;
  const char* explanation;
};

const ErrorTexts kProtocolError{Part::kProtocol, "the protocol name is invalid",
                                "The only supported protocols are FTP and SFTP."};
const ErrorTexts kUsernameError{Part::kUsername, "the username is invalid",
                                "A username may only contain digits (0-9), letters (a-z and A-Z), and some "
                                "punctuation (; ? & = % ! * \\ ' ( ) , - $ _ . +)."};
const ErrorTexts kPasswordError{Part::kPassword, "the password is invalid",
                                "A password may only contain digits (0-9), letters (a-z and A-Z), and some "
                                "punctuation (; ? & = % ! * \\ ' ( ) , - $ _ . +)."};
const ErrorTexts kHostnameError{Part::kHostname, "the hostname is invalid",
                                "A hostname may only contain digits (0-9), letters (a-z and A-Z), dashes (-), and "
                                "dots (.)."};
const ErrorTexts kAddressError{Part::kAddress, "the address is invalid",
                               "An address must consist of four numbers between 0 and 255, separated by dots."};
const ErrorTexts kPortError{Part::kPort, "the port number is invalid",
                            "Port numbers have to be between 1 and 65535, inclusive."};
const ErrorTexts kPathError{Part::kPath, "the path is invalid",
                            "A path may only contain digits (0-9), letters (a-z and A-Z), and some punctuation "
                            "(/ : @ ? & = % ! * \\ ' ( ) , - $ _ . +)."};
const ErrorTexts kURLError{Part::kURL, "the URL is invalid",
                           "A URL must begin with \"ftp://\" or \"sftp://\" and can only contain digits, letters, "
                           "and some punctuation."};
const ErrorTexts kEncodingError{Part::kURL, "the URL cannot be decoded",
                                "Try changing your preferred encoding in Quolt preferences."};

struct Parts {
  const Protocol* protocol;
  std::string user;
  std::optional<std::string> password;
  std::string host;
  UInt16 port;
  std::string path;
};

// Catches the anchors that help actions open, for the length of a test.
class HelpAnchors {
 public:
  HelpAnchors() {
    SetURLHelpAnchorOpener([this](const std::string& anchor) { opened.push_back(anchor); });
  }
  ~HelpAnchors() { SetURLHelpAnchorOpener({}); }
  std::vector<std::string> opened;
};

// Runs the error's help action and gives the anchors it opened.
std::vector<std::string> HelpOf(const Error& error) {
  HelpAnchors anchors;
  if (error.GetHelpAction()) error.GetHelpAction()();
  return anchors.opened;
}

void ExpectError(const RemoteItemSpec::URLParseError& error, const ErrorTexts& expected) {
  EXPECT_EQ(expected.part, error.GetPart());
  EXPECT_EQ(expected.message, error.Message());
  EXPECT_EQ(expected.explanation, error.Explanation());
  EXPECT_EQ(std::vector<std::string>{"Concepts/URLs"}, HelpOf(error));
}

Parts FTPParts(std::string user, std::optional<std::string> password, std::string host, UInt16 port, std::string path) {
  return {&Protocol::FTP, std::move(user), std::move(password), std::move(host), port, std::move(path)};
}

Parts SFTPParts(std::string user, std::optional<std::string> password, std::string host, UInt16 port,
                std::string path) {
  return {&Protocol::SFTP, std::move(user), std::move(password), std::move(host), port, std::move(path)};
}

RemoteItemSpec FTPItem(const std::string& path) { return RemoteItemSpec(Protocol::FTP, "host", 21, "u", "pw", path); }

enum class Kind { Unknown, Folder, File };

Kind KindOf(const RemoteItemInfo& info) {
  EXPECT_FALSE(info.IsFolder() == true && info.IsFile() == true);
  if (info.IsFolder() == true) return Kind::Folder;
  if (info.IsFile() == true) return Kind::File;
  return Kind::Unknown;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Unknown: return "unknown";
    case Kind::Folder: return "folder";
    case Kind::File: return "file";
  }
  return "?";
}

}  // namespace

TEST(RemoteItemValues, URLsReadToTheirPartsOrToTheErrorOfTheWrongPart) {
  struct Case {
    const char* url;
    const EncodingList* encodings;
    std::variant<Parts, ErrorTexts> expected;
  };
  const std::optional<std::string> none;
  const std::string empty;
  const Case cases[] = {
      {"ftp://host", &kUTF8, FTPParts("", none, "host", 21, "")},
      {"ftp://host/", &kUTF8, FTPParts("", none, "host", 21, "")},
      {"ftp://host/%2Fetc/motd", &kUTF8, FTPParts("", none, "host", 21, "/etc/motd")},
      {"ftp://host/pub/a%20b", &kUTF8, FTPParts("", none, "host", 21, "pub/a b")},
      {"ftp://host/pub/a b", &kUTF8, FTPParts("", none, "host", 21, "pub/a b")},
      {"ftp://user@host/", &kUTF8, FTPParts("user", empty, "host", 21, "")},
      {"ftp://user:@host/", &kUTF8, FTPParts("user", none, "host", 21, "")},
      {"ftp://user:secret@host/", &kUTF8, FTPParts("user", "secret", "host", 21, "")},
      {"ftp://:secret@host/", &kUTF8, FTPParts("", none, "host", 21, "")},
      {"ftp://@host/", &kUTF8, FTPParts("", none, "host", 21, "")},
      {"ftp://a@b@host/", &kUTF8, FTPParts("a@b", empty, "host", 21, "")},
      {"ftp://host:2121/", &kUTF8, FTPParts("", none, "host", 2121, "")},
      {"ftp://host:21/", &kUTF8, FTPParts("", none, "host", 21, "")},
      {"ftp://host:021/", &kUTF8, FTPParts("", none, "host", 21, "")},
      {"sftp://host/", &kUTF8, SFTPParts("", none, "host", 22, "")},
      {"ftp://host:0/", &kUTF8, kPortError},
      {"ftp://host:65536/", &kUTF8, kPortError},
      {"ftp://host:/x", &kUTF8, kPortError},
      {"FTP://host/", &kUTF8, kURLError},
      {"http://host/", &kUTF8, kURLError},
      {"", &kUTF8, kURLError},
      {"ftp://host/file;type=i", &kUTF8, FTPParts("", none, "host", 21, "file")},
      {"ftp://host/file;type=x", &kUTF8, kPathError},
      {"sftp://user@host;fingerprint=abc/dir", &kUTF8, SFTPParts("user", empty, "host", 22, "dir")},
      // A parameter value takes the "," and what follows it, so the second
      // parameter list never ends the text.
      {"sftp://user@host;fingerprint=abc/dir;x=1,y=2", &kUTF8, kHostnameError},
      {"<ftp://host/dir/>", &kUTF8, FTPParts("", none, "host", 21, "dir/")},
      {"  ftp://host  ", &kUTF8, FTPParts("", none, "host", 21, "")},
      {"  ftp://host/ ", &kUTF8, FTPParts("", none, "host", 21, " ")},
      {"ftp://host/dir/>", &kUTF8, kPathError},
      {"ftp://host ", &kUTF8, kUsernameError},
      {"ftp://host/%zz", &kUTF8, kPathError},
      {"ftp://user@ho_st/", &kUTF8, kHostnameError},
      {"ftp://ho_st/", &kUTF8, kUsernameError},
      {"ftp://256.1.1.1/", &kUTF8, kUsernameError},
      {"ftp://1.2.3.4/", &kUTF8, FTPParts("", none, "1.2.3.4", 21, "")},
      {"ftp://my-host.example7/", &kUTF8, FTPParts("", none, "my-host.example7", 21, "")},
      {"ftp://9a.b7/", &kUTF8, FTPParts("", none, "9a.b7", 21, "")},
      {"ftp://host-/", &kUTF8, FTPParts("", none, "host-", 21, "")},
      {"ftp://host.example./", &kUTF8, FTPParts("", none, "host.example.", 21, "")},
      {"ftp://us\\er:p\\w@host/a\\b", &kUTF8, FTPParts("us\\er", "p\\w", "host", 21, "a\\b")},
      // Line ends are kept here; the command lines and ssh arguments refuse
      // them where they are built.
      {"ftp://u%0D%0Ax:p%0D%0Aw@host/a%0D%0Ab", &kUTF8, FTPParts("u\r\nx", "p\r\nw", "host", 21, "a\r\nb")},
      {"sftp://-oProxy%0A:pw@host/", &kUTF8, SFTPParts("-oProxy\n", "pw", "host", 22, "")},
      // A NUL would end the text early and name another user or item.
      {"ftp://anonymous%00evil:pw@h/", &kUTF8, kUsernameError},
      {"ftp://u:p%00w@h/", &kUTF8, kPasswordError},
      {"ftp://h/a%00b", &kUTF8, kPathError},
      {"ftp://u%2500:p%2500@host/a%2500b", &kUTF8, FTPParts("u%00", "p%00", "host", 21, "a%00b")},
      // Bytes that are not UTF-8 decode in the next encoding of the list.
      {"ftp://host/caf%C3%A9", &kUTF8, FTPParts("", none, "host", 21, "caf\xC3\xA9")},
      {"ftp://host/caf%E9", &kUTF8, kEncodingError},
      {"ftp://host/caf%E9", &kUTF8ThenLatin1, FTPParts("", none, "host", 21, "caf\xC3\xA9")},
      {"ftp://h%E9lo:pw@host/", &kUTF8, kEncodingError},
      {"ftp://u:%E9t%E9@host/", &kUTF8, kEncodingError},
      {"ftp://h%E9lo:%E9t%E9@host/", &kUTF8ThenLatin1, FTPParts("h\xC3\xA9lo", "\xC3\xA9t\xC3\xA9", "host", 21, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RemoteItemSpec spec;
    std::optional<RemoteItemSpec::URLParseError> error;
    {
      ErrorReportSuppressor quiet;
      error = RemoteItemSpec::ParseURL(c.url, *c.encodings, spec);
    }
    if (const auto* parts = std::get_if<Parts>(&c.expected)) {
      ASSERT_FALSE(error) << error->Message();
      EXPECT_EQ(*parts->protocol, spec.GetProtocol());
      EXPECT_EQ(parts->user, spec.GetUser());
      EXPECT_EQ(parts->password, spec.GetPassword());
      EXPECT_EQ(parts->host, spec.GetHost());
      EXPECT_EQ(parts->port, spec.GetPort());
      EXPECT_EQ(parts->path, spec.GetPath());
    } else {
      ASSERT_TRUE(error);
      ExpectError(*error, std::get<ErrorTexts>(c.expected));
      ErrorReportSuppressor quiet;
      EXPECT_FALSE(RemoteItemSpec::TryParseURL(c.url, *c.encodings));
      try {
        RemoteItemSpec thrown(c.url, *c.encodings);
        ADD_FAILURE() << "no error thrown";
      } catch (const RemoteItemSpec::URLParseError& e) {
        ExpectError(e, std::get<ErrorTexts>(c.expected));
      }
    }
  }
}

TEST(RemoteItemValues, ItemsFromPartsCheckProtocolAndHost) {
  const std::pair<std::string, ErrorTexts> hosts[] = {
      {"", kAddressError}, {"1.2.3.999", kAddressError}, {"a_b", kHostnameError}, {"host name", kHostnameError}};
  ErrorReportSuppressor quiet;
  for (const auto& [host, texts] : hosts) {
    SCOPED_TRACE(host);
    try {
      RemoteItemSpec spec(Protocol::FTP, host, 21, "u", std::nullopt, "x");
      ADD_FAILURE() << "no error thrown";
    } catch (const RemoteItemSpec::URLParseError& e) {
      ExpectError(e, texts);
    }
  }
  try {
    RemoteItemSpec spec(Protocol::SOCKS, "host", 1080, "", std::nullopt, "");
    ADD_FAILURE() << "no error thrown";
  } catch (const RemoteItemSpec::URLParseError& e) {
    ExpectError(e, kProtocolError);
  }
  RemoteItemSpec ssh(Protocol::SSHServiceSFTP, "10.0.0.1", 2222, "u", std::string(), "/x");
  EXPECT_EQ(Protocol::SSHServiceSFTP, ssh.GetProtocol());
  EXPECT_EQ(2222, ssh.GetPort());
  EXPECT_EQ(std::optional<std::string>(""), ssh.GetPassword());
}

TEST(RemoteItemValues, HelpActionsDoNothingUntilTheInterfaceSetsTheOpener) {
  ErrorReportSuppressor quiet;
  RemoteItemSpec spec;
  auto error = RemoteItemSpec::ParseURL("http://h/", kUTF8, spec);
  ASSERT_TRUE(error);
  ASSERT_TRUE(error->GetHelpAction());
  error->GetHelpAction()();  // no opener: nothing happens
  // An error made before the opener was set still opens the page.
  HelpAnchors anchors;
  error->GetHelpAction()();
  EXPECT_EQ(std::vector<std::string>{"Concepts/URLs"}, anchors.opened);
}

TEST(RemoteItemValues, ComposedURLsHaveTheirTextsAndReadBack) {
  struct Case {
    Parts parts;
    bool withPassword;
    bool inAngleBrackets;
    bool encodePassword;
    const char* url;
  };
  const std::optional<std::string> none;
  const std::string empty;
  const Case cases[] = {
      {FTPParts("a/b", none, "host", 21, ""), true, false, true, "ftp://a%2fb:@host/"},
      {FTPParts("user", none, "host", 21, "/etc/motd"), true, false, true, "ftp://user:@host/%2Fetc/motd"},
      {FTPParts("", none, "host", 21, "/"), true, false, true, "ftp://host/%2F"},
      {FTPParts("user", empty, "host", 21, "a/b"), true, false, true, "ftp://user@host/a/b"},
      {FTPParts("user", "p w/x", "host", 2121, ",x"), true, false, true, "ftp://user:p%20w%2fx@host:2121/%2cx"},
      {FTPParts("a@b", "pw", "host", 21, "pub/a b"), false, true, true, "<ftp://a%40b:@host/pub/a%20b>"},
      {SFTPParts("u", "pw", "host", 22, "caf\xC3\xA9"), true, false, true, "sftp://u:pw@host/caf%c3%a9"},
      {SFTPParts("u", "pw", "host", 21, ""), true, false, true, "sftp://u:pw@host:21/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Parts& p = c.parts;
    std::string url = ComposeURL(kCFStringEncodingUTF8, *p.protocol, p.host, p.port, p.user, p.password, p.path,
                                 c.withPassword, c.inAngleBrackets, c.encodePassword);
    EXPECT_EQ(c.url, url);
    RemoteItemSpec spec(*p.protocol, p.host, p.port, p.user, p.password, p.path);
    EXPECT_EQ(url, spec.GetURL(kCFStringEncodingUTF8, c.withPassword, c.inAngleBrackets));
    RemoteItemSpec again(url, kUTF8);
    EXPECT_EQ(p.user, again.GetUser());
    EXPECT_EQ(c.withPassword ? p.password : std::nullopt, again.GetPassword());
    EXPECT_EQ(p.host, again.GetHost());
    EXPECT_EQ(p.port, again.GetPort());
    EXPECT_EQ(p.path, again.GetPath());
  }
  // Unencoded, the password is only converted.
  EXPECT_EQ("ftp://u:caf\xE9/x@h/", ComposeURL(kCFStringEncodingISOLatin1, Protocol::FTP, "h", 21, "u",
                                               std::string("caf\xC3\xA9/x"), "", true, false, false));
  ErrorReportSuppressor quiet;
  EXPECT_THROW(ComposeURL(kCFStringEncodingISOLatin1, Protocol::FTP, "h", 21, "u", std::string("\xE4\xB8\xAD"), "",
                          true, false, false),
               Utilities::TextEncodingError);
}

TEST(RemoteItemValues, RewrittenURLsNeverKeepAPassword) {
  const std::pair<const char*, const char*> withoutPassword[] = {
      {"ftp://u:secret@h:21/x", "ftp://u:@h:21/x"},
      {"ftp://h", "ftp://h/"},
      {"<ftp://u:secret@h/dir/>", "ftp://u:@h/dir/"},
      {"ftp://u@h/file;type=i", "ftp://u:@h/file"},
      {"sftp://u:pw@h;fingerprint=ab/dir", "sftp://u:@h/dir"},
      {"ftp://a@b:pw@h/", "ftp://a@b:@h/"},
  };
  for (const auto& [url, expected] : withoutPassword) {
    SCOPED_TRACE(url);
    std::string rewritten = URLWithoutPassword(url);
    EXPECT_EQ(expected, rewritten);
    EXPECT_FALSE(RemoteItemSpec(rewritten, kUTF8).GetPassword());
  }
  std::string scrambled = URLWithScrambledPassword("ftp://u:Secret%20pw@h/x");
  EXPECT_EQ(std::string::npos, scrambled.find("Secret"));
  EXPECT_EQ("ftp://u:Secret%20pw@h/x", ScrambleHighBytes(scrambled));
  ErrorReportSuppressor quiet;
  try {
    URLWithoutPassword("ftp://user@ho_st/");
    ADD_FAILURE() << "no error thrown";
  } catch (const RemoteItemSpec::URLParseError& e) {
    ExpectError(e, kHostnameError);
  }
}

TEST(RemoteItemValues, PathsGiveNameParentPathStyleAndKind) {
  struct Case {
    const char* path;
    const char* name;
    std::optional<std::string> parent;
    bool vms;
    Kind kind;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"", "", none, false, Kind::Unknown},
      {"/", "", none, false, Kind::Folder},
      {"\\", "", none, false, Kind::Folder},
      {"pub/", "pub", "", false, Kind::Folder},
      {"pub/file.txt", "file.txt", "pub/", false, Kind::Unknown},
      {"/etc/motd", "motd", "/etc/", false, Kind::Unknown},
      {"/etc/", "etc", "/", false, Kind::Folder},
      {"file", "file", "", false, Kind::Unknown},
      {"C:", "C:", none, false, Kind::Unknown},
      {"C:\\", "C:", none, false, Kind::Folder},
      {"C:\\dir\\x", "x", "C:\\dir\\", false, Kind::Unknown},
      {"a/b\\c", "b\\c", "a/", false, Kind::Unknown},
      {"DKA0:[USERS.GUEST]LOGIN.COM;1", "LOGIN.COM;1", "DKA0:[USERS.GUEST]", true, Kind::File},
      {"DKA0:[USERS.GUEST]", "[.GUEST]", "DKA0:[USERS]", true, Kind::Folder},
      {"DKA0:[USERS]", "[.USERS]", "DKA0:[000000]", true, Kind::Folder},
      {"DKA0:[000000]", "DKA0", none, true, Kind::Folder},
      {"DKA0:[A.000000]", "[.000000]", "DKA0:[A]", true, Kind::Folder},
      {"DKA0:LOGIN.COM", "LOGIN.COM", "DKA0:", true, Kind::File},
      {"DKA0:", "DKA0:", "", false, Kind::Unknown},
      {"mail:box", "box", "mail:", true, Kind::File},
      // Not the whole text in the VMS grammar: a plain name.
      {"DKA0:[USERS.]X", "DKA0:[USERS.]X", "", false, Kind::Unknown},
      {"DKA0:X.TXT;0", "DKA0:X.TXT;0", "", false, Kind::Unknown},
      {"DKA0:X.TXT;32768", "DKA0:X.TXT;32768", "", false, Kind::Unknown},
      {"DKA0:X.TXT;32767", "X.TXT;32767", "DKA0:", true, Kind::File},
      // VMS is recognised only in a single component.
      {"dir/DKA0:[A]X", "DKA0:[A]X", "dir/", false, Kind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RemoteItemSpec spec = FTPItem(c.path);
    EXPECT_EQ(c.path, spec.GetPath());
    EXPECT_EQ(c.name, spec.GetName());
    EXPECT_EQ(c.parent, spec.GetParentPath());
    EXPECT_EQ(c.vms, spec.IsVMS());
    EXPECT_EQ(KindName(c.kind), KindName(KindOf(spec.GetInfo())));
    // A URL of the same path normalises alike.
    RemoteItemSpec parsed(spec.GetURL(kCFStringEncodingUTF8, true, false), kUTF8);
    EXPECT_EQ(c.name, parsed.GetName());
    EXPECT_EQ(c.parent, parsed.GetParentPath());
    EXPECT_EQ(c.vms, parsed.IsVMS());
    EXPECT_TRUE(parsed == spec);
  }
  EXPECT_TRUE(IsVMSPath("DKA0:[USERS.GUEST]LOGIN.COM;1"));
  EXPECT_TRUE(IsVMSPath("DKA0:"));
  EXPECT_FALSE(IsVMSPath("[.C]"));
  EXPECT_FALSE(IsVMSPath("/DKA0:[A]"));
}

TEST(RemoteItemValues, PathsJoinedToAParent) {
  struct Case {
    const char* parent;
    const char* path;
    const char* joined;
    const char* name;
    Kind kind;
  };
  const Case cases[] = {
      {"pub", "file", "pub/file", "file", Kind::Unknown},
      {"/", "etc", "/etc", "etc", Kind::Unknown},
      {"", "x", "x", "x", Kind::Unknown},
      {"pub//", "\\x", "pub/x", "x", Kind::Unknown},
      {"pub", "", "pub/", "pub", Kind::Folder},
      {"pub", "sub/", "pub/sub/", "sub", Kind::Folder},
      {"pub/a", "/abs", "/abs", "abs", Kind::Unknown},
      {"C:\\dir", "x", "C:\\dir/x", "x", Kind::Unknown},
      {"DKA0:[A.B]", "[.C]", "DKA0:[A.B.C]", "[.C]", Kind::Folder},
      {"DKA0:[A.B]", "X.TXT;1", "DKA0:[A.B]X.TXT;1", "X.TXT;1", Kind::File},
      {"DKA0:[A.B]", "DKA1:[Z]Y.TXT", "DKA1:[Z]Y.TXT", "Y.TXT", Kind::File},
      {"DKA0:[000000]", "[.C]", "DKA0:[000000.C]", "[.C]", Kind::Folder},
      // A "/" is not absolute under a VMS parent.
      {"DKA0:[A]", "/x", "DKA0:[A]/x", "x", Kind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " + " + c.path);
    RemoteItemSpec parent(Protocol::SFTP, "host", 2222, "u", std::nullopt, c.parent);
    parent.GetInfo().SetSize(42);
    RemoteItemSpec joined(parent, c.path);
    EXPECT_EQ(c.joined, joined.GetPath());
    EXPECT_EQ(c.name, joined.GetName());
    EXPECT_EQ(KindName(c.kind), KindName(KindOf(joined.GetInfo())));
    EXPECT_FALSE(joined.GetInfo().GetSize());
    EXPECT_EQ(Protocol::SFTP, joined.GetProtocol());
    EXPECT_EQ("u", joined.GetUser());
    EXPECT_FALSE(joined.GetPassword());
    EXPECT_EQ("host", joined.GetHost());
    EXPECT_EQ(2222, joined.GetPort());
    EXPECT_TRUE(joined == RemoteItemSpec(Protocol::SFTP, "host", 22, "u", std::nullopt, c.joined));
  }
}

TEST(RemoteItemValues, ParentsWalkUpToTheTop) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"pub/a/b.txt", {"pub/a/", "pub/", ""}},
      {"/etc/motd", {"/etc/", "/"}},
      {"/", {}},
      {"", {}},
      {"C:\\dir\\x", {"C:\\dir\\", "C:\\"}},
      {"DKA0:[USERS.GUEST]LOGIN.COM;1", {"DKA0:[USERS.GUEST]", "DKA0:[USERS]", "DKA0:[000000]"}},
  };
  for (const auto& [path, parents] : cases) {
    SCOPED_TRACE(path);
    RemoteItemSpec spec(Protocol::FTP, "host", 2121, "u", std::string(), path);
    std::vector<std::string> walked;
    for (auto parent = spec.GetParentSpec(); parent; parent = parent->GetParentSpec()) {
      walked.push_back(parent->GetPath());
      EXPECT_EQ(std::optional<bool>(true), parent->GetInfo().IsFolder());
      EXPECT_EQ(2121, parent->GetPort());
      EXPECT_EQ(std::optional<std::string>(""), parent->GetPassword());
      ASSERT_LT(walked.size(), 10u);
    }
    EXPECT_EQ(parents, walked);
  }
}

TEST(RemoteItemValues, EqualityFollowsAccountHostAndTheChainOfNames) {
  struct Case {
    RemoteItemSpec first;
    RemoteItemSpec second;
    bool equal;
    const char* why;
  };
  auto item = [](const Protocol& protocol, const char* user, std::optional<std::string> password, const char* host,
                 UInt16 port, const char* path) { return RemoteItemSpec(protocol, host, port, user, password, path); };
  const auto& FTP = Protocol::FTP;
  const auto& SFTP = Protocol::SFTP;
  const std::optional<std::string> none;
  const Case cases[] = {
      {item(FTP, "u", "p", "h", 21, "pub/a"), item(FTP, "u", "p", "h", 2121, "pub/a"), true, "ports differ"},
      {item(FTP, "u", "p", "h", 21, "pub/a"), item(FTP, "u", "p", "h", 21, "/pub/a"), true, "relative and absolute"},
      {item(FTP, "u", "p", "h", 21, "pub/a/"), item(FTP, "u", "p", "h", 21, "pub/a"), true, "trailing slash"},
      {item(FTP, "u", "p", "h", 21, "pub\\a"), item(FTP, "u", "p", "h", 21, "pub/a"), true, "either separator"},
      {item(FTP, "u", "p", "h", 21, "pub/a"), item(FTP, "u", "p", "h", 21, "pub/b"), false, "names differ"},
      {item(FTP, "u", "p", "h", 21, "pub/a"), item(FTP, "u", "p", "h", 21, "lib/a"), false, "folders differ"},
      {item(FTP, "u", "p", "h", 21, "pub/a"), item(FTP, "u", "p", "h", 21, "x/pub/a"), false, "depths differ"},
      {item(FTP, "u", "p", "h", 21, "C:"), item(FTP, "u", "p", "h", 21, "/C:"), false, "a drive has no folder"},
      {item(FTP, "u", none, "h", 21, "a"), item(FTP, "u", "", "h", 21, "a"), false, "absent and empty password"},
      {item(FTP, "u", "p", "h", 21, "a"), item(FTP, "u", "q", "h", 21, "a"), false, "passwords differ"},
      {item(FTP, "u", "p", "h", 21, "a"), item(FTP, "v", "p", "h", 21, "a"), false, "users differ"},
      {item(FTP, "u", "p", "h", 21, "a"), item(FTP, "u", "p", "g", 21, "a"), false, "hosts differ"},
      {item(FTP, "u", "p", "h", 22, "a"), item(SFTP, "u", "p", "h", 22, "a"), false, "FTP and SFTP"},
      {item(Protocol::SSHServiceSFTP, "u", "p", "h", 22, "a"), item(SFTP, "u", "p", "h", 22, "a"), false,
       "the two SFTP descriptions"},
      {item(FTP, "u", "p", "h", 21, "DKA0:[A.B]X.TXT;1"), item(FTP, "u", "p", "h", 990, "DKA0:[A.B]X.TXT;1"), true,
       "VMS, ports differ"},
      {item(FTP, "u", "p", "h", 21, "DKA0:[A.B]X.TXT;1"), item(FTP, "u", "p", "h", 21, "DKA0:[A.C]X.TXT;1"), false,
       "VMS folders differ"},
      {item(FTP, "u", "p", "h", 21, "DKA0:[A.B]"), item(FTP, "u", "p", "h", 21, "DKA1:[A.B]"), false,
       "VMS devices differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.equal, c.first == c.second);
    EXPECT_EQ(c.equal, c.second == c.first);
    EXPECT_NE(c.equal, c.first != c.second);
  }
}

TEST(RemoteItemValues, AnonymousMeansFTPWithNoUserOrExactlyAnonymous) {
  const std::tuple<const Protocol*, const char*, bool> cases[] = {
      {&Protocol::FTP, "", true},
      {&Protocol::FTP, "anonymous", true},
      {&Protocol::FTP, "Anonymous", false},
      {&Protocol::FTP, "ftp", false},
      {&Protocol::SFTP, "", false},
      {&Protocol::SFTP, "anonymous", false},
      {&Protocol::SSHServiceSFTP, "anonymous", false},
  };
  for (const auto& [protocol, user, anonymous] : cases) {
    SCOPED_TRACE(protocol->GetScheme() + "://" + user);
    EXPECT_EQ(anonymous, RemoteItemSpec(*protocol, "h", 21, user, std::nullopt, "").IsAnonymous());
  }
  EXPECT_TRUE(RemoteItemSpec("ftp://h/", kUTF8).IsAnonymous());
  EXPECT_FALSE(RemoteItemSpec("sftp://h/", kUTF8).IsAnonymous());
}

TEST(RemoteItemValues, AKindMadeTrueMakesTheOthersFalse) {
  struct Step {
    void (RemoteItemInfo::*set)(bool);
    bool value;
    std::optional<bool> folder, link, file;
  };
  const std::optional<bool> unknown;
  const std::vector<std::vector<Step>> sequences = {
      {{&RemoteItemInfo::SetIsFolder, true, true, false, false},
       {&RemoteItemInfo::SetIsFile, true, false, false, true},
       {&RemoteItemInfo::SetIsLink, true, false, true, false},
       {&RemoteItemInfo::SetIsLink, false, false, false, false}},
      {{&RemoteItemInfo::SetIsFolder, false, false, unknown, unknown},
       {&RemoteItemInfo::SetIsFile, false, false, unknown, false},
       {&RemoteItemInfo::SetIsLink, true, false, true, false}},
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    RemoteItemSpec spec;
    RemoteItemInfo& info = spec.GetInfo();
    for (size_t i = 0; i < sequences[s].size(); ++i) {
      SCOPED_TRACE(testing::Message() << "sequence " << s << ", step " << i);
      const Step& step = sequences[s][i];
      (info.*step.set)(step.value);
      EXPECT_EQ(step.folder, info.IsFolder());
      EXPECT_EQ(step.link, info.IsLink());
      EXPECT_EQ(step.file, info.IsFile());
    }
  }
  RemoteItemSpec spec;
  spec.GetInfo().SetIsFile(true);
  spec.GetInfo().ClearKind();
  EXPECT_FALSE(spec.GetInfo().IsFolder());
  EXPECT_FALSE(spec.GetInfo().IsLink());
  EXPECT_FALSE(spec.GetInfo().IsFile());
}

TEST(RemoteItemValues, PermissionsKeepTwelveBitsAndDatesSixtyFour) {
  const std::pair<UInt32, UInt16> permissions[] = {
      {0644, 0644},   {0x3FF, 0x3FF}, {04755, 04755},  {02750, 02750},
      {01777, 01777}, {07777, 07777}, {0xFFFF, 07777}, {0xFFFFF000u | 0755, 0755},
  };
  for (const auto& [given, kept] : permissions) {
    SCOPED_TRACE(given);
    RemoteItemSpec spec;
    spec.GetInfo().SetPermissions(given);
    EXPECT_EQ(std::optional<UInt16>(kept), spec.GetInfo().GetPermissions());
  }
  // 2040-01-01, after the 32-bit end, and 1901-12-13, before the start.
  for (SInt64 date : {SInt64(2208988800), SInt64(-2147483649LL), SInt64(0)}) {
    RemoteItemSpec spec;
    spec.GetInfo().SetDate(date);
    EXPECT_EQ(std::optional<SInt64>(date), spec.GetInfo().GetDate());
  }
  RemoteItemSpec spec;
  EXPECT_FALSE(spec.GetInfo().GetPermissions());
  EXPECT_FALSE(spec.GetInfo().GetDate());
  EXPECT_FALSE(spec.GetInfo().GetSize());
  EXPECT_FALSE(spec.GetInfo().GetOwner());
  EXPECT_FALSE(spec.GetInfo().GetGroup());
}

TEST(RemoteItemValues, InfosNameTheirOwnItemThroughCopyAssignAndSwap) {
  auto described = [](const char* path, UInt64 size, const char* owner) {
    RemoteItemSpec spec(Protocol::FTP, "host", 21, "u", std::nullopt, path);
    RemoteItemInfo& info = spec.GetInfo();
    info.SetSize(size);
    info.SetOwner(owner);
    info.SetGroup("staff");
    info.SetPermissions(04755);
    info.SetDate(2208988800);
    info.SetIsLink(true);
    return spec;
  };
  RemoteItemSpec a = described("pub/a", 1, "alice");
  RemoteItemSpec b = described("pub/b", 2, "bob");
  EXPECT_EQ(&a, &a.GetInfo().GetRemoteItem());

  RemoteItemSpec copy(a);
  EXPECT_EQ(&copy, &copy.GetInfo().GetRemoteItem());
  EXPECT_TRUE(copy.GetInfo().HasSameAttributes(a.GetInfo()));
  EXPECT_EQ("a", copy.GetName());

  RemoteItemSpec assigned;
  assigned = b;
  EXPECT_EQ(&assigned, &assigned.GetInfo().GetRemoteItem());
  EXPECT_EQ(std::optional<std::string>("bob"), assigned.GetInfo().GetOwner());
  EXPECT_EQ("pub/b", assigned.GetPath());

  a.swap(b);
  EXPECT_EQ(&a, &a.GetInfo().GetRemoteItem());
  EXPECT_EQ(&b, &b.GetInfo().GetRemoteItem());
  EXPECT_EQ("pub/b", a.GetPath());
  EXPECT_EQ(std::optional<UInt64>(2), a.GetInfo().GetSize());
  EXPECT_EQ("pub/a", b.GetPath());
  EXPECT_EQ(std::optional<std::string>("alice"), b.GetInfo().GetOwner());
  using std::swap;
  swap(a, b);
  EXPECT_EQ(std::optional<UInt64>(1), a.GetInfo().GetSize());
  EXPECT_EQ(&a, &a.GetInfo().GetRemoteItem());

  // A copy with the attributes of another item's info.
  RemoteItemSpec mixed(a, b.GetInfo());
  EXPECT_EQ(&mixed, &mixed.GetInfo().GetRemoteItem());
  EXPECT_EQ("pub/a", mixed.GetPath());
  EXPECT_TRUE(mixed.GetInfo().HasSameAttributes(b.GetInfo()));

  std::vector<RemoteItemSpec> moved;
  for (int i = 0; i < 20; ++i) moved.push_back(a);  // reallocations move or copy
  for (const RemoteItemSpec& spec : moved) EXPECT_EQ(&spec, &spec.GetInfo().GetRemoteItem());

  // Within one item an info takes another's attributes; across items it
  // would name the wrong item.
  RemoteItemInfo saved(a, b.GetInfo());
  a.GetInfo() = saved;
  EXPECT_EQ(std::optional<std::string>("bob"), a.GetInfo().GetOwner());
  ErrorReportSuppressor quiet;
  EXPECT_THROW(a.GetInfo() = b.GetInfo(), std::logic_error);
  EXPECT_EQ(&a, &a.GetInfo().GetRemoteItem());
}
