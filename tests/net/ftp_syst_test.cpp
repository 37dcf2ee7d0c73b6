// The server type from SYST and the working folder, and the protection
// commands on a connection without security.
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"

#include <gtest/gtest.h>

namespace {

// Runs syst against scripted replies, one row per kind of server, and checks the type, the listing
// flags, the folder and the exact commands sent.
TEST(FTPSyst, ServerTypesFromTheSystemReplyAndTheWorkingFolder) {
  CountingOwner owner;
  bool saved_no_macb = NoMacb.Get();
  struct {
    const char* what;
    // When false, the Mac OS server is offered MACB ENABLE as well; the TCP/Connect II row shows
    // that the resident server is asked even when this is true.
    bool no_macb;
    std::vector<std::string> replies;  // SYST, PWD, then MACB when sent
    SInt32 type;
    bool known_long_format;
    // True where SYST did not settle the type and the folder's form had to: "/usr" gives NetWare,
    // "USER:[ME]" gives VMS.
    bool style_unknown;
    bool macbinary_accepted;
    // "untouched" is the buffer's text before the call, so it means that syst wrote no folder. The
    // resident server's "/" is expected as "/:".
    const char* folder;
    std::vector<std::string> commands;
  } cases[] = {
      {"Unix",
       true,
       {"215 UNIX Type: L8\r\n", "257 \"/home\"\r\n"},
       kServerUnix,
       true,
       false,
       false,
       "/home",
       {"SYST", "PWD"}},
      {"Windows NT without MACB",
       true,
       {"215 Windows_NT\r\n", "257 \"/\"\r\n"},
       kServerWindowsNT,
       true,
       false,
       false,
       "/",
       {"SYST", "PWD"}},
      {"V M S without the emulation is not VMS",
       true,
       {"215 V M S on UNIX\r\n", "257 \"/\"\r\n"},
       kServerUnix,
       true,
       false,
       false,
       "/",
       {"SYST", "PWD"}},
      {"V M S with the emulation",
       true,
       {"215 V M S UNIX emulation\r\n", "257 \"DISK:[A]\"\r\n"},
       kServerVMS,
       true,
       false,
       false,
       "DISK:[A]",
       {"SYST", "PWD"}},
      {"TCP/Connect II at / is the resident server",
       true,
       {"215 MAC-OS TCP/Connect II\r\n", "257 \"/\"\r\n", "200 on\r\n"},
       kServerMacResident,
       false,
       false,
       true,
       "/:",
       {"SYST", "PWD", "MACB ENABLE"}},
      {"unknown system, folder with a slash",
       true,
       {"215 Plan 9\r\n", "257 \"/usr\"\r\n"},
       kServerNetWare,
       true,
       true,
       false,
       "/usr",
       {"SYST", "PWD"}},
      {"refused SYST, folder in brackets",
       true,
       {"500 no\r\n", "257 \"USER:[ME]\"\r\n"},
       kServerVMS,
       false,
       true,
       false,
       "USER:[ME]",
       {"SYST", "PWD"}},
      {"Mac OS server refusing MACB",
       false,
       {"215 MACOS AppleShare\r\n", "257 \"/\"\r\n", "500 what\r\n"},
       kServerMacOS,
       true,
       false,
       false,
       "/",
       {"SYST", "PWD", "MACB ENABLE"}},
      {"refused working folder keeps the type",
       true,
       {"215 UNIX\r\n", "550 no\r\n"},
       kServerUnix,
       true,
       false,
       false,
       "untouched",
       {"SYST", "PWD"}},
      {"a folder whose quote is never closed is no folder",
       true,
       {"215 UNIX\r\n", "257 \"/home is current\r\n"},
       kServerUnix,
       true,
       false,
       false,
       "untouched",
       {"SYST", "PWD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NoMacb.Set(c.no_macb);
    ScriptedServer server("220 hi\r\n", c.replies);
    {
      TestFTP ftp;
      ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
      // The greeting has to be read first, or it would be taken for the answer to SYST.
      ASSERT_EQ(ftp.Reply(), 0);
      char folder[512] = "untouched";
      // The result is 0 in each row, even where the server refuses SYST, PWD or MACB.
      EXPECT_EQ(ftp.Drive([&] { return ftp.syst(folder, sizeof folder); }), 0);
      EXPECT_EQ(ftp.server_type(), c.type);
      EXPECT_EQ(ftp.known_long_format(), c.known_long_format);
      EXPECT_EQ(ftp.listing_style_unknown(), c.style_unknown);
      EXPECT_EQ(ftp.macbinary_accepted(), c.macbinary_accepted);
      EXPECT_STREQ(folder, c.folder);
    }
    // Read after the inner block has closed the session. The whole list is compared, so a MACB
    // ENABLE too many or too few fails.
    EXPECT_EQ(server.Commands(), c.commands);
  }
  NoMacb.Set(saved_no_macb);
}

// Without a security mechanism both calls report success and leave the level at 0, so a caller can
// make them without asking first whether the session is protected.
TEST(FTPSyst, ProtectionCommandsWithoutSecuritySendNothing) {
  CountingOwner owner;
  ScriptedServer server("220 hi\r\n", {});
  {
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    // Called without Drive, since with no command sent there is no reply to wait for.
    EXPECT_EQ(ftp.pbsz(65536), 0);
    EXPECT_EQ(ftp.prot(true, true), 0);
    EXPECT_EQ(ftp.data_protection_level(), 0);
  }
  EXPECT_TRUE(server.Commands().empty());
}

}  // namespace
