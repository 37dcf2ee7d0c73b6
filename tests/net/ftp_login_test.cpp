// Connecting and logging in: real servers with good and bad passwords, the
// firewall proxy schemes against a scripted proxy that records each line,
// and the ways a connection can fail.
#include "net/CStreamOTSOCKS.h"
#include "platform/KClient/KClient.h"
#include "platform/OpenTransport/OpenTransport.h"
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

using testpeers::PureFtpd;
using testpeers::PyFtpServer;
using testpeers::ScopedEnvironment;
using testpeers::Vsftpd;

// An FTP object with its streams, as the connection engine makes it.
class LoginFTP : public TestFTP {
 public:
  LoginFTP() { EXPECT_EQ(prepare_connection(CountingOwner::kKey, nullptr), 0); }
  ~LoginFTP() override { close_session(); }

  SInt16 Login(const std::string& host, const char* user, const char* password, UInt8 mechanism = 0) {
    copyCStringBounded(password_, password, sizeof password_);
    return Drive([&] { return connect_and_login(host.c_str(), user, password_, sizeof password_, mechanism, false); });
  }

  char password_[512] = "";
};

std::string HostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// ---- Real servers ---------------------------------------------------------------------------------------------

struct Server {
  std::string name;
  int port;
  std::string user, password;
  std::string bad_password_text;  // what the server says to a wrong password
};

void CheckLogins(const Server& server) {
  SCOPED_TRACE(server.name);
  CountingOwner owner;
  TranscriptCapture transcript;
  {
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(server.port), server.user.c_str(), server.password.c_str()), 0);
    EXPECT_TRUE(ftp.is_connected());
    EXPECT_EQ(ftp.LoginStep(), 0);
    char folder[512] = "";
    EXPECT_EQ(ftp.Drive([&] { return ftp.syst(folder, sizeof folder); }), 0);
    EXPECT_EQ(ftp.server_type(), kServerUnix);
    EXPECT_TRUE(ftp.known_long_format());
    EXPECT_EQ(folder[0], '/');
  }
  {
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(server.port), server.user.c_str(), "wrong"), kFTPErrorLoginIncorrect);
    EXPECT_NE(std::strstr(ftp.reply_text(), server.bad_password_text.c_str()), nullptr) << ftp.reply_text();
    EXPECT_EQ(ftp.LoginStep(), 0);
    ftp.close_session();
    EXPECT_FALSE(ftp.is_connected());
  }
  // The password went out, but never into the transcript.
  EXPECT_NE(transcript.text.find("\nPASS\r"), std::string::npos);
  EXPECT_EQ(transcript.text.find(server.password), std::string::npos);
  EXPECT_EQ(transcript.text.find("wrong"), std::string::npos);
  EXPECT_NE(transcript.text.find("Connected to 127.0.0.1 port " + std::to_string(server.port)), std::string::npos);
}

TEST(FTPLogin, PyftpdlibGoodAndBadPasswordsAndAnonymous) {
  PyFtpServer server;
  CheckLogins({"pyftpdlib", server.Port(), server.User(), server.Password(), "Authentication failed"});

  // Anonymous with no password sends the default anonymous password.
  CountingOwner owner;
  TranscriptCapture transcript;
  LoginFTP ftp;
  EXPECT_EQ(ftp.Login(HostPort(server.Port()), "", ""), 0);
  EXPECT_NE(transcript.text.find("USER anonymous"), std::string::npos);
  // pyftpdlib logs the log-in after its reply.
  EXPECT_TRUE(server.LogShows("anonymous")) << server.Log();
}

TEST(FTPLogin, VsftpdGoodAndBadPasswords) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  CheckLogins({"vsftpd", server.Port(), server.User(), server.Password(), "Login incorrect"});
}

TEST(FTPLogin, PureFtpdGoodAndBadPasswords) {
  PureFtpd server;
  QUOLT_REQUIRE_PEER(server);
  CheckLogins({"pure-ftpd", server.Port(), server.User(), server.Password(), "Login authentication failed"});
}

// ---- Failures ---------------------------------------------------------------------------------------------------

