// RFC 2228 security against a throwaway Kerberos realm and the scripted
// server: the GSS-API log-in, protected commands and replies, the protection
// buffer, protected listings and transfers checked by SHA-256, the failures
// and warnings, and Kerberos IV, which this system does not have.
#include "net/ftp_security.h"
#include "net/SecurityWarning.h"
#include "platform/KClient/KClient.h"
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using testpeers::GssFtpServer;
using testpeers::KerberosRealm;
using testpeers::ReadFile;
using testpeers::ScopedEnvironment;
using testpeers::Sha256OfBytes;
using testpeers::WriteFile;

// A realm, the test process pointed at it, and the scripted server keyed in it.
#define QUOLT_REQUIRE_GSS_SERVER(server) ASSERT_TRUE((server).Available()) << (server).Why()

// One client session: the constructor prepares the connection, Login opens it and logs in, Protect
// then sets up data protection, and the destructor closes it. Declared after the server in a test,
// it is destroyed first, so the session closes while the server object still exists.
class SecureFTP : public TestFTP {
 public:
  // A fatal ASSERT cannot stand in a constructor, so a failure here is only recorded and the test
  // runs on.
  SecureFTP() { EXPECT_EQ(prepare_connection(CountingOwner::kKey, nullptr), 0); }
  ~SecureFTP() override { close_session(); }

  // Logs in to the server on this machine as the realm's user, by name, so
  // that the service principal is ftp/localhost; or by another host text.
  SInt16 Login(int port, UInt8 mechanism = 1, const char* password = "", const std::string& host_name = "localhost") {
    // The text is copied into the member because the call below passes a buffer together with its
    // full size of 256, and the string given may be shorter than that.
    copyCStringBounded(password_, password, sizeof password_);
    // With port 2121, "localhost" becomes "localhost:2121" and "[::1]" becomes "[::1]:2121"; the
    // brackets keep the colons of an IPv6 address apart from the one before the port.
    std::string host = host_name + ":" + std::to_string(port);
    return Drive([&] {
      return connect_and_login(host.c_str(), KerberosRealm::kUser, password_, sizeof password_, mechanism, false);
    });
  }

  // What the engine does after the log-in: the protection buffer, the data
  // protection level, the server type.
  SInt16 Protect(bool confidential) {
    // RFC 2228 wants PBSZ before PROT, so this order is fixed. The first status other than 0 ends
    // the sequence and is what the caller gets.
    SInt16 status = Drive([&] { return pbsz(65536); });
    if (status != 0) return status;
    // Both arguments carry the same flag: true leads to protection level 3 and private data, false
    // to level 0, as TransfersAndListings checks.
    status = Drive([&] { return prot(confidential, confidential); });
    if (status != 0) return status;
    // The folder is thrown away; syst is called here for what it settles in the session.
    char folder[512];
    return Drive([&] { return syst(folder, sizeof folder); });
  }

  const char* ReplyText() const { return fReplyText; }

 private:
  char password_[256] = "";
};

// Answers the security warning and records what it was asked.
class WarningAnswer {
 public:
  // The handler returns disconnect as its answer: true ends the log-in with kFTPErrorNotSecure,
  // false lets it go on. It captures this, so the object must stay where it is, neither copied nor
  // moved, while the handler is installed.
  explicit WarningAnswer(bool disconnect) {
    previous_ = SetSecurityWarningHandler([this, disconnect](SInt16 code, const std::string&) {
      codes.push_back(code);
      return disconnect;
    });
  }
  // The handler must not outlive the object it points to. Putting the earlier one back also lets a
  // later block of the same test run without this answer.
  ~WarningAnswer() { SetSecurityWarningHandler(previous_); }
  std::vector<SInt16> codes;

 private:
  SecurityWarningHandler previous_;
};

