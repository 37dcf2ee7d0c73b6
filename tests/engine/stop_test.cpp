#include "tests/engine/connection_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/SilentFtpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <regex>

namespace {

using testpeers::SilentFtpServer;

class Stopping : public ConnectionTest {
 protected:
  void StopWhileLoggingIn(const SilentFtpServer& server, const std::string& mode);
  // The window, logged in through its protocol object, rests in IDLE
  // without a listing step: the folder's listing counts as read.
  ::testing::AssertionResult LogInOnly(TransferWindow* tw, int port) {
    set_window_host(tw, ("127.0.0.1:" + std::to_string(port)).c_str());
    set_window_user(tw, "user");
    set_window_password(tw, "pw");
    SInt16 status = make_protocol_object(tw);
    if (status != 0) return ::testing::AssertionFailure() << "make_protocol_object gave " << status;
    status = DriveWindow(tw, [&] {
      return tw->gftp->connect_and_login(tw->host, tw->user, tw->password, sizeof tw->password, 0, false);
    });
    if (status != 0) return ::testing::AssertionFailure() << "log-in gave " << status;
    std::strcpy(tw->work_dir, "/");
    std::strcpy(tw->list_dir, "/");
    tw->server_info_valid = tw->work_dir_valid = tw->file_list_valid = 1;
    advance_connection(tw, false);
    return tw->quolt_state == IDLE ? ::testing::AssertionSuccess()
                                   : ::testing::AssertionFailure() << conn_state_name(tw->quolt_state);
  }
};

// How many connections the server took.
int Accepted(const std::string& log) {
  int count = 0;
  for (size_t at = log.find("ACCEPT"); at != std::string::npos; at = log.find("ACCEPT", at + 1)) ++count;
  return count;
}

// A window that the engine's own states log in is stopped while the server
// keeps it waiting: it rests at once, and the next attempt connects again.
void Stopping::StopWhileLoggingIn(const SilentFtpServer& server, const std::string& mode) {
  LoginStatesInstalled installed;
  TransferWindow* tw = Window();
  TranscriptCapture transcript;
  set_window_host(tw, ("127.0.0.1:" + std::to_string(server.Port())).c_str());
  set_window_user(tw, "user");
  set_window_password(tw, "pw");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    set_conn_state(tw, CONNECTING);
    // The server has the connection, and for the endless reply its SYST.
    ASSERT_TRUE(LoopUntil([&] {
      std::string log = server.Log();
      return Accepted(log) == attempt && (mode != "endless-syst" || log.find("CMD SYST") != std::string::npos);
    })) << server.Log();
    Drain();

    UInt32 stopped_at = TickCount();
    stop_current_operation(tw);
    // Reset while connecting; past that (a query cut by its bound) it rests
    // disconnected with what it had.
    ASSERT_TRUE(LoopUntil([&] {
      return (tw->quolt_state == NOT_CONNECTED || tw->quolt_state == IDLE_DISC) && !tw->busy;
    })) << conn_state_name(tw->quolt_state);
    EXPECT_LE(TickCount() - stopped_at, UInt32(60)) << "ticks";
    // A Stop is never shown. An endless reply may have ended the attempt
    // before the Stop came: then its bound is what was shown.
    for (const ShownError& error : Errors(tw))
      EXPECT_TRUE(error.code == kFTPErrorReplyTooLong || error.code == kLineTooLong) << error.text;
    Errors(tw).clear();
    EXPECT_FALSE(tw->gftp && tw->gftp->is_connected());
  }
  free_window_record(tw);
}

// The listing step that stops the window itself as soon as part of the
// listing has arrived and more is awaited: a Stop while the listing is read.
bool ListingStoppedMidway(TransferWindow* tw) {
  TestListingStep(tw);
  if (tw->quolt_state == GETTING_LIST && tw->file_list->count > 0) stop_current_operation(tw);
  return false;
}

TEST_F(Stopping, AStopWhileALongListingIsReadKeepsWhatCameAndTheNextListingWorks) {
  testpeers::PyFtpServer server;
  std::string folder = server.Root() + "/many";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (int i = 0; i < 10000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/file%05d.txt", i);
    int fd = open((folder + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  TransferWindow* tw = Window();
  TranscriptCapture transcript;
  ASSERT_TRUE(Connect(tw, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password()));
  ASSERT_EQ(DriveWindow(tw, [&] { return tw->gftp->cwd("many"); }), 0);
  std::strcpy(tw->work_dir, "/many");

  StateHandler listing = SetStateHandler(GETTING_LIST, ListingStoppedMidway);
  advance_connection(tw, false);
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC; }));
  SetStateHandler(GETTING_LIST, listing);

  EXPECT_EQ(tw->quolt_state, IDLE) << transcript.text;
  // The server had the ABOR: it answered it.
  EXPECT_TRUE(std::regex_search(transcript.text, std::regex("ABOR\n[24][0-9][0-9] "))) << transcript.text;
  EXPECT_TRUE(Errors(tw).empty());
  SInt32 kept = tw->file_list->count;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 10000);
  EXPECT_TRUE(tw->file_list_valid);
  ASSERT_FALSE(View(tw).statuses.empty());
  EXPECT_EQ(View(tw).statuses.back(), "Getting the file list was stopped.");
  EXPECT_NE(transcript.text.find("Getting the file list was stopped."), std::string::npos);

  tw->file_list_valid = 0;
  advance_connection(tw, false);
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE; }));
  EXPECT_EQ(tw->file_list->count, 10000);
  EXPECT_TRUE(Errors(tw).empty());
}

