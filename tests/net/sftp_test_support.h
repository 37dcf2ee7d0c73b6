// Moving files through the SFTP engine in tests, with SHA-256 sums of what
// went each way; file contents are a reproducible pseudo-random pattern.
#pragma once

#include "net/sftpobj.h"
#include "tests/net/net_test_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <string>

// Writes size bytes of the pattern of seed; their SHA-256 in hex.
std::string WritePatternFile(const std::string& path, UInt64 size, UInt64 seed);
// SHA-256 of bytes [offset, size) of the pattern.
std::string PatternSHA256(UInt64 size, UInt64 seed, UInt64 offset);

struct Download {
  SInt16 status = -1;
  UInt64 bytes = 0;
  std::string sha256;
  UInt64 announced_size = 0;
  SInt64 date = 0;
};
// Runs ftp_retrieve as the connection engine does, with a 256 KiB buffer.
Download DownloadFile(SFTP& sftp, const std::string& name, UInt64 offset);

struct Upload {
  SInt16 status = -1;
  UInt64 offset = 0;
  std::string stored_name;
  UInt32 permissions = 0;
};
// Stores the pattern's bytes from where the server's copy ends (resume) or
// from 0, in 64 KiB pieces handed over whenever data_flushed allows.
Upload UploadFile(SFTP& sftp, const std::string& name, UInt64 size, UInt64 seed, bool unique, bool resume,
                  UInt32 permissions = 0);

// Tests against one real sshd, started for the whole suite. Each test points
// the engine at it, and its ssh is closed and reaped afterwards.
class SSHServerSuite : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Logs in as the server's own user, or as user at host; the status.
  SInt16 Login();
  SInt16 Login(const std::string& host, const std::string& user);
  // The path on the server of a name in its root folder.
  std::string Local(const std::string& name) const;

  static testpeers::SSHServer* server;
  SFTP sftp_;
};
