/*
 * Moves a transfer window between connection states and does the work that belongs to each change.
 * set_conn_state is the central step: it stores the new state, then flushes finished work,
 * restarts the idle clocks, tells the window and the hooks, and prepares the words for a failure
 * in that state. advance_connection decides what comes next once a step is done, starting the
 * first thing still missing and entering IDLE only when nothing is. The remaining functions sort
 * states into groups or name them, and the callbacks to the rest of the program sit in one shared
 * hooks record.
 */
#include "engine/ConnectionStates.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "engine/ConnectionErrors.h"
#include "engine/ItemCommandStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/SecurityLock.h"
#include "engine/SleepGuard.h"
#include "engine/WindowTable.h"
#include "net/ResumeRecords.h"
#include "net/StepLog.h"
#include "platform/OSUtils/OSUtils.h"
#include "transfer/Download.h"
#include "transfer/TransferStatus.h"

#include <boost/format.hpp>

#include <cstdio>
#include <cstring>

namespace {

// Pairs a state number with a string literal, so the pointer conn_state_name returns from a row
// stays valid for good.
struct StateName {
  SInt16 state;
  const char* name;
};

// The numbers are written out here and must agree with the state constants. The search is linear,
// so gaps such as 7 to 102 and 221 to 299 do no harm, but a state without a row is shown as
// unknown.
constexpr StateName kStateNames[] = {
    {0, "NOT_CONNECTED"},
    {1, "IDLE_DISC"},
    {2, "CONNECTING_ASK_SECURE_PASS"},
    {3, "CONNECTING_ASK_PASS"},
    {4, "CONNECTING_ASK_PASS_FIRST"},
    {5, "CONNECTING_FAILED"},
    {6, "CONNECTING"},
    {103, "GETTING_INFO"},
    {104, "GETTING_WD"},
    {105, "GETTING_LIST"},
    {106, "IDLE"},
    {107, "ABORTING"},
    {108, "CHANGING_DIR"},
    {109, "CHANGING_DIR_UP"},
    {110, "GET_CHGING_DIR"},
    {111, "GET_NO_CHNG_DIR"},
    {112, "GET_RETRIEVING"},
    {113, "PUT_SETTING_UP"},
    {114, "PUT_SENDING"},
    {115, "PUT_CLOSING"},
    {116, "DELETING_FILE"},
    {117, "DELETING_DIR"},
    {118, "RENAMING_FILE"},
    {119, "MAKING_DIR"},
    {120, "EDIT_START"},
    {121, "EDIT_RETRIEVING"},
    {122, "RGET_START"},
    {123, "RGET_TRY_CWD"},
    {124, "RGET_GETTING_WD"},
    {125, "RGET_GET_LIST"},
    {126, "RGET_FILE_START"},
    {127, "RGET_RETRIEVING"},
    {128, "RGET_BACKTRACK"},
    {129, "RPUT_START"},
    {130, "RPUT_SETTING_UP"},
    {131, "RPUT_MAKING_DIR"},
    {132, "RPUT_ENTERING_DIR"},
    {133, "RPUT_LEAVING_DIR"},
    {134, "RPUT_GETTING_WD"},
    {135, "RPUT_SENDING"},
    {136, "RPUT_CLOSING"},
    {137, "TICKLING"},
    {138, "QUOTE_CMD"},
    {139, "VIEW_FILE_START"},
    {140, "VIEW_FILE_RETRIEVING"},
    {141, "VIEW_GETTING_LIST"},
    {142, "RDEL_START"},
    {143, "RDEL_TRY_CWD"},
    {144, "RDEL_GETTING_WD"},
    {145, "RDEL_GET_LIST"},
    {146, "RDEL_DELETING"},
    {147, "RDEL_BACKTRACK"},
    {148, "SENDING_ACCT_PW"},
    {149, "SENDING_DIR_ACCT_PW"},
    {150, "GET_CANCELING"},
    {151, "EDIT_CANCELING"},
    {152, "RGET_CANCELING"},
    {153, "GET_NO_CHNG_DIR_RETRY"},
    {154, "EDIT_START_RETRY"},
    {155, "RGET_FILE_START_RETRY"},
    {156, "CHANGING_DIR_HOMEREL"},
    {157, "GET_CHGING_DIR_HOMEREL"},
    {158, "RGET_TRY_CWD_HOMEREL"},
    {159, "RDEL_TRY_CWD_HOMEREL"},
    {160, "RGET_FILE_START_HOMEREL"},
    {161, "RDEL_DELETING_HOMEREL"},
    {162, "SITE_INDEX_CMD"},
    {163, "RESTART_START"},
    {164, "RESTART_RETRIEVING"},
    {165, "RINFO_START"},
    {166, "RINFO_TRY_CWD"},
    {167, "RINFO_TRY_CWD_HOMEREL"},
    {168, "RINFO_GETTING_WD"},
    {169, "RINFO_GET_LIST"},
    {170, "RINFO_BACKTRACK"},
    {171, "RPUT_CHECKING_DATE"},
    {172, "RPUT_GET_LIST"},
    {173, "RPUT_DELETE_STRAYS"},
    {174, "RPUT_RDEL_START"},
    {175, "RPUT_RDEL_DELETING"},
    {176, "RPUT_RDEL_TRY_CWD"},
    {177, "RPUT_RDEL_BACKTRACK"},
    {178, "RPUT_RDEL_GETTING_WD"},
    {179, "RPUT_RDEL_GET_LIST"},
    {180, "RGET_DELETE_STRAYS"},
    {181, "RGET_CHECKING_DATE"},
    {182, "XFER_GET_BACKTRACK"},
    {183, "XFER_GET_CHECKING_DATE"},
    {184, "XFER_GET_COMPARE_DATES"},
    {185, "XFER_GET_DELETE_STRAYS"},
    {186, "XFER_GET_DONE"},
    {187, "XFER_GET_FILE_START"},
    {188, "XFER_GET_GETTING_WD"},
    {189, "XFER_GET_GET_LIST"},
    {190, "XFER_GET_PASV"},
    {191, "XFER_GET_TRANSMITTING"},
    {192, "XFER_GET_SETMODE"},
    {193, "XFER_GET_START"},
    {194, "XFER_GET_START_XFER"},
    {195, "XFER_GET_SYNC_WAIT"},
    {196, "XFER_GET_TRY_CWD"},
    {197, "XFER_PUT_BACKTRACK"},
    {198, "XFER_PUT_CHECKING_DATE"},
    {199, "XFER_PUT_DELETE_STRAYS"},
    {200, "XFER_PUT_ENTERING_DIR"},
    {201, "XFER_PUT_GETTING_WD"},
    {202, "XFER_PUT_GET_LIST"},
    {203, "XFER_PUT_LEAVING_DIR"},
    {204, "XFER_PUT_MAKING_DIR"},
    {205, "XFER_PUT_PORT"},
    {206, "XFER_PUT_RDEL_BACKTRACK"},
    {207, "XFER_PUT_RDEL_DELETING"},
    {208, "XFER_PUT_RDEL_GETTING_WD"},
    {209, "XFER_PUT_RDEL_GET_LIST"},
    {210, "XFER_PUT_RDEL_START"},
    {211, "XFER_PUT_RDEL_TRY_CWD"},
    {212, "XFER_PUT_SETMODE"},
    {213, "XFER_PUT_STORING"},
    {214, "XFER_PUT_WAITING"},
    {215, "XFER_GET_RETRIEVING"},
    {216, "XFER_PUT_SETTING_UP"},
    {217, "XFER_PUT_SENDING"},
    {218, "XFER_PUT_CLOSING"},
    {219, "SETTING_PERMS"},
    {220, "MOVING_FILE"},
    {300, "SENDING_PBSZ"},
    {301, "SENDING_PROT"},
    {302, "ENABLING_ENCRYPTION"},
    {303, "DISABLING_ENCRYPTION"},
    {304, "SENDING_TEST_PWD"},
    {305, "SENDING_DUMMY_PASSWORD"},
    {306, "GET_CHGING_DIR_ASK_PASS"},
    {307, "SENDING_DIR_ACCT_PW_ASK_PASS"},
    {308, "RGET_GETTING_WD_ASK_FOLDER"},
    {309, "GET_NO_CHNG_DIR_ASK_FOLDER"},
    {310, "GET_EXPANDING"},
};

// Shared by all calls, so a name built here lasts only until the next unknown state is named. The
// longest result, for -32768, takes 21 bytes with its terminator.
char g_unknown_state[32];

bool StateIn(SInt16 state, std::initializer_list<SInt16> states) {
  for (SInt16 s : states)
    if (s == state) return true;
  return false;
}

// Both arguments are always fed, even to a pattern that uses only the first. Boost would throw for
// the surplus one, hence the cleared error bits.
std::string Format(const char* key, const char* comment, const char* first, const char* second = "") {
  boost::format format(Localize(key, comment));
  format.exceptions(boost::io::no_error_bits);
  return (format % first % second).str();
}

// States whose failure is about reaching a folder or the server, not about
// an item of the working folder.
bool FailsOutsideAFolder(SInt16 state) {
  // For these states failure_folder is left empty, so a script's error does not claim that the
  // failure happened in the working folder.
  switch (state) {
    case CHANGING_DIR:
    case CHANGING_DIR_UP:
    case CHANGING_DIR_HOMEREL:
    case GET_CHGING_DIR_HOMEREL:
    case GETTING_WD:
    case GETTING_INFO: return true;
    // Going by the table above, this adds states 0 to 6 and 300 to 307, plus the two account
    // password states. 308 to 310 stay out, as they concern a folder or an item.
    default: return state <= CONNECTING || (state >= SENDING_PBSZ && state <= SENDING_DIR_ACCT_PW_ASK_PASS) ||
                    state == SENDING_ACCT_PW || state == SENDING_DIR_ACCT_PW;
  }
}

}  // namespace

