// The FTP command engine: the control connection's line buffer and get_reply
// against scripted replies, and commands against real servers.
#include "net/ServerMessages.h"
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using testpeers::PyFtpServer;
using testpeers::Vsftpd;

// One case: the bytes the server sends on connecting, and the code and joined text that the reply
// made of them must have.
struct Greeting {
  const char* what;
  std::string bytes;
  SInt16 code;
  std::string text;
};

TEST(FTPReplies, LinesAndMultiLineRepliesBecomeOneReply) {
  // A reply opened by "220-" ends only at a line with the same code and no hyphen after it. The
  // lines in between are joined by single blanks, and a code at the start of a line is dropped
  // whatever its number, so "331 inner" gives "inner". The bare "214" in the last case neither
  // ends the reply nor adds text.
  const Greeting cases[] = {
      {"LF alone ends a line", "220 hello\n", 220, "hello"},
      {"a lone CR stays in the line", "220 a\rb\r\n", 220, "a\rb"},
      {"multi-line FEAT", "211-Features:\r\n EPRT\r\n MDTM\r\n211 End\r\n", 211, "Features: EPRT MDTM End"},
      {"other codes inside a multi-line reply", "220-Welcome\r\n220-second\r\n331 inner\r\n220 last\r\n", 220,
       "Welcome second inner last"},
      {"another code of the same class does not end it", "220-Welcome\r\n230 not yet\r\n220-more\r\n220 last\r\n", 220,
       "Welcome not yet more last"},
      {"a bare code of its own ends it", "213-Status\r\n 5 files\r\n214\r\n213\r\n200 next\r\n", 213, "Status 5 files"},
  };
  for (const Greeting& c : cases) {
    ScriptedServer server(c.bytes, {});
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port())) << c.what;
    EXPECT_EQ(ftp.Reply(), 0) << c.what;
    EXPECT_EQ(ftp.reply_code(), c.code) << c.what;
    EXPECT_EQ(std::string(ftp.reply_text()), c.text) << c.what;
    // The greeting counts as one reply owed. If the reply ended too early or too late, the count
    // would not be back at zero or the text would differ.
    EXPECT_EQ(ftp.replies_outstanding(), 0) << c.what;
  }
}

TEST(FTPReplies, ACodeAloneOnItsLineIsAWholeReply) {
  ScriptedServer server("213\r\n200 next\r\n", {});
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_EQ(ftp.Reply(), 0);
  EXPECT_EQ(ftp.reply_code(), 213);
  EXPECT_STREQ(ftp.reply_text(), "");
  EXPECT_EQ(ftp.replies_outstanding(), 0);
  // Reading the next reply shows that the bare code did not open a multi-line reply, which would
  // have swallowed this line.
  ASSERT_EQ(ftp.Reply(), 0);
  EXPECT_EQ(ftp.reply_code(), 200);
  EXPECT_STREQ(ftp.reply_text(), "next");
}

TEST(FTPReplies, APreliminaryReplyLeavesTheFinalOneOwed) {
  ScriptedServer server("150 opening\r\n226 done\r\n", {});
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_EQ(ftp.Reply(), 0);
  EXPECT_EQ(ftp.reply_code(), 150);
  // A 1xx code only announces the result, so the count stays at 1 until the 226 arrives.
  EXPECT_EQ(ftp.replies_outstanding(), 1);
  ASSERT_EQ(ftp.Reply(), 0);
  EXPECT_EQ(ftp.reply_code(), 226);
  EXPECT_EQ(ftp.replies_outstanding(), 0);
  EXPECT_EQ(transcript.text, "150 opening\n226 done\n");
}