TEST(FTPLogin, ARefusedConnectionNamesTheHostAndReleasesTheConnection) {
  CountingOwner owner;
  size_t providers = QuoltOTOpenProviderCount();
  testpeers::ClosedPort closed;
  int port = closed.Port();
  {
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(port), "user", "pw"), kECONNREFUSEDErr);
    EXPECT_EQ(ftp.LoginStep(), 0);
    EXPECT_FALSE(ftp.is_connected());
    EXPECT_EQ(ftp.open_failure_text("127.0.0.1"), "FTP connection to \"127.0.0.1\" could not be opened");
  }
  EXPECT_EQ(QuoltOTOpenProviderCount(), providers);
}

TEST(FTPLogin, AServerThatHangsUpAfterTheGreetingEndsTheLogIn) {
  CountingOwner owner;
  size_t providers = QuoltOTOpenProviderCount();
  ScriptedServer server("220 hello\r\n", {""});  // closes on the first command
  {
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(server.Port()), "user", "pw"), kFTPErrorConnectionLost);
    EXPECT_EQ(ftp.LoginStep(), 0);
    bool lost = false;
    EXPECT_EQ(ftp.check_disconnected(&lost), 0);
    EXPECT_TRUE(lost);
  }
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER user"});
  EXPECT_EQ(QuoltOTOpenProviderCount(), providers);
}

TEST(FTPLogin, AServerThatNeverAnswersKeepsTheLogInWaitingUntilTheSessionIsClosed) {
  CountingOwner owner;
  size_t providers = QuoltOTOpenProviderCount();
  ScriptedServer server("", {});
  {
    LoginFTP ftp;
    char password[8] = "pw";
    std::string host = HostPort(server.Port());
    auto step = [&] { return ftp.connect_and_login(host.c_str(), "user", password, sizeof password, 0, false); };
    ASSERT_TRUE(RunUntil([&] { return step() == kProtocolWaiting && ftp.is_connected(); }));
    // Waiting for the greeting: the stream stops the polling and the log-in waits.
    int cancels = owner.poll_cancels;
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(step(), kProtocolWaiting);
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    EXPECT_GT(owner.poll_cancels, cancels);
    EXPECT_EQ(ftp.LoginStep(), 2);
    ftp.close_session();
    EXPECT_EQ(ftp.LoginStep(), 0);
    EXPECT_FALSE(ftp.is_connected());
  }
  EXPECT_EQ(QuoltOTOpenProviderCount(), providers);
}

TEST(FTPLogin, RepliesToUserAndPass) {
  CountingOwner owner;
  struct {
    const char* what;
    const char* greeting;
    std::vector<std::string> replies;
    const char* user;
    const char* password;
    SInt16 status;
  } cases[] = {
      {"logged in by USER", "220 hi\r\n", {"230 welcome\r\n"}, "u", "p", 0},
      {"232 to PASS is not a success", "220 hi\r\n", {"331 pw\r\n", "232 odd\r\n"}, "u", "p", kFTPErrorUnexpectedReply},
      {"530 to USER", "220 hi\r\n", {"530 no such user\r\n"}, "u", "p", kFTPErrorUserRefused},
      {"an account is needed", "220 hi\r\n", {"331 pw\r\n", "332 account?\r\n"}, "u", "p", kFTPErrorAccountNeeded},
      {"a password is wanted and none is stored",
       "220 hi\r\n",
       {"331 pw\r\n", "500 empty?\r\n"},
       "u",
       "",
       kFTPErrorPasswordNeeded},
      {"421 greeting", "421 busy\r\n", {}, "u", "p", kFTPErrorServiceNotAvailable},
      {"odd greeting", "500 what\r\n", {}, "u", "p", kFTPErrorUnexpectedReply},
      {"120 first, then the real greeting", "120 wait\r\n220 now\r\n", {"230 ok\r\n"}, "u", "p", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.greeting, c.replies);
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(server.Port()), c.user, c.password), c.status);
    ftp.close_session();
  }
}

