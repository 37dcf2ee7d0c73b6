#include "remote/Protocol.h"
#include "remote/HostAddress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProtocolTest, DescriptionsAndLookups) {
  struct {
    const Protocol* protocol;
    const char* name;
    const char* scheme;
    const char* service;
    UInt16 port;
  } rows[] = {{&Protocol::FTP, "FTP", "ftp", "_ftp._tcp.", 21},
              {&Protocol::SSHServiceSFTP, "SFTP", "sftp", "_ssh._tcp.", 22},
              {&Protocol::SFTP, "SFTP", "sftp", "_sftp-ssh._tcp.", 22},
              {&Protocol::SOCKS, "SOCKS", "socks", "_socks._tcp.", 1080}};
  for (auto& r : rows) {
    EXPECT_EQ(r.protocol->GetName(), r.name);
    EXPECT_EQ(r.protocol->GetScheme(), r.scheme);
    EXPECT_EQ(r.protocol->GetServiceType(), r.service);
    EXPECT_EQ(r.protocol->GetDefaultPort(), r.port);
    EXPECT_NE(QuoltIconRefGetThemeName(r.protocol->GetIconRef().Get()), nullptr);
  }
  EXPECT_EQ(Protocol::FTP.GetKeychainProtocol(), FOUR_CHAR_CODE("ftp "));
  EXPECT_EQ(Protocol::SFTP.GetKeychainProtocol(), FOUR_CHAR_CODE("ssh "));
  EXPECT_NE(Protocol::SFTP, Protocol::SSHServiceSFTP);

  EXPECT_EQ(&ProtocolForScheme("ftp"), &Protocol::FTP);
  EXPECT_EQ(&ProtocolForScheme("sftp"), &Protocol::SFTP);
  EXPECT_EQ(&ProtocolForName("SOCKS"), &Protocol::SOCKS);
  for (int code : {0, 1, 2, 7}) EXPECT_EQ(&ProtocolForConnectionType(code), &Protocol::FTP);
  EXPECT_EQ(&ProtocolForConnectionType(3), &Protocol::SFTP);
  EXPECT_EQ(ConnectionTypeForProtocol(Protocol::SFTP), 3);
  EXPECT_EQ(ConnectionTypeForProtocol(Protocol::SSHServiceSFTP), 0);
  EXPECT_EQ(ConnectionTypeForProtocol(Protocol::SOCKS), 0);
}

TEST(ProtocolTest, UnknownSchemesAndNamesAndMissingKeychainCode) {
  testing::internal::CaptureStderr();  // the error reports
  auto message = [](auto lookup, const std::string& text) {
    try {
      lookup(text);
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(ProtocolForScheme, "FTP"), "Unknown protocol (FTP)");
  EXPECT_EQ(message(ProtocolForName, "ftp"), "Unknown protocol (ftp)");
  EXPECT_EQ(message(ProtocolForScheme, ""), "Unknown protocol ()");
  try {
    Protocol::SOCKS.GetKeychainProtocol();
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("this->is_initialized()"), std::string::npos) << e.what();
  }
  testing::internal::GetCapturedStderr();
}

TEST(HostAddressTest, ParsesTextAndShowsPortOnlyWhenNotDefault) {
  struct {
    const Protocol* protocol;
    const char* text;
    const char* host;
    UInt16 port;
    bool is_explicit;
    const char* display;
  } cases[] = {
      {&Protocol::FTP, "ftp.example.org", "ftp.example.org", 21, false, "ftp.example.org"},
      {&Protocol::FTP, "h:21", "h", 21, true, "h"},
      {&Protocol::FTP, "h 2121", "h", 2121, true, "h:2121"},
      {&Protocol::FTP, "h:", "h", 0, true, "h:0"},
      {&Protocol::FTP, "h:x25", "h", 25, true, "h:25"},
      {&Protocol::FTP, "h:65557", "h", 21, true, "h"},
      {&Protocol::FTP, "h:99999999999999999999", "h", 65535, true, "h:65535"},  // no overflow
      {&Protocol::SFTP, ":22", "", 22, true, ""},
      // IPv6: in brackets when a port follows, else more than one colon.
      {&Protocol::FTP, "::1", "::1", 21, false, "::1"},
      {&Protocol::SFTP, "fe80::1%eth0", "fe80::1%eth0", 22, false, "fe80::1%eth0"},
      {&Protocol::SFTP, "[::1]:2222", "::1", 2222, true, "[::1]:2222"},
      {&Protocol::FTP, "[::1] 2121", "::1", 2121, true, "[::1]:2121"},
      {&Protocol::FTP, "::1 2121", "::1", 2121, true, "[::1]:2121"},
      {&Protocol::FTP, "[2001:db8::7]", "2001:db8::7", 21, false, "2001:db8::7"},
      {&Protocol::FTP, "[::1]:21", "::1", 21, true, "::1"},
  };
  for (auto& c : cases) {
    HostAddress address(*c.protocol, c.text);
    EXPECT_EQ(address.GetHost(), c.host) << c.text;
    EXPECT_EQ(address.GetPort(), c.port) << c.text;
    EXPECT_EQ(address.HasExplicitPort(), c.is_explicit) << c.text;
    EXPECT_EQ(address.GetDisplayText(), c.display) << c.text;
    // The display text reads back as the same server.
    HostAddress again(*c.protocol, address.GetDisplayText());
    EXPECT_EQ(again.GetHost(), address.GetHost()) << c.text;
    EXPECT_EQ(again.GetPort(), address.GetPort()) << c.text;
  }
  HostAddress parts(Protocol::FTP, "server", 21);
  EXPECT_TRUE(parts.HasExplicitPort());
  EXPECT_EQ(parts.GetDisplayText(), "server");
  EXPECT_EQ(HostAddress(Protocol::SFTP, "server", 2222).GetDisplayText(), "server:2222");
  EXPECT_EQ(HostAddress(Protocol::SFTP, "::1", 2222).GetDisplayText(), "[::1]:2222");
  EXPECT_EQ(HostAddress(Protocol::SFTP, "::1", 22).GetDisplayText(), "::1");
}

}  // namespace