TEST(FTPReplies, AReplySplitAcrossReadsComesWhenItsLineEndHasCome) {
  // The cuts fall inside the code, inside the text and between CR and LF, so no part but the last
  // completes the reply. The third part does finish the first line, but "220-" says that more will
  // follow.
  const std::vector<std::string> parts = {"22", "0-We", "lcome\r\n220 en", "d\r", "\n"};
  // Two promises for each part: go lets the peer thread send it, and sent tells the test that it
  // has been handed to the socket. Together they keep parts from arriving joined.
  std::vector<std::promise<void>> sent(parts.size()), go(parts.size());
  TestPeer peer("127.0.0.1");
  peer.Serve([&](int fd) {
    for (size_t i = 0; i < parts.size(); ++i) {
      go[i].get_future().wait();
      SendAll(fd, parts[i]);
      sent[i].set_value();
    }
    ReadUntilClosed(fd);
  });
  {
    // The client lives in this inner block so that its connection closes before the peer is
    // joined. The peer's thread reads until that close, and joining it earlier would wait forever.
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", peer.port));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      // Taken before the part is released, so that a wakeup arriving at once is still seen as new.
      int wakeups = owner.wakeups;
      go[i].set_value();
      sent[i].get_future().wait();
      RunUntil([&] { return owner.wakeups > wakeups; });
      EXPECT_EQ(ftp.get_reply(), kLineIncomplete) << "after part " << i;
    }
    go.back().set_value();
    EXPECT_EQ(ftp.Reply(), 0);
    EXPECT_EQ(ftp.reply_code(), 220);
    EXPECT_EQ(std::string(ftp.reply_text()), "Welcome end");
  }
  peer.Join();
}

TEST(FTPReplies, OverLongLinesAreRefusedAndTheNextReplyStillComes) {
  // One line a little over the 4096-byte limit and one far over it, which has to be dropped over
  // many reads.
  for (size_t length : {size_t(5000), size_t(1000000)}) {
    // The good greeting comes first so that a stale reply text, "hello", would be noticed when the
    // long line is refused.
    ScriptedServer server("220 hello\r\n200 " + std::string(length, 'x') + "\r\n200 next\r\n", {});
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    EXPECT_EQ(ftp.Reply(), kLineTooLong) << length;
    // The text says what went wrong, not what the reply before said.
    EXPECT_STREQ(ftp.reply_text(), "The server sent a reply line longer than 4096 bytes.");
    EXPECT_EQ(ftp.Reply(), 0) << length;
    EXPECT_EQ(ftp.reply_code(), 200) << length;
    EXPECT_EQ(std::string(ftp.reply_text()), "next");
  }
}

TEST(FTPReplies, ALineOfTheBufferSizeIsCutToTheCallersCapacity) {
  ScriptedServer server(std::string(5000, 'y') + "\r\nshort\r\n", {});
  CountingOwner owner;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  // One byte more than the capacity passed to Getline, for the closing null.
  char line[ControlConnection::kMaxLine + 1];
  OSErr status = kLineIncomplete;
  // Getline is called directly, below the level that knows about reply codes. The long line gives
  // its first kMaxLine bytes along with the error.
  RunUntil([&] { return (status = ftp.Control()->Getline(line, ControlConnection::kMaxLine)) != kLineIncomplete; });
  EXPECT_EQ(status, kLineTooLong);
  EXPECT_EQ(std::string(line), std::string(ControlConnection::kMaxLine, 'y'));
  // The rest of the long line is thrown away rather than returned as a line of its own, so the
  // next line is "short", which fits even a capacity of 10.
  RunUntil([&] { return (status = ftp.Control()->Getline(line, 10)) != kLineIncomplete; });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(line), "short");
}