// Returns a pointer the caller must not free; for an unknown state it points into the shared
// buffer above.
const char* conn_state_name(SInt16 state) {
  for (const StateName& entry : kStateNames)
    if (entry.state == state) return entry.name;
  std::snprintf(g_unknown_state, sizeof g_unknown_state, "UNKNOWN_STATE_%d", int(state));
  return g_unknown_state;
}

// TICKLING counts as quiet although it talks to the server. A window going from IDLE to TICKLING
// and back therefore neither flushes files nor disturbs the sleep guard in set_conn_state.
bool conn_state_is_quiet(SInt16 state) {
  return state == NOT_CONNECTED || state == IDLE_DISC || state == IDLE || state == TICKLING;
}

// Not the opposite of conn_state_is_quiet: GETTING_LIST (105) is neither quiet nor working, while
// GET_RETRIEVING (112) is working. A number that is not listed, including a newly added state,
// counts as working.
bool window_is_working(SInt16 state) {
  if (state >= 0 && state <= 6) return false;
  if (state >= 103 && state <= 106) return false;
  return !StateIn(state, {CHANGING_DIR, TICKLING, SENDING_ACCT_PW, SENDING_PBSZ, SENDING_PROT, SENDING_TEST_PWD,
                          SENDING_DUMMY_PASSWORD});
}

