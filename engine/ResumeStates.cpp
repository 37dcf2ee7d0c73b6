#include "engine/ResumeStates.h"

#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/ResumeRecording.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"
#include "transfer/Download.h"
#include "transfer/DownloadResume.h"
#include "transfer/TransferStatus.h"

#include <cstring>

namespace {

// As for any download: a record is due this long after the last one.
constexpr UInt32 kCheckpointTicks = 3600;

bool FirstFile(const TransferWindow* tw, FSSpec* spec) {
  if (tw->fsspec_handle == nullptr || GetHandleSize(tw->fsspec_handle) < Size(sizeof(FSSpec))) return false;
  std::memcpy(spec, *tw->fsspec_handle, sizeof *spec);
  return true;
}

void Refuse(TransferWindow* tw, SInt16 code, ResumeRecord* record) {
  // The record was marked as being resumed when the command started; it
  // stays resumable.
  if (record != nullptr) record->in_progress = 0;
  report_conn_error(tw, code, nullptr, false, false);
  advance_connection(tw, false);
}

bool RestartStart(TransferWindow* tw) {
  FSSpec partial;
  init_item(&tw->cur_name);
  bool named =
      tw->namelist != nullptr && remove_item_at_row(tw->namelist, 1, &tw->cur_name) && tw->cur_name.name[0] != '\0';
  if (!FirstFile(tw, &partial) || !named) {
    Refuse(tw, paramErr, nullptr);
    return false;
  }
  ResumeRecord* record = find_resume_record(partial);
  if (record == nullptr) {
    Refuse(tw, paramErr, nullptr);
    return false;
  }
  tw->binary_xfer = record->binary_xfer;
  tw->macbin_xfer = record->macbin_xfer;
  tw->auto_decode = 1;
  ensure_download_records(tw);
  bool open_after = tw->command_options[kOptionDoubleClickDownload] || tw->command_options[kOptionGetDownload] ||
                    tw->command_options[kOptionURLDownload];
  dnld_init(tw->dnld, tw->cur_name.name, tw->status, tw->binary_xfer != 0, record->binhex && !tw->binary_xfer, false,
            record->partial.vRefNum, record->partial.parID, window_server_type(tw), open_after, true);
  // The first data of the resumed download save its record at once.
  tw->save_tick = TickCount() - kCheckpointTicks;
  OSErr status = dnld_restore_state(tw->dnld, record->partial, record->bytes_done, record->decoder_state);
  if (status != noErr) {
    dnld_finish(tw->dnld, false, false);
    Refuse(tw, status, record);
    return false;
  }
  txstatus_start(tw->status, tw->cur_name.name, SInt64(record->bytes_done));
  txstatus_set_format(tw->status, record->format);
  tw->restart_offset = record->bytes_done;
  // The protocol object checks that the server's file is still the one the
  // partial file came from; if not, it sends the whole file and says why.
  tw->gftp->expect_resumed_file(record->total, dnld_state_remote_date(record->decoder_state));
  set_conn_state(tw, RESTART_RETRIEVING);
  return false;
}

bool RestartRetrieving(TransferWindow* tw) { return download_retrieving_step(tw, tw->restart_offset); }

}  // namespace

bool resume_start_over(TransferWindow* tw) {
  // Once: the retrieve goes on from byte 0 from now on.
  tw->restart_offset = 0;
  OSErr status = dnld_start_over(tw->dnld);
  if (status != noErr) {
    report_conn_error(tw, status, nullptr, false, false);
    stop_current_operation(tw);
    return false;
  }
  txstatus_start(tw->status, tw->cur_name.name, 0);
  return true;
}

void install_resume_states() {
  SetStateHandler(RESTART_START, WithProtocolObject<RestartStart>);
  SetStateHandler(RESTART_RETRIEVING, WithProtocolObject<RestartRetrieving>);
}
