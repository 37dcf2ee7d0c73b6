// Stream recording and playback: a real session recorded through the FTP
// object, then played back with its server gone; and hand-written logs for
// what a real session does not show.
#include "net/StreamTranscript.h"

#include "platform/MemoryManager/MacMemory.h"
#include "tests/net/ftp_test_support.h"
#include "tests/net_store/store_test_support.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using testpeers::PyFtpServer;

FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  return spec;
}

// The stream log settings for the life of the object.
struct StreamLogSettings {
  // The log file is created only when it is missing. SpecOf needs an existing file, but emptying
  // one that is there would destroy the recording just before its playback.
  StreamLogSettings(const std::string& path, bool record, bool playback) {
    ReadyFTPTestSettings();
    if (access(path.c_str(), F_OK) != 0) testpeers::WriteFile(path, "");
    StreamLogFile.Set(SpecOf(path));
    StreamLogRecording.Set(record);
    StreamLogPlayback.Set(playback);
  }
  // Both switches go off even when a test returns early, so later tests use ordinary streams. The
  // log file setting keeps its last value.
  ~StreamLogSettings() {
    StreamLogRecording.Set(false);
    StreamLogPlayback.Set(false);
  }
};

std::string RandomBytes(size_t size) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 generator(35);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(generator());
  return bytes;
}

struct SessionResult {
  std::string listing;  // packed
  std::string download;
};

// Flattens the list so that two listings can be compared as plain bytes.
std::string Packed(RecordList* list) {
  Handle block = NewHandle(0);
  EXPECT_EQ(write_item_list(list, block), noErr);
  std::string bytes(*block, size_t(GetHandleSize(block)));
  DisposeHandle(block);
  return bytes;
}

// Log-in, the folder's listing and a download, as the engine makes them.
SessionResult RunSession(int port, const char* user, const char* password) {
  // Recording and playback both come through here, because playback checks each call against the
  // log and so needs the same calls in the same order. The three connection settings are pinned
  // for the same reason: another way of opening the data connection would make other calls.
  SessionResult result;
  CountingOwner owner;
  TranscriptCapture transcript;
  Setting<bool> magic(UseDataConnectionMagic, false);
  Setting<bool> passive(PreferPassiveMode, true);
  Setting<bool> epsv(PreferEpsv, false);
  TestFTP ftp;
  ItemList items;
  ListLoginFolder(ftp, port, user, password, items, transcript);
  // A fatal failure inside ListLoginFolder ends only that function, so it has to be looked for
  // here before the session goes on.
  if (::testing::Test::HasFatalFailure()) return result;
  result.listing = Packed(items.Get());
  std::vector<UInt8> buffer(64 * 1024);
  SInt16 status = ftp.Drive([&] {
    // length carries the room in and the bytes received out, so it is set again on each round. The
    // 1 MiB file needs at least 16 rounds through this 64 KiB buffer, and each adds its bytes to
    // the download.
    UInt64 length = buffer.size();
    UInt64 announced = 0;
    SInt64 date = 0;
    SInt16 s = ftp.ftp_retrieve("big.bin", true, false, buffer.data(), 0, &length, &announced, &date, false);
    result.download.append(reinterpret_cast<const char*>(buffer.data()), length);
    return s;
  });
  EXPECT_EQ(status, 0) << transcript.text;
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  // The streams are released, then polled once more, as the engine does
  // after a session has ended.
  ftp.close_session();
  EXPECT_TRUE(ftp.Control()->Disconnected());
  return result;
}

