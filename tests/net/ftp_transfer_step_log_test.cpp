// The step log of a download from a real server: one line per change of the
// retrieve's step, naming both steps; nothing at all while the log is off.
#include "tests/net/ftp_test_support.h"
#include "tests/net/step_log_capture.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace {

class StepLogDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    QUOLT_REQUIRE_PEER(server_);
    testpeers::WriteFile(server_.Root() + "/steps.bin", std::string(300000, 's'));
    ASSERT_EQ(ftp_.prepare_connection(CountingOwner::kKey, nullptr), 0);
    char password[64];
    copyCStringBounded(password, server_.Password(), sizeof password);
    std::string host = "127.0.0.1:" + std::to_string(server_.Port());
    ASSERT_EQ(ftp_.Drive([&] {
      return ftp_.connect_and_login(host.c_str(), server_.User(), password, sizeof password, 0, false);
    }),
              0);
  }

  // The whole file, as the engine takes it.
  void Download() {
    std::vector<UInt8> buffer(1 << 16);
    std::string bytes;
    SInt16 status = ftp_.Drive([&] {
      UInt64 length = buffer.size();
      UInt64 announced = 0;
      SInt64 date = 0;
      SInt16 s = ftp_.ftp_retrieve("steps.bin", true, false, buffer.data(), 0, &length, &announced, &date, false);
      bytes.append(reinterpret_cast<const char*>(buffer.data()), length);
      return s;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bytes, std::string(300000, 's'));
  }

  testpeers::Vsftpd server_;
  CountingOwner owner_;
  PasvOnly passive_;
  TestFTP ftp_;
};

TEST_F(StepLogDownload, OnItNamesEveryChangeOfTheRetrieveStep) {
  StepLogCapture log(true);
  Download();
  const std::vector<std::string> start = {
      "type -> SIZE",
      "SIZE -> MDTM",
      "MDTM -> begin transfer",
      "begin transfer -> open data connection",
      "open data connection -> send RETR",
      "send RETR -> RETR reply",
      "RETR reply -> await data",
  };
  // The server's final reply may come before the data connection is seen
  // to close (the rest of the data is then drained) or after it.
  const std::vector<std::vector<std::string>> endings = {
      {"await data -> read data", "read data -> final reply", "final reply -> type"},
      {"await data -> read data", "read data -> drain", "drain -> type"},
      {"await data -> drain", "drain -> type"},
  };
  std::vector<std::string> lines = log.LinesOf("FTP step: retrieve ");
  ASSERT_GT(lines.size(), start.size()) << log.Text();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::ptrdiff_t(start.size())), start) << log.Text();
  std::vector<std::string> ending(lines.begin() + std::ptrdiff_t(start.size()), lines.end());
  EXPECT_NE(std::find(endings.begin(), endings.end(), ending), endings.end()) << log.Text();
}

TEST_F(StepLogDownload, OffItWritesNothing) {
  StepLogCapture log(false);
  Download();
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
