// File transfers against real servers, checked byte for byte by SHA-256 on
// both sides; a scripted server for endings that real servers do not give.
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <optional>

#include <malloc.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using testpeers::PyFtpServer;
using testpeers::ReadFile;
using testpeers::Sha256OfBytes;
using testpeers::Vsftpd;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    UInt64 value = random();
    std::memcpy(&bytes[i], &value, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// An upload that continues where the server's file ends: the bytes from
// there on are sent. *offset is where it went on.
SInt16 ResumeUpload(TestFTP& ftp, const std::string& name, const std::string& bytes, UInt64* offset) {
  SInt16 status = ftp.Drive([&] { return ftp.ftp_store_setup(name.c_str(), true, false, false, true, offset); });
  if (status != 0) return status;
  char reply[256];
  UInt32 permissions = 0;
  status = ftp.transfer_done(reinterpret_cast<const UInt8*>(bytes.data() + *offset), bytes.size() - *offset, 0, false,
                             reply, sizeof reply, &permissions);
  if (status != kProtocolWaiting) return status;
  RunUntil([&] { return ftp.data_flushed(); });
  return ftp.Drive([&] { return ftp.transfer_done(nullptr, 0, 0, true, reply, sizeof reply, &permissions); });
}

// A download from offset; with stop_after, it ends (by ABOR) once that many
// bytes have come.
// The remote file's size and date as the retrieve reported them go to
// *remote when given.
struct RemoteFacts {
  UInt64 size = 0;
  SInt64 date = 0;
};

SInt16 Download(TestFTP& ftp, const std::string& name, UInt64 offset, std::string* bytes, size_t stop_after = 0,
                RemoteFacts* remote = nullptr, bool binary = true) {
  std::vector<UInt8> buffer(1 << 20);
  SInt16 status = ftp.Drive([&] {
    UInt64 length = buffer.size();
    UInt64 announced = 0;
    SInt64 date = 0;
    SInt16 s =
        ftp.ftp_retrieve(name.c_str(), binary, false, buffer.data(), offset, &length, &announced, &date, false);
    // Each output is given only by the call that learnt it.
    if (remote != nullptr && announced != 0) remote->size = announced;
    if (remote != nullptr && date != 0) remote->date = date;
    bytes->append(reinterpret_cast<const char*>(buffer.data()), length);
    if (stop_after != 0 && bytes->size() >= stop_after && s == kProtocolWaiting) return SInt16(2);
    return s;
  });
  if (status == 2) return ftp.Drive([&] { return ftp.abort(); });
  return status;
}

void TransfersWith(int port, const char* user, const char* pass, const std::string& root) {
  CountingOwner owner;
  Setting<bool> magic(UseDataConnectionMagic, false);
  TestFTP ftp;
  LogIn(ftp, port, user, pass);
  for (size_t size : {size_t(0), size_t(1), size_t(1) << 20, size_t(100) << 20}) {
    SCOPED_TRACE(size);
    std::string bytes = RandomBytes(size, unsigned(size));
    std::string name = "file" + std::to_string(size);
    ASSERT_EQ(Upload(ftp, name, bytes, false, nullptr), 0);
    EXPECT_EQ(Sha256OfBytes(ReadFile(root + "/" + name)), Sha256OfBytes(bytes));
    std::string back;
    ASSERT_EQ(Download(ftp, name, 0, &back), 0);
    EXPECT_EQ(back.size(), bytes.size());
    EXPECT_EQ(Sha256OfBytes(back), Sha256OfBytes(bytes));
    EXPECT_EQ(ftp.bytes_transferred(), size);
  }

  // A whole text download is complete however the server sends its line
  // ends (as stored, or each LF as CR LF).
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\n";
  testpeers::WriteFile(root + "/lines.txt", lines);
  std::string text;
  ASSERT_EQ(Download(ftp, "lines.txt", 0, &text, 0, nullptr, false), 0) << ftp.reply_text();
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, lines);

  // An interrupted download goes on from where it stopped when the server's
  // file is still the one the part came from.
  std::string bytes = RandomBytes(3 << 20, 7);
  testpeers::WriteFile(root + "/resume.bin", bytes);
  std::string part;
  RemoteFacts first;
  ASSERT_EQ(Download(ftp, "resume.bin", 0, &part, 100000, &first), 0);
  ASSERT_LT(part.size(), bytes.size());
  ASSERT_EQ(first.size, bytes.size());
  ASSERT_GT(first.date, 0);
  {
    TranscriptCapture transcript;
    std::string rest;
    ftp.expect_resumed_file(first.size, first.date);
    ASSERT_EQ(Download(ftp, "resume.bin", part.size(), &rest), 0);
    EXPECT_EQ(ftp.resume_refusal(), "");
    EXPECT_NE(transcript.text.find("REST " + std::to_string(part.size())), std::string::npos);
    EXPECT_EQ(Sha256OfBytes(part + rest), Sha256OfBytes(bytes));
    EXPECT_EQ(ftp.bytes_transferred(), bytes.size());
  }

  // Otherwise it starts again from the first byte and says why: the file was
  // replaced by one of the same size with another date, by a longer one, or
  // by one shorter than the part (this last one needs no expectation).
  struct Replaced {
    const char* what;
    size_t size;
    bool expect;
    const char* reason;
  };
  const Replaced replacements[] = {
      {"same size, newer", bytes.size(), true, "changed after the download stopped"},
      {"longer", bytes.size() + 10, true, "bytes long; it was"},
      {"shorter than the part", part.size() / 2, false, "shorter than the part already downloaded"},
  };
  for (const Replaced& replaced : replacements) {
    SCOPED_TRACE(replaced.what);
    std::string other = RandomBytes(replaced.size, unsigned(replaced.size) + 1);
    testpeers::WriteFile(root + "/resume.bin", other);
    const struct timeval later[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
    ASSERT_EQ(utimes((root + "/resume.bin").c_str(), later), 0);
    TranscriptCapture transcript;
    std::string again;
    if (replaced.expect) ftp.expect_resumed_file(first.size, first.date);
    ASSERT_EQ(Download(ftp, "resume.bin", part.size(), &again), 0);
    EXPECT_NE(ftp.resume_refusal().find(replaced.reason), std::string::npos) << ftp.resume_refusal();
    EXPECT_NE(transcript.text.find("Cannot resume \"resume.bin\""), std::string::npos);
    EXPECT_EQ(transcript.text.find("REST "), std::string::npos);
    EXPECT_EQ(Sha256OfBytes(again), Sha256OfBytes(other));
  }

  // An upload goes on from the server's part, which the server keeps.
  {
    std::string whole = RandomBytes(2 << 20, 17);
    testpeers::WriteFile(root + "/up-resume.bin", whole.substr(0, 300000));
    // The server may run as another user, who must be able to write to the part.
    ASSERT_EQ(chmod((root + "/up-resume.bin").c_str(), 0666), 0);
    TranscriptCapture transcript;
    UInt64 at = 0;
    ASSERT_EQ(ResumeUpload(ftp, "up-resume.bin", whole, &at), 0) << ftp.reply_text();
    EXPECT_EQ(at, 300000u);
    EXPECT_EQ(Sha256OfBytes(ReadFile(root + "/up-resume.bin")), Sha256OfBytes(whole));
    // The result was checked with the server.
    size_t stored = transcript.text.find("STOR up-resume.bin");
    ASSERT_NE(stored, std::string::npos) << transcript.text;
    EXPECT_NE(transcript.text.find("SIZE up-resume.bin", stored), std::string::npos) << transcript.text;
  }

  // STOU: the name the server chose is reported.
  std::string assigned;
  ASSERT_EQ(Upload(ftp, "unique.txt", "unique bytes", true, &assigned), 0);
  ASSERT_FALSE(assigned.empty());
  EXPECT_EQ(assigned.find('/'), std::string::npos) << assigned;
  EXPECT_EQ(ReadFile(root + "/" + assigned), "unique bytes") << assigned;

  // A missing file is refused, not transferred.
  std::string none;
  EXPECT_EQ(Download(ftp, "missing.bin", 0, &none), kFTPErrorTransferFailed);
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

TEST(FTPTransfer, Pyftpdlib) {
  PyFtpServer server;
  TransfersWith(server.Port(), server.User(), server.Password(), server.Root());
}

TEST(FTPTransfer, Vsftpd) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  TransfersWith(server.Port(), server.User(), server.Password(), server.Root());
}

// How many times the transcript shows a command sent, as "VERB name".
int Sent(const std::string& transcript, const std::string& command) {
  int count = 0;
  for (size_t at = transcript.find(command); at != std::string::npos; at = transcript.find(command, at + 1)) ++count;
  return count;
}

// A size the listing gave stands in for SIZE when the same name is got from
// its first byte, for that retrieve only; the date is asked all the same.
// Any other retrieve asks the server. A listing older than the file (a
// listed size above what comes) is checked with SIZE before the download is
// judged.
TEST(FTPTransfer, AListedSizeStandsInForSIZEOnlyForItsNameFromTheFirstByteAndOnce) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  CountingOwner owner;
  Setting<bool> magic(UseDataConnectionMagic, false);
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  const std::string bytes = RandomBytes(300000, 21);
  testpeers::WriteFile(server.Root() + "/listed.bin", bytes);
  testpeers::WriteFile(server.Root() + "/other.bin", bytes);
  const UInt64 size = bytes.size();
  struct {
    const char* what;
    const char* listed_name;  // nullptr: nothing listed
    UInt64 listed_size;
    UInt64 offset;
    int size_commands;  // SIZE sent in this retrieve
    bool size_first;    // before RETR, else after the data
  } cases[] = {
      {"the listed name from its first byte", "listed.bin", size, 0, 0, false},
      {"nothing listed", nullptr, 0, 0, 1, true},
      {"a name typed or handed in (size 0)", "listed.bin", 0, 0, 1, true},
      {"another name listed", "other.bin", size, 0, 1, true},
      {"a resume", "listed.bin", size, 100000, 1, true},
      {"a listing older than the file", "listed.bin", size + 5000, 0, 1, false},
      {"a listing that says less than the file", "listed.bin", size - 5000, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TranscriptCapture transcript;
    if (c.listed_name != nullptr) ftp.expect_listed_size(c.listed_name, c.listed_size);
    std::string got;
    RemoteFacts remote;
    ASSERT_EQ(Download(ftp, "listed.bin", c.offset, &got, 0, &remote), 0) << transcript.text;
    EXPECT_EQ(Sha256OfBytes(got), Sha256OfBytes(bytes.substr(c.offset))) << transcript.text;
    EXPECT_EQ(Sent(transcript.text, "SIZE listed.bin"), c.size_commands) << transcript.text;
    EXPECT_EQ(Sent(transcript.text, "MDTM listed.bin"), 1) << transcript.text;
    EXPECT_GT(remote.date, 0);
    // What the caller is told the size is: the server's, or the listing's
    // when that stood in and was not contradicted.
    const bool listing_stood = c.size_commands == 0;
    EXPECT_EQ(remote.size, listing_stood ? c.listed_size : size);
    if (c.size_commands > 0) {
      const size_t asked = transcript.text.find("SIZE listed.bin"), retr = transcript.text.find("RETR listed.bin");
      EXPECT_EQ(asked < retr, c.size_first) << transcript.text;
    }
    // Used once: the next retrieve of the same name asks again.
    TranscriptCapture again;
    std::string second;
    ASSERT_EQ(Download(ftp, "listed.bin", 0, &second), 0) << again.text;
    EXPECT_EQ(Sent(again.text, "SIZE listed.bin"), 1) << again.text;
  }

  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

// A listed size never hides a download that really ended short: the size
// the server gives when asked after the data (or, when it refuses SIZE, the
// count its reply to RETR gave) still says the file is longer.
TEST(FTPTransfer, ADownloadShortOfItsListedSizeFailsWhenTheServerSaysSoToo) {
  struct {
    const char* retr_reply;
    const char* size_reply;
  } cases[] = {
      {"150 ok\r\n226 Transfer complete.\r\n", "213 100\r\n"},
      {"150 ok (100 bytes)\r\n226 Transfer complete.\r\n", "550 no SIZE\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.retr_reply) + c.size_reply);
    CountingOwner owner;
    TestPeer data("127.0.0.1");
    data.Serve([](int fd) { SendAll(fd, "0123456789"); });
    // TYPE, MDTM, PASV, RETR, then SIZE once the data has ended.
    ScriptedServer server("220 hi\r\n",
                          {"200 ok\r\n", "550 no MDTM\r\n", PassiveReply(data), c.retr_reply, c.size_reply});
    {
      PasvOnly pasv;
      Setting<bool> no_mdtm(NoMdtm, false);
      TestFTP ftp;
      ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
      ftp.expect_listed_size("x", 100);
      std::string bytes;
      EXPECT_EQ(Download(ftp, "x", 0, &bytes), kFTPErrorTransferFailed);
      EXPECT_STREQ(ftp.reply_text(), "The data connection closed after 10 of 100 bytes.");
      EXPECT_EQ(bytes, "0123456789");
      ftp.close_session();
    }
    const std::vector<std::string> commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "SIZE x");
  }
}

// One round trip, so that a third server's transfer replies are read too.
TEST(FTPTransfer, Proftpd) {
  testpeers::Proftpd server;
  QUOLT_REQUIRE_PEER(server);
  CountingOwner owner;
  Setting<bool> magic(UseDataConnectionMagic, false);
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  std::string bytes = RandomBytes(size_t(1) << 20, 13);
  ASSERT_EQ(Upload(ftp, "mebibyte.bin", bytes, false, nullptr), 0);
  EXPECT_EQ(Sha256OfBytes(ReadFile(server.Root() + "/mebibyte.bin")), Sha256OfBytes(bytes));
  std::string back;
  ASSERT_EQ(Download(ftp, "mebibyte.bin", 0, &back), 0);
  EXPECT_EQ(Sha256OfBytes(back), Sha256OfBytes(bytes));
  EXPECT_EQ(ftp.bytes_transferred(), bytes.size());
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

TEST(FTPTransfer, ByteCountsOfTransferReplies) {
  struct {
    const char* reply;
    UInt64 count;
  } cases[] = {
      {"Opening BINARY mode data connection for x (1234 bytes)", 1234},
      {"Opening data connection for x (12k)", 12288},
      {"Opening data connection for x", 0},
      {"Opening data connection ( bytes)", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FTP::parse_byte_count(c.reply), c.count) << c.reply;
}

// A download whose data ends before the announced size, or whose server
// reports an error after the data, has failed; in text mode as in binary.
// The forms in which servers name the file STOU made, from the reply that
// opens the transfer (RFC 1123's "FILE:", "Opening ... for") or the one that
// ends it; a reply that names no file gives no name rather than a guess.
TEST(FTPTransfer, TheNameAStoreUniqueMadeIsReadAsTheServerGivesIt) {
  struct Case {
    const char* reply;
    const char* sent;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"FILE: README.ktf0l_0w", "README", "README.ktf0l_0w"},
      {"FILE: photo.jpg.b3x_9q", "photo.jpg", "photo.jpg.b3x_9q"},
      {"FILE: report.txt.1", "report.txt", "report.txt.1"},
      {"FILE:report.txt.1", "report.txt", "report.txt.1"},
      {"FILE: /srv/ftp/pub/ftp.a1b2c3", "x", "ftp.a1b2c3"},
      {"FILE: a name with spaces.1", "a name with spaces", "a name with spaces.1"},
      {"FILE: ", "x", std::nullopt},
      {"FILE: ..", "x", std::nullopt},
      {"Opening BINARY mode data connection for report.txt.1 (12 bytes).", "report.txt", "report.txt.1"},
      {"Opening ASCII mode data connection for 'a b.txt'.", "a b.txt", "a b.txt"},
      {"Opening BINARY mode data connection for /pub/up.2.", "up", "up.2"},
      {"Opening data connection for up.txt.3 (12k)", "up.txt", "up.txt.3"},
      {"Opening data connection.", "x", std::nullopt},
      {"Transfer complete (unique file name:report.txt.1).", "report.txt", "report.txt.1"},
      {"Transfer complete (unique file name: report.txt.1)", "report.txt", "report.txt.1"},
      {"Transfer complete (unique file name:other)", "report.txt", "other"},
      {"File report.txt.1_2-3 stored", "report.txt", "report.txt.1_2-3"},
      {"File report.txt9 (stored)", "report.txt", "report.txt9"},
      {"Stored as README.ktf0l_0w.", "README", "README.ktf0l_0w"},
      {"Transfer complete.", "README", std::nullopt},
      {"File receive OK.", "README", std::nullopt},
      {"Stored.", "report.txt", std::nullopt},
      {"Stored XREADME.1", "README", std::nullopt},
      {"Transfer complete (unique file name: evil\r\n/etc/passwd)", "x", "evil"},
      {"File x1\nsecond line", "x", "x1"},
      {"ok\r250 later", "y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(unique_name_in_reply(c.reply, c.sent), c.name);
  }
}

TEST(FTPTransfer, ADownloadThatEndsEarlyHasFailed) {
  struct {
    const char* size_reply;
    const char* final_reply;
    bool bytes_before_reply;  // a 426 may come before the data is read
    const char* text;         // what the user is shown
    bool binary = true;
  } cases[] = {
      {"213 100\r\n", "150 ok\r\n226 Transfer complete.\r\n", true,
       "The data connection closed after 10 of 100 bytes."},
      {"550 no SIZE\r\n", "150 ok (100 bytes)\r\n226 Transfer complete.\r\n", true,
       "The data connection closed after 10 of 100 bytes."},
      {"213 10\r\n", "150 ok\r\n426 connection closed; transfer aborted\r\n", false,
       "connection closed; transfer aborted"},
      {"213 10\r\n", "150 ok\r\n451 local error in processing\r\n", false, "local error in processing"},
      {"213 100\r\n", "150 ok\r\n226 Transfer complete.\r\n", true,
       "The data connection closed after 10 of 100 bytes.", false},
      {"550 SIZE not allowed in ASCII mode\r\n",
       "150 Opening ASCII mode data connection for x (100 bytes)\r\n226 Transfer complete.\r\n", true,
       "The data connection closed after 10 of 100 bytes.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.final_reply) + (c.binary ? " (binary)" : " (text)"));
    CountingOwner owner;
    TestPeer data("127.0.0.1");
    data.Serve([](int fd) { SendAll(fd, "0123456789"); });
    ScriptedServer server("220 hi\r\n",
                          {"200 ok\r\n", c.size_reply, "550 no MDTM\r\n", PassiveReply(data), c.final_reply});
    {
      PasvOnly pasv;
      Setting<bool> no_mdtm(NoMdtm, false);
      TestFTP ftp;
      ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
      std::string bytes;
      EXPECT_EQ(Download(ftp, "x", 0, &bytes, 0, nullptr, c.binary), kFTPErrorTransferFailed);
      EXPECT_STREQ(ftp.reply_text(), c.text);
      if (c.bytes_before_reply) {
        EXPECT_EQ(bytes, "0123456789");
      }
      ftp.close_session();
    }
  }
}

// A server that goes silent while a greeting, a reply or a download's data
// is awaited: at the silence limit the session ends with a text that names
// what was awaited, and the bytes that came before are delivered.
TEST(FTPTransfer, ASilentServerEndsTheSessionNamingWhatItAwaited) {
  SilenceLimit limit(2);
  struct {
    const char* what;
    const char* greeting;
    int data_bytes;  // sent before the data connection goes silent; -1: no download
    const char* text;
  } cases[] = {
      {"no greeting", "", -1, "The server sent no greeting within 2 seconds."},
      {"no reply", "220 hi\r\n", -1, "The server did not answer NOOP within 2 seconds."},
      {"150, then nothing", "220 hi\r\n", 0, "The data connection of the download was silent for 2 seconds."},
      {"data that stops", "220 hi\r\n", 10, "The data connection of the download was silent for 2 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingOwner owner;
    std::optional<TestPeer> data;
    std::vector<std::string> replies;
    if (c.data_bytes >= 0) {
      data.emplace("127.0.0.1");
      data->Serve([&](int fd) {
        SendAll(fd, std::string(size_t(c.data_bytes), 'd'));
        ReadUntilClosed(fd);
      });
      replies = {"200 ok\r\n", "213 100\r\n", "550 no MDTM\r\n", PassiveReply(*data), "150 ok\r\n"};
    }
    ScriptedServer server(c.greeting, replies);
    {
      PasvOnly pasv;
      Setting<bool> no_mdtm(NoMdtm, false);
      TestFTP ftp;
      ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
      std::string bytes;
      SInt16 status;
      if (c.greeting[0] == '\0') {
        status = ftp.Reply();
      } else {
        ASSERT_EQ(ftp.Reply(), 0);
        status = c.data_bytes < 0 ? ftp.Command("NOOP") : Download(ftp, "x", 0, &bytes);
      }
      EXPECT_EQ(status, kFTPErrorTimedOut);
      EXPECT_STREQ(ftp.reply_text(), c.text);
      EXPECT_FALSE(ftp.is_connected());
      EXPECT_EQ(bytes, std::string(size_t(std::max(c.data_bytes, 0)), 'd'));
    }
  }
}

// A server that takes REST and then does not keep to it: a download that
// brings more than the whole file, or an upload after which the server's
// file is not the local file's size, has failed and says so; the download
// then starts over from its first byte.
TEST(FTPTransfer, AResumeTheServerDoesNotKeepHasFailed) {
  const std::string file = RandomBytes(1000, 23);
  struct {
    const char* what;
    const char* size_reply;  // the server's SIZE, or none: the caller's record of the size alone
  } cases[] = {
      {"size from the server", "213 1000\r\n"},
      {"size from the caller's record", "550 no SIZE\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingOwner owner;
    TestPeer first("127.0.0.1"), second("127.0.0.1");
    first.Serve([&](int fd) { SendAll(fd, file); });
    second.Serve([&](int fd) { SendAll(fd, file); });
    ScriptedServer server(
        "220 hi\r\n", {"200 ok\r\n", c.size_reply, "550 no MDTM\r\n", PassiveReply(first), "350 Restarting at 400.\r\n",
                       "150 ok\r\n", "426 aborted\r\n226 abort done\r\n", c.size_reply, "550 no MDTM\r\n",
                       PassiveReply(second), "150 ok\r\n226 Transfer complete.\r\n"});
    {
      PasvOnly pasv;
      Setting<bool> no_mdtm(NoMdtm, false);
      TestFTP ftp;
      ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
      std::string bytes;
      ftp.expect_resumed_file(1000, 0);
      EXPECT_EQ(Download(ftp, "x", 400, &bytes), kFTPErrorTransferFailed);
      EXPECT_STREQ(ftp.reply_text(),
                   "The server sent more than the file's 1000 bytes after it was asked to continue at byte 400. The "
                   "download must start over from the beginning.");
      EXPECT_NE(ftp.resume_refusal().find("after it was asked to continue at byte 400"), std::string::npos)
          << ftp.resume_refusal();
      // Asked again, it starts from the first byte and says why.
      std::string again;
      ftp.expect_resumed_file(1000, 0);
      EXPECT_EQ(Download(ftp, "x", 400, &again), 0) << ftp.reply_text();
      EXPECT_EQ(again, file);
      EXPECT_NE(ftp.resume_refusal().find("after it was asked to continue at byte 400"), std::string::npos);
      ftp.close_session();
    }
    auto commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "REST 400"), 1);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "RETR x");
  }

  struct {
    const char* what;
    const char* size_after;
    SInt16 status;
    const char* text;
  } uploads[] = {
      {"the server kept only the tail", "213 600\r\n", kFTPErrorTransferFailed,
       "After the upload the server holds 600 bytes of the file, not 1000: it did not continue at byte 400 as asked."},
      {"the server kept its part", "213 1000\r\n", 0, "1000"},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.what);
    CountingOwner owner;
    TestPeer data("127.0.0.1");
    std::string received;
    data.Serve([&](int fd) {
      char buffer[4096];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, size_t(n));
    });
    ScriptedServer server("220 hi\r\n", {"200 ok\r\n", "213 400\r\n", PassiveReply(data), "350 Restarting at 400.\r\n",
                                         "150 ok\r\n226 Transfer complete.\r\n", u.size_after});
    {
      PasvOnly pasv;
      TestFTP ftp;
      ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
      UInt64 at = 0;
      EXPECT_EQ(ResumeUpload(ftp, "x", file, &at), u.status);
      EXPECT_EQ(at, 400u);
      EXPECT_STREQ(ftp.reply_text(), u.text);
      ftp.close_session();
    }
    data.Join();
    EXPECT_EQ(received, file.substr(400));
    auto commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "SIZE x");
  }
}

// A resumed download whose active data connection the server cannot make is
// tried again in passive mode; the offset it resumed at counts once, though
// the server took REST twice.
TEST(FTPTransfer, ARetriedResumeCountsItsOffsetOnce) {
  const std::string file = RandomBytes(1000, 29);
  CountingOwner owner;
  TestPeer data("127.0.0.1");
  data.Serve([&](int fd) { SendAll(fd, file.substr(400)); });
  ScriptedServer server(
      "220 hi\r\n", {"200 ok\r\n", "213 1000\r\n", "550 no MDTM\r\n", "200 PORT ok\r\n", "350 Restarting at 400.\r\n",
                     "550 Cannot connect to your port.\r\n", PassiveReply(data), "350 Restarting at 400.\r\n",
                     "150 ok\r\n226 Transfer complete.\r\n"});
  {
    Setting<bool> magic(UseDataConnectionMagic, true);
    Setting<bool> passive(PreferPassiveMode, false);
    Setting<bool> epsv(PreferEpsv, false);
    Setting<bool> no_mdtm(NoMdtm, false);
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    std::string rest;
    ftp.expect_resumed_file(1000, 0);
    EXPECT_EQ(Download(ftp, "x", 400, &rest), 0) << ftp.reply_text();
    EXPECT_EQ(rest, file.substr(400));
    EXPECT_EQ(ftp.bytes_transferred(), 1000u);
    ftp.close_session();
  }
  auto commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "REST 400"), 2);
}