TEST(FTPLogin, TheInsecurePasswordWarningComesBeforeThePasswordAndTheLogInGoesOn) {
  CountingOwner owner;
  Setting<bool> warn(WarnInsecurePassword, true);
  ScriptedServer server("220 hi\r\n", {"331 pw\r\n", "230 ok\r\n"});
  LoginFTP ftp;
  char password[16] = "secret";
  std::string host = HostPort(server.Port());
  auto step = [&] { return ftp.connect_and_login(host.c_str(), "u", password, sizeof password, 0, false); };
  EXPECT_EQ(ftp.Drive(step), kFTPErrorInsecurePassword);
  EXPECT_EQ(ftp.Drive(step), 0);  // the user chose to go on
  ftp.close_session();
  // Then the features are asked for.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "PASS secret", "FEAT"}));
}

TEST(FTPLogin, SecurityMechanismsAreNotAvailable) {
  CountingOwner owner;
  {
    // GSS-API: the probe finds a server without security, AUTH GSSAPI is refused.
    ScriptedServer server("220 hi\r\n", {"500 ADAT?\r\n", "500 AUTH?\r\n", "500 AUTH?\r\n"});
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(server.Port()), "u", "p", 1), kFTPErrorSecurityNotSupported);
    ftp.close_session();
    auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].substr(0, 5), "ADAT ");
    EXPECT_EQ(commands[1].substr(0, 5), "AUTH ");
    EXPECT_EQ(commands[2], "AUTH GSSAPI");
  }
  {
    // A server that starts the exchange, to a user without a Kerberos ticket.
    testpeers::TempFolder folder("krb5");
    ScopedEnvironment no_ticket(std::map<std::string, std::string>{{"KRB5CCNAME", "FILE:" + folder / "none"},
                                                                   {"KRB5_CONFIG", folder / "none.conf"}});
    ScriptedServer server("220 hi\r\n", {"503 ADAT first\r\n", "504 unknown\r\n", "334 go on\r\n"});
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(server.Port()), "u", "p", 1), kFTPErrorGSSAPI);
    EXPECT_TRUE(ftp.server_supports_security());
  }
  {
    // Kerberos IV has no client library here: nothing is sent after the greeting.
    ScriptedServer server("220 hi\r\n", {});
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login(HostPort(server.Port()), "u", "p", 2), kcErrNotInstalled);
    ftp.close_session();
    EXPECT_TRUE(server.Commands().empty());
  }
}

// ---- Firewall proxies -----------------------------------------------------------------------------------------

class FirewallProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.push_back(std::make_shared<Setting<bool>>(UseProxyServer, true));
    settings_.push_back(std::make_shared<Setting<std::string>>(ProxyUsername, "fw"));
    settings_.push_back(std::make_shared<Setting<std::string>>(ProxyPassword, "fwpw"));
    settings_.push_back(std::make_shared<Setting<std::string>>(DontProxyList, ""));
  }

  CountingOwner owner_;
  std::vector<std::shared_ptr<void>> settings_;
};