// The same size and seed give the same bytes on every run, so a failed comparison can be repeated.
// A size of 0 skips the loop and gives an empty string.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    UInt64 value = random();
    // The last step copies only what is left: for size 10 the second round has i = 8 and takes
    // min(8, 2) = 2 bytes of the value.
    std::memcpy(&bytes[i], &value, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// Appends to bytes and does not clear it, so a caller that reuses a string has to empty it first.
// What came back is appended on failure too, which lets the test of an overlong block see that
// nothing was delivered.
SInt16 Download(SecureFTP& ftp, const std::string& name, std::string* bytes) {
  // 1 << 20 is 1048576 bytes, exactly the size of the largest file that the tests fetch through
  // here.
  std::vector<UInt8> buffer(1 << 20);
  return ftp.Drive([&] {
    // These are set anew inside the callable, so each call by Drive starts with the whole buffer
    // on offer; afterwards length is the count of bytes to append.
    UInt64 length = buffer.size();
    UInt64 announced = 0;
    SInt64 date = 0;
    SInt16 s = ftp.ftp_retrieve(name.c_str(), true, false, buffer.data(), 0, &length, &announced, &date, false);
    bytes->append(reinterpret_cast<const char*>(buffer.data()), length);
    return s;
  });
}

// A typed listing command's lines, as the server sent them (CR LF after each).
SInt16 ReadListing(SecureFTP& ftp, const std::string& command, std::string* text) {
  // The limit on rounds turns a listing that never ends into a failed status instead of a test
  // that hangs.
  for (int rounds = 0; rounds < 2000000; ++rounds) {
    std::optional<std::string> line;
    SInt16 status = ftp.list_read(command.c_str(), &line);
    // A line is taken before the status is looked at, so nothing is lost when both come together;
    // the next round asks for the status again.
    if (line) {
      std::string piece = *line;
      // Both "a\n" and "a" end up as "a\r\n", so the text can be compared by digest with the bytes
      // the server sent.
      if (!piece.empty() && piece.back() == '\n') piece.pop_back();
      *text += piece + "\r\n";
      continue;
    }
    // Any status but waiting is final: 0 at the end of the listing, or the error that ended it.
    if (status != kProtocolWaiting) return status;
    // The connection's events are served by the run loop, so it has to turn while the listing
    // waits. It returns after one handled source or after 10 ms, whichever is first.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  }
  // Reached only when the rounds run out; the callers compare with 0 or a named error, so this
  // fails their check.
  return -9999;
}

// A folder of the server's whose listing is about a mebibyte.
void MakeLargeFolder(const std::string& path) {
  mkdir(path.c_str(), 0755);
  // To pass 1 << 20 bytes, 15000 entries need about 70 bytes a line. A name gives at most 35 (26
  // before the number, up to 5 digits, 4 for .txt) and the listing's other columns must bring the
  // rest, so fewer files or shorter names can break the size check in TransfersAndListings.
  for (int i = 0; i < 15000; ++i) WriteFile(path + "/entry-with-a-longish-name-" + std::to_string(i) + ".txt", "");
}

// Members are destroyed in reverse order, so the environment goes before the realm it points to.
struct Realm {
  KerberosRealm realm;
  std::unique_ptr<ScopedEnvironment> environment;
  Realm() {
    // Without a usable realm the pointer stays null and the environment is left alone; each test
    // checks the realm right after making this object.
    if (realm.Available()) environment = std::make_unique<ScopedEnvironment>(realm.ClientEnvironment());
  }
};

// ---- Log-in ----------------------------------------------------------------------------------------------

TEST(FTPSecurity, GssLoginWithAndWithoutBindingsAndDelegation) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  struct Case {
    bool bindings, delegation;
  };
  // All four combinations are run, so that neither setting can be seen to work only in company
  // with the other.
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string("bindings ") + (c.bindings ? "on" : "off") + ", delegation " +
                 (c.delegation ? "on" : "off"));
    // The settings have to be in place before Login, which is when the security exchange takes
    // place.
    Setting<bool> bindings(UseGSSChannelBindings, c.bindings);
    Setting<bool> delegation(ForwardableCredentials, c.delegation);
    // A new server for each round keeps the log to one case. With a shared one, a
    // "channel_bound=yes" from the first round would still be found in the third.
    GssFtpServer server(r.realm);
    QUOLT_REQUIRE_GSS_SERVER(server);
    SecureFTP ftp;
    TranscriptCapture transcript;
    ASSERT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
    EXPECT_TRUE(ftp.authenticated());
    EXPECT_EQ(ftp.security_mechanism(), 1);
    EXPECT_TRUE(ftp.control_private());
    EXPECT_TRUE(server.LogShows("authenticated alice@TEST.LOCAL"));
    EXPECT_TRUE(server.LogShows(std::string("channel_bound=") + (c.bindings ? "yes" : "no")));
    EXPECT_TRUE(server.LogShows(std::string("delegated=") + (c.delegation ? "yes" : "no")));
    // The log-in's commands after the exchange went as ENC, sealed.
    EXPECT_TRUE(server.LogShows("CMD USER alice"));
    EXPECT_TRUE(server.LogShows("CMD PASS Plan kept very quiet!"));
    EXPECT_EQ(server.Log().find("CLEAR"), std::string::npos);
    EXPECT_NE(server.Log().find("ENC encrypted"), std::string::npos);
    EXPECT_NE(transcript.text.find("gss_send_tok_buff = ftp@localhost"), std::string::npos);
    // The transcript never shows the security data.
    EXPECT_NE(transcript.text.find("ADAT\n"), std::string::npos);
  }
}

