#include "engine/PutStates.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/ItemCommandStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "net/FTP.h"
#include "net/ListingCache.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "transfer/TransferStatus.h"
#include "transfer/UploadDriver.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The SFTP statuses after which the server simply would not take this file.
constexpr SInt16 kSFTPCannotStore[] = {24006, 24103, 24104};
constexpr SInt16 kLocalFileShorter = -21022;
constexpr OSErr kEndOfFile = eofErr;
// The smallest block worth sending; the encoders need room for their
// largest unit (the AppleSingle header, a MacBinary block).
constexpr UInt64 kSmallestBuffer = 4096;
constexpr size_t kReplySize = 4096;

// What one window's running put keeps between steps beside its record.
struct PutRun {
  std::vector<UInt8> buffer;
  UInt64 restart_offset = 0;
  // The window's status record when it has none of its own (no status
  // pane): the transcript's summary line still comes from it.
  txstatus_rec own_status;
  bool own_status_ready = false;
  // Asking the server, once the file is up, the size it keeps.
  enum class SizeAsk { kNone, kType, kSize, kDone } size_ask = SizeAsk::kNone;
  // The server read no name for the file stored under a name of its own.
  bool stored_name_unknown = false;
};

std::map<TransferWindow*, PutRun>& Runs() {
  static std::map<TransferWindow*, PutRun> runs;
  return runs;
}

PutRun& Run(TransferWindow* tw) { return Runs()[tw]; }

txstatus_rec* Status(TransferWindow* tw) {
  if (tw->status != nullptr) return tw->status;
  PutRun& run = Run(tw);
  if (!run.own_status_ready) {
    txstatus_init(&run.own_status, tw->quolt_state, nullptr);
    run.own_status_ready = true;
  }
  return &run.own_status;
}

upload_rec* UploadRecord(TransferWindow* tw) {
  if (tw->upload == nullptr) {
    tw->upload = new upload_rec;
    upload_clear(tw->upload);
  }
  return tw->upload;
}

// Ends the put's local side: the file closed, a temporary archive deleted,
// the record and the step's buffers freed.
void EndPut(TransferWindow* tw) {
  if (tw->upload != nullptr) {
    upload_close_file(tw->upload);
    upload_delete_temporary(tw->upload);
    upload_free(tw->upload);
    delete tw->upload;
    tw->upload = nullptr;
  }
  auto found = Runs().find(tw);
  if (found != Runs().end()) {
    if (found->second.own_status_ready) txstatus_dispose(&found->second.own_status);
    Runs().erase(found);
  }
}

const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

void Summary(TransferWindow* tw, bool success) { txstatus_log_summary(Status(tw), success); }

// A failure that ends the put: reported, then stopped through ABORTING,
// which also closes the local file.
void FailPut(TransferWindow* tw, SInt16 code, const char* detail, const char* tag) {
  report_conn_error(tw, code, detail, false, false);
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  stop_current_operation(tw);
}

// The name the server stored the file under (once its final reply is in),
// and the permissions its reply carried.
void TakeReply(TransferWindow* tw, const char* reply, UInt32 permissions, bool final_reply) {
  if (tw->xfer_flag && final_reply)
    Run(tw).stored_name_unknown = !unique_name_from_reply(reply, tw->cur_name.name, sizeof tw->cur_name.name);
  if (reply_permissions_known(tw, permissions)) tw->cur_name.mode = permissions;
}

// The stored file as the window lists it, without reading the listing.
void ListStoredItem(TransferWindow* tw) {
  if (std::exchange(Run(tw).stored_name_unknown, false)) {
    // No name to list it under that is not a guess: the folder is listed
    // again once the put ends.
    tw->file_list_valid = 0;
    return;
  }
  SInt64 now = 0;
  getLocalDateTime(&now);
  tw->cur_name.mod_date = now;
  tw->cur_name.kind_index = 0;
  stamp_item_security(tw, &tw->cur_name);
  put_item_in_list(tw, &tw->cur_name, false);
}

bool Recursive(const TransferWindow* tw) {
  const SInt16 state = tw->quolt_state;
  return state == RPUT_SETTING_UP || state == RPUT_SENDING || state == RPUT_CLOSING;
}

