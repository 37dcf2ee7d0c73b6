/*
 * Brings events from outside the state machine, such as an ended process or a closed text window,
 * to the connection they concern. Processes are looked up by their id, windows by searching the
 * open connections for the one that holds the reference. The reference is then dropped or the work
 * stopped.
 */
#include "engine/ChildProcesses.h"

#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/SSHPrompts.h"
#include "engine/WindowTable.h"
#include "net/ChildExitHandling.h"

#include <vector>

namespace {

// ssh ended while the connection was being made.
constexpr OSErr kSSHEndedDuringLogin = 24107;

std::vector<TransferWindow*> OpenWindows() {
  std::vector<TransferWindow*> windows;
  for (int index = 0; index < kWindowTableSize; ++index) {
    // A record counts as open when it has both a window and a nonzero stream key.
    TransferWindow* tw = window_table_record(index);
    if (tw != nullptr && tw->window && tw->stream_key != 0) windows.push_back(tw);
  }
  return windows;
}

// An empty optional matches nothing, not even a null WindowRef.
bool ShowsIn(const std::optional<WindowRef>& held, WindowRef window) { return held && *held == window; }

}  // namespace

void install_child_reaper() {
  install_child_exit_handling([](pid_t process, int) { child_process_ended(process); });
}

void child_process_ended(pid_t process) {
  TransferWindow* tw = window_for_child_process(SInt32(process));
  if (tw == nullptr) return;
  if (tw->quolt_state == CONNECTING) {
    fail_connection_attempt(tw, kSSHEndedDuringLogin);
  } else if (tw->gftp) {
    tw->gftp->close_session();
  }
  post_window_idle(tw);
}

void view_window_closed(WindowRef closed) {
  for (TransferWindow* tw : OpenWindows()) {
    if (!ShowsIn(tw->file_list_window, closed)) continue;
    // Forgotten before the stop, so that stopping the command does not find a reference to the
    // closed window.
    tw->file_list_window.reset();
    stop_current_operation(tw);
  }
}

bool view_window_cancel(WindowRef text_window, bool user_cancel) {
  if (!user_cancel) return false;
  for (TransferWindow* tw : OpenWindows()) {
    if (!ShowsIn(tw->file_list_window, text_window)) continue;
    SInt16 state = tw->quolt_state;
    // In any other state the key is left unhandled and the window stays attached.
    if (state != VIEW_FILE_START && state != VIEW_FILE_RETRIEVING && state != VIEW_GETTING_LIST) continue;
    tw->file_list_window.reset();
    stop_current_operation(tw);
    return true;
  }
  return false;
}

void messages_window_closed(WindowRef closed) {
  for (TransferWindow* tw : OpenWindows())
    if (ShowsIn(tw->messages_window, closed)) tw->messages_window.reset();
}