// The same server switch is used with bindings on and off: only the first log-in may fail, which
// ties the refusal to the bindings and not to the switch itself.
TEST(FTPSecurity, ChannelBindingsThatDoNotMatchEndTheLogIn) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  {
    Setting<bool> bindings(UseGSSChannelBindings, true);
    GssFtpServer server(r.realm, {"--wrong-bindings"});
    QUOLT_REQUIRE_GSS_SERVER(server);
    SecureFTP ftp;
    // The server refuses the token and the fresh one after it.
    EXPECT_EQ(ftp.Login(server.Port()), kFTPErrorSecurityDataFailed) << server.Log();
    EXPECT_FALSE(ftp.authenticated());
    // The log-in has to stop at the failed exchange, before the user's name is sent.
    EXPECT_EQ(server.Log().find("CMD USER"), std::string::npos);
  }
  {
    // Without bindings there is nothing to compare.
    Setting<bool> bindings(UseGSSChannelBindings, false);
    GssFtpServer server(r.realm, {"--wrong-bindings"});
    QUOLT_REQUIRE_GSS_SERVER(server);
    SecureFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
  }
}

// Over IPv6 the channel is bound to the connection's own IPv6 addresses:
// a server that checks them takes the log-in, one that expects others
// refuses it.
TEST(FTPSecurity, ChannelBindingsOfAnIPv6ConnectionNameItsIPv6Addresses) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  // No name is known for ::1 here, so the address is the principal's host.
  ASSERT_TRUE(r.realm.AddServicePrincipal("ftp/::1")) << r.realm.Why();
  CountingOwner owner;
  Setting<bool> bindings(UseGSSChannelBindings, true);
  {
    GssFtpServer server(r.realm, {"--ipv6"});
    QUOLT_REQUIRE_GSS_SERVER(server);
    SecureFTP ftp;
    TranscriptCapture transcript;
    // The host is typed with brackets while the principal added above is "ftp/::1" without them,
    // so this also covers taking them off.
    ASSERT_EQ(ftp.Login(server.Port(), 1, "", "[::1]"), 0) << ftp.ReplyText() << server.Log() << transcript.text;
    EXPECT_TRUE(ftp.authenticated());
    EXPECT_TRUE(server.LogShows("channel_bound=yes"));
    EXPECT_TRUE(server.LogShows("CMD USER alice"));
  }
  {
    // The counterpart to the block above: the same address and setting must now fail, which shows
    // that the addresses are really compared.
    GssFtpServer server(r.realm, {"--ipv6", "--wrong-bindings"});
    QUOLT_REQUIRE_GSS_SERVER(server);
    SecureFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port(), 1, "", "[::1]"), kFTPErrorSecurityDataFailed) << server.Log();
    EXPECT_FALSE(ftp.authenticated());
  }
}

TEST(FTPSecurity, TheDummyPasswordIsASetting) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  GssFtpServer server(r.realm);
  QUOLT_REQUIRE_GSS_SERVER(server);
  // Set for both blocks, so the second one shows that a password given to Login wins over the
  // setting.
  Setting<std::string> password(SecurityLoginPassword, std::string("kerberos did it"));
  {
    // Both sessions write to the same server log, so the two passwords have to differ for each
    // check to mean something.
    SecureFTP ftp;
    ASSERT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
    EXPECT_TRUE(server.LogShows("CMD PASS kerberos did it"));
  }
  {
    // A password given is the one sent.
    SecureFTP ftp;
    ASSERT_EQ(ftp.Login(server.Port(), 1, "given"), 0) << ftp.ReplyText();
    EXPECT_TRUE(server.LogShows("CMD PASS given"));
  }
}

