// The FTP item commands: each reply form against a scripted server, and the
// commands' effects on a real server's folder.
#include "core/DateUtilities.h"
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

namespace {

using testpeers::PyFtpServer;

// ---- Pure texts ----------------------------------------------------------------------------------

TEST(FTPItems, WhetherAReplySaysPermissionDenied) {
  struct {
    const char* reply;
    const char* name;
    bool denied;
  } cases[] = {
      {"x: Permission denied.", "x", true},
      {"Access is denied.", "x", true},
      {"x: No such file or directory.", "x", false},
      {"Permission.txt: No such file or directory.", "Permission.txt", false},  // the word is the name's
      {"Cannot connect to 10.0.0.1: Permission denied", "x", false},
      {"Permission denied", "", false},  // at the very start, with an empty name
      {"Sorry: permission denied", "", true},
      {"Permissions are wrong", "x", false},  // whole words only
  };
  for (const auto& c : cases) EXPECT_EQ(FTP::reply_says_permission_denied(c.reply, c.name), c.denied) << c.reply;
}

TEST(FTPItems, QuotedFolders) {
  struct {
    const char* text;
    bool found;
    // What the buffer must hold afterwards. Rows that are not found expect an empty string, so a
    // folder whose quote never closes must leave no partial text behind. In the doubled row, /a""b
    // inside the quotes comes out as /a"b.
    const char* folder;
  } cases[] = {
      {"\"/pub\" is the current directory", true, "/pub"},
      {"\"/a\"\"b\" is current", true, "/a\"b"},
      {"'/single' quoted", true, "/single"},
      {"\"/never closed", false, ""},
      {"\"/a\"\" never closed after a doubled quote", false, ""},
      {"\"\" is empty", true, ""},
      {"/no/quotes here", false, ""},
  };
  for (const auto& c : cases) {
    char out[64] = "";
    EXPECT_EQ(FTP::extract_quoted(c.text, out, sizeof out), c.found) << c.text;
    EXPECT_STREQ(out, c.folder) << c.text;
  }
}

TEST(FTPItems, SizesThatCannotBeReadAreUnknown) {
  // The accepted range ends at 9223372036854775807, which is 2^63 - 1, the largest signed 64-bit
  // value; one more is already unknown. In "1,234 bytes" the comma ends the run of digits before "
  // bytes", so the result is 234 and not 1234.
  struct {
    const char* text;
    bool known;
    UInt64 size;
  } cases[] = {
      {"1234", true, 1234},
      {"9223372036854775807", true, 9223372036854775807ull},
      {"File f is 1,234 bytes long", true, 234},
      {"9223372036854775808", false, 0},             // past the largest file offset
      {"18446744073709551615", false, 0},            // 2^64 - 1
      {"123456789012345678901234567890", false, 0},  // more digits than 64 bits hold
      {"Size is 99999999999999999999 bytes", false, 0},
      {"", false, 0},
      {"unknown", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at zero, which is also what the unknown rows expect, so a number that overflows must
    // not leave a wrapped or partial value here.
    UInt64 size = 0;
    EXPECT_EQ(FTP::parse_size_reply(c.text, &size), c.known);
    EXPECT_EQ(size, c.size);
  }
}

// ---- Reply forms from a scripted server -----------------------------------------------------------

struct Case {
  const char* what;
  // The scripted answers, in the order the commands arrive, without the greeting. One entry can
  // hold several lines when the reply itself has several.
  std::vector<std::string> replies;
  // Runs one or more commands and returns the status of the last one. Checks on output values and
  // on earlier statuses are made inside it, because only the returned status is compared by the
  // loop.
  std::function<SInt16(TestFTP&)> operation;
  SInt16 status;
  // All that the server must have received, in order. The list is compared whole, so it also
  // proves what was not sent, such as an RNTO after a refused RNFR.
  std::vector<std::string> commands;
};

// The command comes wrapped in a function because Drive calls it again for as long as it answers
// kProtocolWaiting. The wrapped call must therefore be one that can be repeated with the same
// arguments until it ends.
SInt16 Step(TestFTP& ftp, const std::function<SInt16()>& operation) { return ftp.Drive(operation); }

TEST(FTPItems, RepliesOfEachCommand) {
  // The MDTM row needs this: with the setting on, mdtm fails without sending anything, and that
  // row's list of commands would not match.
  NoMdtm.Set(false);
  const Case cases[] = {
      {"CWD refused as unknown retries as XCWD, which stays",
       {"500 what?\r\n", "500 what?\r\n", "250 ok\r\n"},
       [](TestFTP& f) {
         // Both CWD and XCWD get a 500 here, so the first call fails after two commands. The next
         // call starts with XCWD at once, which is why three replies are enough for two folder
         // changes.
         EXPECT_EQ(Step(f, [&] { return f.cwd("pub"); }), kFTPErrorUnexpectedReply);
         return Step(f, [&] { return f.cwd("x"); });
       },
       0,
       {"CWD pub", "XCWD pub", "XCWD x"}},
      {"CWD needing an account",
       {"332 account?\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.cwd("a"); }); },
       kFTPErrorAccountNeeded,
       {"CWD a"}},
      {"CDUP refused by a closing server",
       {"421 bye\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.cdup(); }); },
       kFTPErrorServiceNotAvailable,
       {"CDUP"}},
      {"DELE without permission",
       {"550 x: Permission denied.\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.dele("x"); }); },
       kFTPErrorPermissionDenied,
       {"DELE x"}},
      {"DELE of a missing file",
       {"550 x: No such file.\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.dele("x"); }); },
       kFTPErrorRefused,
       {"DELE x"}},
      {"RNTO without permission",
       {"350 ready\r\n", "550 Permission denied.\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.rename("a", "b"); }); },
       kFTPErrorPermissionDenied,
       {"RNFR a", "RNTO b"}},
      {"RNFR of a missing file sends no RNTO",
       {"550 a: No such file.\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.rename("a", "b"); }); },
       kFTPErrorRefused,
       {"RNFR a"}},
      {"MKD reports no permissions known",
       {"257 \"/n\" created\r\n"},
       [](TestFTP& f) {
         // Starts at a value other than the marker, so the check below shows that mkd itself wrote
         // it.
         UInt32 permissions = 1;
         SInt16 status = Step(f, [&] { return f.mkd("n", &permissions); });
         EXPECT_EQ(permissions, kPermissionsMarker);
         return status;
       },
       0,
       {"MKD n"}},
      {"RMD refused as unknown retries as XRMD",
       {"502 no\r\n", "250 gone\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.rmd("d"); }); },
       0,
       {"RMD d", "XRMD d"}},
      {"SIZE as a bare number",
       {"213 1234\r\n"},
       [](TestFTP& f) {
         UInt64 size = 0;
         SInt16 status = Step(f, [&] { return f.size("f", &size); });
         EXPECT_EQ(size, 1234u);
         return status;
       },
       0,
       {"SIZE f"}},
      {"SIZE in bytes keeps the digits before \" bytes\"",
       {"213 File f is 1,234 Bytes long\r\n"},
       [](TestFTP& f) {
         UInt64 size = 0;
         SInt16 status = Step(f, [&] { return f.size("f", &size); });
         EXPECT_EQ(size, 234u);
         return status;
       },
       0,
       {"SIZE f"}},
      {"SIZE answered by a bare code has no size, and nothing waits",
       {"213\r\n"},
       [](TestFTP& f) {
         // Starts at 7 so that the zero expected below proves that a failed size call clears the
         // caller's value and does not just leave it alone.
         UInt64 size = 7;
         SInt16 status = Step(f, [&] { return f.size("f", &size); });
         EXPECT_EQ(size, 0u);
         return status;
       },
       kFTPErrorUnexpectedReply,
       {"SIZE f"}},
      {"PWD whose quote is never closed gives no folder",
       {"257 \"/folder is current\r\n"},
       [](TestFTP& f) {
         // Starts non-empty so that the check shows a failed pwd emptying the caller's buffer. A
         // caller that ignored the status would otherwise go on with an old folder.
         char folder[64] = "x";
         SInt16 status = Step(f, [&] { return f.pwd(folder, sizeof folder); });
         EXPECT_STREQ(folder, "");
         return status;
       },
       kFTPErrorUnexpectedReply,
       {"PWD"}},
      {"PWD with a doubled quote in the name",
       {"257 \"/say \"\"hi\"\"\" is current\r\n"},
       [](TestFTP& f) {
         char folder[64] = "";
         SInt16 status = Step(f, [&] { return f.pwd(folder, sizeof folder); });
         // The reply ends in three quotes: the first two are one doubled quote of the name, and
         // the third closes the folder.
         EXPECT_STREQ(folder, "/say \"hi\"");
         return status;
       },
       0,
       {"PWD"}},
      {"SIZE refused",
       {"550 no\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.size("f", nullptr); }); },
       kFTPErrorUnexpectedReply,
       {"SIZE f"}},
      {"MDTM with a date that is no date",
       {"213 20011302000000\r\n"},
       [](TestFTP& f) {
         // The reply's month is 13. Starting at 1 lets the check tell a date that was cleared to 0
         // from one that was never written.
         SInt64 date = 1;
         SInt16 status = Step(f, [&] { return f.mdtm("f", &date); });
         EXPECT_EQ(date, 0);
         return status;
       },
       kFTPErrorUnexpectedReply,
       {"MDTM f"}},
      {"MACB sends nothing when the mode is already set",
       {"200 on\r\n"},
       [](TestFTP& f) {
         EXPECT_EQ(Step(f, [&] { return f.macb(true); }), 0);
         // The script holds a single reply, so this second call must succeed from the remembered
         // mode; a second MACB would show up in the list of commands.
         return Step(f, [&] { return f.macb(true); });
       },
       0,
       {"MACB ENABLE"}},
      {"SITE DIRSTYLE",
       {"200 MSDOS-like directory output is on\r\n"},
       [](TestFTP& f) {
         bool dos = false;
         SInt16 status = Step(f, [&] { return f.site_dirstyle(&dos); });
         EXPECT_TRUE(dos);
         return status;
       },
       0,
       {"SITE DIRSTYLE"}},
      {"SITE CHMOD from the permission bits",
       {"200 done\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.chmod("x", 0755); }); },
       0,
       {"SITE CHMOD 755 x"}},
      {"SITE INDEX not offered",
       {"500 unknown\r\n"},
       [](TestFTP& f) {
         char line[64];
         return Step(f, [&] { return f.site_index("*.txt", line, sizeof line); });
       },
       kFTPErrorNoSiteIndex,
       {"SITE INDEX *.txt"}},
      {"SITE INDEX results one per call",
       {"200-Results\r\n 12|/pub|  a.txt\r\nb.txt\r\n200 2 found\r\n"},
       [](TestFTP& f) {
         std::vector<std::string> found;
         char line[64];
         SInt16 status;
         for (;;) {
           // site_index answers kProtocolWaiting both while it waits for the server and when it
           // has put a result in the line. A filled line tells the two apart, and it is turned
           // into 2, a value that makes Drive return so that the result can be collected.
           status = Step(f, [&] {
             SInt16 s = f.site_index("*.txt", line, sizeof line);
             return s == kProtocolWaiting && line[0] != '\0' ? SInt16(2) : s;
           });
           // Any status but 2 ends the search. Here it is 0, once the closing "200 2 found" line
           // is read.
           if (status != 2) break;
           found.push_back(line);
         }
         // The first result arrives as " 12|/pub|  a.txt": the columns before the last bar and the
         // blanks after it are dropped. A line without bars is taken whole, and the opening and
         // closing reply lines are not results.
         EXPECT_EQ(found, (std::vector<std::string>{"a.txt", "b.txt"}));
         return status;
       },
       0,
       {"SITE INDEX *.txt"}},
      {"QUOTE of a multi-line reply copies its text",
       {"214-Help\r\n follows\r\n214 end\r\n"},
       [](TestFTP& f) {
         char reply[64];
         SInt16 status = Step(f, [&] { return f.quote("HELP", reply, sizeof reply); });
         // The codes of the first and last lines are dropped and the three lines are joined by
         // single spaces.
         EXPECT_STREQ(reply, "Help follows end");
         return status;
       },
       0,
       {"HELP"}},
      {"QUOTE with a refusal",
       {"502 no\r\n"},
       [](TestFTP& f) { return Step(f, [&] { return f.quote("SITE X", nullptr, 0); }); },
       kFTPErrorUnexpectedReply,
       {"SITE X"}},
      {"PWD of a TCP/Connect II server gets a colon",
       {"257 \"Disk\"\r\n", "257 \"Disk:Folder\"\r\n"},
       [](TestFTP& f) {
         // Must come before pwd, because the colon depends on the server type. "Disk" becomes
         // "Disk:", while "Disk:Folder" already has a colon and stays as it is.
         f.SetServerType(kServerTCPConnectII);
         char folder[64];
         EXPECT_EQ(Step(f, [&] { return f.pwd(folder, sizeof folder); }), 0);
         EXPECT_STREQ(folder, "Disk:");
         SInt16 status = Step(f, [&] { return f.pwd(folder, sizeof folder); });
         EXPECT_STREQ(folder, "Disk:Folder");
         return status;
       },
       0,
       {"PWD", "PWD"}},
      {"PWD of the Mac OS resident server, answered without a code",
       {"\"/Mac HD/\"\r\n"},
       [](TestFTP& f) {
         // The type has to be set first: this server's answer has no reply code, and pwd has to
         // accept the bare line as the reply. The code then reads as 257, as if the server had
         // sent it.
         f.SetServerType(kServerMacResident);
         char folder[64];
         SInt16 status = Step(f, [&] { return f.pwd(folder, sizeof folder); });
         EXPECT_STREQ(folder, "/Mac HD/");
         EXPECT_EQ(f.reply_code(), 257);
         return status;
       },
       0,
       {"PWD"}},
  };
  for (const Case& c : cases) {
    ScriptedServer server("220 ready\r\n", c.replies);
    {
      // The inner block ends the client before the server's commands are compared, so nothing more
      // can be sent by then. Locals go in reverse order, so the connection is destroyed before the
      // transcript and the owner.
      CountingOwner owner;
      TranscriptCapture transcript;
      TestFTP ftp;
      ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port())) << c.what;
      // Takes the greeting, so that the first reply the operation reads is the first one of its
      // script. A failed assertion here ends the whole test and not just this row, which is why
      // each one names its case.
      ASSERT_EQ(ftp.Reply(), 0) << c.what;
      EXPECT_EQ(c.operation(ftp), c.status) << c.what;
    }
    EXPECT_EQ(server.Commands(), c.commands) << c.what;
  }
}

TEST(FTPItems, MDTMIsNotSentWhenTheSettingSaysSo) {
  ScriptedServer server("220 ready\r\n", {});
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    NoMdtm.Set(true);
    // Not zero, so that the check below shows mdtm clearing the date even when it never asks the
    // server.
    SInt64 date = 1;
    EXPECT_EQ(ftp.Drive([&] { return ftp.mdtm("f", &date); }), kFTPErrorUnexpectedReply);
    EXPECT_EQ(date, 0);
    // The setting is global and outlives this test, so it is turned off again for the tests that
    // need MDTM.
    NoMdtm.Set(false);
  }
  EXPECT_TRUE(server.Commands().empty());
}

// ---- A real server -------------------------------------------------------------------------------

class FTPItemsOnPyftpdlib : public testing::Test {
 protected:
  void SetUp() override {
    NoMdtm.Set(false);
    // The tests use "Café" as UTF-8 both in commands and in paths on disk; with another encoding
    // the server could create a folder under other bytes than those Exists looks for.
    PreferredEncoding.Set(kCFStringEncodingUTF8);
    ASSERT_TRUE(ftp.Open(server.Host(), server.Port()));
    ASSERT_TRUE(ftp.LogIn(server.User(), server.Password())) << ftp.reply_text();
  }
  // The encoding is a global setting too. TearDown also runs when an assertion in SetUp has
  // failed, so the UTF-8 choice does not leak into later tests.
  void TearDown() override { PreferredEncoding.Set(513); }

  std::string Path(const std::string& name) const { return server.Root() + "/" + name; }
  // Looks at the disk directly and not through the server, so a command's effect is checked apart
  // from the reply that claims it.
  bool Exists(const std::string& name) const {
    struct stat info;
    return stat(Path(name).c_str(), &info) == 0;
  }

  // Declared first so that it is destroyed last: the client below closes its connection while the
  // server still exists.
  PyFtpServer server;
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
};

TEST_F(FTPItemsOnPyftpdlib, FoldersAreMadeEnteredAndRemoved) {
  UInt32 permissions = 0;
  EXPECT_EQ(ftp.Drive([&] { return ftp.mkd("Café folder", &permissions); }), 0) << ftp.reply_text();
  EXPECT_TRUE(Exists("Café folder"));
  EXPECT_EQ(ftp.Drive([&] { return ftp.cwd("Café folder"); }), 0);
  char folder[256];
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, sizeof folder); }), 0);
  EXPECT_STREQ(folder, "/Café folder");
  // Back to the parent first, because the rmd that follows gives a name relative to the current
  // folder.
  EXPECT_EQ(ftp.Drive([&] { return ftp.cdup(); }), 0);
  EXPECT_EQ(ftp.Drive([&] { return ftp.rmd("Café folder"); }), 0);
  EXPECT_FALSE(Exists("Café folder"));
  EXPECT_EQ(ftp.Drive([&] { return ftp.rmd("Café folder"); }), kFTPErrorRefused);
  EXPECT_EQ(ftp.Drive([&] { return ftp.cwd("nowhere"); }), kFTPErrorRefused);

  // The server doubles the quotes of a folder's name in its PWD reply.
  ASSERT_EQ(ftp.Drive([&] { return ftp.mkd("say \"hi\"", &permissions); }), 0) << ftp.reply_text();
  ASSERT_EQ(ftp.Drive([&] { return ftp.cwd("say \"hi\""); }), 0);
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, sizeof folder); }), 0);
  EXPECT_STREQ(folder, "/say \"hi\"");
}