// A text upload's line ends change on the way, and a server may keep its
// own: the bytes sent do not tell the size the server holds.
bool SentBytesAreNotTheSize(const TransferWindow* tw) { return !tw->binary_xfer && tw->conn_kind != kConnSFTP; }

// Whether the stored file joins the window's list.
bool JoinsTheList(const TransferWindow* tw) { return !Recursive(tw) || tw->dir_stack_top == tw->dir_stack_base; }

void Finished(TransferWindow* tw) {
  PutRun& run = Run(tw);
  if (run.size_ask == PutRun::SizeAsk::kNone) {
    // The file is up, whatever the server then says of its size.
    Summary(tw, true);
    if (JoinsTheList(tw) && SentBytesAreNotTheSize(tw) && !run.stored_name_unknown) {
      // Listed at once, its size to come.
      tw->cur_name.size = -1;
      ListStoredItem(tw);
      run.size_ask = PutRun::SizeAsk::kType;
      set_conn_state(tw, Recursive(tw) ? RPUT_CLOSING : PUT_CLOSING);
      return;
    }
  }
  run.size_ask = PutRun::SizeAsk::kNone;  // the next item of a tree asks again
  if (Recursive(tw)) {
    // A put of a tree goes on with the driver's next item; only the items
    // of the window's own folder join its list.
    if (tw->dir_stack_top == tw->dir_stack_base) {
      ListStoredItem(tw);
      invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
    }
    set_conn_state(tw, RPUT_START);
    return;
  }
  ListStoredItem(tw);
  EndPut(tw);
  advance_connection(tw, true);
}

