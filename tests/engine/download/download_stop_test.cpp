// Stopping a download: the server is told (ABOR), the partial file goes
// (no resume record is kept yet), the transcript says the transfer failed,
// and the window rests soon even when the server has stopped answering.
#include "tests/engine/download/download_test_support.h"
#include "tests/support/SilentFtpServer.h"

#include <signal.h>

#include <regex>

namespace download_tests {
namespace {

using testpeers::SilentFtpServer;

// Every file of the folder; none should be left by a stopped download.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

SInt64 BytesDone(TransferWindow* tw) { return tw->status != nullptr ? txstatus_bytes_done(tw->status) : 0; }

TEST_F(DownloadCommands, AStopMidwaySendsAborRemovesThePartialFileAndTheNextGetWorks) {
  testpeers::PyFtpServer server;
  WritePattern(server.Root() + "/big.bin", UInt64(256) << 20, 4);
  const std::string small_sum = WritePattern(server.Root() + "/small.bin", 3000, 5);
  testpeers::TempFolder folder("stop");
  destination = folder.Path();
  const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/";
  TranscriptCapture transcript;
  bool done = false;
  TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr, url, {"big.bin"}, 0, &done);
  ASSERT_NE(tw, nullptr);
  // Midway: some of it has come and is on disk.
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == GET_RETRIEVING && BytesDone(tw) > (SInt64(8) << 20); }))
      << conn_state_name(tw->quolt_state) << ErrorText(tw);
  ASSERT_TRUE(Exists(folder / "big.bin"));
  stop_current_operation(tw);
  ASSERT_TRUE(LoopUntil([&] { return (tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC) && !tw->busy; }));

  EXPECT_EQ(tw->quolt_state, IDLE) << transcript.text;
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  EXPECT_FALSE(done) << "a stopped command did not complete";
  EXPECT_TRUE(std::regex_search(transcript.text, std::regex("ABOR\n[24][0-9][0-9] "))) << transcript.text;
  EXPECT_TRUE(FilesIn(folder.Path()).empty()) << FilesIn(folder.Path())[0];
  EXPECT_TRUE(std::regex_search(transcript.text, std::regex("Unsuccessful transfer of big\\.bin \\(")))
      << transcript.text;
  EXPECT_EQ(transcript.text.find("Transfer of big.bin"), std::string::npos);

  // The same connection gets the next file.
  Run(CMD_CHANGE_FOLDER_OR_GET, tw, "", {"small.bin"});
  EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw);
  EXPECT_EQ(testpeers::Sha256OfFile(folder / "small.bin"), small_sum);
}

// How a server that stalls a download leaves a window that was stopped, or
// that found its data cut short.
struct StallCase {
  const char* mode;
  bool stopped;  // the user stops it; else the engine finds the failure
  SInt16 shown;  // the error shown; 0: none
};

TEST_F(DownloadCommands, AStalledDownloadEndsWithoutAFileAndTheWindowRestsSoon) {
  const StallCase cases[] = {
      {"partial-file", true, 0},
      {"half-file-data-closed", true, 0},
      {"short-file", false, kFTPErrorTransferFailed},
  };
  Setting<bool> magic{UseDataConnectionMagic, false};
  Setting<bool> passive{PreferPassiveMode, true};
  Setting<bool> epsv{PreferEpsv, false};
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.mode);
    SilentFtpServer server(c.mode);
    ASSERT_NE(server.Port(), 0) << server.Log();
    testpeers::TempFolder folder("stall");
    destination = folder.Path();
    TranscriptCapture transcript;
    bool done = false;
    TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr,
                              "ftp://user:pw@127.0.0.1:" + std::to_string(server.Port()) + "/", {"file.bin"}, 0, &done);
    ASSERT_NE(tw, nullptr);
    if (c.stopped) {
      // Half of it came; the server says nothing more.
      ASSERT_TRUE(LoopUntil([&] { return BytesDone(tw) >= SInt64(1) << 20; }))
          << conn_state_name(tw->quolt_state) << server.Log();
      const UInt32 stopped_at = TickCount();
      stop_current_operation(tw);
      ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state != ABORTING && !tw->busy; }));
      EXPECT_LE(TickCount() - stopped_at, kStopWaitTicks + 60) << "ticks";
      EXPECT_NE(server.Log().find("CMD ABOR"), std::string::npos) << server.Log();
    } else {
      ASSERT_TRUE(LoopUntil([&] { return !Errors(tw).empty() && !tw->busy; })) << conn_state_name(tw->quolt_state);
    }
    EXPECT_EQ(tw->quolt_state, IDLE_DISC) << transcript.text;
    if (c.shown == 0) {
      EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    } else {
      ASSERT_EQ(Errors(tw).size(), 1u);
      EXPECT_EQ(Errors(tw)[0].code, c.shown);
    }
    EXPECT_FALSE(done);
    EXPECT_TRUE(FilesIn(folder.Path()).empty()) << "a partial file is never left as if complete";
    EXPECT_NE(transcript.text.find("Unsuccessful transfer of file.bin ("), std::string::npos) << transcript.text;
  }
}

// The processes below the server's listener: its sessions.
std::vector<pid_t> Sessions(pid_t listener) {
  std::vector<pid_t> all = ChildrenOf(listener);
  for (size_t i = 0; i < all.size(); ++i)
    for (pid_t child : ChildrenOf(all[i])) all.push_back(child);
  return all;
}

TEST_F(DownloadCommands, AnSFTPDownloadWhoseServerIsStoppedEndsSoonAndTheNextGetWorks) {
  std::vector<Peer> peers = Peers();
  const Peer& sshd = peers.back();
  ASSERT_EQ(sshd.name, "sshd");
  WritePattern(sshd.root + "/big.bin", UInt64(256) << 20, 6);
  const std::string small_sum = WritePattern(sshd.root + "/small.bin", 3000, 7);
  testpeers::TempFolder folder("sftpstop");
  destination = folder.Path();
  TranscriptCapture transcript;
  bool done = false;
  TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr, sshd.url, {"big.bin"}, 0, &done);
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == GET_RETRIEVING && BytesDone(tw) > (SInt64(4) << 20); }))
      << conn_state_name(tw->quolt_state) << ErrorText(tw);
  std::vector<pid_t> sessions = Sessions(sshd_->Pid());
  ASSERT_FALSE(sessions.empty());
  for (pid_t pid : sessions) kill(pid, SIGSTOP);

  const UInt32 stopped_at = TickCount();
  stop_current_operation(tw);
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state != ABORTING && !tw->busy; }));
  EXPECT_LE(TickCount() - stopped_at, kStopWaitTicks + 60) << "ticks";
  EXPECT_EQ(tw->quolt_state, IDLE_DISC);
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  EXPECT_TRUE(FilesIn(folder.Path()).empty());
  EXPECT_NE(transcript.text.find("Unsuccessful transfer of big.bin ("), std::string::npos) << transcript.text;
  for (pid_t pid : sessions) kill(pid, SIGKILL);

  // The window connects again for the next get.
  Run(CMD_CHANGE_FOLDER_OR_GET, tw, "", {"small.bin"});
  EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw) << transcript.text;
  EXPECT_EQ(testpeers::Sha256OfFile(folder / "small.bin"), small_sum);
}

}  // namespace
}  // namespace download_tests
