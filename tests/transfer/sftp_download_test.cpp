// Whole downloads from a real sshd through the SFTP object into the driver.
#include "tests/net/sftp_test_support.h"
#include "tests/transfer/server_downloads.h"

#include <gtest/gtest.h>

namespace {

using namespace server_downloads;

class SSHDownload : public SSHServerSuite {};

TEST_F(SSHDownload, FilesFromSshdArriveWholeWithTheServersDate) {
  const auto sums = PutFiles(server->Root());
  ASSERT_EQ(Login(), 0) << sftp_.reply_text();
  DownloadsArriveWhole(sftp_, sums, true);
  DownloadsArriveWhole(sftp_, sums, false);
}

}  // namespace