TEST_F(FTPItemsOnPyftpdlib, FilesAreMeasuredDatedRenamedGivenPermissionsAndDeleted) {
  testpeers::WriteFile(Path("data.bin"), std::string(12345, 'd'));
  // 2001-02-03 04:05:06 UTC.
  const time_t when = 981173106;
  // Access and modification time, both set to a fixed moment so that the date the server reports
  // can be compared exactly.
  utimbuf times{when, when};
  ASSERT_EQ(utime(Path("data.bin").c_str(), &times), 0);

  // This server gives sizes only in binary mode.
  EXPECT_EQ(ftp.Drive([&] { return ftp.quote("TYPE I", nullptr, 0); }), 0);
  UInt64 size = 0;
  SInt64 date = 0;
  EXPECT_EQ(ftp.Drive([&] { return ftp.size_and_date("data.bin", &size, &date); }), 0) << ftp.reply_text();
  EXPECT_EQ(size, 12345u);
  // The expected date is built in two steps: the Unix time is moved to a count of seconds from
  // 1904, and that UTC value is then turned into local time. Leaving out the second step would
  // pass only where local time is UTC.
  EXPECT_EQ(date, utcToLocalSeconds(SInt64(when) + kUnixEpochIn1904Seconds));

  EXPECT_EQ(ftp.Drive([&] { return ftp.chmod("data.bin", 0640); }), 0) << ftp.reply_text();
  struct stat info;
  ASSERT_EQ(stat(Path("data.bin").c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  EXPECT_EQ(ftp.Drive([&] { return ftp.rename("data.bin", "renamed.bin"); }), 0) << ftp.reply_text();
  EXPECT_FALSE(Exists("data.bin"));
  EXPECT_EQ(testpeers::ReadFile(Path("renamed.bin")).size(), 12345u);

  EXPECT_EQ(ftp.Drive([&] { return ftp.dele("renamed.bin"); }), 0);
  EXPECT_FALSE(Exists("renamed.bin"));
  EXPECT_EQ(ftp.Drive([&] { return ftp.dele("renamed.bin"); }), kFTPErrorRefused);
  // A missing file gives different errors by command: dele reports a refusal, while size reports
  // an unexpected reply, as in the scripted SIZE row.
  EXPECT_EQ(ftp.Drive([&] { return ftp.size("renamed.bin", &size); }), kFTPErrorUnexpectedReply);
  EXPECT_EQ(ftp.Drive([&] { return ftp.noop(); }), 0);
  // Each command must have taken all of its replies, the failed ones included; one left over would
  // be read as the answer to the next command.
  EXPECT_EQ(ftp.replies_outstanding(), 0);
}

// ---- The byte 0xFF in names, on servers that read the Telnet escape -----------------------------

// A file whose name holds the byte 0xFF ("\xC3\xBF" in UTF-8, one byte in Latin 1) is measured and
// deleted by that name. (pyftpdlib and vsftpd take the escape as two bytes of the name.)
template <class Server>
void NameWithByteFF(Server& server) {
  // With Latin 1 the name's last letter before the dot goes out as the single byte 0xFF. Telnet
  // rules, which FTP's control connection follows, read that byte as the start of a command unless
  // it is doubled.
  Setting<PrefULong> encoding(PreferredEncoding, kCFStringEncodingISOLatin1);
  // The dot also ends the hex escape: a hex digit right after \xFF would be taken as part of it.
  const std::string on_disk = server.Root() + "/caf\xFF.txt";
  testpeers::WriteFile(on_disk, "12345");
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_TRUE(ftp.LogIn(server.User(), server.Password())) << ftp.reply_text();
  EXPECT_EQ(ftp.Drive([&] { return ftp.quote("TYPE I", nullptr, 0); }), 0);
  UInt64 size = 0;
  EXPECT_EQ(ftp.Drive([&] { return ftp.size("caf\xC3\xBF.txt", &size); }), 0) << ftp.reply_text();
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(ftp.Drive([&] { return ftp.dele("caf\xC3\xBF.txt"); }), 0) << ftp.reply_text();
  struct stat info;
  // Checked under the exact bytes written above, so the server must have resolved the escaped name
  // to this one file.
  EXPECT_NE(stat(on_disk.c_str(), &info), 0);
}

TEST(FTPItemsRealServers, ANameWithTheByteFFOnProftpd) {
  testpeers::Proftpd server;
  QUOLT_REQUIRE_PEER(server);
  NameWithByteFF(server);
}

}  // namespace
