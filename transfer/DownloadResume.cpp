#include "transfer/DownloadResume.h"

#include "core/DateUtilities.h"
#include "files/FilesAndForks.h"
#include "net/ResumeRecords.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"

namespace {

constexpr FourCharCode kStateTag = FOUR_CHAR_CODE("DSS9");
constexpr size_t kStateSize = 4 + 2 + 8 + 8;

void Put(std::vector<UInt8>& out, UInt64 value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(UInt8(value >> (8 * i)));
}

UInt64 Get(const UInt8* at, int bytes) {
  UInt64 value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

struct ParsedState {
  SInt16 format = 0;
  SInt64 remote_date = 0;
  UInt64 bytes_written = 0;
};

// State blobs come back from the preferences: anything but the exact layout
// is refused.
bool Parse(const std::vector<UInt8>& state, ParsedState* parsed) {
  if (state.size() != kStateSize || Get(state.data(), 4) != kStateTag) return false;
  parsed->format = SInt16(UInt16(Get(state.data() + 4, 2)));
  parsed->remote_date = SInt64(Get(state.data() + 6, 8));
  parsed->bytes_written = Get(state.data() + 14, 8);
  return true;
}

bool Resumable(SInt16 format) { return format == kFormatBinary; }

}  // namespace

OSErr dnld_save_state(dnld_rec* record, DownloadResumeState* out) {
  if (record->first_block || !Resumable(record->format) || record->out_ref == 0) return kDownloadNotResumable;
  // The record names a byte count: the file must hold all of them.
  ByteCount none = 0;
  OSErr status = bufferedForkWrite(record->out_ref, &record->out_buf_len, record->out_buf, &none, nullptr, true);
  if (status != noErr) return status;
  *out = DownloadResumeState();
  out->format = record->format;
  out->bytes_done = UInt64(record->bytes_written);
  out->partial = record->out_spec;
  if (!local_file_dates(record->out_spec, &out->created, &out->modified)) return fnfErr;
  Put(out->state, kStateTag, 4);
  Put(out->state, UInt16(record->format), 2);
  Put(out->state, UInt64(record->server_mod_date), 8);
  Put(out->state, UInt64(record->bytes_written), 8);
  return noErr;
}

OSErr dnld_restore_state(dnld_rec* record, const FSSpec& partial, UInt64 offset, const std::vector<UInt8>& state) {
  ParsedState parsed;
  if (!Parse(state, &parsed) || !Resumable(parsed.format) || parsed.bytes_written != offset)
    return kDownloadNotResumable;
  FSIORefNum ref = 0;
  OSErr status = openFork(&partial, false, fsWrPerm, &ref);
  if (status != noErr) return status;
  SInt64 size = 0;
  status = getForkSize(ref, &size);
  // A file shorter than the record says cannot be the one it was written for.
  if (status == noErr && UInt64(size) < offset) status = eofErr;
  if (status == noErr) status = setForkSize(ref, fsFromStart, SInt64(offset));
  if (status == noErr) status = setForkPosition(ref, fsFromStart, SInt64(offset));
  if (status != noErr) {
    closeFork(ref);
    return status;
  }
  record->out_spec = partial;
  record->out_ref = ref;
  record->out_fork_is_data = 1;
  record->out_buf_len = 0;
  record->first_block = 0;
  record->format = parsed.format;
  record->bytes_written = SInt64(offset);
  record->bytes_received = SInt64(offset);
  record->server_mod_date = parsed.remote_date;
  record->final_type = kTypeNotKnown;
  record->final_creator = kPartialFileCreator;
  if (record->status != nullptr) txstatus_set_format(record->status, record->format);
  return noErr;
}

OSErr dnld_start_over(dnld_rec* record) {
  if (record->out_ref == 0) return kDownloadNotResumable;
  record->out_buf_len = 0;
  OSErr status = setForkSize(record->out_ref, fsFromStart, 0);
  if (status == noErr) status = setForkPosition(record->out_ref, fsFromStart, 0);
  if (status != noErr) return status;
  record->bytes_written = 0;
  record->bytes_received = 0;
  record->server_mod_date = 0;
  return noErr;
}

SInt64 dnld_state_remote_date(const std::vector<UInt8>& state) {
  ParsedState parsed;
  return Parse(state, &parsed) ? parsed.remote_date : 0;
}