TEST(FTPSecurity, NoTicketOrNoServicePrincipalEndsWithTheGssApiText) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  GssFtpServer server(r.realm);
  QUOLT_REQUIRE_GSS_SERVER(server);
  {
    // Without a ticket the exchange fails on the client's side, and the error text comes from
    // GSS-API, not from a server reply.
    r.realm.DropTicket();
    SecureFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port()), kFTPErrorGSSAPI);
    EXPECT_NE(std::string(ftp.ReplyText()).find("GSS-API error: "), std::string::npos) << ftp.ReplyText();
    EXPECT_EQ(ftp.gss_error_text(), ftp.ReplyText());
    EXPECT_NE(std::string(ftp.ReplyText()).find("credentials"), std::string::npos) << ftp.ReplyText();
  }
  {
    // A fresh ticket is needed first; otherwise this log-in would fail for want of credentials
    // again and never get as far as looking up the service. The principal stays deleted
    // afterwards, so this block comes last.
    ASSERT_TRUE(r.realm.GetTicket()) << r.realm.Why();
    ASSERT_TRUE(r.realm.DeletePrincipal("ftp/localhost")) << r.realm.Why();
    SecureFTP ftp;
    TranscriptCapture transcript;
    EXPECT_EQ(ftp.Login(server.Port()), kFTPErrorGSSAPI);
    EXPECT_NE(std::string(ftp.ReplyText()).find("not found in Kerberos database"), std::string::npos)
        << ftp.ReplyText();
    // Both service names were tried.
    EXPECT_NE(transcript.text.find("gss_send_tok_buff = ftp@localhost"), std::string::npos);
    EXPECT_NE(transcript.text.find("gss_send_tok_buff = host@localhost"), std::string::npos);
  }
  // The server is shared by both blocks, so this one check covers both failed log-ins.
  EXPECT_EQ(server.Log().find("authenticated"), std::string::npos);
}

TEST(FTPSecurity, AReplyInTheClearAfterTheExchangeRaisesTheWarning) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  GssFtpServer server(r.realm, {"--clear-after-adat"});
  QUOLT_REQUIRE_GSS_SERVER(server);
  {
    // Exactly one code is expected below, because the first clear reply already ends the log-in.
    WarningAnswer answer(true);
    SecureFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port()), kFTPErrorNotSecure);
    EXPECT_EQ(answer.codes, std::vector<SInt16>{kSecurityWarningReceived});
  }
  {
    // Ignore: each clear reply is asked about (USER's, PASS's and the
    // features'), and the log-in goes on.
    WarningAnswer answer(false);
    SecureFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port()), 0);
    EXPECT_EQ(answer.codes,
              (std::vector<SInt16>{kSecurityWarningReceived, kSecurityWarningReceived, kSecurityWarningReceived}));
  }
  {
    // Without a handler the answer is Disconnect.
    SecureFTP ftp;
    // This relies on the WarningAnswer objects above having gone out of scope and put back the
    // earlier handler.
    EXPECT_EQ(ftp.Login(server.Port()), kFTPErrorNotSecure);
  }
}

TEST(FTPSecurity, IntegrityOnlyRepliesRaiseTheWarningUnderTheStrictCheck) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  GssFtpServer server(r.realm, {"--integrity-replies"});
  QUOLT_REQUIRE_GSS_SERVER(server);
  {
    // Under the strict check the reply's protection level is enough to raise the warning, although
    // Protect was never called.
    Setting<bool> strict(StrictCheckProtLevel, true);
    WarningAnswer answer(true);
    SecureFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port()), kFTPErrorNotSecure);
    EXPECT_EQ(answer.codes, std::vector<SInt16>{kSecurityWarningReceived});
  }
  {
    // The lax check minds 631 only while the data is to be confidential.
    Setting<bool> strict(StrictCheckProtLevel, false);
    WarningAnswer answer(true);
    SecureFTP ftp;
    // Login alone does not ask for confidential data, so the lax check has nothing to object to
    // and the handler is never called.
    EXPECT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
    EXPECT_TRUE(answer.codes.empty());
  }
}

