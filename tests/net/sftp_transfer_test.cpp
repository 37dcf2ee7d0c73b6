// Downloads and uploads of the SFTP engine against a real OpenSSH server.
#include "net/FTP.h"
#include "net/StreamTranscript.h"
#include "net/sftpobj.h"
#include "tests/net/sftp_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <fstream>

namespace {

using testpeers::Sha256OfFile;
using testpeers::TempFolder;

class SFTPTransfer : public SSHServerSuite {
 protected:
  void SetUp() override {
    SSHServerSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  }
};

constexpr UInt64 kMiB = 1024 * 1024;

TEST_F(SFTPTransfer, DownloadsFilesWhole) {
  for (UInt64 size : {UInt64(0), UInt64(1), UInt64(65536), kMiB, 100 * kMiB}) {
    std::string name = "down-" + std::to_string(size);
    std::string written = WritePatternFile(Local(name), size, size);
    Download result = DownloadFile(sftp_, name, 0);
    EXPECT_EQ(result.status, 0) << size << ": " << sftp_.reply_text();
    EXPECT_EQ(result.bytes, size);
    EXPECT_EQ(result.sha256, written) << size;
    EXPECT_EQ(result.announced_size, size);
    EXPECT_GT(result.date, 0);
    EXPECT_TRUE(sftp_.is_connected());
    unlink(Local(name).c_str());
  }
}

TEST_F(SFTPTransfer, ResumedDownloadsStartAtTheOffset) {
  const UInt64 size = 3 * 32768 + 100;
  WritePatternFile(Local("resume.bin"), size, 7);
  const Download whole = DownloadFile(sftp_, "resume.bin", 0);
  for (UInt64 offset : {UInt64(1), UInt64(32768), size / 2, size}) {
    sftp_.expect_resumed_file(whole.announced_size, whole.date);
    Download result = DownloadFile(sftp_, "resume.bin", offset);
    EXPECT_EQ(result.status, 0) << offset;
    EXPECT_EQ(sftp_.resume_refusal(), "") << offset;
    EXPECT_EQ(result.bytes, size - offset) << offset;
    EXPECT_EQ(result.sha256, PatternSHA256(size, 7, offset)) << offset;
  }
}

// A part that cannot have come from the server's file is not continued: the
// download starts again from the first byte.
TEST_F(SFTPTransfer, ResumingAChangedFileStartsOver) {
  const UInt64 size = 3 * 32768 + 100;
  WritePatternFile(Local("changed.bin"), size, 7);
  const Download whole = DownloadFile(sftp_, "changed.bin", 0);
  const struct timeval later[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
  ASSERT_EQ(utimes(Local("changed.bin").c_str(), later), 0);
  struct {
    UInt64 offset;
    bool expect;
    const char* reason;
  } const cases[] = {
      {size + 5000, false, "shorter than the part already downloaded"},
      {size / 2, true, "changed after the download stopped"},
  };
  for (const auto& c : cases) {
    if (c.expect) sftp_.expect_resumed_file(whole.announced_size, whole.date);
    Download result = DownloadFile(sftp_, "changed.bin", c.offset);
    EXPECT_EQ(result.status, 0) << c.offset;
    EXPECT_NE(sftp_.resume_refusal().find(c.reason), std::string::npos) << sftp_.resume_refusal();
    EXPECT_EQ(result.bytes, size) << c.offset;
    EXPECT_EQ(result.sha256, whole.sha256) << c.offset;
  }
}

TEST_F(SFTPTransfer, MissingFilesAndFoldersFailWithoutEndingTheConnection) {
  mkdir(Local("a folder").c_str(), 0755);
  EXPECT_EQ(DownloadFile(sftp_, "no such file", 0).status, kSFTPServerStatus + 2);
  EXPECT_TRUE(sftp_.is_connected());
  UInt64 offset = 99;
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.ftp_store_setup("a folder", true, false, false, false, &offset); }),
            kSFTPIsAFolder);
  EXPECT_TRUE(sftp_.is_connected());
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.ftp_store_setup("no/such/folder/x", true, false, false, false, &offset); }),
            kSFTPServerStatus + 2);
  EXPECT_TRUE(sftp_.is_connected());
  rmdir(Local("a folder").c_str());
}

TEST_F(SFTPTransfer, UploadsFilesWhole) {
  for (UInt64 size : {UInt64(0), UInt64(1), UInt64(65536), kMiB, 100 * kMiB}) {
    std::string name = "up-" + std::to_string(size);
    Upload result = UploadFile(sftp_, name, size, size + 1, false, false);
    EXPECT_EQ(result.status, 0) << size << ": " << sftp_.reply_text();
    EXPECT_EQ(result.offset, 0u);
    EXPECT_EQ(result.stored_name, name);
    EXPECT_EQ(result.permissions & 0xFFFFF000u, 0xFFFFF000u);
    EXPECT_EQ(Sha256OfFile(Local(name)), PatternSHA256(size, size + 1, 0)) << size;
    unlink(Local(name).c_str());
  }
}