void update_window_title(TransferWindow* tw) {
  if (!tw->window) return;
  // A folder that is no longer valid is left out, so the title then ends after the dashes.
  const char* folder = tw->work_dir_valid ? tw->work_dir : "";
  tw->window->SetTitle(Format("%1% -- %2%", "Transfer window title; %1% = host, %2% = folder", tw->host, folder));
}

// There is no early return when the state stays the same: the window, the status and the failure
// text are still updated. Only the steps that compare old and new state are skipped.
void set_conn_state(TransferWindow* tw, SInt16 state) {
  SInt16 old_state = tw->quolt_state;
  tw->prev_state = old_state;
  // Set before the calls below, which lead into other code that must see the new state.
  tw->quolt_state = state;
  if (old_state != state && steplog::Enabled())
    steplog::Write("Connection", "state", conn_state_name(old_state), conn_state_name(state));

  // A command's end, however it ended: the files it finished start for the
  // disk without holding the window, and the resume records it changed are
  // written now, once (their writing waits for those files first).
  if (conn_state_is_quiet(state) && !conn_state_is_quiet(old_state)) {
    dnld_start_flushing_finished_files();
    resume_records_flush();
  }
  if (state == IDLE) {
    // A return from TICKLING restarts idle_since but not idle_since_use, so check-ins do not pass
    // for use. With IDLE entered at tick 1000, a check-in, and IDLE again at 5000, the two hold
    // 5000 and 1000.
    tw->idle_since = TickCount();
    if (old_state != TICKLING) tw->idle_since_use = tw->idle_since;
  } else if (state == CONNECTING && tw->window) {
    // Only the host is shown while connecting; update_window_title adds the folder once
    // advance_connection knows it.
    tw->window->SetTitle(tw->host);
  }
  // A new attempt may offer the saved password to its ssh once again.
  if (state == CONNECTING && old_state != CONNECTING) tw->offered_saved_password = 0;
  // A record can be without a window object. The state, the failure text and the wake-up are
  // handled all the same.
  if (tw->window) {
    tw->window->SetModified(window_is_working(state));
    // Lock icon, mirror window, status line and busy cursor follow the state.
    tw->window->StateChanged(old_state, state);
    // From one working state to the next nothing a person can use changes.
    if (conn_state_is_quiet(old_state) || conn_state_is_quiet(state))
      update_security_icon(tw);
    else
      update_security_icon_soon(tw);
    if (connection_engine_hooks().connection_window_changed) connection_engine_hooks().connection_window_changed(tw);
  }
  if (tw->status != nullptr) txstatus_set_state(tw->status, state);
  // Must come after quolt_state is set, because it reads the state from there. The words are then
  // ready before the new state's work can fail.
  conn_state_failure_text(tw);
  post_window_idle(tw);

  bool was_quiet = conn_state_is_quiet(old_state);
  bool is_quiet = conn_state_is_quiet(state);
  // The guard hears only of crossings between quiet and busy: IDLE to GETTING_LIST passes true,
  // further busy states pass nothing, and the return to IDLE passes false. Changing quolt_state
  // elsewhere would upset that pairing.
  if (was_quiet != is_quiet) sleep_guard_state_changed(tw, !is_quiet);
}

