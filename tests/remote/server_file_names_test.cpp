#include "remote/ServerFileNames.h"

#include "files/FileRef.h"
#include "remote/RemoteItemSpec.h"
#include "tests/platform/Files/files_test_support.h"
#include "tests/remote/remote_test_support.h"
#include "tests/support/TempFolder.h"

#include <dirent.h>

#include <cstring>

#include <set>

using testpeers::TempFolder;

namespace {

enum : SInt32 {
  kUnix = 1,
  kVMS = 2,
  kMachTen = 9,
  kWFTPD = 10,
  kWindowsNT = 11,
  kNetWare = 13,
  kSFTP = 14,
  kPSOS = 17
};

class ServerFileNamesTest : public ServerSettingsTest {
 protected:
  void SetUp() override {
    ServerSettingsTest::SetUp();
    UseEncoding(kCFStringEncodingUTF8);
    EncodedNames.Set(false);
  }
};

std::set<std::string> Entries(const std::string& path) {
  std::set<std::string> names;
  DIR* folder = opendir(path.c_str());
  while (dirent* entry = readdir(folder))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
  closedir(folder);
  return names;
}

}  // namespace

TEST_F(ServerFileNamesTest, UploadNames) {
  struct Case {
    const char* local;
    SInt32 type;
    bool encoded;
    const char* server;
  } cases[] = {
      {"a/b", kUnix, false, "a:b"},
      {"a/b", kPSOS, false, "a/b"},
      {"a/b", kUnix, true, "a%2fb"},
      {"line1\rline2", kUnix, false, "line1_line2"},
      {"line1\nline2", kSFTP, false, "line1_line2"},
      {"100%", kUnix, true, "100%25"},
      {"caf\xC3\xA9", kUnix, true, "caf%c3%a9"},
      {"caf\xC3\xA9", kUnix, false, "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    EncodedNames.Set(c.encoded);
    EXPECT_EQ(c.server, localNameToServerName(c.local, c.type));
  }
}

// A plain name keeps them: the connection refuses what its encoding cannot
// send, where a "_" would put the file under another name. Only escaped
// names, which are made of the encoding's bytes, lose them.
TEST_F(ServerFileNamesTest, CharactersTheServersEncodingLacksStayUnlessNamesAreEscaped) {
  UseEncoding(kCFStringEncodingMacRoman);
  EXPECT_EQ("x\xE4\xB8\xADy", localNameToServerName("x\xE4\xB8\xADy", kUnix));
  UseEncoding(kCFStringEncodingISOLatin1);
  EXPECT_EQ("\xE6\x97\xA5\xE6\x9C\xAC.txt", localNameToServerName("\xE6\x97\xA5\xE6\x9C\xAC.txt", kUnix));
  EncodedNames.Set(true);
  EXPECT_EQ("x_y", localNameToServerName("x\xE4\xB8\xADy", kUnix));
  EXPECT_EQ("caf%e9", localNameToServerName("caf\xC3\xA9", kUnix));
  // C3 A9 in Latin 1 is the two characters U+00C3 U+00A9.
  EXPECT_EQ("caf\xC3\x83\xC2\xA9", percentDecodeName("caf%C3%A9"));
  EXPECT_EQ("caf\xC3\xA9", percentDecodeName("caf%e9"));
  EXPECT_TRUE(transcript.empty());
}

TEST_F(ServerFileNamesTest, DownloadNamesByServerType) {
  struct Case {
    const char* server;
    SInt32 type;
    bool encoded;
    const char* local;
  } cases[] = {
      {"/pub/readme.txt", kUnix, false, "readme.txt"},
      {"/pub/readme.txt", kSFTP, false, "readme.txt"},
      {"dir/x", kMachTen, false, "x"},
      {"dir/x", kWindowsNT, false, "x"},
      {"SYS:/dir/x", kNetWare, false, "x"},
      {"C:\\dir\\file.txt", kWFTPD, false, "file.txt"},
      {"C:\\dir/sub\\file.txt", kWFTPD, false, "file.txt"},
      {"[USER.DIR]FILE.TXT;1", kVMS, false, "FILE.TXT;1"},
      {"[.SUB]", kVMS, false, "SUB"},
      {"[A]", kVMS, false, "[A]"},
      {"a:b", kUnix, false, "a/b"},
      {"a/b", kPSOS, false, "a/b"},
      {"a/b", 0, false, "a/b"},
      {"caf%C3%A9", kUnix, true, "caf\xC3\xA9"},
      {"100%", kUnix, true, "100%"},
      {"%zz", kUnix, true, "%zz"},
      {"a%2fb", kUnix, true, "a/b"},
      {"a%3ab", kUnix, true, "a/b"},
      // Control characters become "_" as NUL does, however they arrive.
      {"a\x01"
       "b\x1F"
       "c\x7F",
       kUnix, false, "a_b_c_"},
      {"\x1B[2Jtab\there\r\n", kSFTP, false, "_[2Jtab_here__"},
      {"a%0Ab%7f%1b", kUnix, true, "a_b__"},
      {"/pub/\x7F", kUnix, false, "_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EncodedNames.Set(c.encoded);
    EXPECT_EQ(c.local, serverNameToLocalName(c.server, c.type));
  }
}

// C1 controls and the bidirectional formatting characters go as C0 ones do:
// "bidi-<RLO>txt.exe" would show as "bidi-exe.txt". Other characters of
// those ranges' neighbourhood, and bytes that are not UTF-8, stay.
TEST_F(ServerFileNamesTest, ControlAndBidiFormattingCharactersBecomeUnderscores) {
  struct Case {
    const char* server;
    bool encoded;
    const char* local;
  } cases[] = {
      {"bidi-\u202Etxt.exe", false, "bidi-_txt.exe"},
      {"a\u202Ab\u202Bc\u202Cd\u202De", false, "a_b_c_d_e"},
      {"\u2066iso\u2067late\u2068d\u2069", false, "_iso_late_d_"},
      {"mark\u200E\u200F\u061C", false, "mark___"},
      {"c1-\u0080\u0085\u009B[2J\u009F", false, "c1-___[2J_"},
      // The neighbours: no-break space, a zero-width joiner, Arabic text,
      // an en dash and the word joiner that follow the ranges.
      {"\u00A0\u200D\u0627\u2013\u2060\u206A", false, "\u00A0\u200D\u0627\u2013\u2060\u206A"},
      {"bidi-%e2%80%aetxt.exe", true, "bidi-_txt.exe"},
      {"c1-%c2%85x", true, "c1-_x"},
      {"latin-\xE9\x85", false, "latin-\xE9\x85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EncodedNames.Set(c.encoded);
    EXPECT_EQ(c.local, serverNameToLocalName(c.server, kUnix));
  }
}

TEST_F(ServerFileNamesTest, HostileServerNamesBecomeItemsInsideTheChosenFolder) {
  const std::string longName = std::string(300, 'n') + ".tar.gz";
  struct Case {
    std::string server;
    SInt32 type;
    bool encoded;
  } cases[] = {
      {"..", kUnix, false},
      {".", kSFTP, false},
      {"/pub/..", kUnix, false},
      {"../../etc/passwd", kPSOS, false},
      {"..:..:x", kUnix, false},
      {"%2e%2e", kUnix, true},
      {"%2e%2e%2f%2e%2e%2fx", 0, true},
      {std::string("a\0b", 3), kUnix, false},
      {"a%00b", kUnix, true},
      {"", kUnix, false},
      {"/pub/", kUnix, false},
      {longName, kUnix, false},
      {"[A.B]..", kVMS, false},
      {"..\\..\\x", kWFTPD, false},
      {"\x1B]0;title\x07", kUnix, false},
      {"x\n..", kUnix, false},
      {"%0a%0d%7f", kSFTP, true},
  };
  TempFolder folder;
  Utilities::FileRef chosen(RefFor(folder.Path()), false);
  std::set<std::string> made;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EncodedNames.Set(c.encoded);
    std::string local = serverNameToLocalName(c.server, c.type);
    EXPECT_FALSE(local.empty());
    EXPECT_NE(".", local);
    EXPECT_NE("..", local);
    for (char ch : local) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == '\x7F') << local;
    EXPECT_LE(local.size(), 255u);
    // Several server names map to one local name; the second finds the first.
    auto found = chosen.FindChild(local);
    Utilities::FileRef item = found ? *found : chosen.CreateFile(local);
    EXPECT_EQ(chosen, item.GetParent());
    EXPECT_EQ(local, item.GetName());
    made.insert(item.GetPath().substr(folder.Path().size() + 1));
  }
  // Every item is a plain entry of the folder, and nothing else was written.
  EXPECT_EQ(made, Entries(folder.Path()));
  for (const std::string& name : made) EXPECT_EQ(std::string::npos, name.find('/'));
  EncodedNames.Set(false);
  std::string cut = serverNameToLocalName(longName, kUnix);
  EXPECT_EQ(255u, cut.size());
  EXPECT_EQ(".gz", cut.substr(cut.size() - 3));
}

TEST_F(ServerFileNamesTest, NamesGoBackToTheServerAsTheyCame) {
  for (const char* server : {"a:b", "plain.txt", "caf\xC3\xA9", "x:y:z"}) {
    SCOPED_TRACE(server);
    EXPECT_EQ(server, localNameToServerName(serverNameToLocalName(server, kUnix), kUnix));
  }
  EncodedNames.Set(true);
  for (const char* server : {"a%2fb", "caf%c3%a9", "100%25", "p%00q"}) {
    SCOPED_TRACE(server);
    std::string local = serverNameToLocalName(server, kUnix);
    if (std::string(server) == "p%00q")
      EXPECT_EQ("p_q", local);  // a NUL cannot be part of a local name
    else
      EXPECT_EQ(server, localNameToServerName(local, kUnix));
  }
}

// With names encoded, a name in the servers' encoding crosses as ASCII
// escapes of its bytes there and comes back as it was; a line end cannot
// be part of a server name and comes back as "_".
TEST_F(ServerFileNamesTest, EncodedNamesInTheServersEncodingComeBackAsTheyWere) {
  EncodedNames.Set(true);
  struct Case {
    CFStringEncoding encoding;
    const char* local;
    const char* server;
    const char* back;
  } cases[] = {
      {kCFStringEncodingISOLatin1, "caf\xC3\xA9 d/e", "caf%e9 d%2fe", "caf\xC3\xA9 d/e"},
      {0x0A01, "\xE5\xA0\xB1\xE5\x91\x8A", "%95%f1%8d%90", "\xE5\xA0\xB1\xE5\x91\x8A"},
      // Shift-JIS X0213: "ka" with the semi-voiced mark is one character
      // there, and so is a kanji of its plane 2.
      {0x0628, "\xE5\xA0\xB1\xE5\x91\x8A-\xE3\x81\x8B\xE3\x82\x9A.bin", "%95%f1%8d%90-%82%f5.bin",
       "\xE5\xA0\xB1\xE5\x91\x8A-\xE3\x81\x8B\xE3\x82\x9A.bin"},
      // Its second byte is an ASCII letter, and stays one.
      {0x0628, "\xF0\xA0\xAE\x9F", "%98s", "\xF0\xA0\xAE\x9F"},
      {kCFStringEncodingUTF8, "line\nfeed\r.bin", "line_feed_.bin", "line_feed_.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    UseEncoding(c.encoding);
    const std::string server = localNameToServerName(c.local, kUnix);
    EXPECT_EQ(c.server, server);
    EXPECT_EQ(c.back, serverNameToLocalName(server, kUnix));
  }
  EXPECT_TRUE(transcript.empty());
}

TEST_F(ServerFileNamesTest, InPlaceFormsStayWithinTheirBuffer) {
  EncodedNames.Set(true);
  char name[12] = "a/b";
  localNameToServerNameInPlace(name, sizeof name, kUnix);
  EXPECT_STREQ("a%2fb", name);
  serverNameToLocalNameInPlace(name, sizeof name, kUnix);
  EXPECT_STREQ("a/b", name);
  char small[8] = "a/b/c/d";
  ErrorReportSuppressor quiet;
  EXPECT_THROW(localNameToServerNameInPlace(small, sizeof small, kUnix), OSError);
  EXPECT_STREQ("a/b/c/d", small);
}

TEST_F(ServerFileNamesTest, URLTextsInPlace) {
  EXPECT_FALSE(canDecodeInEncoding(nullptr, kCFStringEncodingUTF8));
  EXPECT_FALSE(canDecodeInEncoding("ftp://h/caf%E9", kCFStringEncodingUTF8));
  EXPECT_TRUE(canDecodeInEncoding("ftp://h/caf%E9", kCFStringEncodingISOLatin1));
  EXPECT_FALSE(canDecodeInEncoding("no url", kCFStringEncodingUTF8));

  char url[64] = "ftp://u:pw@h/caf%E9";
  reencodeURLInPlace(url, sizeof url, kCFStringEncodingISOLatin1);
  EXPECT_STREQ("ftp://u:pw@h/caf%c3%a9", url);
  scrambleURLPasswordInPlace(url, sizeof url);
  EXPECT_EQ(nullptr, std::strstr(url, "pw"));
  scrambleHighBytesInPlace(url);
  EXPECT_STREQ("ftp://u:pw@h/caf%c3%a9", url);
  removeURLPasswordInPlace(url, sizeof url);
  EXPECT_STREQ("ftp://u:@h/caf%c3%a9", url);

  ErrorReportSuppressor quiet;
  char bad[16] = "not a url";
  EXPECT_THROW(removeURLPasswordInPlace(bad, sizeof bad), RemoteItemSpec::URLParseError);
  EXPECT_STREQ("not a url", bad);
  char tight[16] = "ftp://h";
  EXPECT_THROW(reencodeURLInPlace(tight, 8, kCFStringEncodingUTF8), OSError);
  EXPECT_STREQ("ftp://h", tight);
}

TEST(TruncateNameKeepingExtension, CutsToTheMaximum) {
  Str255 out;
  std::string name = std::string(35, 'x') + ".html";
  truncateNameKeepingExtension(out, name.c_str(), 31);
  EXPECT_EQ(std::string(26, 'x') + ".html", std::string(reinterpret_cast<char*>(out + 1), out[0]));
  truncateNameKeepingExtension(out, "short.txt", 31);
  EXPECT_EQ("short.txt", std::string(reinterpret_cast<char*>(out + 1), out[0]));
  // No extension, or one too long to keep: cut at the end.
  std::string plain(40, 'p');
  truncateNameKeepingExtension(out, plain.c_str(), 31);
  EXPECT_EQ(std::string(31, 'p'), std::string(reinterpret_cast<char*>(out + 1), out[0]));
  std::string longExtension = "a." + std::string(40, 'e');
  truncateNameKeepingExtension(out, longExtension.c_str(), 31);
  EXPECT_EQ(31, out[0]);
  // A character is never cut in half.
  std::string accented = std::string(29, 'x') + "\xC3\xA9\xC3\xA9";
  truncateNameKeepingExtension(out, accented.c_str(), 31);
  EXPECT_EQ(std::string(29, 'x') + "\xC3\xA9", std::string(reinterpret_cast<char*>(out + 1), out[0]));
}