// However fast the data comes, one step of a download takes a bounded
// amount of it and returns to the event loop.
TEST(FTPTransfer, EachDownloadStepTakesABoundedAmount) {
  CountingOwner owner;
  const std::string file = RandomBytes(24 << 20, 29);
  TestPeer data("127.0.0.1");
  data.Serve([&](int fd) { SendAll(fd, file); });
  char size_reply[64];
  std::snprintf(size_reply, sizeof size_reply, "213 %zu\r\n", file.size());
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", size_reply, "550 no MDTM\r\n", PassiveReply(data),
                                       "150 ok\r\n226 Transfer complete.\r\n"});
  {
    PasvOnly pasv;
    Setting<bool> no_mdtm(NoMdtm, false);
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    std::vector<UInt8> buffer(64 << 20);
    std::string bytes;
    UInt64 largest = 0;
    SInt16 status = ftp.Drive([&] {
      UInt64 length = buffer.size(), announced = 0;
      SInt16 s = ftp.ftp_retrieve("x", true, false, buffer.data(), 0, &length, &announced, nullptr, false);
      largest = std::max(largest, length);
      bytes.append(reinterpret_cast<const char*>(buffer.data()), length);
      return s;
    });
    EXPECT_EQ(status, 0) << ftp.reply_text();
    EXPECT_LE(largest, FTP::kDownloadBytesPerStep);
    EXPECT_EQ(Sha256OfBytes(bytes), Sha256OfBytes(file));
    ftp.close_session();
  }
}

