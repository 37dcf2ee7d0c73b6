// Folder listings: real servers' listings become item records; the reply
// forms that real servers do not give come from a scripted server.
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

using testpeers::PyFtpServer;
using testpeers::Vsftpd;

// A typed command's output as list_read gives it, line by line; *status is
// how the command ended.
std::vector<std::string> CommandOutput(TestFTP& ftp, const char* command, SInt16* status) {
  std::vector<std::string> lines;
  do {
    std::optional<std::string> line;
    *status = ftp.Drive([&] {
      SInt16 s = ftp.list_read(command, &line);
      return (s == kProtocolWaiting && line) ? SInt16(2) : s;
    });
    if (line) lines.push_back(*line);
  } while (*status == 2);
  return lines;
}

void ListRealServer(const std::string& server_name, int port, const char* user, const char* pass,
                    const std::string& root) {
  SCOPED_TRACE(server_name);
  testpeers::WriteFile(root + "/hello.txt", "hello\n");
  testpeers::WriteFile(root + "/with space.bin", std::string(3000, 'x'));
  testpeers::WriteFile(root + "/caf\xC3\xA9.txt", "x");
  mkdir((root + "/sub dir").c_str(), 0755);
  CountingOwner owner;
  TranscriptCapture transcript;
  Setting<bool> magic(UseDataConnectionMagic, false);
  Setting<PrefULong> encoding(PreferredEncoding, kCFStringEncodingUTF8);
  TestFTP ftp;
  ItemList items;
  ListLoginFolder(ftp, port, user, pass, items, transcript);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(ftp.known_long_format());
  auto by_name = items.ByName();
  ASSERT_EQ(by_name.count("hello.txt"), 1u) << transcript.text;
  EXPECT_EQ(by_name["hello.txt"].code, kItemFile);
  EXPECT_EQ(by_name["hello.txt"].size, 6);
  EXPECT_NE(by_name["hello.txt"].mod_date, 0u);
  EXPECT_EQ(by_name["hello.txt"].mode & 0xFFFFF000, 0xFFFFF000u);
  EXPECT_EQ(by_name["with space.bin"].size, 3000);
  EXPECT_EQ(by_name["caf\xC3\xA9.txt"].size, 1);
  EXPECT_EQ(by_name["sub dir"].code, kItemFolder);
  EXPECT_EQ(by_name["sub dir"].size, -1);
  // "LIST -al" also names the folder itself: an entry the engine above sees as such.
  if (by_name.count(".") != 0) {
    EXPECT_EQ(by_name["."].code, kItemFolder);
  }
  EXPECT_GT(ftp.listing_parser().recognised(), 0);
  // Each line went to the transcript.
  EXPECT_NE(transcript.text.find("hello.txt\n"), std::string::npos);
  // A second listing of the same connection gives the same entries.
  ItemList again;
  ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(again.Get()); }), 0);
  EXPECT_EQ(SInt32(again.size()), SInt32(items.size()));

  // A typed command's output, line by line.
  SInt16 status;
  std::vector<std::string> lines = CommandOutput(ftp, "NLST", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hello.txt\n"), lines.end());
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

TEST(FTPList, Pyftpdlib) {
  PyFtpServer server;
  ListRealServer("pyftpdlib", server.Port(), server.User(), server.Password(), server.Root());
}

TEST(FTPList, Vsftpd) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  ListRealServer("vsftpd", server.Port(), server.User(), server.Password(), server.Root());
}

TEST(FTPList, PureFtpd) {
  testpeers::PureFtpd server;
  QUOLT_REQUIRE_PEER(server);
  ListRealServer("pure-ftpd", server.Port(), server.User(), server.Password(), server.Root());
}

TEST(FTPList, Proftpd) {
  testpeers::Proftpd server;
  QUOLT_REQUIRE_PEER(server);
  ListRealServer("proftpd", server.Port(), server.User(), server.Password(), server.Root());
}

void ServeLines(TestPeer& data, const std::string& bytes) {
  data.Serve([bytes](int fd) { SendAll(fd, bytes); });
}

