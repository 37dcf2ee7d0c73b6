// The packet layer against a peer that answers with bytes the test wrote:
// well-formed replies, and the broken ones no real server sends.
#include "net/sftpobj.h"
#include "prefs/Preferences.h"
#include "tests/net/net_test_support.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace {

std::string U32(UInt32 v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Str(const std::string& s) { return U32(UInt32(s.size())) + s; }
std::string Packet(UInt8 type, const std::string& body) { return U32(UInt32(body.size() + 1)) + char(type) + body; }

const std::string kVersion = Packet(2, U32(3) + Str("posix-rename@openssh.com") + Str("1"));
// The login resolves "." (request 1) and checks it is a folder (request 2).
const std::string kLogin = kVersion + Packet(104, U32(1) + U32(1) + Str("/home/x") + Str("") + U32(0)) +
                           Packet(105, U32(2) + U32(4) + U32(040755));

class PacketPeer : public testing::Test {
 protected:
  void SetUp() override { SFTP::SetPromptToolPath("/bin/false"); }
  void TearDown() override {
    sftp().close_session();
    CTask::ReapEndedChildren();
    SFTP::SetProgramPath("/usr/bin/ssh");
  }
  // The peer writes these bytes, then reads and drops what it is sent
  // (or, when it ends, exits).
  void Peer(const std::string& replies, bool ends = false) {
    PeerScript(replies, ends ? "exit 0" : "exec cat >/dev/null");
  }
  // The peer writes these bytes, then runs the shell lines `then`, which
  // may use the file "$D/more" holding `more`.
  void PeerScript(const std::string& replies, const std::string& then, const std::string& more = std::string()) {
    std::ofstream(folder_ + "/replies", std::ios::binary) << replies;
    std::ofstream(folder_ + "/more", std::ios::binary) << more;
    std::string script = folder_ + "/peer";
    std::ofstream(script) << "#!/bin/sh\nD=" << folder_ << "\ncat $D/replies\n" << then << "\n";
    chmod(script.c_str(), 0755);
    SFTP::SetProgramPath(script);
  }
  SInt16 Login() {
    return Drive(sftp(), [&] { return sftp().connect_and_login("127.0.0.1", "me", nullptr, 0, 0, false); });
  }

  SFTP& sftp() { return *object_; }
  // Request ids run on over the life of an object: each case gets its own.
  void Renew() {
    object_->close_session();
    object_ = std::make_unique<SFTP>();
  }

  testpeers::TempFolder temp_{"sftp"};
  const std::string& folder_ = temp_.Path();
  std::unique_ptr<SFTP> object_ = std::make_unique<SFTP>();
};

}  // namespace

TEST_F(PacketPeer, WellFormedLogin) {
  Peer(kLogin + Packet(102, U32(3) + Str("H")) +
       Packet(104, U32(4) + U32(2) + Str("a") + Str("-rw-r--r--  1 ann staff 5 Jan 1 a") + U32(1) +
                       std::string(4, '\0') + U32(5) + Str("sub") + Str("drwxr-xr-x  2 ann staff 0 Jan 1 sub") +
                       U32(4) + U32(040700)) +
       Packet(101, U32(5) + U32(1) + Str("End of file") + Str("")) +
       Packet(101, U32(6) + U32(0) + Str("Success") + Str("")));
  ASSERT_EQ(Login(), 0) << sftp().reply_text();
  EXPECT_EQ(sftp().working_folder(), "/home/x");
  EXPECT_EQ(sftp().server_version(), 3);
  ItemList items;
  ASSERT_EQ(Drive(sftp(), [&] { return sftp().list_setup(items.Get()); }), 0) << sftp().reply_text();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[0].name, "a");
  EXPECT_EQ(items[0].code, kItemFile);
  EXPECT_EQ(items[0].size, 5);
  EXPECT_EQ(items[0].mode, 0u);
  EXPECT_STREQ(StringPool::At(OwnerGroupNames(), items[0].owner), "ann");
  EXPECT_STREQ(StringPool::At(OwnerGroupNames(), items[0].group), "staff");
  EXPECT_STREQ(items[1].name, "sub");
  EXPECT_EQ(items[1].code, kItemFolder);
  EXPECT_EQ(items[1].size, -1);
  EXPECT_EQ(items[1].mode, 0xFFFFF000u | 040700u);
  EXPECT_TRUE(sftp().is_connected());
}