// A long download sends PWD now and then, and ends only once its reply has
// come as well as the transfer's own.
TEST(FTPTransfer, TicklesKeepTheControlConnectionBusy) {
  CountingOwner owner;
  TestPeer data("127.0.0.1");
  data.Serve([](int fd) { SendAll(fd, "0123456789"); });
  ScriptedServer server("220 hi\r\n", {"200 ok\r\n", "213 10\r\n", "550 no MDTM\r\n", PassiveReply(data), "150 ok\r\n",
                                       "257 \"/\" is the current folder\r\n226 done\r\n"});
  {
    PasvOnly pasv;
    Setting<bool> no_mdtm(NoMdtm, false);
    Setting<bool> tickle(TickleDuringTransfers, true);
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    std::string bytes;
    UInt8 buffer[64];
    bool advanced = false;
    SInt16 status = ftp.Drive([&] {
      UInt64 length = sizeof buffer, announced = 0;
      SInt16 s = ftp.ftp_retrieve("x", true, false, buffer, 0, &length, &announced, nullptr, false);
      bytes.append(reinterpret_cast<const char*>(buffer), length);
      if (length > 0 && !advanced) {
        // Two minutes pass after the first data.
        QuoltAdvanceTickCount(7201);
        advanced = true;
      }
      return s;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bytes, "0123456789");
    ftp.close_session();
  }
  auto commands = server.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "PWD");
}

