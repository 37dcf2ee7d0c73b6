#include "engine/ConnectionEngine.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/DownloadStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/ProtocolObjects.h"
#include "engine/WindowTable.h"
#include "net/WindowWakeup.h"
#include "platform/Files/LookupBatch.h"
#include "platform/OSUtils/OSUtils.h"

#include <boost/format.hpp>

#include <cstring>

namespace {

ConnStateStep g_step = nullptr;
bool g_in_state_machine = false;
// The window whose step runs, and how many yields ran when it began.
const TransferWindow* g_stepping = nullptr;
int g_yields_at_step = 0;
constexpr SInt16 kLastState = kLastConnectionState;
StateHandler g_handlers[kLastState + 1] = {};

// The steps of a recursive get between its files: none of them waits for
// the user, so what they learn of the local disk holds for the whole step.
bool IsWalkGetStep(SInt16 state) {
  switch (state) {
    case RGET_START:
    case RGET_FILE_START:
    case RGET_FILE_START_RETRY:
    case RGET_RETRIEVING: return true;
    default: return false;
  }
}

// What a Stop interrupted, for the status line and the transcript.
std::string StoppedActivity(TransferWindow* tw, SInt16 stopped) {
  const char* item = tw->cur_name.name;
  auto format = [](const char* key, const char* argument) {
    boost::format text(Localize(key, "Status: what a Stop interrupted; %1% = item"));
    text.exceptions(boost::io::no_error_bits);
    return (text % argument).str();
  };
  switch (stopped) {
    case GETTING_LIST:
    case VIEW_GETTING_LIST: return Localize("Getting the file list", "Status: what a Stop interrupted");
    case GETTING_WD: return Localize("Getting the current folder", "Status: what a Stop interrupted");
    case CHANGING_DIR:
    case CHANGING_DIR_UP:
    case CHANGING_DIR_HOMEREL: return Localize("Opening the folder", "Status: what a Stop interrupted");
    case GET_CHGING_DIR:
    case GET_NO_CHNG_DIR:
    case GET_RETRIEVING:
    case GET_NO_CHNG_DIR_RETRY:
    case RESTART_START:
    case RESTART_RETRIEVING: return format("Getting \"%1%\"", item);
    case PUT_SETTING_UP:
    case PUT_SENDING:
    case PUT_CLOSING: return format("Putting \"%1%\"", item);
    default: return Localize("The current action", "Status: what a Stop interrupted");
  }
}

void SayStopped(TransferWindow* tw, const std::string& activity, bool closed) {
  std::string text =
      closed ? (boost::format(Localize("%1% was stopped. The server did not answer, so the connection was closed.",
                                       "Status: a Stop that closed the connection; %1% = what was stopped")) %
                activity)
                   .str()
             : (boost::format(Localize("%1% was stopped.", "Status: a Stop; %1% = what was stopped")) % activity).str();
  transcript_printf("%s\n", text.c_str());
  if (tw->window) tw->window->ShowStatusText(text);
}

void RecoverFrom(TransferWindow* tw, SInt16 stopped) {
  switch (stopped) {
    case GETTING_WD:
      tw->work_dir[0] = '\0';
      tw->work_dir_valid = 1;
      update_window_title(tw);
      clear_file_list(tw);
      set_conn_state(tw, GETTING_LIST);
      return;
    case GETTING_LIST:
      // What was read so far stays, shown as the folder's listing.
      tw->file_list_valid = 1;
      std::memcpy(tw->list_dir, tw->work_dir, sizeof tw->list_dir);
      advance_connection(tw, false);
      return;
    case CHANGING_DIR:
    case CHANGING_DIR_UP:
    case GET_CHGING_DIR:
    case CHANGING_DIR_HOMEREL:
    case GET_CHGING_DIR_HOMEREL:
      tw->work_dir[0] = '\0';
      update_window_title(tw);
      clear_file_list(tw);
      set_conn_state(tw, GETTING_WD);
      return;
    default:
      if ((stopped >= RGET_START && stopped <= RGET_BACKTRACK) || stopped == RGET_TRY_CWD_HOMEREL ||
          stopped == RGET_FILE_START_HOMEREL || stopped == RGET_DELETE_STRAYS || stopped == RGET_CHECKING_DATE) {
        abandon_walk(tw);
      } else if ((stopped >= RPUT_START && stopped <= RPUT_CLOSING) ||
                 (stopped >= RPUT_CHECKING_DATE && stopped <= RPUT_RDEL_GET_LIST)) {
        abandon_put_walk(tw);
      } else if ((stopped >= RDEL_START && stopped <= RDEL_BACKTRACK) || stopped == RDEL_TRY_CWD_HOMEREL ||
                 stopped == RDEL_DELETING_HOMEREL) {
        abandon_walk_forget_folder(tw);
      } else if (stopped >= RINFO_START && stopped <= RINFO_BACKTRACK) {
        abandon_info_walk(tw);
      }
      advance_connection(tw, false);
  }
}

bool Aborting(TransferWindow* tw) {
  tw->command = 0;
  tw->reply_window.reset();
  if (tw->prev_state == CONNECTING || tw->prev_state == GETTING_INFO || !tw->gftp) {
    disconnect_window(tw, false, false);
    return false;
  }
  SInt16 status = tw->gftp->abort();
  if (status == kProtocolWaiting) {
    if (TickCount() - tw->stop_since < kStopWaitTicks) {
      // The server may never answer: come back at the deadline whatever it does.
      schedule_window_wake(tw, tw->stop_since + kStopWaitTicks);
      return false;
    }
    // No polite end either: the window is not idle, so no QUIT is sent.
    std::string activity = StoppedActivity(tw, tw->prev_state);
    report_conn_error(tw, kUserCancelled, nullptr, false, false);
    disconnect_window(tw, false, false);
    SayStopped(tw, activity, true);
    return false;
  }
  SInt16 stopped = tw->prev_state;
  std::string activity = StoppedActivity(tw, stopped);
  report_conn_error(tw, kUserCancelled, nullptr, false, false);
  if (status != 0) {
    transcript_printf("abort: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    disconnect_window(tw, false, false);
    SayStopped(tw, activity, true);
    return false;
  }
  // A stopped download keeps its partial file only when it can be resumed.
  if (connection_engine_hooks().remember_interrupted_download)
    connection_engine_hooks().remember_interrupted_download(tw);
  if (tw->namelist != nullptr) clear_item_list(tw->namelist);
  SayStopped(tw, activity, false);
  RecoverFrom(tw, stopped);
  return false;
}

// The idle check: the connection is tested whenever the window is woken,
// and found gone it is reported once and the window rests disconnected.
bool Idle(TransferWindow* tw) {
  ftp_idle(tw);
  // Whatever comes next (the server's end, a command) wakes the window.
  stop_polling(tw);
  return false;
}

const bool g_installed = [] {
  g_handlers[ABORTING] = Aborting;
  g_handlers[IDLE] = Idle;
  return true;
}();

}  // namespace

ConnStateStep SetConnStateStep(ConnStateStep step) {
  ConnStateStep previous = g_step;
  g_step = step;
  return previous;
}

StateHandler SetStateHandler(SInt16 state, StateHandler handler) {
  (void)g_installed;
  if (state < 0 || state > kLastState) return nullptr;
  StateHandler previous = g_handlers[state];
  g_handlers[state] = handler;
  return previous;
}

bool in_state_machine() { return g_in_state_machine; }

bool step_waits_in_nested_loop(const TransferWindow* tw) {
  return g_in_state_machine && g_stepping == tw && yields_running() > g_yields_at_step;
}

void stop_polling(TransferWindow* tw) { clear_poll(tw); }

void run_conn_state(TransferWindow* tw) {
  if (g_step != nullptr) {
    g_step(tw);
    return;
  }
  ErrorHandlerScope handler(tw->error_handler);
  FailureDescriptionScope description(tw->failure_description);
  if (tw->busy || tw->stream_key == 0) return;
  // Another window's step runs a nested event loop: this one comes later.
  if (g_in_state_machine) return;
  g_in_state_machine = true;
  g_stepping = tw;
  g_yields_at_step = yields_running();
  tw->busy = 1;
  ConnectionEngineHooks& hooks = connection_engine_hooks();
  if (hooks.set_active_window) hooks.set_active_window(tw);
  try {
    for (;;) {
      SInt16 state = tw->quolt_state;
      if (state < 0 || state > kLastState || g_handlers[state] == nullptr) {
        // Nothing runs this state yet: the window waits for a wake-up.
        stop_polling(tw);
        break;
      }
      // The steps of a recursive get name the same local folder and
      // sidecars many times per file: each is looked at once per step.
      QuoltFileLookupBatch lookups(IsWalkGetStep(state));
      // Commands on the current item send the bytes its row came in.
      if (tw->gftp) tw->gftp->name_item(&tw->cur_name);
      if (!g_handlers[state](tw)) break;
    }
  } catch (...) {
    ErrorHandler::HandleCurrentException();
  }
  tw->busy = 0;
  if (hooks.set_active_window) hooks.set_active_window(nullptr);
  g_stepping = nullptr;
  g_in_state_machine = false;
}

void stop_current_operation(TransferWindow* tw) {
  switch (tw->quolt_state) {
    case CONNECTING:
    case GETTING_INFO: fail_connection_attempt(tw, kUserCancelled); return;
    case IDLE:
    case IDLE_DISC:
    case NOT_CONNECTED: return;
    case ABORTING:
      // Already stopping: the first Stop's deadline and the stopped state hold.
      return;
    case GET_EXPANDING:
      // Only the expansion runs: the connection itself has nothing to stop.
      stop_window_expansions(tw);
      return;
    default: tw->stop_since = TickCount(); set_conn_state(tw, ABORTING);
  }
}

namespace {

void ForgetFolder(TransferWindow* tw) {
  tw->work_dir[0] = '\0';
  update_window_title(tw);
  clear_file_list(tw);
}

}  // namespace

void abandon_walk(TransferWindow* tw) {
  free_dir_stack(tw);
  if (!tw->work_dir_valid) ForgetFolder(tw);
}

void abandon_put_walk(TransferWindow* tw) { abandon_walk(tw); }

void abandon_walk_forget_folder(TransferWindow* tw) {
  free_dir_stack(tw);
  tw->work_dir_valid = 0;
  ForgetFolder(tw);
}

void abandon_info_walk(TransferWindow* tw) { abandon_walk_forget_folder(tw); }

bool run_with_protocol_object(TransferWindow* tw, StateHandler handler) {
  if (!tw->gftp) {
    disconnect_window(tw, true, false);
    return false;
  }
  return handler(tw);
}