TEST(FTPReplies, AReplyIsReadInBatchesSoTheRunLoopKeepsItsTurn) {
  // A multi-line reply far longer than one batch, all of it already at the socket.
  std::string reply = "220-Welcome\r\n";
  for (int i = 0; i < 3000; ++i) reply += " line " + std::to_string(i) + "\r\n";
  reply += "220 end\r\n";
  std::promise<void> sent;
  TestPeer peer("127.0.0.1");
  peer.Serve([&](int fd) {
    SendAll(fd, reply);
    sent.set_value();
    ReadUntilClosed(fd);
  });
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", peer.port));
    // Waiting for the whole reply to be sent makes sure that the incomplete result below comes
    // from the batch limit and not from data still on its way.
    sent.get_future().wait();
    RunUntil([&] { return owner.wakeups > 0; });
    int wakeups = owner.wakeups;
    EXPECT_EQ(ftp.get_reply(), kLineIncomplete);
    // The transcript gains one line end for each reply line, which makes it a measure of how far a
    // single call got.
    size_t lines = size_t(std::count(transcript.text.begin(), transcript.text.end(), '\n'));
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, 3000u);
    // The call asks to be called again for the lines it left.
    EXPECT_GT(owner.wakeups, wakeups);
    EXPECT_EQ(ftp.Reply(), 0);
    EXPECT_EQ(ftp.reply_code(), 220);
    // The 3000 numbered lines plus the opening and the closing one.
    EXPECT_EQ(std::count(transcript.text.begin(), transcript.text.end(), '\n'), 3002);
    EXPECT_EQ(std::string(ftp.reply_text()).rfind("Welcome line 0 line 1 line 2 ", 0), 0u);
  }
  peer.Join();
}

TEST(FTPReplies, AReplyOfTooManyLinesEndsTheSession) {
  std::string reply = "220-Welcome\r\n";
  // With the first and last lines the reply has 10002 lines, just over the limit of 10000.
  for (int i = 0; i < 10000; ++i) reply += "220-more\r\n";
  reply += "220 end\r\n";
  // The scripted answer is there in case a command does arrive. The check after the block shows
  // that none did, so the NOOP failed without being sent.
  ScriptedServer server(reply, {"200 never read\r\n"});
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    EXPECT_EQ(ftp.Reply(), kFTPErrorReplyTooLong);
    EXPECT_STREQ(ftp.reply_text(), "The server's reply has more than 10000 lines.");
    EXPECT_FALSE(ftp.is_connected());
    EXPECT_NE(ftp.Drive([&] { return ftp.noop(); }), 0);
  }
  EXPECT_TRUE(server.Commands().empty());
}

