#include "engine/ResumeRecording.h"

#include "core/ErrorHandling.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadStates.h"
#include "engine/StartCommand.h"
#include "engine/WindowAccessSpecs.h"
#include "files/FilesAndForks.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"
#include "transfer/Download.h"
#include "transfer/DownloadResume.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"

#include <cstring>

namespace {

ResumeRecord*& Head() {
  static ResumeRecord* head = nullptr;
  return head;
}

// A download's file is made without the partial marks, so that a file that
// comes whole at once needs no side file for them; a file that a written
// record names gets them before the record is written, since loading the
// records at the next start keeps only records of files that bear them.
void MarkRecordedPartials() {
  // Whatever a written record says of finished files holds on the disk too.
  dnld_flush_finished_files();
  for (ResumeRecord* record = Head(); record != nullptr; record = record->next) {
    if (record->key == 0) continue;
    FInfo info;
    if (FSpGetFInfo(&record->partial, &info) != noErr || info.fdType != 0 || info.fdCreator != 0) continue;
    info.fdType = kPartialFileType;
    info.fdCreator = kPartialFileCreator;
    FSpSetFInfo(&record->partial, &info);
  }
}

// A held write is due once a stored record has stood for the delay: a
// download that has run that long, or one that stopped short.
bool RecordWriteDue() {
  const UInt64 now = TickCount();
  for (ResumeRecord* record = Head(); record != nullptr; record = record->next)
    if (record->key != 0 && now - record->saved_at >= UInt64(kResumeWriteDelay * 60)) return true;
  return false;
}

// The new record, or null when the download cannot be described yet.
std::unique_ptr<ResumeRecord> Describe(TransferWindow* tw, bool in_progress) {
  if (tw->dnld == nullptr || !tw->work_dir_valid || tw->cur_name.name[0] == '\0') return nullptr;
  DownloadResumeState state;
  if (dnld_save_state(tw->dnld, &state) != noErr) return nullptr;
  auto record = std::make_unique<ResumeRecord>();
  try {
    record->url = ItemAccessSpecForCurrentTransferWindowItem(tw, true).GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8,
                                                                                                  false, false);
  } catch (...) {
    LogCurrentException();
    return nullptr;
  }
  record->decoder_state = std::move(state.state);
  record->partial = state.partial;
  record->created = state.created;
  record->modified = state.modified;
  record->second = state.second;
  record->bytes_done = state.bytes_done;
  record->format = state.format;
  record->binary_xfer = tw->binary_xfer;
  record->macbin_xfer = tw->macbin_xfer;
  record->binhex = state.format == kFormatBinHex ? 1 : 0;
  record->saved_at = TickCount();
  record->total = tw->status != nullptr ? UInt64(std::max<SInt64>(txstatus_total_bytes(tw->status), 0)) : 0;
  record->in_progress = in_progress ? 1 : 0;
  record->connection_kind = UInt8(tw->conn_kind);
  record->encrypted = tw->gftp && tw->gftp->control_private() && tw->gftp->data_private() ? 1 : 0;
  return record;
}

// The record of the same file goes, its stored key kept for the new one.
SInt16 Replace(ResumeRecord* record) {
  SInt16 key = 0;
  if (ResumeRecord* old = find_resume_record(record->partial)) {
    key = old->key;
    FSSpec partial = old->partial;
    // Its stored entry is overwritten under the same key below.
    old->key = 0;
    remove_resume_record(partial);
  }
  record->next = Head();
  Head() = record;
  return key;
}

bool Store(ResumeRecord* record, SInt16 key) {
  Handle blob = NewHandle(0);
  if (blob == nullptr) return false;
  SInt16 used = 0;
  OSErr status = flatten_resume_record(*record, blob);
  if (status == noErr) status = resume_record_store(blob, key, &used);
  DisposeHandle(blob);
  if (status != noErr) return false;
  record->key = used;
  // Written at once (writes not held): its file is marked now.
  if (!resume_records_write_pending()) MarkRecordedPartials();
  return true;
}

}  // namespace

bool save_resume_record(TransferWindow* tw, bool in_progress) {
  try {
    if (std::unique_ptr<ResumeRecord> record = Describe(tw, in_progress)) {
      ResumeRecord* kept = record.release();
      if (Store(kept, Replace(kept))) return true;
    }
    if (in_progress || tw->dnld == nullptr) return false;
    FSSpec file;
    if (dnld_get_fsspec(tw->dnld, &file) != noErr) return false;
    ResumeRecord* earlier = find_resume_record(file);
    if (earlier == nullptr) return false;
    earlier->in_progress = 0;
    return true;
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

namespace {

// The same partial file: the folder and the name as it is, byte for byte.
// Names that differ only in case are two files on this system.
bool SamePartial(const FSSpec& a, const FSSpec& b) {
  return a.vRefNum == b.vRefNum && a.parID == b.parID && a.name[0] == b.name[0] &&
         std::memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

}  // namespace

ResumeRecord* find_resume_record(const FSSpec& partial) {
  for (ResumeRecord* record = Head(); record != nullptr; record = record->next)
    if (SamePartial(record->partial, partial)) return record;
  return nullptr;
}

void remove_resume_record(const FSSpec& partial) {
  ResumeRecord** link = &Head();
  while (*link != nullptr && !SamePartial((*link)->partial, partial)) link = &(*link)->next;
  ResumeRecord* record = *link;
  if (record == nullptr) return;
  *link = record->next;
  if (record->key != 0) resume_record_remove(record->key);
  delete record;
}

void load_resume_records() {
  dispose_resume_records();
  Head() = resume_records_load();
}

void dispose_resume_records() {
  dnld_flush_finished_files();
  resume_records_flush();
  dispose_resume_record_chain(Head());
  Head() = nullptr;
}

void install_resume_recording() {
  // The program writes the records of a command's downloads together.
  resume_records_hold_writes(true, MarkRecordedPartials, RecordWriteDue);
  DownloadStateHooks& hooks = download_state_hooks();
  hooks.save_resume_record = save_resume_record;
  hooks.remove_resume_record = [](TransferWindow*, const FSSpec& file) { remove_resume_record(file); };
  start_command_hooks().begin_resume = [](const FSSpec& file) {
    ResumeRecord* record = find_resume_record(file);
    if (record == nullptr || record->in_progress) return false;
    record->in_progress = 1;
    return true;
  };
}