TEST(FTPSecurity, KerberosIVEndsAtOnceWithTheNotInstalledText) {
  CountingOwner owner;
  // The replies are there for a client that wrongly goes on; none should be used, since no command
  // is to be sent. No realm is needed either.
  ScriptedServer server("220 hi\r\n", {"503 ADAT first\r\n", "504 unknown\r\n", "334 go on\r\n"});
  {
    SecureFTP ftp;
    char password[64] = "pw";
    std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // Mechanism 2 selects Kerberos IV, where Login uses 1 for GSS-API by default. The host is an
    // address because no service principal comes into play.
    EXPECT_EQ(ftp.Drive([&] { return ftp.connect_and_login(host.c_str(), "u", password, sizeof password, 2, false); }),
              kcErrNotInstalled);
    EXPECT_STREQ(ftp.ReplyText(), KClientStatusText(kcErrNotInstalled));
    EXPECT_FALSE(ftp.authenticated());
  }
  // Neither the probe nor AUTH nor a password in the clear.
  EXPECT_TRUE(server.Commands().empty());
}

// ---- Commands, replies and the protection buffer ---------------------------------------------------------

TEST(FTPSecurity, CommandsGoAsEncAndRepliesComeFrom632) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  GssFtpServer server(r.realm);
  QUOLT_REQUIRE_GSS_SERVER(server);
  SecureFTP ftp;
  ASSERT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
  // Two reply lines in one token: both are read, the second without
  // reading the connection again.
  ASSERT_EQ(ftp.Command("NOOP"), 0);
  EXPECT_EQ(ftp.reply_code(), 200);
  EXPECT_STREQ(ftp.ReplyText(), "First line of a two-line reply Second line, same token");
  EXPECT_TRUE(server.LogShows("CMD NOOP"));
  // A second command shows that nothing of the two-line token was left over to be mistaken for the
  // answer to this one.
  ASSERT_EQ(ftp.Command("PWD"), 0);
  EXPECT_EQ(ftp.reply_code(), 257);
  EXPECT_EQ(server.Log().find("CLEAR"), std::string::npos);
  // A command whose token would not fit the line is refused, not cut.
  std::string long_name(3500, 'x');
  // ENC carries its token in base64, which turns 3 bytes into 4 characters: "SIZE " and the name
  // are 3505 bytes, so at least 4676 characters even before GSS-API adds its own.
  EXPECT_EQ(ftp.Command("SIZE ", long_name.c_str()), kFTPErrorCommandTooLong);
  // The refused command must leave the session usable. This round trip also gives a SIZE sent by
  // mistake time to show up in the log before the next check.
  ASSERT_EQ(ftp.Command("NOOP"), 0);
  EXPECT_EQ(server.Log().find("CMD SIZE"), std::string::npos);
}

TEST(FTPSecurity, ThePbszReplyPutsItsSizeInForce) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  PasvOnly pasv;
  GssFtpServer server(r.realm, {"--pbsz", "1024"});
  QUOLT_REQUIRE_GSS_SERVER(server);
  SecureFTP ftp;
  EXPECT_EQ(ftp.protected_buffer_size(), 0u);
  ASSERT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
  ASSERT_EQ(ftp.Protect(true), 0) << ftp.ReplyText();
  // Protect asks for 65536 and the server answers with 1024; the smaller size from the reply is
  // the one that counts.
  EXPECT_EQ(ftp.agreed_buffer_size(), 1024u);
  EXPECT_TRUE(server.LogShows("PBSZ in force 1024"));
  // GSS-API's own framing takes its share of each block.
  EXPECT_GT(ftp.protected_buffer_size(), 900u);
  EXPECT_LT(ftp.protected_buffer_size(), 1024u);
  EXPECT_TRUE(ftp.data_private());
  // Blocks of that size carry a transfer both ways.
  std::string bytes = RandomBytes(100000, 3);
  // With fewer than 1024 bytes of data to a block, 100000 bytes take at least 98 blocks.
  ASSERT_EQ(Upload(ftp, "small-blocks.bin", bytes), 0) << ftp.ReplyText();
  EXPECT_EQ(Sha256OfBytes(ReadFile(server.Root() + "/small-blocks.bin")), Sha256OfBytes(bytes));
  std::string back;
  ASSERT_EQ(Download(ftp, "small-blocks.bin", &back), 0) << ftp.ReplyText() << server.Log();
  EXPECT_EQ(Sha256OfBytes(back), Sha256OfBytes(bytes));

  // Typed by the user, PBSZ and PROT take effect alike.
  char reply[256];
  // quote sends the line as typed, without going through pbsz or prot, so the session has to pick
  // up the new size from the exchange itself. 512 is below the server's 1024 and comes into force
  // as asked.
  ASSERT_EQ(ftp.Drive([&] { return ftp.quote("PBSZ 512", reply, sizeof reply); }), 0) << ftp.ReplyText();
  EXPECT_EQ(ftp.agreed_buffer_size(), 512u);
  EXPECT_GT(ftp.protected_buffer_size(), 400u);
  EXPECT_LT(ftp.protected_buffer_size(), 512u);
  ASSERT_EQ(ftp.Drive([&] { return ftp.quote("PROT C", reply, sizeof reply); }), 0) << ftp.ReplyText();
  EXPECT_FALSE(ftp.data_private());
  ASSERT_EQ(ftp.Drive([&] { return ftp.quote("PROT P", reply, sizeof reply); }), 0) << ftp.ReplyText();
  EXPECT_TRUE(ftp.data_private());
  // Download appends, so the first copy has to go before the second comparison.
  back.clear();
  ASSERT_EQ(Download(ftp, "small-blocks.bin", &back), 0) << ftp.ReplyText() << server.Log();
  EXPECT_EQ(Sha256OfBytes(back), Sha256OfBytes(bytes));
}