// A reply that never ends is cut by its bytes or by the time it lasts as
// well as by its lines: lines that keep coming, each well within the
// silence limit, end the session once the reply has lasted the limit.
TEST(FTPReplies, AReplyWithoutEndIsCutAtItsByteOrTimeLimit) {
  // Shortened to 2 seconds so that the time case ends quickly; the same figure appears in the
  // message expected.
  SilenceLimit limit(2);
  // 4006 bytes with its code and line end, so each line stays below the 4096-byte line limit.
  const std::string long_line = "220-" + std::string(4000, 'x') + "\r\n";
  struct {
    const char* what;
    std::function<void(int)> serve;
    const char* text;
  } cases[] = {
      {"over a MiB at once",
       [&](int fd) {
         std::string reply = "220-Welcome\r\n";
         // 300 lines of 4006 bytes come to 1201800, over the 1048576 allowed, while 301 lines are
         // far from the line limit. Only the byte limit can be what ends this reply.
         for (int i = 0; i < 300; ++i) reply += long_line;
         SendAll(fd, reply);
         ReadUntilClosed(fd);
       },
       "The server's reply is longer than 1048576 bytes."},
      {"a line every fifth of a second",
       [](int fd) {
         SendAll(fd, "220-Welcome\r\n");
         // The next line whenever a fifth of a second passes without the client going.
         pollfd gone{fd, POLLIN, 0};
         // poll returns 0 when its 200 ms pass quietly, and the next line is sent. Once the client
         // closes, the socket becomes readable and the loop ends.
         while (poll(&gone, 1, 200) == 0 && SendAll(fd, "220-and more\r\n")) {
         }
       },
       "The server's reply went on for more than 2 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestPeer peer("127.0.0.1");
    peer.Serve(c.serve);
    {
      CountingOwner owner;
      TranscriptCapture transcript;
      TestFTP ftp;
      ASSERT_TRUE(ftp.Open("127.0.0.1", peer.port));
      EXPECT_EQ(ftp.Reply(), kFTPErrorReplyTooLong);
      // All these limits share one error code, so it is the text that tells which of them was
      // reached.
      EXPECT_STREQ(ftp.reply_text(), c.text);
      EXPECT_FALSE(ftp.is_connected());
      EXPECT_NE(transcript.text.find(c.text), std::string::npos);
    }
    peer.Join();
  }
}

TEST(FTPReplies, A421EndsTheSessionWithTheServersText) {
  // The command field holds the only command the server may have received by the end. The NOOP
  // tried after the 421 must not appear there.
  struct {
    const char* what;
    std::string greeting;
    std::vector<std::string> replies;
    std::function<SInt16(TestFTP&)> operation;
    const char* command;
  } cases[] = {
      {"while idle, before NOOP",
       "220 hi\r\n421 Idle too long, bye.\r\n",
       {},
       [](TestFTP& f) { return f.Drive([&] { return f.noop(); }); },
       "NOOP"},
      {"before the reply of SIZE",
       "220 hi\r\n",
       {"421 Idle too long, bye.\r\n213 5\r\n"},
       [](TestFTP& f) {
         UInt64 size = 0;
         return f.Drive([&] { return f.size("f", &size); });
       },
       "SIZE f"},
      {"before the reply of a typed command",
       "220 hi\r\n",
       {"421 Idle too long, bye.\r\n200 ok\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.quote("SITE HELP", nullptr, 0); }); },
       "SITE HELP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.greeting, c.replies);
    {
      CountingOwner owner;
      TranscriptCapture transcript;
      TestFTP ftp;
      ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
      ASSERT_EQ(ftp.Reply(), 0);
      EXPECT_EQ(c.operation(ftp), kFTPErrorServiceNotAvailable);
      EXPECT_EQ(ftp.reply_code(), 421);
      EXPECT_STREQ(ftp.reply_text(), "Idle too long, bye.");
      EXPECT_FALSE(ftp.is_connected());
      // Nothing more goes to a server that has closed the session.
      EXPECT_NE(ftp.Drive([&] { return ftp.noop(); }), 0);
    }
    EXPECT_EQ(server.Commands(), std::vector<std::string>{c.command});
  }
}

// A server that sends one line without end, as fast as it is read.
class EndlessLine : public CStream {
 public:
  OSErr Read(void* buffer, UInt32* length) override {
    // Fills the whole request with bytes that hold no line end and leaves *length as it was, so
    // the reader always gets as much as it asked for.
    std::memset(buffer, 'x', *length);
    delivered += *length;
    return 0;
  }
  UInt32 PendingOutput() override { return 0; }
  Boolean Disconnected() override { return false; }
  OSErr Release() override { return 0; }
  UInt64 delivered = 0;
};

TEST(FTPReplies, ALineThatNeverEndsIsDroppedABatchAtATime) {
  CountingOwner owner;
  auto* stream = new EndlessLine;
  stream->Init(CountingOwner::kKey);
  ControlConnection control(stream);
  char line[ControlConnection::kMaxLine + 1];
  // The first call fills the line and reports it as too long. The later calls only throw away what
  // follows.
  EXPECT_EQ(control.Getline(line, ControlConnection::kMaxLine), kLineTooLong);
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    UInt64 before = stream->delivered;
    int wakeups = owner.wakeups;
    // Looking for the line end until it is found would never return on this stream. Each call
    // therefore reads a bounded amount, gives up its turn and asks to be woken to go on.
    EXPECT_EQ(control.Getline(line, ControlConnection::kMaxLine), kLineIncomplete);
    EXPECT_LE(stream->delivered - before,
              UInt64(ControlConnection::kDiscardFillsPerCall + 1) * ControlConnection::kBufferSize);
    EXPECT_GT(owner.wakeups, wakeups);
  }
}

TEST(FTPReplies, ALostConnectionEndsTheReplyAndRestartsTheLogIn) {
  ScriptedServer server("220 hi\r\n", {""});
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_EQ(ftp.Reply(), 0);
  // Any step but 0 would do: it makes the return to the first step visible once the connection is
  // lost.
  ftp.SetLoginStep(4);
  ASSERT_EQ(ftp.send_ftp_cmd("NOOP", nullptr), 0);
  EXPECT_EQ(ftp.Reply(), kFTPErrorConnectionLost);
  EXPECT_EQ(ftp.LoginStep(), 0);
}

TEST(FTPReplies, OnlyMultiLineRepliesReachTheServerMessagesWindow) {
  struct Shown {
    std::string line;
    bool end;
  };
  std::vector<Shown> shown;
  // The handler is shared by the whole program and this one refers to the local shown, so the
  // previous handler has to be put back before the test returns.
  auto previous = SetServerMessagesHandler([&](ServerMessagesWindowHolder*, const char*, const char* line, bool end) {
    shown.push_back({line, end});
  });
  DisplayMessages.Set(true);
  {
    ScriptedServer server("220-Welcome\r\n220 to the test\r\n", {"200 fine\r\n"});
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    int holder = 0;
    ftp.SetMessagesWindow(reinterpret_cast<ServerMessagesWindowHolder*>(&holder));
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.noop(); }), 0);
  }
  SetServerMessagesHandler(previous);
  DisplayMessages.Set(false);
  // Both lines of the greeting, with their codes and with the end marked on the last. The
  // single-line "200 fine" is not among them.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].line, "220-Welcome");
  EXPECT_FALSE(shown[0].end);
  EXPECT_EQ(shown[1].line, "220 to the test");
  EXPECT_TRUE(shown[1].end);
}

