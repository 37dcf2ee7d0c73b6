// The test peers themselves: each answers as the tests of the FTP code
// expect, so that a failure there is not the peer's.
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string Greeting(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, size_t(n));
  }
  close(fd);
  return text;
}

TEST(TestPeersTest, FtpServersGreet) {
  testpeers::PyFtpServer pyftpd;
  EXPECT_EQ(Greeting(pyftpd.Port()).rfind("220 pyftpdlib test server ready.", 0), 0u);
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  EXPECT_EQ(Greeting(vsftpd.Port()).rfind("220 (vsFTPd", 0), 0u);
}

}  // namespace