TEST(FTPList, UnreadableLongListingsTurnToBareNames) {
  CountingOwner owner;
  TestPeer first("127.0.0.1"), second("127.0.0.1");
  ServeLines(first, "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n");
  ServeLines(second, "one\r\ntwo\r\n");
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", PassiveReply(first), "150 here\r\n226 done\r\n",
                                       PassiveReply(second), "150 here\r\n226 done\r\n"});
  {
    PasvOnly pasv;
    Setting<bool> dash_al(UnixListDashAL, false);
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    ftp.SetServerType(kServerUnix);
    ftp.SetKnownLongFormat(true);
    ItemList items;
    EXPECT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), kFTPErrorListingUnreadable);
    EXPECT_FALSE(ftp.known_long_format());
    ItemList names;
    EXPECT_EQ(ftp.Drive([&] { return ftp.list_setup(names.Get()); }), 0);
    auto by_name = names.ByName();
    ASSERT_EQ(by_name.size(), 2u);
    EXPECT_EQ(by_name["one"].code, -1);
    ftp.close_session();
  }
  auto commands = server.Commands();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[2], "LIST");
  EXPECT_EQ(commands.back(), "NLST");
}

TEST(FTPList, ARefusedDashALIsAskedAgainPlainly) {
  CountingOwner owner;
  TestPeer first("127.0.0.1"), second("127.0.0.1");
  first.Serve([](int) {});
  ServeLines(second, "total 1\r\n-rw-r--r--   1 a  b  42 Jan 15  2003 file\r\n");
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", PassiveReply(first), "500 unknown option\r\n",
                                       PassiveReply(second), "150 here\r\n226 done\r\n"});
  {
    PasvOnly pasv;
    Setting<bool> dash_al(UnixListDashAL, true);
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    ftp.SetServerType(kServerUnix);
    ftp.SetKnownLongFormat(true);
    ItemList items;
    EXPECT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0);
    auto by_name = items.ByName();
    ASSERT_EQ(by_name.size(), 1u);
    EXPECT_EQ(by_name["file"].size, 42);
    ftp.close_session();
  }
  auto commands = server.Commands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[2], "LIST -al");
  EXPECT_EQ(commands[4], "LIST");
}

TEST(FTPList, APrompt550IsAnEmptyFolder) {
  CountingOwner owner;
  TestPeer first("127.0.0.1");
  first.Serve([](int) {});
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", PassiveReply(first), "550 No files found\r\n"});
  {
    PasvOnly pasv;
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    ftp.SetServerType(kServerWindowsNT);
    ItemList items;
    EXPECT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0);
    EXPECT_EQ(SInt32(items.size()), 0);
    ftp.close_session();
  }
}

// The last line counts when the data connection closes after it, line end
// or not, in parsed listings and in a typed command's output alike.
TEST(FTPList, ALastLineWithoutALineEndCounts) {
  struct {
    const char* what;
    bool long_format;
    std::string data;
    std::vector<std::string> names;
    SInt64 last_size;
  } cases[] = {
      {"NLST", false, "one\r\ntwo", {"one", "two"}, -1},
      {"NLST, CR without LF", false, "one\r\ntwo\r", {"one", "two"}, -1},
      {"LIST",
       true,
       "-rw-r--r--   1 a  b  42 Jan 15  2003 first\r\n-rw-r--r--   1 a  b  7 Jan 15  2003 last entry",
       {"first", "last entry"},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingOwner owner;
    TestPeer data("127.0.0.1");
    ServeLines(data, c.data);
    ScriptedServer server("220 hi\r\n", {"200 ok\r\n", PassiveReply(data), "150 here\r\n226 done\r\n"});
    {
      PasvOnly pasv;
      Setting<bool> dash_al(UnixListDashAL, false);
      TestFTP ftp;
      ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
      ftp.SetServerType(kServerUnix);
      ftp.SetKnownLongFormat(c.long_format);
      ItemList items;
      ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0);
      auto by_name = items.ByName();
      std::vector<std::string> names;
      for (const auto& [name, item] : by_name) names.push_back(name);
      EXPECT_EQ(names, c.names);
      if (c.long_format) {
        EXPECT_EQ(by_name[c.names.back()].size, c.last_size);
      }
      ftp.close_session();
    }
  }

  CountingOwner owner;
  TestPeer data("127.0.0.1");
  ServeLines(data, "first line\r\nlast line");
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", PassiveReply(data), "150 here\r\n226 done\r\n"});
  PasvOnly pasv;
  TestFTP ftp;
  ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
  SInt16 status;
  std::vector<std::string> lines = CommandOutput(ftp, "STAT -l", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"first line\n", "last line\n"}));
  ftp.close_session();
}