TEST_F(SFTPTransfer, ResumedUploadAppendsTheRest) {
  const UInt64 size = 5 * 32768 + 17;
  // The first part is already there, as a broken-off upload left it.
  WritePatternFile(Local("partial.bin"), size, 11);
  truncate(Local("partial.bin").c_str(), 40000);
  Upload result = UploadFile(sftp_, "partial.bin", size, 11, false, true);
  EXPECT_EQ(result.status, 0) << sftp_.reply_text();
  EXPECT_EQ(result.offset, 40000u);
  EXPECT_EQ(Sha256OfFile(Local("partial.bin")), PatternSHA256(size, 11, 0));
  unlink(Local("partial.bin").c_str());
}

TEST_F(SFTPTransfer, UniqueUploadsTakeTheNextFreeNumber) {
  WritePatternFile(Local("report.txt"), 10, 1);
  WritePatternFile(Local("report 1.txt"), 10, 1);
  WritePatternFile(Local("notes"), 10, 1);
  const std::pair<std::string, std::string> cases[] = {
      {"report.txt", "report 2.txt"}, {"notes", "notes 1"}, {"fresh.txt", "fresh.txt"}};
  for (const auto& [asked, stored] : cases) {
    Upload result = UploadFile(sftp_, asked, 100, 3, true, false);
    EXPECT_EQ(result.status, 0) << asked;
    EXPECT_EQ(result.stored_name, stored);
    EXPECT_EQ(Sha256OfFile(Local(stored)), PatternSHA256(100, 3, 0)) << stored;
    unlink(Local(stored).c_str());
  }
  EXPECT_EQ(Sha256OfFile(Local("report.txt")), PatternSHA256(10, 1, 0));  // untouched
  for (const char* name : {"report.txt", "report 1.txt", "notes"}) unlink(Local(name).c_str());
}