TEST(StreamRecordingTest, ARecordedSessionPlaysBackWithoutItsServer) {
  const std::string log_path = netstore::Home() / "session.log";
  const std::string download = RandomBytes(1 << 20);
  SessionResult recorded;
  int port = 0;
  std::string password;
  {
    // The server lives only in this block. Its port and password are copied out because playback
    // must make the same calls after it has gone.
    PyFtpServer server;
    port = server.Port();
    password = server.Password();
    testpeers::WriteFile(server.Root() + "/big.bin", download);
    testpeers::WriteFile(server.Root() + "/notes.txt", "notes\n");
    StreamLogSettings settings(log_path, true, false);
    recorded = RunSession(port, server.User(), server.Password());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  // Playback is compared with this recording, so a bad recording stops the test here.
  ASSERT_EQ(testpeers::Sha256OfBytes(recorded.download), testpeers::Sha256OfBytes(download));
  ASSERT_NE(recorded.listing.find("notes.txt"), std::string::npos);

  const std::string log = testpeers::ReadFile(log_path);
  struct stat info;
  ASSERT_EQ(stat(log_path.c_str(), &info), 0);
  // The log holds the contents of a session, so only its owner may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(log.find(password), std::string::npos) << "the password is in the log";
  EXPECT_NE(log.find("PASS\r\n"), std::string::npos);
  // Three streams, none connected yet, then the control connection.
  EXPECT_EQ(log.rfind("entr init slng -1 \nentr init slng -1 \nentr init slng -1 \nentr conn slng ", 0), 0u)
      << log.substr(0, 200);
  EXPECT_NE(log.find("str  9 127.0.0.1usrt " + std::to_string(port) + " "), std::string::npos);
  EXPECT_NE(log.find("entr rlse slng -1 ssrt "), std::string::npos) << "no stream was released";

  // The server is gone: everything comes from the log.
  const int failed_before = CStreamLogPlayback::FailedChecks();
  SessionResult played;
  {
    StreamLogSettings settings(log_path, false, true);
    played = RunSession(port, "test", password.c_str());
  }
  EXPECT_EQ(played.listing, recorded.listing);
  EXPECT_EQ(testpeers::Sha256OfBytes(played.download), testpeers::Sha256OfBytes(download));
  EXPECT_EQ(CStreamLogPlayback::FailedChecks(), failed_before);
}

// A log written by hand, for one player.
class HandWrittenLog : public ::testing::Test {
 protected:
  // The init record put in front answers the player's own start, so each test lists only the calls
  // it makes itself. The fixture keeps a reference to the log for as long as the test runs.
  CStreamLogPlayback* Player(const std::string& records) {
    const std::string path = netstore::Home() / "hand.log";
    testpeers::WriteFile(path, "entr init slng -1 \n" + records);
    log_ = std::make_shared<CStreamLogFile>(SpecOf(path));
    auto* player = new CStreamLogPlayback;
    player->Init(0);
    return player->AttachLog(0, log_);
  }
  CStreamLogFilePtr log_;
};

TEST_F(HandWrittenLog, AReadNeverGivesMoreThanTheRoomOfTheCall) {
  CStreamLogPlayback* player = Player(
      "entr conn slng 7 str  10 my host xyusrt 21 usrt 0 uchr 1 slng 0 ssrt 0 ullg 0 \n"
      "entr read slng 7 data 0 ssrt 0 ullg 0 \n"
      "entr read slng 7 data 10 0123456789ssrt 0 ullg 0 \n"
      "entr disp slng 7 ullg 0 \n");
  int failed = CStreamLogPlayback::FailedChecks();
  // A host name with a space, checked byte for byte.
  EXPECT_EQ(player->Connect("my host xy", 21, 0, true, 0), 0);
  EXPECT_EQ(CStreamLogPlayback::FailedChecks(), failed);
  char buffer[8];
  // The filler shows whether a read writes beyond the room it was given.
  std::memset(buffer, '#', sizeof buffer);
  UInt32 length = 4;
  EXPECT_EQ(player->Read(buffer, &length), 0);  // the empty data field
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(CStreamLogPlayback::FailedChecks(), failed);
  length = 4;
  EXPECT_EQ(player->Read(buffer, &length), 0);
  EXPECT_EQ(length, 4u);
  // The log holds ten bytes and the call has room for four, so four arrive and the other half of
  // the buffer keeps its filler. The difference counts as one failed check, though the call still
  // returns the logged status.
  EXPECT_EQ(std::string(buffer, 8), "0123####");
  EXPECT_EQ(CStreamLogPlayback::FailedChecks(), failed + 1);
  player->Destroy();
  EXPECT_EQ(CStreamLogPlayback::FailedChecks(), failed + 1);
}

TEST_F(HandWrittenLog, ACallWithOtherArgumentsFailsItsCheckAndPlaybackGoesOn) {
  CStreamLogPlayback* player = Player(
      "entr conn slng 7 str  9 127.0.0.1usrt 21 usrt 0 uchr 1 slng 0 ssrt 0 ullg 0 \n"
      "entr read slng 7 data 3 220ssrt 0 ullg 0 \n"
      "entr wrte slng 7 data 6 PASS\r\nuchr 0 ssrt 0 ullg 0 \n"
      "entr rlse slng -1 ssrt 0 ullg 0 \n"
      "entr dcn? slng -1 uchr 1 ullg 0 \n"
      "entr disp slng -1 ullg 0 \n");
  int failed = CStreamLogPlayback::FailedChecks();
  // The log has 127.0.0.1. The wrong host adds one failed check, and the call still returns the
  // logged 0, so the session can continue.
  EXPECT_EQ(player->Connect("127.0.0.2", 21, 0, true, 0), 0);  // another host
  EXPECT_EQ(CStreamLogPlayback::FailedChecks(), failed + 1);
  char buffer[16];
  UInt32 length = sizeof buffer;
  EXPECT_EQ(player->Read(buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, length), "220");
  // The password is masked before the comparison, as it was in the log.
  const char command[] = "PASS secret\r\n";
  // The 13 bytes sent become the 6 logged bytes "PASS\r\n" once masked. Without the masking this
  // write would fail its check and the final count would be too high.
  EXPECT_EQ(player->Write(command, sizeof command - 1, false), 0);
  // After a release the stream has no endpoint, in the log as in the player.
  EXPECT_EQ(player->Release(), 0);
  EXPECT_TRUE(player->Disconnected());
  player->Destroy();
  // Still one above the start: the host was the only difference, and the read, write, release,
  // state query and disposal all matched.
  EXPECT_EQ(CStreamLogPlayback::FailedChecks(), failed + 1);
}

TEST_F(HandWrittenLog, ACallOfAnotherKindFailsItsCheck) {
  CStreamLogPlayback* player = Player("entr read slng -1 data 3 220ssrt 0 ullg 0 \n");
  int failed = CStreamLogPlayback::FailedChecks();
  player->LocalPort();
  // Only an increase is asked for, since the log offers a read where the player asks for a port,
  // and one such call may fail more than one check.
  EXPECT_GT(CStreamLogPlayback::FailedChecks(), failed);
  player->Destroy();
}

}  // namespace