// Long names come whole from the whole line; one longer than the record, or
// on a line longer than the line buffer, is kept cut and marked so, never
// taken for a name of the server.
TEST(FTPList, LongNamesComeWholeOrMarkedAsCut) {
  const std::string shared(454, 'n'), columns = "-rw-r--r--   1 a  b  42 Jan 15  2003 ";
  const std::string first = shared + "-first", second = shared + "-second", longer(600, 'x'), huge(5000, 'y');
  CountingOwner owner;
  TestPeer data("127.0.0.1");
  ServeLines(data, columns + first + "\r\n" + columns + second + "\r\n" + columns + longer + "\r\n" + columns + huge +
                       "\r\n" + columns + "after\r\n");
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", PassiveReply(data), "150 here\r\n226 done\r\n"});
  PasvOnly pasv;
  Setting<bool> dash_al(UnixListDashAL, false);
  TestFTP ftp;
  ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
  ftp.SetServerType(kServerUnix);
  ftp.SetKnownLongFormat(true);
  ItemList items;
  ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0);
  ASSERT_EQ(items.size(), 5u);
  struct {
    std::string name;
    bool cut;
  } expected[] = {{first, false}, {second, false}, {longer.substr(0, 511), true}, {"", true}, {"after", false}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    item_rec item = items[i];
    if (!expected[i].name.empty()) {
      EXPECT_EQ(std::string(item.name), expected[i].name);
    }
    EXPECT_EQ((item.protect & kItemNameCut) != 0, expected[i].cut);
    EXPECT_EQ(item.size, 42);
  }
  ftp.close_session();
}

// A listing that keeps coming: each step reads a bounded batch of lines and
// returns to the event loop, and past the most entries a listing may have
// it stops with an error that says so (the limit is lowered here). The list
// is emptied after every step, as the connection engine does, so that the
// limit counts the whole listing.
TEST(FTPList, AListingThatKeepsComingIsReadInBatchesAndStopsAtTheLimit) {
  struct {
    const char* what;
    std::string lines;  // blank lines make no entries, so that many cost little
    SInt32 limit;
    SInt16 status;
    SInt32 count;
    double step_seconds = -1;  // the step's usual time
    size_t most_lines = FTP::kListingLinesPerStep;
  } cases[] = {
      {"under the limit", std::string(20000 * 2, '\0'), 0, 2, 1},
      {"over the limit", "", 1000, kFTPErrorListingTooLong, 1000},
      // Lines as slow as junk: the clock ends each step, whatever its count.
      {"out of time", std::string(20000 * 2, '\0'), 0, 2, 1, 0.0, 16},
  };
  for (auto* c : {&cases[0], &cases[2]}) {
    for (size_t i = 0; i < c->lines.size(); i += 2) c->lines.replace(i, 2, "\r\n");
    c->lines += "last\r\n";
  }
  for (int i = 0; i < 3000; ++i) {
    cases[1].lines += 'n';
    cases[1].lines += std::to_string(i);
    cases[1].lines += "\r\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingOwner owner;
    TestPeer data("127.0.0.1");
    data.Serve([&](int fd) {
      SendAll(fd, c.lines);
      // Held open until the client closes it, as by a server that goes on.
      ReadUntilClosed(fd);
    });
    ScriptedServer server("220 hi\r\n",
                          {"200 ok\r\n", PassiveReply(data), "150 here\r\n", "426 aborted\r\n226 abort done\r\n"});
    {
      PasvOnly pasv;
      TranscriptCapture transcript;  // each line read goes to the transcript
      FTP::set_listing_entry_limit_for_testing(c.limit);
      FTP::set_listing_step_time_for_testing(c.step_seconds);
      TestFTP ftp;
      ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
      ItemList items;
      SInt32 listed = 0;
      size_t largest_step = 0;
      SInt16 status = ftp.Drive([&] {
        size_t before = std::count(transcript.text.begin(), transcript.text.end(), '\n');
        SInt16 s = ftp.list_setup(items.Get());
        size_t after = std::count(transcript.text.begin(), transcript.text.end(), '\n');
        largest_step = std::max(largest_step, after - before);
        listed += SInt32(items.size());
        clear_item_list(items.Get());
        if (s == kProtocolWaiting && listed == c.count && c.limit == 0) return SInt16(2);
        return s;
      });
      FTP::set_listing_entry_limit_for_testing(0);
      FTP::set_listing_step_time_for_testing(-1);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(listed, c.count);
      if (c.limit != 0) {
        EXPECT_STREQ(ftp.reply_text(), "The listing has more than 1000 entries; the rest was not read.");
      }
      // A few more lines are the commands and replies of the step.
      EXPECT_LE(largest_step, c.most_lines + 5);
      ftp.close_session();
    }
  }
}

}  // namespace