TEST_F(FirewallProxy, EachSchemeSendsItsLines) {
  struct {
    SInt16 type;
    std::vector<std::string> replies;
    std::vector<std::string> lines;
  } cases[] = {
      {1,
       {"331 fw pw\r\n", "230 ok\r\n", "200 site\r\n", "331 pw\r\n", "230 in\r\n"},
       {"USER fw SITE", "PASS fwpw", "SITE ftp.example.org", "USER alice", "PASS pw"}},
      {2,
       {"331 fw pw\r\n", "230 ok\r\n", "331 pw\r\n", "230 in\r\n"},
       {"USER fw", "PASS fwpw", "USER alice@ftp.example.org", "PASS pw"}},
      {3, {"220 open\r\n", "331 pw\r\n", "230 in\r\n"}, {"OPEN ftp.example.org", "USER alice", "PASS pw"}},
      {4,
       {"331 fw pw\r\n", "230 ok\r\n", "331 pw\r\n", "230 in\r\n"},
       {"USER fw", "PASS fwpw", "USER alice", "PASS pw"}},
      {5, {"331 pw\r\n", "230 in\r\n"}, {"USER alice@ftp.example.org", "PASS pw"}},
      {6,
       {"331 fw pw\r\n", "230 ok\r\n", "331 pw\r\n", "230 in\r\n"},
       {"USER fw@ftp.example.org", "PASS fwpw", "USER alice", "PASS pw"}},
      {7, {"331 pw\r\n", "332 account\r\n", "230 in\r\n"}, {"USER alice@ftp.example.org fw", "PASS pw", "ACCT fwpw"}},
      {8, {"331 pw\r\n", "230 in\r\n"}, {"USER alice@fw@ftp.example.org", "PASS pw@fwpw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(proxy_type_name(c.type));
    ScriptedServer proxy("220 proxy ready\r\n", c.replies);
    Setting<SInt16> type(ProxyType, c.type);
    // The transparent scheme connects to the host itself, here the script.
    std::string host = c.type == kProxyTransparent ? HostPort(proxy.Port()) : "ftp.example.org";
    Setting<std::string> server(ProxyServer, c.type == kProxyTransparent ? "" : HostPort(proxy.Port()));
    TranscriptCapture transcript;
    {
      LoginFTP ftp;
      EXPECT_EQ(ftp.Login(host, "alice", "pw"), 0);
      if (c.type != kProxyTransparent) {
        EXPECT_EQ(ftp.open_failure_text("ftp.example.org"),
                  "FTP Connection to \"ftp.example.org\" (by way of proxy server \"" + HostPort(proxy.Port()) +
                      "\") could not be opened");
      }
    }
    // Logged in, the features are asked for.
    std::vector<std::string> lines = c.lines;
    lines.push_back("FEAT");
    EXPECT_EQ(proxy.Commands(), lines);
    EXPECT_NE(transcript.text.find(std::string("Using ") + proxy_type_name(c.type) + " proxy server"),
              std::string::npos);
    EXPECT_EQ(transcript.text.find("fwpw"), std::string::npos);
    EXPECT_EQ(transcript.text.find("PASS pw"), std::string::npos);
  }
}

TEST_F(FirewallProxy, IncompleteSettingsAndRefusals) {
  {
    // The SITE scheme needs a password on the proxy: nothing is connected.
    Setting<SInt16> type(ProxyType, kProxySiteHostname);
    Setting<std::string> password(ProxyPassword, "");
    Setting<std::string> server(ProxyServer, "127.0.0.1:1");
    bool no_server, no_user, no_password;
    EXPECT_TRUE(proxy_settings_incomplete(kProxySiteHostname, &no_server, &no_user, &no_password));
    EXPECT_TRUE(no_password);
    EXPECT_FALSE(no_server || no_user);
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login("ftp.example.org", "alice", "pw"), kFTPErrorProxySettingsIncomplete);
    EXPECT_FALSE(ftp.is_connected());
  }
  {
    ScriptedServer proxy("220 proxy\r\n", {"530 who?\r\n"});
    Setting<SInt16> type(ProxyType, kProxyUserAfterLogon);
    Setting<std::string> server(ProxyServer, HostPort(proxy.Port()));
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login("ftp.example.org", "alice", "pw"), kFTPErrorProxyRefusedLogin);
  }
  {
    ScriptedServer proxy("220 proxy\r\n", {"500 no OPEN here\r\n"});
    Setting<SInt16> type(ProxyType, kProxyOpen);
    Setting<std::string> server(ProxyServer, HostPort(proxy.Port()));
    LoginFTP ftp;
    EXPECT_EQ(ftp.Login("ftp.example.org", "alice", "pw"), kFTPErrorProxyRefusedSequence);
  }
}

TEST(FTPLoginSettings, NamesAndSocksSettings) {
  EXPECT_STREQ(proxy_type_name(9), "UNKNOWN proxy type");
  EXPECT_STREQ(socks_version_name(1280), "SOCKS v5");
  EXPECT_STREQ(socks_version_name(5), "UNKNOWN SOCKS VERSION");
  Setting<bool> use(UseSocksGateway, true);
  Setting<std::string> gateway(SocksGateway, "socks.example.org");
  Setting<UInt16> port(SocksGatewayPort, 0);
  Setting<std::string> list(DontProxyList, "");
  std::string host;
  UInt16 gateway_port = 0, version = 0;
  EXPECT_TRUE(socks_settings_for_host("ftp.example.org", &host, &gateway_port, &version));
  EXPECT_EQ(host, "socks.example.org");
  EXPECT_EQ(gateway_port, 1080);
  // The connections are made through SOCKS streams.
  TestFTP through;
  EXPECT_EQ(through.prepare_connection(CountingOwner::kKey, nullptr), 0);
  EXPECT_NE(dynamic_cast<CStreamOTSOCKSBase*>(through.Control()->Stream()), nullptr);
  Setting<std::string> user(ProxyUsername, "");
  std::string id;
  socks_user_id(&id);
  EXPECT_EQ(id, "guest@");
}