TEST(FTPCommands, ALineBreakInANameOrArgumentIsNeverSent) {
  ScriptedServer server("220 hi\r\n", {"200 fine\r\n"});
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    UInt32 permissions;
    // FTP ends a command at the line break, so the rest of this name would reach the server as a
    // command of its own. The calls below check that CR or LF alone is refused as well as the
    // pair.
    EXPECT_EQ(ftp.Drive([&] { return ftp.dele("a\r\nDELE b"); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.rename("a\nb", "c"); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.mkd("x\r", &permissions); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.chmod("x\nRMD y", 0644); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote("NOOP\r\nDELE x", nullptr, 0); }), kFTPErrorLineBreakInCommand);
    EXPECT_NE(std::string(ftp.reply_text()).find("line break"), std::string::npos) << ftp.reply_text();
    // A refused command expects no answer. Had it been counted, the NOOP that follows would wait
    // for a reply too many.
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.noop(); }), 0);
    EXPECT_EQ(transcript.text.find("DELE b"), std::string::npos);
  }
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"NOOP"});
}

TEST(FTPCommands, ACommandLongerThanTheLineBufferIsRefusedNotCut) {
  // Names in Latin 1, the encoding for servers unless set otherwise: "\xC3\xBF" becomes the byte 0xFF, which
  // goes out doubled.
  Setting<PrefULong> encoding(PreferredEncoding, kCFStringEncodingISOLatin1);
  // "DELE " takes 5 bytes, so 4091 more make a command of exactly 4096, the longest that is sent.
  const std::string fits(4096 - 5, 'a');
  // Two bytes are held back for the doubled 0xFF: 5 + 4089 + 2 is again 4096. The limit applies to
  // the bytes as they travel, not to the name as it was given.
  const std::string doubled = std::string(4096 - 5 - 2, 'b') + "\xC3\xBF";
  ScriptedServer server("220 hi\r\n", {"250 gone\r\n", "250 gone\r\n", "200 fine\r\n"});
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    // These come to 4100, 4097 and 4097 bytes. The last two are one byte over, which pins down the
    // limit for both plain and doubled names.
    for (const std::string& name : {std::string(4095, 'c'), fits + "d", doubled + "e"}) {
      SCOPED_TRACE(name.size());
      EXPECT_EQ(ftp.Drive([&] { return ftp.dele(name.c_str()); }), kFTPErrorCommandTooLong);
      EXPECT_STREQ(ftp.reply_text(), "The command was not sent because it is longer than 4096 bytes.");
    }
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote(("SITE " + std::string(5000, 'x')).c_str(), nullptr, 0); }),
              kFTPErrorCommandTooLong);
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    // The two names of exactly the limit go through whole, and on the same session, so the
    // refusals before them did it no harm.
    EXPECT_EQ(ftp.Drive([&] { return ftp.dele(fits.c_str()); }), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.dele(doubled.c_str()); }), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.noop(); }), 0);
  }
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"DELE " + fits, "DELE " + std::string(4096 - 5 - 2, 'b') + "\xFF\xFF", "NOOP"}));
}