TEST(FTPSecurity, AProtectedSessionAsksForTheBufferBeforeEachDataConnection) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  PasvOnly pasv;
  GssFtpServer server(r.realm);
  QUOLT_REQUIRE_GSS_SERVER(server);
  // 70000 bytes are more than the 65536 of the buffer, so each download needs more than one block.
  std::string bytes = RandomBytes(70000, 5);
  WriteFile(server.Root() + "/data.bin", bytes);
  SecureFTP ftp;
  char password[8] = "";
  std::string host = "localhost:" + std::to_string(server.Port());
  // Login always passes false as the last argument; this test needs true there, so it makes the
  // call itself.
  ASSERT_EQ(ftp.Drive([&] {
    return ftp.connect_and_login(host.c_str(), KerberosRealm::kUser, password, sizeof password, 1, true);
  }),
            0)
      << ftp.ReplyText();
  ASSERT_EQ(ftp.Protect(true), 0) << ftp.ReplyText();
  for (int i = 0; i < 2; ++i) {
    std::string back;
    ASSERT_EQ(Download(ftp, "data.bin", &back), 0) << ftp.ReplyText();
    EXPECT_EQ(Sha256OfBytes(back), Sha256OfBytes(bytes));
  }
  // One copy of the log is taken so that the search runs over a text that cannot change under it.
  std::string log = server.Log();
  size_t count = 0;
  for (size_t at = log.find("CMD PBSZ 65536"); at != std::string::npos; at = log.find("CMD PBSZ 65536", at + 1))
    ++count;
  EXPECT_EQ(count, 3u);  // after the log-in, and before each of the two downloads
}

// ---- Protected data ------------------------------------------------------------------------------------------