bool SettingUp(TransferWindow* tw) {
  PutRun& run = Run(tw);
  SInt16 status = tw->gftp->ftp_store_setup(tw->cur_name.name, tw->binary_xfer != 0, tw->macbin_xfer != 0,
                                            tw->xfer_flag != 0, tw->resume_xfer != 0, &run.restart_offset);
  if (status == kProtocolWaiting) return false;
  const char* detail = ReplyText(tw);
  if (status == 0 && tw->resume_xfer && run.restart_offset > 0) {
    status = upload_skip(tw->upload, SInt64(run.restart_offset));
    if (status == kEndOfFile) {
      // The server holds more than the local file has: nothing to resume.
      status = kLocalFileShorter;
      detail = nullptr;
    }
  }
  if (status != 0 && Recursive(tw) && put_name_refused(status)) {
    // Nothing was sent and the connection is as it was: the put goes on
    // with its next item, and its end names this one.
    transcript_printf("ftp_store_setup: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    upload_close_file(tw->upload);
    leave_out_of_put(tw, status, detail);
    set_conn_state(tw, RPUT_START);
    return true;
  }
  if (status != 0) {
    report_conn_error(tw, status, detail, false, false);
    transcript_printf("ftp_store_setup: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    if (!Recursive(tw) &&
        std::find(std::begin(kSFTPCannotStore), std::end(kSFTPCannotStore), status) != std::end(kSFTPCannotStore)) {
      EndPut(tw);
      advance_connection(tw, false);
    } else {
      stop_current_operation(tw);
    }
    return false;
  }
  invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
  txstatus_rec* shown = Status(tw);
  txstatus_start(shown, tw->cur_name.name, SInt64(run.restart_offset));
  txstatus_set_total(shown, tw->upload->size_estimate);
  txstatus_set_format(shown, tw->upload->upload_format);
  set_conn_state(tw, Recursive(tw) ? RPUT_SENDING : PUT_SENDING);
  return false;
}

UInt64 BufferSize(TransferWindow* tw) {
  UInt64 size = UInt64(std::max<PrefLong>(TransferBufferSize.Get(), PrefLong(kSmallestBuffer)));
  UInt64 protected_size = tw->gftp->protected_buffer_size();
  if (protected_size != 0 && protected_size < size) size = protected_size;
  return std::max(size, kSmallestBuffer);
}

bool Sending(TransferWindow* tw) {
  txstatus_rec* shown = Status(tw);
  if (!tw->gftp->data_flushed()) {
    // The stream wakes the window when it can take more.
    txstatus_set_queued(shown, SInt64(tw->gftp->data_pending()));
    stop_polling(tw);
    return false;
  }
  PutRun& run = Run(tw);
  UInt64 size = BufferSize(tw);
  if (run.buffer.size() != size) run.buffer.assign(size, 0);
  UInt64 count = size;
  SInt16 step = upload(tw->upload, run.buffer.data(), &count);
  if (step < 0) {
    Summary(tw, false);
    FailPut(tw, step, nullptr, "upload");
    return false;
  }
  if (step == 1 && count == 0) return false;
  char reply[kReplySize] = "";
  UInt32 permissions = 0;
  SInt16 sent = tw->gftp->transfer_done(run.buffer.data(), count, 0, step == 0, reply, sizeof reply, &permissions);
  if (sent != 0 && sent != kProtocolWaiting) {
    Summary(tw, false);
    FailPut(tw, sent, ReplyText(tw), "ftp_store");
    return false;
  }
  TakeReply(tw, reply, permissions, sent == 0);
  txstatus_add_sent(shown, SInt64(count), SInt64(tw->gftp->data_pending()));
  if (step != 0) return false;
  upload_close_file(tw->upload);
  tw->cur_name.size = txstatus_bytes_done(shown);
  if (sent == 0) {
    Finished(tw);
    return false;
  }
  set_conn_state(tw, Recursive(tw) ? RPUT_CLOSING : PUT_CLOSING);
  return false;
}

// The size the server holds for the file just stored; unknown when it does
// not say. The upload itself has succeeded whatever the answer.
bool AskingSize(TransferWindow* tw) {
  PutRun& run = Run(tw);
  if (run.size_ask == PutRun::SizeAsk::kType) {
    // Some servers answer SIZE in binary mode only.
    SInt16 status = tw->gftp->type(true, false);
    if (status == kProtocolWaiting) return false;
    run.size_ask = status == 0 ? PutRun::SizeAsk::kSize : PutRun::SizeAsk::kDone;
    if (status != 0) tw->cur_name.size = -1;
  }
  if (run.size_ask == PutRun::SizeAsk::kSize) {
    UInt64 size = 0;
    SInt16 status = tw->gftp->size(tw->cur_name.name, &size);
    if (status == kProtocolWaiting) return false;
    tw->cur_name.size = status == 0 ? SInt64(size & 0x7FFFFFFFFFFFFFFFull) : -1;
    run.size_ask = PutRun::SizeAsk::kDone;
  }
  Finished(tw);
  return false;
}

bool Closing(TransferWindow* tw) {
  if (Run(tw).size_ask != PutRun::SizeAsk::kNone) return AskingSize(tw);
  char reply[kReplySize] = "";
  UInt32 permissions = 0;
  SInt16 status = tw->gftp->transfer_done(nullptr, 0, 0, true, reply, sizeof reply, &permissions);
  txstatus_rec* shown = Status(tw);
  txstatus_set_queued(shown, SInt64(tw->gftp->data_pending()));
  if (status == 0 || status == kProtocolWaiting) TakeReply(tw, reply, permissions, status == 0);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    Finished(tw);
    return false;
  }
  Summary(tw, false);
  FailPut(tw, status, ReplyText(tw), "ftp_store_close");
  return false;
}

// A Stop of a running put: the local side ends before the connection's.
StateHandler g_aborting = nullptr;
bool AbortingPut(TransferWindow* tw) {
  SInt16 stopped = tw->prev_state;
  if (stopped == PUT_SETTING_UP || stopped == PUT_SENDING || stopped == PUT_CLOSING || stopped == RPUT_SETTING_UP ||
      stopped == RPUT_SENDING || stopped == RPUT_CLOSING) {
    if (Runs().count(tw) != 0 && tw->upload != nullptr && Status(tw)->in_progress) Summary(tw, false);
    EndPut(tw);
  } else if ((stopped >= RPUT_START && stopped <= RPUT_GETTING_WD) ||
             (stopped >= RPUT_CHECKING_DATE && stopped <= RPUT_RDEL_GET_LIST)) {
    EndPut(tw);
  }
  return g_aborting != nullptr ? g_aborting(tw) : false;
}

// ---- The command starter's hooks ----

