// The FTP command engine: the control connection's line buffer and get_reply
// against scripted replies, and commands against real servers.
#include "Preferences.h"
#include "ServerMessages.h"
#include "TestPeers.h"
#include "ftp_test_support.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using testpeers::PyFtpServer;
using testpeers::Vsftpd;

struct Greeting {
  const char* what;
  std::string bytes;
  SInt16 code;
  std::string text;
};

TEST(FTPReplies, LinesAndMultiLineRepliesBecomeOneReply) {
  const Greeting cases[] = {
      {"LF alone ends a line", "220 hello\n", 220, "hello"},
      {"a lone CR stays in the line", "220 a\rb\r\n", 220, "a\rb"},
      {"multi-line FEAT", "211-Features:\r\n EPRT\r\n MDTM\r\n211 End\r\n", 211, "Features: EPRT MDTM End"},
      {"other codes inside a multi-line reply", "220-Welcome\r\n220-second\r\n331 inner\r\n220 last\r\n", 220,
       "Welcome second inner last"},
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
    EXPECT_EQ(ftp.replies_outstanding(), 0) << c.what;
  }
}

TEST(FTPReplies, APreliminaryReplyLeavesTheFinalOneOwed) {
  ScriptedServer server("150 opening\r\n226 done\r\n", {});
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_EQ(ftp.Reply(), 0);
  EXPECT_EQ(ftp.reply_code(), 150);
  EXPECT_EQ(ftp.replies_outstanding(), 1);
  ASSERT_EQ(ftp.Reply(), 0);
  EXPECT_EQ(ftp.reply_code(), 226);
  EXPECT_EQ(ftp.replies_outstanding(), 0);
  EXPECT_EQ(transcript.text, "150 opening\n226 done\n");
}

TEST(FTPReplies, AReplySplitAcrossReadsComesWhenItsLineEndHasCome) {
  const std::vector<std::string> parts = {"22", "0-We", "lcome\r\n220 en", "d\r", "\n"};
  std::vector<std::promise<void>> sent(parts.size()), go(parts.size());
  TestPeer peer("127.0.0.1");
  peer.Serve([&](int fd) {
    for (size_t i = 0; i < parts.size(); ++i) {
      go[i].get_future().wait();
      SendAll(fd, parts[i]);
      sent[i].set_value();
    }
    char byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
  });
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", peer.port));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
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
  for (size_t length : {size_t(5000), size_t(1000000)}) {
    ScriptedServer server("220 " + std::string(length, 'x') + "\r\n200 next\r\n", {});
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    EXPECT_EQ(ftp.Reply(), kLineTooLong) << length;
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
  char line[ControlConnection::kMaxLine + 1];
  OSErr status = kLineIncomplete;
  RunUntil([&] { return (status = ftp.Control()->Getline(line, ControlConnection::kMaxLine)) != kLineIncomplete; });
  EXPECT_EQ(status, kLineTooLong);
  EXPECT_EQ(std::string(line), std::string(ControlConnection::kMaxLine, 'y'));
  RunUntil([&] { return (status = ftp.Control()->Getline(line, 10)) != kLineIncomplete; });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(line), "short");
}

TEST(FTPReplies, ALostConnectionEndsTheReplyAndRestartsTheLogIn) {
  ScriptedServer server("220 hi\r\n", {""});
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
  ASSERT_EQ(ftp.Reply(), 0);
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
  auto previous = SetServerMessagesHandler(
      [&](ServerMessagesWindowHolder*, const char*, const char* line, bool end) { shown.push_back({line, end}); });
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
    EXPECT_EQ(ftp.Drive([&] { return ftp.dele("a\r\nDELE b"); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.rename("a\nb", "c"); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.mkd("x\r", &permissions); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.chmod("x\nRMD y", 0644); }), kFTPErrorLineBreakInCommand);
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote("NOOP\r\nDELE x", nullptr, 0); }), kFTPErrorLineBreakInCommand);
    EXPECT_NE(std::string(ftp.reply_text()).find("line break"), std::string::npos) << ftp.reply_text();
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.noop(); }), 0);
    EXPECT_EQ(transcript.text.find("DELE b"), std::string::npos);
  }
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"NOOP"});
}

TEST(FTPCommands, PasswordsAccountsAndSecurityDataStayOutOfTheTranscript) {
  ScriptedServer server("220 hi\r\n", {"230 in\r\n", "230 in\r\n", "202 no\r\n"});
  std::vector<std::string> commands;
  {
    CountingOwner owner;
    TranscriptCapture transcript;
    TestFTP ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
    ASSERT_EQ(ftp.Reply(), 0);
    EXPECT_EQ(ftp.Command("PASS ", "s3cret-one"), 0);
    EXPECT_EQ(ftp.Drive([&] { return ftp.quote("pass s3cret-two", nullptr, 0); }), 0);
    EXPECT_EQ(ftp.Command("ACCT ", "s3cret-three"), 0);
    // A masked entry ends with the one carriage return of the transcript.
    EXPECT_EQ(transcript.text, "220 hi\nPASS\r230 in\npass\r230 in\nACCT\r202 no\n");
  }
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"PASS s3cret-one", "pass s3cret-two", "ACCT s3cret-three"}));
}

// ---- Real servers --------------------------------------------------------------------------------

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
  EXPECT_EQ(features.substr(features.size() - 10), " End FEAT.") << features;

  char folder[256];
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, sizeof folder); }), 0);
  EXPECT_STREQ(folder, "/");
  EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(folder, 3); }), kFTPErrorFolderTooLong);
  EXPECT_EQ(ftp.Drive([&] { return ftp.keep_alive(); }), 0);
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  EXPECT_EQ(ftp.reply_code(), 221);
  EXPECT_EQ(ftp.replies_outstanding(), 0);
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
  EXPECT_EQ(std::string(folder), server.Root());
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

}  // namespace