TEST(FTPLoginSettings, HostsListedToBypassTheProxyReachTheServerDirectly) {
  Setting<std::string> list(DontProxyList, "intranet.example,, 127.0.0.1\r");
  EXPECT_TRUE(host_bypasses_proxy("127.0.0.1"));
  EXPECT_FALSE(host_bypasses_proxy("127.0.0.2"));
  Setting<std::string> none(DontProxyList, "");
  EXPECT_FALSE(host_bypasses_proxy("127.0.0.1"));
}

}  // namespace

// ---- Names in UTF-8 -------------------------------------------------------------------------------------------

// After the log-in the server's features are asked for: one that lists
// UTF8 is told OPTS UTF8 ON and gets its names in UTF-8 whatever encoding is
// chosen for servers (whatever it answers to OPTS); one that does not, or
// does not know FEAT, gets the chosen encoding, and a name that encoding
// cannot carry is refused by its characters before anything is sent.
TEST(FTPLogin, AServerThatListsUTF8GetsNamesInUTF8AndOthersTheChosenEncoding) {
  CountingOwner owner;
  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  const std::string features_utf8 = "211-Features:\r\n EPSV\r\n MDTM\r\n UTF8\r\n SIZE\r\n211 End\r\n";
  const std::string features_plain = "211-Features:\r\n EPSV\r\n MDTM\r\n UTF8-NOT\r\n211 End\r\n";
  struct {
    const char* what;
    std::vector<std::string> replies;  // after 230 to USER
    bool utf8;
    std::vector<std::string> commands;  // after USER
  } cases[] = {
      {"UTF8 listed, OPTS refused",
       {features_utf8, "501 Invalid argument.\r\n", "250 gone\r\n", "250 gone\r\n", "200 done\r\n"},
       true,
       {"FEAT", "OPTS UTF8 ON", "DELE \xC3\x9C" "berweisung", "DELE \xE6\x97\xA5\xE6\x9C\xAC",
        "SITE CHMOD 640 \xC3\x9C" "berweisung"}},
      {"UTF8 listed, OPTS taken",
       {features_utf8, "200 Always in UTF8 mode.\r\n", "250 gone\r\n", "250 gone\r\n", "200 done\r\n"},
       true,
       {"FEAT", "OPTS UTF8 ON", "DELE \xC3\x9C" "berweisung", "DELE \xE6\x97\xA5\xE6\x9C\xAC",
        "SITE CHMOD 640 \xC3\x9C" "berweisung"}},
      {"features without UTF8",
       {features_plain, "250 gone\r\n", "200 done\r\n"},
       false,
       {"FEAT", "DELE \xDC" "berweisung", "SITE CHMOD 640 \xDC" "berweisung"}},
      // (The scripted server answers FEAT 502 when its script does not.)
      {"FEAT unknown",
       {"250 gone\r\n", "200 done\r\n"},
       false,
       {"FEAT", "DELE \xDC" "berweisung", "SITE CHMOD 640 \xDC" "berweisung"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> replies{"230 welcome aboard\r\n"};
    replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    ScriptedServer server("220 hi\r\n", replies);
    {
      TranscriptCapture transcript;
      LoginFTP ftp;
      ASSERT_EQ(ftp.Login(HostPort(server.Port()), "u", "p"), 0) << ftp.reply_text();
      // What the log-in said stays its text.
      EXPECT_STREQ(ftp.reply_text(), "welcome aboard");
      EXPECT_EQ(ftp.server_encoding(), c.utf8 ? kCFStringEncodingUTF8 : kCFStringEncodingISOLatin1);
      EXPECT_EQ(ftp.Drive([&] { return ftp.dele("\xC3\x9C" "berweisung"); }), 0) << ftp.reply_text();
      const SInt16 japanese = ftp.Drive([&] { return ftp.dele("\xE6\x97\xA5\xE6\x9C\xAC"); });
      if (c.utf8) {
        EXPECT_EQ(japanese, 0) << ftp.reply_text();
      } else {
        EXPECT_EQ(japanese, kFTPErrorNameNotInEncoding);
        EXPECT_STREQ(ftp.reply_text(),
                     "The name was not sent because the server's encoding has no \"\xE6\x97\xA5\xE6\x9C\xAC\".");
        EXPECT_EQ(ftp.Drive([&] { return ftp.chmod("\xE6\x97\xA5\xE6\x9C\xAC", 0640); }), kFTPErrorNameNotInEncoding);
      }
      // A permission change names the file in the same encoding.
      EXPECT_EQ(ftp.Drive([&] { return ftp.chmod("\xC3\x9C" "berweisung", 0640); }), 0) << ftp.reply_text();
      ftp.close_session();
    }
    std::vector<std::string> commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    commands.erase(commands.begin());  // USER
    EXPECT_EQ(commands, c.commands);
  }
}

// Real servers: pyftpdlib lists UTF8, vsftpd (without utf8_filesystem)
// does not.
TEST(FTPLogin, PyftpdlibSaysUTF8AndVsftpdDoesNot) {
  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  CountingOwner owner;
  TranscriptCapture transcript;
  {
    PyFtpServer server;
    LoginFTP ftp;
    ASSERT_EQ(ftp.Login(HostPort(server.Port()), server.User(), server.Password()), 0) << ftp.reply_text();
    EXPECT_EQ(ftp.server_encoding(), kCFStringEncodingUTF8);
    EXPECT_NE(transcript.text.find("OPTS UTF8 ON"), std::string::npos) << transcript.text;
  }
  transcript.text.clear();
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  LoginFTP ftp;
  ASSERT_EQ(ftp.Login(HostPort(server.Port()), server.User(), server.Password()), 0) << ftp.reply_text();
  EXPECT_EQ(ftp.server_encoding(), kCFStringEncodingISOLatin1);
  EXPECT_NE(transcript.text.find("FEAT"), std::string::npos);
  EXPECT_EQ(transcript.text.find("OPTS UTF8"), std::string::npos);
}

// The bytes of the commands that name listed items, on a server whose
// listing mixes Latin-1 names ("Grüße.txt", "Ärger") with a UTF-8 one
// ("Überweisung"): an item of the working folder goes back in the bytes its
// listing gave, by itself or as the first part of a path; a part below it
// that no listing showed (a new name) goes in UTF-8, the way this server's
// names come, and so does every part of a path from the root, which that
// listing does not speak for.
TEST(FTPLogin, EachPartOfAPathGoesInTheBytesItsNameCameIn) {
  CountingOwner owner;
  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  TestPeer data("127.0.0.1");
  data.Serve([](int fd) {
    SendAll(fd,
            "-rw-r--r--   1 u  g  5 Jan  1  2020 Gr\xFC\xDF" "e.txt\r\n"
            "drwxr-xr-x   2 u  g  0 Jan  1  2020 \xC3\x9C" "berweisung\r\n"
            "drwxr-xr-x   2 u  g  0 Jan  1  2020 \xC4rger\r\n");
  });
  const std::vector<std::string> sent{
      "DELE Gr\xFC\xDF" "e.txt",
      "MKD \xC4rger/\xC3\x96l-\xE6\x97\xA5\xE6\x9C\xAC",
      "RNFR Gr\xFC\xDF" "e.txt",
      "RNTO \xC4rger/Gr\xC3\xBC\xC3\x9F" "e.txt",
      "SITE CHMOD 750 \xC4rger",
      "SIZE \xC4rger/Gr\xC3\xBC\xC3\x9F" "e.txt",
      "CWD /home/\xC3\x84rger/\xC3\x9C" "berweisung",
  };
  ScriptedServer server("220 hi\r\n", {"230 in\r\n", "200 ok\r\n", PassiveReply(data), "150 here\r\n226 done\r\n",
                                       "250 gone\r\n", "257 made\r\n", "350 go on\r\n", "250 moved\r\n",
                                       "200 changed\r\n", "213 5\r\n", "250 there\r\n"});
  {
    PasvOnly pasv;
    Setting<bool> dash_al(UnixListDashAL, false);
    LoginFTP ftp;
    ASSERT_EQ(ftp.Login(HostPort(server.Port()), "u", "p"), 0) << ftp.reply_text();
    ftp.SetServerType(kServerUnix);
    ftp.SetKnownLongFormat(true);
    ItemList items;
    ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << ftp.reply_text();
    EXPECT_EQ(items.ByName().count("Gr\xC3\xBC\xC3\x9F" "e.txt"), 1u);
    EXPECT_EQ(items.ByName().count("\xC3\x84rger"), 1u);
    const std::string gruesse = "Gr\xC3\xBC\xC3\x9F" "e.txt";
    const std::string aerger = "\xC3\x84rger";
    EXPECT_EQ(ftp.Drive([&] { return ftp.dele(gruesse.c_str()); }), 0) << ftp.reply_text();
    UInt32 permissions = 0;
    const std::string folder = aerger + "/\xC3\x96l-\xE6\x97\xA5\xE6\x9C\xAC";
    EXPECT_EQ(ftp.Drive([&] { return ftp.mkd(folder.c_str(), &permissions); }), 0) << ftp.reply_text();
    const std::string moved = aerger + "/" + gruesse;
    EXPECT_EQ(ftp.Drive([&] { return ftp.rename(gruesse.c_str(), moved.c_str()); }), 0) << ftp.reply_text();
    EXPECT_EQ(ftp.Drive([&] { return ftp.chmod(aerger.c_str(), 0750); }), 0) << ftp.reply_text();
    UInt64 size = 0;
    EXPECT_EQ(ftp.Drive([&] { return ftp.size(moved.c_str(), &size); }), 0) << ftp.reply_text();
    const std::string path = "/home/" + aerger + "/\xC3\x9C" "berweisung";
    EXPECT_EQ(ftp.Drive([&] { return ftp.cwd(path.c_str()); }), 0) << ftp.reply_text();
    ftp.close_session();
  }
  const std::vector<std::string> commands = server.Commands();
  ASSERT_GE(commands.size(), sent.size());
  EXPECT_EQ(std::vector<std::string>(commands.end() - long(sent.size()), commands.end()), sent);
}

// vsftpd keeps every name as the bytes it was sent and does not say which
// encoding it takes, so one folder may hold names in Latin-1 and in UTF-8
// side by side. With Latin-1 chosen, each lists as itself whichever came
// first (vsftpd lists in byte order: "Grüße" before the UTF-8 names, "Übung"
// and "Ärger" after them), and every command that names one sends the
// bytes it came in, each part of a path in its own: the command reaches
// that very item.
TEST(FTPLogin, AServerMixingLatin1AndUTF8NamesGetsEachBackInItsOwnBytes) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  struct Name {
    std::string text;   // as listed (UTF-8)
    std::string bytes;  // on the server's disk
  };
  const Name gruesse{"Gr\xC3\xBC\xC3\x9F" "e.txt", "Gr\xFC\xDF" "e.txt"};
  const Name uebung{"\xC3\x9C" "bung.txt", "\xDC" "bung.txt"};
  const Name transfer{"\xC3\x9C" "berweisung.txt", "\xC3\x9C" "berweisung.txt"};
  const Name japanese{"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"};
  const Name aerger{"\xC3\x84rger", "\xC4rger"};  // a folder
  const Name papka{"\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0"};  // a folder
  const Name tokyo{"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"};  // in "Ärger", never listed
  const std::vector<Name> files{gruesse, uebung, transfer, japanese};
  const std::string root = server.Root();
  for (size_t i = 0; i < files.size(); ++i)
    testpeers::WriteFile(root + "/" + files[i].bytes, std::string(100 * (i + 1), char('a' + i)));
  mkdir((root + "/" + aerger.bytes).c_str(), 0755);
  mkdir((root + "/" + aerger.bytes + "/" + tokyo.bytes).c_str(), 0755);
  mkdir((root + "/" + papka.bytes).c_str(), 0755);
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + root + "'").c_str()), 0);

  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  Setting<bool> magic(UseDataConnectionMagic, false);
  CountingOwner owner;
  TranscriptCapture transcript;
  LoginFTP ftp;
  ASSERT_EQ(ftp.Login(HostPort(server.Port()), server.User(), server.Password()), 0) << ftp.reply_text();
  char folder[512] = "";
  ASSERT_EQ(ftp.Drive([&] { return ftp.syst(folder, sizeof folder); }), 0) << ftp.reply_text();
  const std::string home = folder;
  ItemList items;
  ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;

  // Each name lists as itself, and nothing else is listed.
  std::set<std::string> listed;
  for (const item_rec& item : items.All())
    if (std::strcmp(item.name, ".") != 0 && std::strcmp(item.name, "..") != 0) listed.insert(item.name);
  EXPECT_EQ(listed, (std::set<std::string>{gruesse.text, uebung.text, transfer.text, japanese.text, aerger.text,
                                           papka.text}))
      << transcript.text;

  // Each file answers SIZE and MDTM under its name.
  EXPECT_EQ(ftp.Drive([&] { return ftp.quote("TYPE I", nullptr, 0); }), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].text);
    UInt64 size = 0;
    EXPECT_EQ(ftp.Drive([&] { return ftp.size(files[i].text.c_str(), &size); }), 0) << ftp.reply_text();
    EXPECT_EQ(size, 100 * (i + 1));
    SInt64 date = 0;
    EXPECT_EQ(ftp.Drive([&] { return ftp.mdtm(files[i].text.c_str(), &date); }), 0) << ftp.reply_text();
    EXPECT_GT(date, 0);
  }

  // Into each folder and out again, by name and by a whole path whose parts
  // came in different bytes; the working folder reads back as it was named.
  struct {
    std::string path, shown;
  } moves[] = {
      {aerger.text, home + "/" + aerger.text},
      {papka.text, home + "/" + papka.text},
      {aerger.text + "/" + tokyo.text, home + "/" + aerger.text + "/" + tokyo.text},
      {home + "/" + aerger.text + "/" + tokyo.text, home + "/" + aerger.text + "/" + tokyo.text},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.path);
    EXPECT_EQ(ftp.Drive([&] { return ftp.cwd(move.path.c_str()); }), 0) << ftp.reply_text();
    char working[1024] = "";
    EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(working, sizeof working); }), 0) << ftp.reply_text();
    EXPECT_EQ(working, move.shown);
    EXPECT_EQ(ftp.Drive([&] { return ftp.cwd(home.c_str()); }), 0) << ftp.reply_text();
  }

  // Back in the folder, listed again as the window lists the folder it
  // shows: a permission change, a rename and a deletion of each kind reach
  // the item on disk; a new name goes in UTF-8, the way this server's other
  // names came.
  ItemList again;
  ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(again.Get()); }), 0) << transcript.text;
  auto mode_of = [&](const std::string& bytes) {
    struct stat st {};
    return ::stat((root + "/" + bytes).c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  auto exists = [&](const std::string& bytes) { return ::access((root + "/" + bytes).c_str(), F_OK) == 0; };
  for (const Name& name : {gruesse, transfer}) {
    SCOPED_TRACE(name.text);
    EXPECT_EQ(ftp.Drive([&] { return ftp.chmod(name.text.c_str(), 0640); }), 0) << ftp.reply_text();
    EXPECT_EQ(mode_of(name.bytes), 0640u);
    const std::string renamed = "old-" + name.text;
    EXPECT_EQ(ftp.Drive([&] { return ftp.rename(name.text.c_str(), renamed.c_str()); }), 0) << ftp.reply_text();
    EXPECT_FALSE(exists(name.bytes));
    EXPECT_TRUE(exists(renamed));
  }
  for (const Name& name : {uebung, japanese}) {
    SCOPED_TRACE(name.text);
    EXPECT_EQ(ftp.Drive([&] { return ftp.dele(name.text.c_str()); }), 0) << ftp.reply_text();
    EXPECT_FALSE(exists(name.bytes));
  }
  ftp.close_session();
}