OSErr PrepareUpload(TransferWindow* tw, const UploadRequest& request) {
  EndPut(tw);
  upload_rec* rec = UploadRecord(tw);
  OSErr status = upload_setup(rec, request.files, request.text_format, request.binary_format,
                              request.macbinary_accepted, request.server_type_9, request.unique_names,
                              upload_newline_style(tw->conn_kind == kConnSFTP), request.server_type);
  if (status != noErr) EndPut(tw);
  return status;
}

SInt16 FirstUploadStep(TransferWindow* tw) {
  bool enter = false, binary = true, macbinary = false, unique = tw->xfer_flag != 0;
  FSSpec send{};
  UInt8 was_busy = tw->busy;
  tw->busy = 1;
  SInt16 status;
  try {
    status = upload_next_item(UploadRecord(tw), &tw->cur_name, &enter, &binary, &macbinary, &unique, &send);
  } catch (...) {
    tw->busy = was_busy;
    EndPut(tw);
    throw;
  }
  tw->busy = was_busy;
  tw->binary_xfer = binary ? 1 : 0;
  tw->macbin_xfer = macbinary ? 1 : 0;
  tw->xfer_flag = unique ? 1 : 0;
  if (status < 0 || status > 1) EndPut(tw);
  return status;
}

OSErr StartSinglePut(TransferWindow* tw, SInt16 format) {
  if (tw->fsspec_handle == nullptr || GetHandleSize(tw->fsspec_handle) < Size(sizeof(FSSpec))) return paramErr;
  EndPut(tw);
  FSSpec spec;
  std::memcpy(&spec, *tw->fsspec_handle, sizeof spec);
  bool binary = tw->binary_xfer != 0, macbinary = tw->macbin_xfer != 0;
  SInt32 server_type = window_server_type(tw);
  UInt8 was_busy = tw->busy;
  tw->busy = 1;
  SInt16 status;
  try {
    status = upload_start_single(UploadRecord(tw), &spec, &tw->cur_name, &binary, &macbinary, format,
                                 tw->gftp && tw->gftp->macbinary_accepted(), server_type == 9, tw->xfer_flag != 0,
                                 upload_newline_style(tw->conn_kind == kConnSFTP), server_type);
  } catch (...) {
    tw->busy = was_busy;
    EndPut(tw);
    throw;
  }
  tw->busy = was_busy;
  if (status != 0) {
    EndPut(tw);
    return status;
  }
  tw->binary_xfer = binary ? 1 : 0;
  tw->macbin_xfer = macbinary ? 1 : 0;
  tw->cur_name.code = kItemFile;
  tw->cur_name.size = tw->upload->size_estimate;
  return 0;
}

}  // namespace

void end_put(TransferWindow* tw) { EndPut(tw); }

void leave_out_of_put(TransferWindow* tw, short code, const char* detail) {
  const std::string why =
      detail != nullptr && *detail != '\0' ? std::string(detail) : LookUpErrorMessage("Mac OS", code).Message();
  tw->skipped_items.push_back(std::string(tw->cur_name.name) + ": " + why);
  if (tw->skipped_status == 0) tw->skipped_status = code;
  transcript_printf("Left out of the upload: %s\n", tw->skipped_items.back().c_str());
}

bool put_name_refused(short code) {
  return code == kFTPErrorNameNotInEncoding || code == kFTPErrorLineBreakInCommand || code == kFTPErrorCommandTooLong;
}

void install_put_states() {
  SetStateHandler(PUT_SETTING_UP, WithProtocolObject<SettingUp>);
  SetStateHandler(PUT_SENDING, WithProtocolObject<Sending>);
  SetStateHandler(PUT_CLOSING, WithProtocolObject<Closing>);
  SetStateHandler(RPUT_SETTING_UP, WithProtocolObject<SettingUp>);
  SetStateHandler(RPUT_SENDING, WithProtocolObject<Sending>);
  SetStateHandler(RPUT_CLOSING, WithProtocolObject<Closing>);
  StateHandler current = SetStateHandler(ABORTING, AbortingPut);
  if (current != AbortingPut) g_aborting = current;
  StartCommandHooks& hooks = start_command_hooks();
  hooks.prepare_upload = PrepareUpload;
  hooks.first_upload_step = FirstUploadStep;
  hooks.start_single_put = StartSinglePut;
}