TEST(FTPCommands, TheByteFFIsSentDoubled) {
  Setting<PrefULong> encoding(PreferredEncoding, kCFStringEncodingISOLatin1);
  ScriptedServer server("220 hi\r\n", {"250 gone\r\n", "200 ok\r\n"});
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    // The control connection follows the Telnet rules, where 0xFF introduces a command and two of
    // them stand for the byte itself. Sent singly, it would take the following character of the
    // name with it.
    EXPECT_EQ(ftp.Drive([&] { return ftp.dele("\xC3\xBF caf\xC3\xBF\xC3\xBF.txt"); }), 0);
    // Here the byte is given directly rather than as part of a UTF-8 name, and it is doubled all
    // the same.
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote("SITE \xFF", nullptr, 0); }), 0);
    // The transcript shows the name as it is, not as it travels.
    EXPECT_NE(transcript.text.find("DELE \xC3\xBF caf\xC3\xBF\xC3\xBF.txt\n"), std::string::npos);
  }
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"DELE \xFF\xFF caf\xFF\xFF\xFF\xFF.txt", "SITE \xFF\xFF"}));
}

TEST(FTPCommands, PasswordsAccountsAndSecurityDataStayOutOfTheTranscript) {
  ScriptedServer server("220 hi\r\n", {"230 in\r\n", "230 in\r\n", "202 no\r\n", "230 in\r\n", "202 no\r\n"});
  std::vector<std::string> commands;
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    // The word is recognised for built commands and typed ones alike, in either case and after
    // blanks or a tab. The transcript keeps it as it was typed and leaves out everything after it.
    EXPECT_EQ(ftp.Command("PASS ", "s3cret-one"), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote("pass s3cret-two", nullptr, 0); }), 0);
    EXPECT_EQ(ftp.Command("ACCT ", "s3cret-three"), 0);
    // Servers skip blanks before the command word.
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote("  pass s3cret-four", nullptr, 0); }), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote("\tADAT s3cret-five", nullptr, 0); }), 0);
    // A masked entry ends with the one carriage return of the transcript.
    EXPECT_EQ(transcript.text, "220 hi\nPASS\r230 in\npass\r230 in\nACCT\r202 no\n  pass\r230 in\n\tADAT\r202 no\n");
  }
  // Only the transcript is masked: the server still receives each command whole, leading blanks
  // included.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"PASS s3cret-one", "pass s3cret-two", "ACCT s3cret-three",
                                                         "  pass s3cret-four", "\tADAT s3cret-five"}));
}

// ---- Real servers --------------------------------------------------------------------------------

// Whether the connection from this local port to the server's port is in
// CLOSE_WAIT: its peer has closed, whatever of its data is still unread.
// Both ports are matched: another test's connection may use the same local
// port towards another server. (Streams may use IPv6 sockets for IPv4
// addresses.)
bool PeerHasHungUp(StreamPort local_port, StreamPort server_port) {
  // The kernel's tables write an address as hexadecimal digits, a colon and the port in
  // hexadecimal, so "0100007F:1F90" gives port 8080. Text without a colon gives 0, which matches
  // no connection in use.
  auto port_of = [](const std::string& address) {
    size_t colon = address.rfind(':');
    return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
  };
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 08 is CLOSE_WAIT in the kernel's numbering.
      if (port_of(local) == local_port && port_of(remote) == server_port && state == "08") return true;
    }
  }
  return false;
}

