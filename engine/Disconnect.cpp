#include "engine/Disconnect.h"

#include "core/RecordList.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/WindowTable.h"
#include "net/WindowWakeup.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"

#include <string.h>

namespace {

bool IsDownloadState(SInt16 state) {
  switch (state) {
    case GET_NO_CHNG_DIR:
    case GET_RETRIEVING:
    case EDIT_START:
    case EDIT_RETRIEVING:
    case RGET_FILE_START:
    case RGET_RETRIEVING:
    case GET_NO_CHNG_DIR_RETRY:
    case EDIT_START_RETRY:
    case RGET_FILE_START_RETRY:
    case RESTART_START:
    case RESTART_RETRIEVING: return true;
    default: return false;
  }
}

// The polite end. The window is held busy meanwhile, and its object is held
// here rather than in the record, so that whatever runs during the wait can
// neither step the window nor free the object under the QUIT.
bool PoliteQuit(TransferWindow* tw) {
  std::unique_ptr<GFTP> object = std::move(tw->gftp);
  UInt32 key = tw->stream_key;
  UInt8 was_busy = tw->busy;
  tw->busy = 1;
  UInt32 deadline = TickCount() + kQuitWaitTicks;
  while (object->quit() == kProtocolWaiting && SInt32(TickCount() - deadline) < 0) yield_to_events();
  tw->busy = was_busy;
  // A window closed during the wait has a new key: the object goes with it.
  if (tw->stream_key != key) return false;
  if (!tw->gftp) tw->gftp = std::move(object);
  return true;
}

}  // namespace

void disconnect_window(TransferWindow* tw, bool reset, bool forget_password) {
  // A window closed during the polite end was cleaned up by its closing.
  if (tw->quolt_state == IDLE && tw->gftp && !PoliteQuit(tw)) return;
  if (tw->gftp) tw->gftp->close_session();

  SInt16 cut_state = tw->quolt_state == ABORTING ? tw->prev_state : tw->quolt_state;
  if (IsDownloadState(cut_state)) {
    ConnectionEngineHooks& hooks = connection_engine_hooks();
    // The download driver finishes the partial file, kept exactly when it
    // was remembered for resuming.
    if (hooks.remember_interrupted_download) hooks.remember_interrupted_download(tw);
  }

  init_item(&tw->cur_name);
  tw->cur_name.code = kItemUnknown;
  // A failure waiting for the way back is answered now: the way back ends
  // with the connection.
  if (tw->folder_error != 0) answer_script_command(tw, tw->folder_error);
  tw->folder_error = 0;
  tw->folder_error_detail.clear();
  tw->reply_window.reset();
  if (tw->window) tw->window->ShowStatusText("");
  free_dir_stack(tw);
  if (tw->work_handle != nullptr) {
    DisposeHandle(tw->work_handle);
    tw->work_handle = nullptr;
  }
  tw->command = 0;

  if (!reset && tw->quolt_state > CONNECTING) {
    set_conn_state(tw, IDLE_DISC);
  } else {
    set_conn_state(tw, NOT_CONNECTED);
    clear_file_list(tw);
    explicit_bzero(tw->work_dir, sizeof tw->work_dir);
    tw->work_dir_valid = 0;
    tw->file_list_valid = 0;
    tw->server_info_valid = 0;
    update_window_title(tw);
    if (tw->window) tw->window->ClearFolderHistory();
    if (forget_password) explicit_bzero(tw->password, sizeof tw->password);
  }
  if (tw->conn_kind != kConnFTP && tw->conn_kind != kConnSFTP) explicit_bzero(tw->password, sizeof tw->password);

  if (TransferWindow* partner = tw->partner) {
    tw->partner = nullptr;
    partner->partner = nullptr;
    disconnect_window(partner, false, false);
  }
}