// How a server that stops answering leaves a window that was stopped.
struct SilentCase {
  const char* mode;
  const char* doing;       // what the window was doing
  const char* comes_with;  // the engine's states this row waits for; empty: runs now
  bool abort_answered;     // then the window rests IDLE, else disconnected
};

const SilentCase kSilentCases[] = {
    {"partial-listing", "reading a listing", "", false},
    {"partial-listing-abor", "reading a listing", "", true},
    {"junk-listing", "reading a listing", "", false},
    {"active-150", "reading a listing in active mode", "", true},
    {"no-greeting", "logging in", "", false},
    {"endless-greeting", "logging in", "", false},
    {"greeting-flood", "logging in", "", false},
    {"endless-syst", "logging in", "", false},
    // Downloads that stall are stopped in tests/engine/download.
};

TEST_F(Stopping, AWindowStoppedAgainstASilentServerRestsWithinASecond) {
  for (const SilentCase& c : kSilentCases) {
    SCOPED_TRACE(std::string(c.mode) + ", " + c.doing);
    if (*c.comes_with != '\0') {
      // Listed here so that it runs as soon as the engine has these states.
      std::cout << "[ COMING   ] " << c.mode << " (" << c.doing << "): with the " << c.comes_with << std::endl;
      continue;
    }
    SilentFtpServer server(c.mode);
    ASSERT_NE(server.Port(), 0) << server.Log();
    if (std::string(c.doing) == "logging in") {
      StopWhileLoggingIn(server, c.mode);
      continue;
    }
    bool active = std::string(c.mode) == "active-150";
    Setting<bool> magic{UseDataConnectionMagic, false};
    Setting<bool> passive{PreferPassiveMode, !active};
    Setting<bool> epsv{PreferEpsv, false};
    TransferWindow* tw = Window();
    TranscriptCapture transcript;
    ASSERT_TRUE(LogInOnly(tw, server.Port()));
    tw->file_list_valid = 0;
    advance_connection(tw, false);
    ASSERT_EQ(tw->quolt_state, GETTING_LIST);
    // Let the listing start: the server has had the command.
    ASSERT_TRUE(LoopUntil([&] {
      std::string log = server.Log();
      return log.find("CMD LIST") != std::string::npos || log.find("CMD NLST") != std::string::npos;
    })) << server.Log();
    Drain();
    SInt32 read_before_stop = tw->file_list->count;

    UInt32 stopped_at = TickCount();
    stop_current_operation(tw);
    ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state != ABORTING && tw->quolt_state != GETTING_LIST; }));
    UInt32 took = TickCount() - stopped_at;
    EXPECT_LE(took, kStopWaitTicks + 60) << "ticks";

    EXPECT_TRUE(LoopUntil([&] { return server.Log().find("CMD ABOR") != std::string::npos; })) << server.Log();
    EXPECT_EQ(tw->quolt_state, c.abort_answered ? IDLE : IDLE_DISC) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << Errors(tw)[0].text;
    EXPECT_GE(tw->file_list->count, read_before_stop);
    std::string said =
        c.abort_answered
            ? "Getting the file list was stopped."
            : "Getting the file list was stopped. The server did not answer, so the connection was closed.";
    ASSERT_FALSE(View(tw).statuses.empty());
    EXPECT_EQ(View(tw).statuses.back(), said);
    EXPECT_NE(transcript.text.find(said), std::string::npos) << transcript.text;

    // The next command works: on an answered abort the same connection
    // takes a command; a closed one is known to be closed.
    if (c.abort_answered) {
      EXPECT_EQ(DriveWindow(tw, [&] { return tw->gftp->cwd("/"); }), 0);
    } else {
      EXPECT_FALSE(tw->gftp->is_connected());
    }
    free_window_record(tw);
  }
}

TEST_F(Stopping, AStopWhileConnectingFailsTheAttemptAtOnce) {
  struct Case {
    SInt16 state;
  };
  for (SInt16 state : {SInt16(CONNECTING), SInt16(GETTING_INFO)}) {
    SCOPED_TRACE(conn_state_name(state));
    TransferWindow* tw = Window();
    set_conn_state(tw, state);
    stop_current_operation(tw);
    EXPECT_EQ(tw->quolt_state, CONNECTING_FAILED);
    EXPECT_EQ(tw->connect_error, kUserCancelled);
  }
  for (SInt16 state : {SInt16(IDLE), SInt16(IDLE_DISC), SInt16(NOT_CONNECTED)}) {
    SCOPED_TRACE(conn_state_name(state));
    TransferWindow* tw = Window();
    set_conn_state(tw, state);
    SInt16 before = tw->prev_state;
    stop_current_operation(tw);
    EXPECT_EQ(tw->quolt_state, state);
    EXPECT_EQ(tw->prev_state, before);
  }
}

}  // namespace