// Words the failure in advance from the current state. The item's name is copied into the text
// now, so code that changes cur_name without changing the state has to call this again.
void conn_state_failure_text(TransferWindow* tw) {
  try {
    const char* item = tw->cur_name.name;
    SInt16 state = tw->quolt_state;
    // While deleting a file in "/pub" this holds "/pub"; while changing folders it is empty, and
    // so it is when the working folder is not known.
    tw->failure_folder = tw->work_dir_valid && !FailsOutsideAFolder(state) ? tw->work_dir : "";
    std::string text;
    if (state == TICKLING) {
      text = Localize("Quolt could not check in with the server", "Failure description");
    } else if (StateIn(state, {CONNECTING_ASK_SECURE_PASS, CONNECTING_ASK_PASS, CONNECTING_ASK_PASS_FIRST,
                               CONNECTING_FAILED, CONNECTING, GETTING_INFO, SENDING_ACCT_PW, SENDING_PBSZ, SENDING_PROT,
                               SENDING_TEST_PWD, SENDING_DUMMY_PASSWORD})) {
      // The protocol object words its own failure to open; the general sentence serves only while
      // there is no such object.
      text = tw->gftp
                 ? tw->gftp->open_failure_text(tw->host)
                 : Format("Connection to \"%1%\" could not be opened", "Failure description; %1% = host", tw->host);
    } else if (state == GETTING_WD) {
      text = Localize("Quolt could not get the current folder", "Failure description");
    } else if (StateIn(state, {GETTING_LIST, RGET_GET_LIST, RDEL_GET_LIST, RINFO_GET_LIST, RPUT_GET_LIST,
                               RPUT_RDEL_GET_LIST, XFER_GET_GET_LIST, XFER_PUT_GET_LIST, XFER_PUT_RDEL_GET_LIST})) {
      text = Localize("Quolt could not get the file list", "Failure description");
    } else if (StateIn(state, {ABORTING, GET_CANCELING, EDIT_CANCELING, RGET_CANCELING})) {
      text = Localize("Quolt could not recover from stopping the current action", "Failure description");
    } else if (StateIn(state, {CHANGING_DIR, RGET_TRY_CWD, RDEL_TRY_CWD, RINFO_TRY_CWD, RPUT_RDEL_TRY_CWD,
                               XFER_GET_TRY_CWD, XFER_PUT_RDEL_TRY_CWD})) {
      text = Format("Quolt could not open the folder \"%1%\"", "Failure description; %1% = folder", item);
    } else if (state == CHANGING_DIR_UP) {
      text = Localize("Quolt could not open the parent folder", "Failure description");
    } else if (state == GET_CHGING_DIR) {
      text = Format("Quolt could not open or get \"%1%\"", "Failure description; %1% = item", item);
    } else if (StateIn(state, {GET_NO_CHNG_DIR, GET_RETRIEVING, RGET_FILE_START, RGET_RETRIEVING, GET_NO_CHNG_DIR_RETRY,
                               RGET_FILE_START_RETRY, RESTART_RETRIEVING})) {
      text = Format("Quolt could not get \"%1%\"", "Failure description; %1% = item", item);
    } else if (StateIn(state, {EDIT_START, EDIT_RETRIEVING, EDIT_START_RETRY})) {
      // Which of view and edit runs is the command layer's to say.
      text = Format("Quolt could not edit \"%1%\"", "Failure description; %1% = item", item);
    } else if (StateIn(state, {VIEW_FILE_START, VIEW_FILE_RETRIEVING})) {
      text = Format("Quolt could not view \"%1%\"", "Failure description; %1% = item", item);
    } else if (StateIn(state, {XFER_GET_FILE_START, XFER_GET_PASV, XFER_GET_TRANSMITTING, XFER_GET_SETMODE,
                               XFER_GET_START_XFER, XFER_PUT_PORT, XFER_PUT_SETMODE, XFER_PUT_STORING,
                               XFER_GET_RETRIEVING, XFER_PUT_SETTING_UP, XFER_PUT_SENDING, XFER_PUT_CLOSING})) {
      text = Format("The file \"%1%\" could not be transferred", "Failure description; %1% = item", item);
    } else if (StateIn(state, {RPUT_DELETE_STRAYS, RPUT_RDEL_START, RPUT_RDEL_DELETING, RPUT_RDEL_BACKTRACK,
                               RPUT_RDEL_GETTING_WD, XFER_PUT_DELETE_STRAYS, XFER_PUT_RDEL_BACKTRACK,
                               XFER_PUT_RDEL_DELETING, XFER_PUT_RDEL_GETTING_WD, XFER_PUT_RDEL_START})) {
      text = Localize("Quolt could not delete stray items on the server", "Failure description");
    } else if (StateIn(state,
                       {RPUT_CHECKING_DATE, RGET_CHECKING_DATE, XFER_GET_CHECKING_DATE, XFER_PUT_CHECKING_DATE})) {
      text = Format("Quolt could not check the modification date of file \"%1%\"", "Failure description; %1% = item",
                    item);
    } else if (StateIn(state,
                       {PUT_SETTING_UP, PUT_SENDING, PUT_CLOSING, RPUT_SETTING_UP, RPUT_SENDING, RPUT_CLOSING})) {
      // resume_xfer is read at this moment, so it has to be set before the upload state is entered
      // for the text to speak of resuming.
      text = tw->resume_xfer
                 ? Format("Quolt could not resume uploading \"%1%\"", "Failure description; %1% = item", item)
                 : Format("Quolt could not put \"%1%\"", "Failure description; %1% = item", item);
    } else if (StateIn(state,
                       {MAKING_DIR, RPUT_MAKING_DIR, RPUT_ENTERING_DIR, XFER_PUT_ENTERING_DIR, XFER_PUT_MAKING_DIR})) {
      // Failing to enter a folder during an upload is reported as failing to create it.
      text = Format("Quolt could not create the folder \"%1%\"", "Failure description; %1% = folder", item);
    } else if (state == DELETING_FILE) {
      text = Format("Quolt could not delete the file \"%1%\"", "Failure description; %1% = file", item);
    } else if (state == DELETING_DIR) {
      text = Format("Quolt could not delete the folder \"%1%\"", "Failure description; %1% = folder", item);
    } else if (state == RENAMING_FILE) {
      text = Format("Quolt could not rename \"%1%\" to \"%2%\"", "Failure description; %1% = old, %2% = new name", item,
                    tw->target_path);
    } else if (state == MOVING_FILE) {
      text = Format("Quolt could not move \"%1%\" to \"%2%\"", "Failure description; %1% = item, %2% = place", item,
                    tw->target_path);
    } else if (state == QUOTE_CMD) {
      // Masked because a raw command can carry a password, as PASS does in FTP, and this text goes
      // into script replies.
      text = Format("Quolt could not send the command \"%1%\"", "Failure description; %1% = command",
                    masked_command_line(item).c_str());
    } else if (state == SETTING_PERMS) {
      text = Format("Quolt could not set permissions for \"%1%\"", "Failure description; %1% = item", item);
    } else if (state == SITE_INDEX_CMD) {
      text = Format("Quolt could not search for \"%1%\"", "Failure description; %1% = search text", item);
    } else if (state == ENABLING_ENCRYPTION) {
      text = Localize("Quolt could not enable encryption", "Failure description");
    } else if (state == DISABLING_ENCRYPTION) {
      text = Localize("Quolt could not disable encryption", "Failure description");
    } else {
      // States without words of their own, such as IDLE or RGET_START, take over the description
      // the command set. If that is empty, the error's own text stands alone.
      tw->failure_description = tw->command_failure_description;
      return;
    }
    tw->failure_description = FailureDescription(text);
  } catch (...) {
    // Failing to word a message must not stop the state change that asked for it. The description
    // of the previous state then remains.
    LogCurrentException();
  }
}