TEST(FTPTransfer, UploadSetUpsThatCannotBe) {
  CountingOwner owner;
  TestFTP ftp;
  UInt64 offset = 0;
  EXPECT_EQ(ftp.ftp_store_setup("x", true, false, true, true, &offset), paramErr);
  EXPECT_EQ(ftp.ftp_store_setup("x", false, false, false, true, &offset), paramErr);
  EXPECT_EQ(ftp.ftp_store_setup("x", true, true, false, true, &offset), paramErr);
}

}  // namespace

// A listing shown from the cache after a new log-in brought no bytes to this
// connection, yet vsftpd may hold its names in Latin-1 and in UTF-8 side by
// side. With Latin-1 chosen, each name downloads as the file it names,
// whether the connection sends names in Latin-1 (nothing listed yet) or in
// UTF-8 (a listing elsewhere showed UTF-8 names), by itself or as a part of
// a path; and whether MDTM names the file first or RETR is the first command
// to name it (no MDTM, the size taken from the listing), over a passive or
// an active data connection.
TEST(FTPTransfer, ANameNoListingBroughtDownloadsUnderTheBytesTheServerHolds) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  struct Name {
    std::string text;   // as shown (UTF-8)
    std::string bytes;  // on the server's disk
  };
  const Name files[] = {
      {"\xC3\x84rger.txt", "\xC4rger.txt"},
      {"M\xC3\xBCll.txt", "M\xC3\xBCll.txt"},
      {"Ordner-\xC3\xA4/inner.txt", "Ordner-\xC3\xA4/inner.txt"},
      {"\xC3\x96l/inner.txt", "\xD6l/inner.txt"},
  };
  for (size_t i = 0; i < std::size(files); ++i) {
    const std::string path = server.Root() + "/" + files[i].bytes;
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    testpeers::WriteFile(path, RandomBytes(1000 + i, unsigned(40 + i)));
  }
  ::mkdir((server.Root() + "/elsewhere").c_str(), 0755);
  testpeers::WriteFile(server.Root() + "/elsewhere/caf\xC3\xA9.txt", "UTF-8 named");
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + server.Root() + "'").c_str()), 0);

  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  Setting<bool> magic(UseDataConnectionMagic, false);
  CountingOwner owner;
  const struct {
    const char* what;
    bool retr_first;
    bool passive;
  } modes[] = {{"MDTM first", false, true},
               {"RETR first, passive", true, true},
               {"RETR first, active", true, false}};
  for (const auto& mode : modes) {
    for (const bool listed_elsewhere : {false, true}) {
      SCOPED_TRACE(mode.what);
      SCOPED_TRACE(listed_elsewhere ? "after a listing of UTF-8 names elsewhere" : "nothing listed");
      Setting<bool> no_mdtm(NoMdtm, mode.retr_first);
      Setting<bool> passive(PreferPassiveMode, mode.passive);
      TranscriptCapture transcript;
      TestFTP ftp;
      LogIn(ftp, server.Port(), server.User(), server.Password());
      if (listed_elsewhere) {
        ItemList items;
        ASSERT_EQ(ftp.Drive([&] { return ftp.cwd("elsewhere"); }), 0) << transcript.text;
        ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
        ASSERT_EQ(ftp.Drive([&] { return ftp.cdup(); }), 0) << transcript.text;
        ASSERT_EQ(ftp.server_encoding(), kCFStringEncodingUTF8) << transcript.text;
      }
      for (const Name& name : files) {
        SCOPED_TRACE(name.text);
        const std::string held = ReadFile(server.Root() + "/" + name.bytes);
        if (mode.retr_first) ftp.expect_listed_size(name.text.c_str(), held.size());
        const size_t seen = transcript.text.size();
        std::string got;
        ASSERT_EQ(Download(ftp, name.text, 0, &got), 0) << ftp.reply_text() << "\n" << transcript.text;
        EXPECT_EQ(Sha256OfBytes(got), Sha256OfBytes(held));
        // Only the listed size spares the SIZE that would name the file first.
        EXPECT_EQ(transcript.text.find("SIZE ", seen) == std::string::npos, mode.retr_first) << transcript.text;
      }
      EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
    }
  }
}