TEST_F(SFTPTransfer, UploadSetsPermissionsWhenAsked) {
  Upload result = UploadFile(sftp_, "mode.bin", 10, 2, false, false, 0xFFFFF000u | 0640);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.permissions & 0777, 0640u);
  struct stat info {};
  ASSERT_EQ(stat(Local("mode.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  unlink(Local("mode.bin").c_str());
}

// A server that answers READs with fewer bytes than asked: the rest is asked
// for again, and the file arrives whole.
TEST(SFTPShortReads, ShortAnswersAreAskedAgain) {
  TempFolder folder("short");
  const std::string& root = folder.Path();
  std::string program = root + "/ssh";
  std::ofstream(program) << "#!/bin/sh\nexec /usr/bin/python3 " << getenv("QUOLT_TEST_DATA")
                         << "/sftp/short_read_proxy.py /usr/lib/openssh/sftp-server -d " << root << "\n";
  chmod(program.c_str(), 0755);
  SFTP::SetProgramPath(program);
  SFTP::SetPromptToolPath("/bin/false");
  SFTP sftp;
  ASSERT_EQ(Drive(sftp, [&] { return sftp.connect_and_login("127.0.0.1", "nobody", nullptr, 0, 0, false); }), 0)
      << sftp.reply_text();
  int reads = 0;
  TranscriptSink previous =
      SetTranscriptSink([&](const std::string& line) { reads += line.rfind("SSH2_FXP_READ ", 0) == 0; });
  SetSFTPLogEnabled(true);
  for (UInt64 size : {UInt64(100000), kMiB + 3}) {
    reads = 0;
    std::string written = WritePatternFile(root + "/short.bin", size, 5);
    Download result = DownloadFile(sftp, "short.bin", 0);
    EXPECT_EQ(result.status, 0) << sftp.reply_text();
    EXPECT_EQ(result.bytes, size);
    EXPECT_EQ(result.sha256, written);
    // More READs than whole blocks and the end: short answers were asked again.
    EXPECT_GT(reads, int(size / 32768 + 2)) << size;
  }
  SetSFTPLogEnabled(false);
  SetTranscriptSink(previous);
  sftp.close_session();
  RunUntil([] { return CTask::ReapEndedChildren().empty(); });
}

// A server that ends the file before the size it gave, or answers READs
// with no bytes: a download is never complete short of that size. An EOF
// status at half the file fails as an FTP download that ends short does,
// with the half delivered and the session still in step for the next
// command; answers with no bytes are asked again, and a server that sends
// nothing else is not asked forever.
TEST(SFTPShortFiles, ADownloadEndsCompleteOnlyAtTheServersSize) {
  TempFolder folder("short-file");
  const std::string& root = folder.Path();
  SFTP::SetPromptToolPath("/bin/false");
  struct {
    const char* mode;
    const char* value;
    SInt16 status;
    UInt64 bytes;  // delivered
    const char* text;
    bool connected;
  } const cases[] = {
      {"eof-at", "524288", kFTPErrorTransferFailed, 524288,
       "The server ended the file after 524288 of its 1048576 bytes.", true},
      {"eof-at", "0", kFTPErrorTransferFailed, 0, "The server ended the file after 0 of its 1048576 bytes.", true},
      {"empty", "1", 0, kMiB, "", true},
      {"empty", "8", 0, kMiB, "", true},
      {"empty", "all", kSFTPBadReply, 0, "The server answered the file's read requests with no data, again and again.",
       false},
  };
  const std::string written = WritePatternFile(root + "/half.bin", kMiB, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.value);
    std::string program = root + "/ssh";
    std::ofstream(program) << "#!/bin/sh\nexec /usr/bin/python3 " << getenv("QUOLT_TEST_DATA")
                           << "/sftp/short_file_proxy.py " << c.mode << " " << c.value
                           << " /usr/lib/openssh/sftp-server -d " << root << "\n";
    chmod(program.c_str(), 0755);
    SFTP::SetProgramPath(program);
    SFTP sftp;
    ASSERT_EQ(Drive(sftp, [&] { return sftp.connect_and_login("127.0.0.1", "nobody", nullptr, 0, 0, false); }), 0)
        << sftp.reply_text();
    Download result = DownloadFile(sftp, "half.bin", 0);
    EXPECT_EQ(result.status, c.status) << sftp.reply_text();
    EXPECT_EQ(result.announced_size, kMiB);
    EXPECT_EQ(result.bytes, c.bytes);
    EXPECT_EQ(result.sha256, c.bytes == kMiB ? written : PatternSHA256(c.bytes, 4, 0));
    if (c.status != 0) {
      EXPECT_STREQ(sftp.reply_text(), c.text);
    }
    EXPECT_EQ(sftp.is_connected(), c.connected);
    if (c.connected) {
      // In step: the next request is answered as its own.
      UInt64 size = 0;
      EXPECT_EQ(Drive(sftp, [&] { return sftp.size("half.bin", &size); }), 0) << sftp.reply_text();
      EXPECT_EQ(size, kMiB);
    }
    sftp.close_session();
  }
  RunUntil([] { return CTask::ReapEndedChildren().empty(); });
  SFTP::SetProgramPath("/usr/bin/ssh");
}

// A server whose answers to a whole window of WRITEs arrive in one piece,
// while the next block waits for room in that window: the upload goes on
// and ends instead of waiting for a wake-up that never comes.
TEST(SFTPBatchedAcks, UploadsGoOnWhenAWholeWindowIsAnsweredAtOnce) {
  TempFolder folder("acks");
  const std::string& root = folder.Path();
  SFTP::SetPromptToolPath("/bin/false");
  // Sizes that leave a block, or a byte, behind the last full window (the
  // proxy holds the answers to 16 WRITEs, the engine's window).
  for (UInt64 size : {kMiB + 32768, kMiB + 1, 3 * kMiB + 5}) {
    SCOPED_TRACE(size);
    std::string program = root + "/ssh";
    std::ofstream(program) << "#!/bin/sh\nexec /usr/bin/python3 " << getenv("QUOLT_TEST_DATA")
                           << "/sftp/batched_ack_proxy.py 16 " << size << " /usr/lib/openssh/sftp-server -d " << root
                           << "\n";
    chmod(program.c_str(), 0755);
    SFTP::SetProgramPath(program);
    SFTP sftp;
    ASSERT_EQ(Drive(sftp, [&] { return sftp.connect_and_login("127.0.0.1", "nobody", nullptr, 0, 0, false); }), 0)
        << sftp.reply_text();
    Upload result = UploadFile(sftp, "acks.bin", size, 9, false, false);
    EXPECT_EQ(result.status, 0) << sftp.reply_text();
    EXPECT_EQ(result.stored_name, "acks.bin");
    EXPECT_EQ(Sha256OfFile(root + "/acks.bin"), PatternSHA256(size, 9, 0));
    sftp.close_session();
  }
  RunUntil([] { return CTask::ReapEndedChildren().empty(); });
  SFTP::SetProgramPath("/usr/bin/ssh");
}

}  // namespace