// Each call starts at most one missing thing and returns, so it has to be called again when that
// state is done. A fresh connection passes through GETTING_INFO, GETTING_WD and GETTING_LIST
// before IDLE. The order matters: a command needs the working folder, and the list is compared
// against it.
void advance_connection(TransferWindow* tw, bool notify) {
  // Emptied first so that the words of the finished command are not attached to a later failure.
  // Entering a state below fills in failure_description again.
  tw->command_failure_description = FailureDescription("");
  tw->failure_description = FailureDescription("");
  // Noted now, because answer_script_command clears both descriptors and the window would no
  // longer look scripted at the end.
  bool scripted = tw->event.dataHandle != nullptr && tw->reply.dataHandle != nullptr;
  ConnectionEngineHooks& hooks = connection_engine_hooks();
  bool wants_notice = notify && !scripted && hooks.completion_notice;
  if (!tw->server_info_valid) {
    set_conn_state(tw, GETTING_INFO);
    return;
  }
  if (!tw->work_dir_valid) {
    set_conn_state(tw, GETTING_WD);
    return;
  }
  update_window_title(tw);
  // Status 0 means the command has been taken on and decides the next state itself. Otherwise the
  // failure is reported without ending the connection, which also clears the command, and the
  // window carries on towards IDLE.
  if (tw->command != 0 && hooks.do_command_now) {
    OSErr status = hooks.do_command_now(tw);
    if (status == 0) return;
    report_conn_error(tw, status, nullptr, false, false);
  }
  // A valid list still counts as stale when it belongs to another folder, for instance "/pub"
  // after a change to "/pub/a". The paths are compared byte for byte, so "/pub/" and "/pub" differ
  // too.
  if (!tw->file_list_valid || std::strcmp(tw->list_dir, tw->work_dir) != 0) {
    clear_file_list(tw);
    set_conn_state(tw, GETTING_LIST);
    return;
  }
  // Success is answered only here, after the list is current, so a script's next command finds the
  // window up to date. If the command failed above, its descriptors are already cleared and this
  // does nothing.
  answer_script_command(tw, 0);
  // The partner is woken, then the link is cut on both sides; a link left on one side would tie
  // that window to one that has moved on.
  if (TransferWindow* partner = tw->partner) {
    post_window_idle(partner);
    partner->partner = nullptr;
    tw->partner = nullptr;
  }
  if (tw->work_dir_valid && tw->window) {
    // The folder history is a convenience: a failure there is logged, and the window still reaches
    // IDLE.
    try {
      tw->window->PushFolderHistory(tw->work_dir);
    } catch (...) {
      LogCurrentException();
    }
  }
  set_conn_state(tw, IDLE);
  // Comes after the change to IDLE, so the hook finds the window at rest.
  if (wants_notice) hooks.completion_notice(tw);
}

// The same progress without a completion notice, in a form that needs only the window.
void advance_connection_quietly(TransferWindow* tw) { advance_connection(tw, false); }

// Created on first use, so it is ready even for code that runs during static initialisation.
// Callers get the one shared record by reference and must test a hook before calling it, since it
// may be empty.
ConnectionEngineHooks& connection_engine_hooks() {
  static ConnectionEngineHooks hooks;
  return hooks;
}