// SFTP names are whole however long they are: two that share their first
// 454 bytes stay two, and one longer than the record is kept cut and marked
// so, never to be sent.
TEST_F(PacketPeer, LongNamesComeWholeOrMarkedAsCut) {
  const std::string shared(454, 'n'), first = shared + "-first", second = shared + "-second", longer(600, 'z');
  std::string names = U32(3);
  for (const std::string& name : {first, second, longer})
    names += Str(name) + Str("-rw-r--r--  1 ann staff 5 Jan 1 " + name) + U32(0);
  Peer(kLogin + Packet(102, U32(3) + Str("H")) + Packet(104, U32(4) + names) +
       Packet(101, U32(5) + U32(1) + Str("End of file") + Str("")) +
       Packet(101, U32(6) + U32(0) + Str("Success") + Str("")));
  ASSERT_EQ(Login(), 0) << sftp().reply_text();
  ItemList items;
  ASSERT_EQ(Drive(sftp(), [&] { return sftp().list_setup(items.Get()); }), 0) << sftp().reply_text();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::string(items[0].name), first);
  EXPECT_EQ(std::string(items[1].name), second);
  EXPECT_EQ(std::string(items[2].name), longer.substr(0, 511));
  EXPECT_EQ(items[0].protect & kItemNameCut, 0);
  EXPECT_EQ(items[1].protect & kItemNameCut, 0);
  EXPECT_NE(items[2].protect & kItemNameCut, 0);
}