void TransfersAndListings(const std::vector<std::string>& switches) {
  // A failed ASSERT only returns from the function it stands in. That is enough here because the
  // three tests that call this do nothing else.
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  PasvOnly pasv;
  GssFtpServer server(r.realm, switches);
  QUOLT_REQUIRE_GSS_SERVER(server);
  mkdir((server.Root() + "/empty").c_str(), 0755);
  // No mkdir comes before this, so WriteFile is relied on to make the folder "one".
  WriteFile(server.Root() + "/one/a", "1");
  MakeLargeFolder(server.Root() + "/large");
  // Both passes use one server and the same file names, so the second pass overwrites the files of
  // the first.
  for (bool confidential : {false, true}) {
    SCOPED_TRACE(confidential ? "PROT P" : "PROT C");
    SecureFTP ftp;
    ASSERT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
    ASSERT_EQ(ftp.Protect(confidential), 0) << ftp.ReplyText();
    EXPECT_EQ(ftp.data_private(), confidential);
    EXPECT_EQ(ftp.data_protection_level(), confidential ? 3 : 0);
    for (size_t size : {size_t(0), size_t(1), size_t(1) << 20}) {
      SCOPED_TRACE(size);
      // The seed differs between the passes (1048576, then 1048577 for the largest file), so a
      // file left over from the first pass would not match in the second.
      std::string bytes = RandomBytes(size, unsigned(size) + (confidential ? 1 : 0));
      std::string name = "file" + std::to_string(size);
      ASSERT_EQ(Upload(ftp, name, bytes), 0) << ftp.ReplyText();
      EXPECT_EQ(Sha256OfBytes(ReadFile(server.Root() + "/" + name)), Sha256OfBytes(bytes));
      std::string back;
      ASSERT_EQ(Download(ftp, name, &back), 0) << ftp.ReplyText();
      EXPECT_EQ(back.size(), bytes.size());
      EXPECT_EQ(Sha256OfBytes(back), Sha256OfBytes(bytes));
    }
    // Listings of nothing, of one line and of about a mebibyte.
    for (const char* folder : {"empty", "one", "large"}) {
      SCOPED_TRACE(folder);
      std::string text;
      ASSERT_EQ(ReadListing(ftp, std::string("LIST ") + folder, &text), 0) << ftp.ReplyText();
      // The digest is compared with what the server recorded as sent, so no listing text has to be
      // written down here, and dates or owners in it do not matter.
      EXPECT_EQ(Sha256OfBytes(text), Sha256OfBytes(server.LastSent()));
      if (std::string(folder) == "large") {
        EXPECT_GT(text.size(), size_t(1) << 20);
      }
    }
    // The parsed listing of the session's folder.
    ItemList items;
    // This listing must come after the transfers: the three files it expects were uploaded in the
    // loop above.
    ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << ftp.ReplyText();
    std::vector<std::string> names;
    for (const auto& [name, item] : items.ByName()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "file0", "file1", "file1048576", "large", "one"}));
    EXPECT_EQ(items.ByName()["file1048576"].size, SInt64(1) << 20);
  }
}

// The plain run, a baseline for the next two: if only one of those fails, the trouble lies in
// putting blocks together from what each read brings.
TEST(FTPSecurity, ProtectedListingsAndTransfersAreWhole) { TransfersAndListings({}); }

TEST(FTPSecurity, BlocksSplitOverReadsArriveWhole) { TransfersAndListings({"--split-blocks"}); }

TEST(FTPSecurity, TwoBlocksInOneReadArriveWhole) { TransfersAndListings({"--join-blocks"}); }

TEST(FTPSecurity, ABlockLongerThanTheBufferEndsTheTransfer) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  PasvOnly pasv;
  GssFtpServer server(r.realm, {"--oversized-block"});
  QUOLT_REQUIRE_GSS_SERVER(server);
  WriteFile(server.Root() + "/data.bin", RandomBytes(5000, 9));
  {
    SecureFTP ftp;
    ASSERT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
    ASSERT_EQ(ftp.Protect(true), 0) << ftp.ReplyText();
    std::string back;
    EXPECT_EQ(Download(ftp, "data.bin", &back), kFTPErrorProtectedBlockTooLong);
    // The block must be refused before any of its bytes are handed on, not delivered in part.
    EXPECT_TRUE(back.empty());
  }
  {
    // A new session for the listing, so that it does not depend on the state the failed transfer
    // left behind.
    SecureFTP ftp;
    ASSERT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
    ASSERT_EQ(ftp.Protect(true), 0) << ftp.ReplyText();
    std::string text;
    EXPECT_EQ(ReadListing(ftp, "LIST", &text), kFTPErrorProtectedBlockTooLong);
    EXPECT_TRUE(text.empty());
  }
}

TEST(FTPSecurity, AConfiguredTimeZoneCountsAsALocation) {
  Realm r;
  QUOLT_REQUIRE_PEER(r.realm);
  CountingOwner owner;
  GssFtpServer server(r.realm);
  QUOLT_REQUIRE_GSS_SERVER(server);
  // Three ways to write a zone: a bare name, the POSIX form with an offset, and a region from the
  // zone database.
  for (const char* zone : {"UTC", "UTC0", "Europe/Paris"}) {
    SCOPED_TRACE(zone);
    // Only TZ is named here; the variables set by the Realm object have to stay in force, or the
    // log-in would not find the realm.
    ScopedEnvironment tz(std::map<std::string, std::string>{{"TZ", zone}});
    SecureFTP ftp;
    EXPECT_EQ(ftp.Login(server.Port()), 0) << ftp.ReplyText();
  }
}

}  // namespace