namespace {

// The names a listing shows, "." and ".." left out.
std::set<std::string> ListedNames(const ItemList& items) {
  std::set<std::string> names;
  for (const item_rec& item : items.All())
    if (std::strcmp(item.name, ".") != 0 && std::strcmp(item.name, "..") != 0) names.insert(item.name);
  return names;
}

}  // namespace

// One vsftpd folder holds "Übung.txt" twice: once in UTF-8 bytes, once in
// Latin-1 bytes. With Latin-1 chosen both read "Übung.txt"; the one listed
// second (vsftpd lists in byte order, UTF-8 first) shows its bytes instead,
// and each row downloads and deletes its own file. A download refused by
// the server is never sent again in bytes that the listing showed to be
// the other file.
TEST(FTPTransfer, TwoNamesThatReadAlikeInOneFolderEachReachTheirOwnFile) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const std::string in_utf8 = "\xC3\x9C" "bung.txt", in_latin1 = "\xDC" "bung.txt";
  testpeers::WriteFile(server.Root() + "/" + in_utf8, "the UTF-8 one");
  testpeers::WriteFile(server.Root() + "/" + in_latin1, "the Latin-1 one, longer");
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + server.Root() + "'").c_str()), 0);

  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  Setting<bool> magic(UseDataConnectionMagic, false);
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  ItemList items;
  ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
  const std::string shown_utf8 = in_utf8, shown_latin1 = "\\xDCbung.txt";
  ASSERT_EQ(ListedNames(items), (std::set<std::string>{shown_utf8, shown_latin1})) << transcript.text;

  // Commands on a row name it as the window does: by its record, which
  // keeps the bytes the listing gave.
  const std::map<std::string, item_rec> listed = items.ByName();
  const struct {
    std::string shown, bytes;
  } rows[] = {{shown_utf8, in_utf8}, {shown_latin1, in_latin1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    ftp.name_item(&listed.at(row.shown));
    std::string got;
    ASSERT_EQ(Download(ftp, row.shown, 0, &got), 0) << ftp.reply_text() << "\n" << transcript.text;
    EXPECT_EQ(got, ReadFile(server.Root() + "/" + row.bytes));
  }

  // The UTF-8 file cannot be read: its download fails, and the Latin-1
  // file is not fetched in its place.
  ASSERT_EQ(::chmod((server.Root() + "/" + in_utf8).c_str(), 0), 0);
  ftp.name_item(&listed.at(shown_utf8));
  std::string got;
  EXPECT_NE(Download(ftp, shown_utf8, 0, &got), 0) << transcript.text;
  EXPECT_EQ(got, "");
  EXPECT_EQ(transcript.text.find("sent again"), std::string::npos) << transcript.text;

  // Deleting either row removes that file and leaves the other.
  auto exists = [&](const std::string& bytes) { return ::access((server.Root() + "/" + bytes).c_str(), F_OK) == 0; };
  ftp.name_item(&listed.at(shown_latin1));
  EXPECT_EQ(ftp.Drive([&] { return ftp.dele(shown_latin1.c_str()); }), 0) << ftp.reply_text();
  EXPECT_FALSE(exists(in_latin1));
  EXPECT_TRUE(exists(in_utf8));
  ftp.name_item(&listed.at(shown_utf8));
  EXPECT_EQ(ftp.Drive([&] { return ftp.dele(shown_utf8.c_str()); }), 0) << ftp.reply_text();
  EXPECT_FALSE(exists(in_utf8));
  ftp.name_item(nullptr);
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

// A name typed or handed in (no listed row) that the server refuses in the
// bytes sent goes again in the other bytes only when a listing of its
// folder, taken for the purpose, shows those bytes and not the first ones.
// With Latin-1 chosen, vsftpd holds "Übung" as a folder in Latin-1 and as a
// file in UTF-8: a Get or a delete of "Übung" fails and leaves the UTF-8
// file alone. "Müll.txt", held in UTF-8 alone, and "Öl/inner.txt", whose
// folder is held in UTF-8 alone, are fetched in those bytes; a name held in
// neither form is refused as it is, not sent again.
TEST(FTPTransfer, ARefusedNameGoesAgainInOtherBytesOnlyWhenItsFolderShowsThemAlone) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const std::string file_in_utf8 = server.Root() + "/\xC3\x9C" "bung";
  ASSERT_EQ(::mkdir((server.Root() + "/\xDC" "bung").c_str(), 0755), 0);
  testpeers::WriteFile(server.Root() + "/\xDC" "bung/inside.txt", "in the Latin-1 folder");
  testpeers::WriteFile(file_in_utf8, "the UTF-8 file");
  testpeers::WriteFile(server.Root() + "/M\xC3\xBCll.txt", "the UTF-8 Muell");
  ASSERT_EQ(::mkdir((server.Root() + "/\xC3\x96l").c_str(), 0755), 0);
  testpeers::WriteFile(server.Root() + "/\xC3\x96l/inner.txt", "inside the UTF-8 folder");
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + server.Root() + "'").c_str()), 0);

  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  Setting<bool> magic(UseDataConnectionMagic, false);
  CountingOwner owner;
  const std::string twin = "\xC3\x9C" "bung";
  const struct {
    const char* what;
    std::function<SInt16(TestFTP&, std::string*)> op;
    bool done;
    std::string got;
    bool looked;  // the folder was listed for the purpose
  } cases[] = {
      {"a Get of the name the Latin-1 folder has",
       [&](TestFTP& ftp, std::string* got) { return Download(ftp, twin, 0, got); }, false, "", true},
      {"a delete of it", [&](TestFTP& ftp, std::string*) { return ftp.Drive([&] { return ftp.dele(twin.c_str()); }); },
       false, "", true},
      {"a Get of a name held in UTF-8 alone",
       [&](TestFTP& ftp, std::string* got) { return Download(ftp, "M\xC3\xBCll.txt", 0, got); }, true, "the UTF-8 Muell",
       true},
      {"a Get in a folder held in UTF-8 alone",
       [&](TestFTP& ftp, std::string* got) { return Download(ftp, "\xC3\x96l/inner.txt", 0, got); }, true,
       "inside the UTF-8 folder", true},
      {"a Get of a name held in neither form",
       [&](TestFTP& ftp, std::string* got) { return Download(ftp, "\xC3\x84rger.txt", 0, got); }, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TranscriptCapture transcript;
    TestFTP ftp;
    LogIn(ftp, server.Port(), server.User(), server.Password());
    std::string got;
    const SInt16 status = c.op(ftp, &got);
    EXPECT_EQ(status == 0, c.done) << status << " " << ftp.reply_text() << "\n" << transcript.text;
    EXPECT_EQ(got, c.got) << transcript.text;
    EXPECT_EQ(transcript.text.find("Its folder is listed") != std::string::npos, c.looked) << transcript.text;
    EXPECT_EQ(ReadFile(file_in_utf8), "the UTF-8 file");
    EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator answers for malloc's (its interface header
// is not installed with GCC).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The bytes the program's allocations hold now.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // mmapped blocks as well
#endif
}

}  // namespace