TEST(FTPRealServers, CommandsAndRepliesWithPyftpdlib) {
  PyFtpServer server;
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open(server.Host(), server.Port()));
  ASSERT_TRUE(ftp.LogIn(server.User(), server.Password())) << ftp.reply_text();
  EXPECT_NE(transcript.text.find("\nPASS\r"), std::string::npos);
  EXPECT_EQ(transcript.text.find(server.Password()), std::string::npos);

  EXPECT_EQ(ftp.Command("FEAT"), 0);
  EXPECT_EQ(ftp.reply_code(), 211);
  std::string features = ftp.reply_text();
  EXPECT_EQ(features.rfind("Features supported: ", 0), 0u) << features;
  EXPECT_NE(features.find(" EPRT EPSV MDTM "), std::string::npos) << features;
  // The last ten characters, which show that the closing line of the multi-line reply was taken in
  // as well.
  EXPECT_EQ(features.substr(features.size() - 10), " End FEAT.") << features;

  char folder[256];
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, sizeof folder); }), 0);
  EXPECT_STREQ(folder, "/");
  // A buffer that is too small gives an error instead of a shortened path, and the session goes
  // on: the commands after it still succeed.
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, 3); }), kFTPErrorFolderTooLong);
  EXPECT_EQ(ftp.Drive([&] { return ftp.keep_alive(); }), 0);
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  EXPECT_EQ(ftp.reply_code(), 221);
  EXPECT_EQ(ftp.replies_outstanding(), 0);
}

TEST(FTPRealServers, AnIdleSessionClosedByVsftpdEndsWithItsText) {
  // The server drops a session after one second without a command, which keeps the wait below
  // short.
  Vsftpd server({"idle_session_timeout=1"});
  QUOLT_REQUIRE_PEER(server);
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_TRUE(ftp.LogIn(server.User(), server.Password())) << ftp.reply_text();
  // The server says why and hangs up while nothing is asked of it; the
  // kernel shows the hang-up before anything is read.
  ASSERT_TRUE(RunUntil([&] { return PeerHasHungUp(ftp.Control()->LocalPort(), StreamPort(server.Port())); }));
  // The NOOP goes to a peer that has already closed. The unread 421 must still be found and
  // reported, rather than a plain lost connection.
  EXPECT_EQ(ftp.Drive([&] { return ftp.noop(); }), kFTPErrorServiceNotAvailable);
  EXPECT_EQ(ftp.reply_code(), 421);
  EXPECT_STREQ(ftp.reply_text(), "Timeout.");
  EXPECT_FALSE(ftp.is_connected());
}

TEST(FTPRealServers, CommandsAndRepliesWithVsftpd) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_TRUE(ftp.LogIn(server.User(), server.Password())) << ftp.reply_text();
  EXPECT_EQ(transcript.text.find(server.Password()), std::string::npos);
  EXPECT_EQ(ftp.Command("SYST"), 0);
  EXPECT_EQ(ftp.reply_code(), 215);
  EXPECT_STREQ(ftp.reply_text(), "UNIX Type: L8");
  EXPECT_EQ(ftp.Command("FEAT"), 0);
  EXPECT_EQ(ftp.reply_code(), 211);
  EXPECT_NE(std::string(ftp.reply_text()).find("EPSV MDTM PASV"), std::string::npos) << ftp.reply_text();
  char folder[256];
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, sizeof folder); }), 0);
  // This server reports the account's real folder, where the one above answers "/", so the path is
  // compared with the root the server was set up with.
  EXPECT_EQ(std::string(folder), server.Root());
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

}  // namespace