// Each broken reply is refused, ends the connection, and says why.
TEST_F(PacketPeer, BrokenRepliesEndTheConnection) {
  struct Case {
    const char* what;
    std::string replies;
    bool list;  // the broken reply answers a listing after a good login
  };
  const Case cases[] = {
      {"length beyond any buffer", std::string("\x7F\xFF\xFF\xF0\x02", 5) + std::string(64, 'x'), false},
      {"version packet truncated", Packet(2, U32(3) + U32(500) + "abc"), false},
      {"name string longer than its packet",
       kVersion + Packet(104, U32(1) + U32(1) + U32(50) + "ab") + Packet(101, U32(2) + U32(0) + Str("") + Str("")),
       false},
      {"reply to a request never sent", kVersion + Packet(101, U32(99) + U32(0) + Str("") + Str("")), false},
      {"reply of another type", kVersion + Packet(102, U32(1) + Str("h")), false},
      {"name count larger than the packet",
       kLogin + Packet(102, U32(3) + Str("H")) +
           Packet(104, U32(4) + U32(1000000) + Str("a") + Str("-rw-r--r-- 1 a b 0 Jan 1 a") + U32(0)),
       true},
      {"listing reply for another request",
       kLogin + Packet(102, U32(3) + Str("H")) + Packet(101, U32(3) + U32(1) + Str("") + Str("")), true},
      {"packet shorter than its header", kLogin + Packet(102, U32(3) + Str("H")) + Packet(104, "ab"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Renew();
    Peer(c.replies);
    SInt16 status;
    if (c.list) {
      ASSERT_EQ(Login(), 0) << sftp().reply_text();
      ItemList items;
      status = Drive(sftp(), [&] { return sftp().list_setup(items.Get()); });
    } else {
      status = Login();
    }
    EXPECT_EQ(status, kSFTPBadReply);
    EXPECT_FALSE(sftp().is_connected());
    EXPECT_STRNE(sftp().reply_text(), "");
    EXPECT_EQ(Drive(sftp(), [&] { return sftp().keep_alive(); }), kSFTPNoConnection);
    CTask::ReapEndedChildren();
  }
}

TEST_F(PacketPeer, PeerThatEndsDoesNotLeaveALoginWaiting) {
  Peer(kVersion, true);
  SInt16 status = Login();
  EXPECT_TRUE(EndedBySSH(status, sftp().reply_text())) << status;
}

// A server that sends what no request asked for is not buffered without
// end: past the limit the session ends and says why.
TEST_F(PacketPeer, UnaskedBytesPastTheLimitEndTheSession) {
  std::string flood;
  while (flood.size() < (1u << 20)) flood += Packet(101, U32(999) + U32(0) + Str("") + Str(""));
  const UInt64 total = 64 * UInt64(flood.size());
  PeerScript(kLogin,
             "head -c 57 >/dev/null\nn=0\nwhile [ $n -lt 64 ]; do cat $D/more; n=$((n+1)); done\n"
             "exec cat >/dev/null",
             flood);
  ASSERT_EQ(Login(), 0) << sftp().reply_text();
  // The login's three requests are 43 bytes; a keep-alive makes it 57 and
  // starts the flood, which it never reads.
  EXPECT_EQ(sftp().keep_alive(), 1);
  ASSERT_TRUE(RunUntil([&] { return !sftp().is_connected() || sftp().incoming().unread() >= total; }));
  EXPECT_FALSE(sftp().is_connected());
  EXPECT_LT(sftp().incoming().capacity, SFTP::kMaxUnreadBytes + 2 * UInt32(CTask::kReadBufferSize));
  EXPECT_NE(std::string(sftp().reply_text()).find("no request asked for"), std::string::npos) << sftp().reply_text();
  EXPECT_EQ(Drive(sftp(), [&] { return sftp().keep_alive(); }), kSFTPBadReply);
  EXPECT_NE(std::string(sftp().reply_text()).find("no request asked for"), std::string::npos) << sftp().reply_text();
}

// A server that stops answering once the session is set up: at the silence
// limit the session ends, with a text that names the request left
// unanswered.
TEST_F(PacketPeer, ASilentServerEndsTheSessionNamingTheRequest) {
  struct Limit {
    Limit() { set_silence_limit_for_testing(2); }
    ~Limit() { set_silence_limit_for_testing(0); }
  } limit;
  struct {
    const char* what;
    std::string replies;  // after the log-in's; then nothing
    std::function<SInt16(SFTP&, ItemList&)> operation;
    const char* text;
  } cases[] = {
      {"keep-alive", "", [](SFTP& sftp, ItemList&) { return sftp.keep_alive(); },
       "The server did not answer the REALPATH request within 2 seconds."},
      {"listing", Packet(102, U32(3) + Str("H")), [](SFTP& sftp, ItemList& items) { return sftp.list_setup(items.Get()); },
       "The server sent no more of the listing for 2 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Renew();
    Peer(kLogin + c.replies);
    ASSERT_EQ(Login(), 0) << sftp().reply_text();
    ItemList items;
    EXPECT_EQ(Drive(sftp(), [&] { return c.operation(sftp(), items); }), kSFTPTimedOut);
    EXPECT_STREQ(sftp().reply_text(), c.text);
    EXPECT_FALSE(sftp().is_connected());
  }
}

// A failure inside the run loop's callbacks (here the owner's wake-up once
// a keep-alive is under way) stays there: the session ends with an error
// that the next operation reports.
TEST_F(PacketPeer, AFailureInACallbackEndsTheSession) {
  PeerScript(kLogin, "head -c 57 >/dev/null\ncat $D/more\nexec cat >/dev/null",
             Packet(104, U32(3) + U32(1) + Str("/home/x") + Str("") + U32(0)));
  ASSERT_EQ(Login(), 0) << sftp().reply_text();
  static int failures;
  failures = 0;
  sftp().set_callbacks([](GFTP*, UInt32) { ++failures, throw std::bad_alloc(); }, nullptr, nullptr, 0);
  EXPECT_EQ(sftp().keep_alive(), 1);
  ASSERT_TRUE(RunUntil([] { return failures > 0; }));
  Drain();
  EXPECT_FALSE(sftp().is_connected());
  EXPECT_NE(std::string(sftp().reply_text()).find("closed"), std::string::npos) << sftp().reply_text();
  EXPECT_EQ(Drive(sftp(), [&] { return sftp().keep_alive(); }), memFullErr);
}

TEST_F(PacketPeer, FTPOnlyOperationsAreRefused) {
  EXPECT_EQ(sftp().quote("SITE X", nullptr, 0), kSFTPUnsupported);
  EXPECT_EQ(sftp().pasv(nullptr, nullptr), kSFTPUnsupported);
  EXPECT_EQ(sftp().pbsz(0), 0);
  EXPECT_TRUE(sftp().data_private());
  EXPECT_TRUE(sftp().unix_like_server());
}

// A lost connection is dialled again after the RetryDelay setting's
// seconds, as often as the retry count allows.
TEST_F(PacketPeer, RedialWaitsTheRetryDelay) {
  const PrefLong saved = RetryDelay.Get();
  static UInt32 wake_tick;
  sftp().set_callbacks(
      nullptr, [](GFTP*, UInt32 tick, UInt32) { wake_tick = tick; }, nullptr, 0);
  for (PrefLong delay : {0, 5}) {
    RetryDelay.Set(delay);
    sftp().set_retry_count(1);
    UInt32 before = TickCount();
    ASSERT_TRUE(sftp().schedule_redial());
    UInt32 after = TickCount();
    EXPECT_GE(wake_tick, before + UInt32(delay) * 60) << delay;
    EXPECT_LE(wake_tick, after + UInt32(delay) * 60) << delay;
    EXPECT_FALSE(sftp().schedule_redial()) << delay;  // no retries left
  }
  RetryDelay.Set(saved);
}

TEST(SFTPValues, PathsDatesAndNames) {
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(join_path("", "."), ".");
  EXPECT_EQ(join_path("/a", "/etc"), "/etc");
  EXPECT_EQ(unix_to_mac_time(0), 2082844800);
  EXPECT_EQ(unix_to_mac_time(0x80000000u), 2082844800 - 2147483648LL);
  EXPECT_STREQ(fxp_type_name(1), "SSH2_FXP_INIT");
  EXPECT_STREQ(fxp_type_name(2), "SSH2_FXP_UNKNOWN");
  EXPECT_STREQ(fxp_type_name(21), "SSH2_FXP_UNKNOWN");
  EXPECT_STREQ(fx_status_name(8), "SSH2_FX_OP_UNSUPPORTED");
  EXPECT_STREQ(fx_status_name(9), "SSH2_FX_UNKNOWN");
  SFTPAttributes a;
  attrs_set_permissions(a, 0644);
  EXPECT_EQ(attrs_encoded_size(a), 8u);
}