// A listing of plain ASCII names costs its rows, not a record of each name
// besides: the memory the connection keeps once the rows are gone stays a
// few bytes an entry, whereas the names and their bytes kept to tell rows
// that read alike apart took nearly 180.
TEST(FTPTransfer, AListingOfPlainNamesKeepsNoRecordOfEachName) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  constexpr int kEntries = 20000;
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/item-%06d.txt", i);
    std::ofstream(server.Root() + name).put('x');
  }
  Setting<bool> magic(UseDataConnectionMagic, false);
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  // The transcript captured here holds every line of the listing, which
  // the program's own transcript does not keep: its growth is left out.
  const size_t before = AllocatedBytes() - transcript.text.capacity();
  size_t listed = 0;
  {
    ItemList items;
    ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
    listed = ListedNames(items).size();
  }
  const size_t after = AllocatedBytes() - transcript.text.capacity();
  ASSERT_EQ(listed, size_t(kEntries));
  const double kept_per_entry = after > before ? double(after - before) / kEntries : 0;
  EXPECT_LT(kept_per_entry, 8) << "bytes kept an entry";
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

// Rows of plain names are not kept, but one whose name has a backslash is:
// a file literally named "\xDCbung.txt", listed before "Übung.txt" in UTF-8
// and in Latin-1 bytes (vsftpd lists in byte order). The Latin-1 row would
// show as the first row's name; it is marked cut instead, and the first row
// reaches its own file.
TEST(FTPTransfer, ARowWhoseEscapedBytesReadAsAListedNameIsCut) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const std::string literal = "\\xDCbung.txt", in_utf8 = "\xC3\x9C" "bung.txt", in_latin1 = "\xDC" "bung.txt";
  for (const std::string& name : {literal, in_utf8, in_latin1})
    testpeers::WriteFile(server.Root() + "/" + name, "the file named " + name);
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + server.Root() + "'").c_str()), 0);

  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  Setting<bool> magic(UseDataConnectionMagic, false);
  CountingOwner owner;
  TranscriptCapture transcript;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  ItemList items;
  ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
  // Rows by the name they show: how many of them are marked cut.
  std::map<std::string, int> cut;
  for (const item_rec& item : items.All())
    if (std::strcmp(item.name, ".") != 0 && std::strcmp(item.name, "..") != 0)
      cut[item.name] += (item.protect & kItemNameCut) != 0 ? 1 : 0;
  ASSERT_EQ(cut, (std::map<std::string, int>{{literal, 0}, {in_utf8, 1}})) << transcript.text;
  for (const std::string& name : {literal, in_utf8}) {
    SCOPED_TRACE(name);
    std::string got;
    ASSERT_EQ(Download(ftp, name, 0, &got), 0) << ftp.reply_text() << "\n" << transcript.text;
    EXPECT_EQ(got, "the file named " + name);
  }
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

