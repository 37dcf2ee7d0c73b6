/*
 * Puts a window record into chosen connection states and checks what each change leaves behind:
 * the record's state and time fields, the step log, the failure text, and the title, modified mark
 * and history that the recording view was given. Most tests call set_conn_state directly, while
 * the last lets advance_connection pick the state from the record's validity flags. No test body
 * connects to a server or turns the main loop, so the fields are read just as the calls left them.
 */
#include "engine/ConnectionStates.h"
#include "net/StepLog.h"
#include "tests/engine/connection_test_support.h"

#include <algorithm>
#include <sstream>

namespace {

class ConnectionStates : public ConnectionTest {};

TEST_F(ConnectionStates, NumbersWithoutANameAreUnknownStatesInOneBuffer) {
  for (SInt16 state : {SInt16(7), SInt16(102), SInt16(221), SInt16(299), SInt16(311), SInt16(-1), SInt16(32767)}) {
    SCOPED_TRACE(state);
    // The name is copied into a std::string at once, because the next unnamed state overwrites the
    // text.
    EXPECT_EQ(std::string(conn_state_name(state)), "UNKNOWN_STATE_" + std::to_string(state));
  }
  const char* first = conn_state_name(7);
  const char* second = conn_state_name(8);
  // Compares the pointers, not the text: both calls hand out the same buffer, so first now reads
  // UNKNOWN_STATE_8 as well. A caller that needs an unnamed state's name for longer must copy it.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "UNKNOWN_STATE_8");
  EXPECT_STREQ(conn_state_name(0), "NOT_CONNECTED");
  EXPECT_STREQ(conn_state_name(107), "ABORTING");
  EXPECT_STREQ(conn_state_name(220), "MOVING_FILE");
  EXPECT_STREQ(conn_state_name(309), "GET_NO_CHNG_DIR_ASK_FOLDER");
  EXPECT_STREQ(conn_state_name(310), "GET_EXPANDING");
}

TEST_F(ConnectionStates, EveryChangeIsOneStepLogLineAndKeepsThePreviousState) {
  TransferWindow* tw = Window();
  std::ostringstream capture;
  auto* old = steplog::Log().rdbuf(capture.rdbuf());
  bool was_enabled = steplog::Log().IsEnabled();
  steplog::Log().SetEnabled(true);
  set_conn_state(tw, CONNECTING);
  set_conn_state(tw, GETTING_INFO);
  // Entering the same state again must add no log line, yet it still moves prev_state: CONNECTING
  // after the second call, GETTING_INFO after this one.
  set_conn_state(tw, GETTING_INFO);
  steplog::Log().SetEnabled(was_enabled);
  // The log gets its own buffer back before the checks, since capture is a local and must not stay
  // attached once the test ends.
  steplog::Log().rdbuf(old);
  EXPECT_EQ(tw->quolt_state, GETTING_INFO);
  EXPECT_EQ(tw->prev_state, GETTING_INFO);
  std::string log = capture.str();
  EXPECT_NE(log.find("Connection step: state NOT_CONNECTED -> CONNECTING"), std::string::npos) << log;
  EXPECT_NE(log.find("Connection step: state CONNECTING -> GETTING_INFO"), std::string::npos) << log;
  EXPECT_EQ(log.find("GETTING_INFO -> GETTING_INFO"), std::string::npos) << log;
}

TEST_F(ConnectionStates, IdleFromTicklingRenewsOnlyTheKeepAliveTime) {
  TransferWindow* tw = Window();
  set_conn_state(tw, IDLE);
  UInt32 first = tw->idle_since_use;
  // Thirty ticks separate the two idle times, so a keep-alive that wrongly renewed idle_since_use
  // could not pass by landing on the same tick.
  QuoltAdvanceTickCount(30);
  set_conn_state(tw, TICKLING);
  const UInt32 before = TickCount();
  set_conn_state(tw, IDLE);
  const UInt32 after = TickCount();
  EXPECT_EQ(tw->idle_since_use, first);
  // The clock runs on between the calls: a loaded machine may pass a tick.
  EXPECT_GE(tw->idle_since, std::max(before, first + 30));
  EXPECT_LE(tw->idle_since, after);
  // A listing is real use, unlike TICKLING, so the next IDLE sets both times to the same tick.
  set_conn_state(tw, GETTING_LIST);
  set_conn_state(tw, IDLE);
  EXPECT_EQ(tw->idle_since_use, tw->idle_since);
}

TEST_F(ConnectionStates, TheWindowShowsTheStateItIsIn) {
  TransferWindow* tw = Window();
  set_window_host(tw, "ftp.example.org");
  set_conn_state(tw, CONNECTING);
  EXPECT_EQ(View(tw).titles.back(), "ftp.example.org");
  EXPECT_FALSE(View(tw).modified);
  struct Case {
    SInt16 state;
    bool working;
  };
  // CHANGING_DIR does not count as working although CHANGING_DIR_UP does. Both values recur in the
  // sequence, so a mark that was set once and never cleared would fail.
  for (Case c : {Case{ABORTING, true}, Case{CHANGING_DIR_UP, true}, Case{CHANGING_DIR, false}, Case{IDLE, false},
                 Case{GET_RETRIEVING, true}, Case{SENDING_PROT, false}, Case{ENABLING_ENCRYPTION, true}}) {
    SCOPED_TRACE(conn_state_name(c.state));
    set_conn_state(tw, c.state);
    EXPECT_EQ(View(tw).modified, c.working);
  }
}

TEST_F(ConnectionStates, EachStateNamesWhatFailed) {
  TransferWindow* tw = Window();
  set_window_host(tw, "ftp.example.org");
  std::snprintf(tw->cur_name.name, sizeof tw->cur_name.name, "%s", "notes.txt");
  // IDLE has no failure sentence of its own and falls back to this text; the other states in the
  // table must not show it.
  tw->command_failure_description = FailureDescription("The command's own text");
  struct Case {
    SInt16 state;
    const char* text;
  };
  const Case cases[] = {
      {CONNECTING, "Connection to \"ftp.example.org\" could not be opened"},
      {GETTING_WD, "Quolt could not get the current folder"},
      {RGET_GET_LIST, "Quolt could not get the file list"},
      {ABORTING, "Quolt could not recover from stopping the current action"},
      {CHANGING_DIR, "Quolt could not open the folder \"notes.txt\""},
      {GET_RETRIEVING, "Quolt could not get \"notes.txt\""},
      {DELETING_DIR, "Quolt could not delete the folder \"notes.txt\""},
      {TICKLING, "Quolt could not check in with the server"},
      {IDLE, "The command's own text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(conn_state_name(c.state));
    set_conn_state(tw, c.state);
    EXPECT_EQ(tw->failure_description.text, c.text);
  }
}

TEST_F(ConnectionStates, AdvanceAsksForTheServerFirstThenTheFolderThenAFreshListing) {
  TransferWindow* tw = Window();
  tw->command = 5;
  advance_connection(tw, false);
  EXPECT_EQ(tw->quolt_state, GETTING_INFO);
  tw->server_info_valid = 1;
  advance_connection(tw, false);
  EXPECT_EQ(tw->quolt_state, GETTING_WD);
  tw->work_dir_valid = 1;
  std::strcpy(tw->work_dir, "/Pub");
  std::strcpy(tw->list_dir, "/pub");
  tw->file_list_valid = 1;
  // A listing of a folder that differs only in case is another folder's.
  advance_connection(tw, false);
  EXPECT_EQ(tw->quolt_state, GETTING_LIST);
  // The valid flag alone is not enough: with work_dir "/Pub" and list_dir "/pub" the old listing
  // is dropped before a new one is asked for.
  EXPECT_FALSE(tw->file_list_valid);
  std::strcpy(tw->list_dir, "/Pub");
  tw->file_list_valid = 1;
  advance_connection(tw, false);
  EXPECT_EQ(tw->quolt_state, IDLE);
  // One entry only: the earlier advances, which stopped at GETTING_INFO, GETTING_WD and
  // GETTING_LIST, put nothing in the history.
  EXPECT_EQ(View(tw).history, std::vector<std::string>{"/Pub"});
  // No host was set in this test, so nothing stands before the separator.
  EXPECT_EQ(View(tw).titles.back(), " -- /Pub");
}

}  // namespace
