// The SFTP step machines in the step log, against a real OpenSSH server,
// and the packet builder that fills in the length field.
#include "net/sftpobj.h"
#include "tests/net/sftp_test_support.h"
#include "tests/net/step_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

class SFTPStepLog : public SSHServerSuite {
 protected:
  void SetUp() override {
    SSHServerSuite::SetUp();
    if (HasFatalFailure()) return;
    WritePatternFile(Local("small"), 1000, 7);
  }

  // Logs in and downloads the small file.
  void ConnectAndDownload() {
    ASSERT_EQ(Login(), 0) << sftp_.reply_text();
    Download result = DownloadFile(sftp_, "small", 0);
    ASSERT_EQ(result.status, 0) << sftp_.reply_text();
    EXPECT_EQ(result.bytes, 1000u);
  }
};

}  // namespace

TEST_F(SFTPStepLog, ConnectAndDownloadLogEachChangeOfStep) {
  StepLogCapture log(true);
  ConnectAndDownload();
  const std::vector<std::string> expected = {
      "SFTP step: connect start -> send INIT",
      "SFTP step: connect send INIT -> await VERSION",
      "SFTP step: connect await VERSION -> starting folder",
      // The starting folder is the change of folder to ".".
      "SFTP step: cwd start -> resolve path",
      "SFTP step: REALPATH send request -> await reply",
      "SFTP step: REALPATH await reply -> send request",
      "SFTP step: cwd resolve path -> check folder",
      "SFTP step: STAT send request -> await reply",
      "SFTP step: STAT await reply -> send request",
      "SFTP step: cwd check folder -> start",
      "SFTP step: connect starting folder -> start",
      // The download.
      "SFTP step: OPEN send request -> await reply",
      "SFTP step: OPEN await reply -> send request",
      "SFTP step: retrieve open file -> read size and date",
      "SFTP step: FSTAT send request -> await reply",
      "SFTP step: FSTAT await reply -> send request",
      "SFTP step: retrieve read size and date -> read data",
      "SFTP step: retrieve read data -> close file",
      "SFTP step: CLOSE send request -> await reply",
      "SFTP step: CLOSE await reply -> send request",
      "SFTP step: retrieve close file -> open file",
  };
  EXPECT_EQ(log.Lines(), expected);
}

TEST_F(SFTPStepLog, NothingIsLoggedWhenTheLogIsOff) {
  StepLogCapture log(false);
  ConnectAndDownload();
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

// The length field counts exactly the bytes behind it, also when the
// packet is appended behind unread bytes that the buffer moves to its front
// to make room (as the write pump does).
TEST(SFTPPacketBuilder, LengthFieldCountsTheBytesThatFollow) {
  struct Case {
    const char* what;
    UInt8 type;
    UInt32 unread_before;  // bytes left unread in front of the packet
    std::string body;      // what follows the type
  };
  const std::string path = "/home/ann/report.txt";
  const Case cases[] = {
      {"INIT", SSH2_FXP_INIT, 0, std::string("\0\0\0\3", 4)},
      {"a request with a path", SSH2_FXP_REALPATH, 0, std::string(4, '\1') + std::string(4, '\0') + path},
      {"behind an unsent packet", SSH2_FXP_CLOSE, 30, std::string(13, 'h')},
      {"a WRITE that makes the buffer move", SSH2_FXP_WRITE, 100, std::string(300, 'w')},
      {"a WRITE that makes the buffer grow", SSH2_FXP_WRITE, 100, std::string(5000, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem_buff buffer;
    buffer.init();
    // Nearly a whole buffer written and all but `unread_before` bytes read:
    // a packet that does not fit behind them makes the buffer move them to
    // its front, or grow.
    std::string filler(mem_buff::kInitialSize - 200, 'f');
    buffer.put_bytes(filler.data(), UInt32(filler.size()));
    buffer.set_limit(filler.size() - c.unread_before);
    buffer.skip(SInt64(filler.size() - c.unread_before));
    UInt32 start = begin_packet(buffer, c.type);
    buffer.put_bytes(c.body.data(), UInt32(c.body.size()));
    finish_packet(buffer, start);

    ASSERT_EQ(buffer.unread(), c.unread_before + 4 + 1 + c.body.size());
    const UInt8* packet = buffer.data + buffer.read_pos + c.unread_before;
    UInt32 length = (UInt32(packet[0]) << 24) | (UInt32(packet[1]) << 16) | (UInt32(packet[2]) << 8) | packet[3];
    EXPECT_EQ(length, 1 + c.body.size());
    EXPECT_EQ(packet[4], c.type);
    EXPECT_EQ(std::memcmp(packet + 5, c.body.data(), c.body.size()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data + buffer.read_pos), c.unread_before),
              std::string(c.unread_before, 'f'));
  }
}