// A server that writes Latin-1 names (vsftpd stores the bytes it is sent)
// under the default UTF-8 setting: names that are not UTF-8 read as
// Latin-1, with Windows-1252's characters for 0x80 to 0x9F, and a listed or
// typed name reaches its file by the very bytes the server holds.
TEST(FTPTransfer, NamesThatAreNotUTF8ReadAsLatin1UnderTheDefaultSetting) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const struct {
    std::string shown, bytes;
  } files[] = {
      {"\xC3\x9C" "bung.txt", "\xDC" "bung.txt"},
      {"caf\xC3\xA9.txt", "caf\xE9.txt"},
      {"\xE2\x82\xAC-Preis \xE2\x80\x9C" "a\xE2\x80\x9D.txt", "\x80-Preis \x93" "a\x94.txt"},
  };
  for (size_t i = 0; i < std::size(files); ++i)
    testpeers::WriteFile(server.Root() + "/" + files[i].bytes, std::string(10 + i, char('a' + i)));
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + server.Root() + "'").c_str()), 0);

  Setting<PrefULong> utf8(PreferredEncoding, kCFStringEncodingUTF8);
  Setting<bool> magic(UseDataConnectionMagic, false);
  CountingOwner owner;
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "named as listed" : "named without a listing");
    TranscriptCapture transcript;
    TestFTP ftp;
    LogIn(ftp, server.Port(), server.User(), server.Password());
    std::map<std::string, item_rec> rows;
    if (listed) {
      ItemList items;
      ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
      std::set<std::string> shown;
      for (const auto& file : files) shown.insert(file.shown);
      EXPECT_EQ(ListedNames(items), shown) << transcript.text;
      rows = items.ByName();
    }
    for (const auto& file : files) {
      SCOPED_TRACE(file.shown);
      // A listed row is named by its record, as the window names it.
      ftp.name_item(listed ? &rows.at(file.shown) : nullptr);
      std::string got;
      ASSERT_EQ(Download(ftp, file.shown, 0, &got), 0) << ftp.reply_text() << "\n" << transcript.text;
      EXPECT_EQ(got, ReadFile(server.Root() + "/" + file.bytes));
    }
    // A listed row goes in its own bytes at once; a typed name, refused in
    // UTF-8, after a listing of its folder showed the other bytes.
    EXPECT_EQ(transcript.text.find("Its folder is listed") == std::string::npos, listed) << transcript.text;
    EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  }
}
