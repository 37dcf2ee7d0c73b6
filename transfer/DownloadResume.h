// What a download keeps so that it can go on later from its partial file,
// and the taking up of that state again. Only a plain binary download can be
// continued so far: its partial file holds exactly the bytes received. A
// text download rewrites line ends and a decoder keeps state of its own, so
// those report kDownloadNotResumable.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"

#include <vector>

struct dnld_rec;

enum : OSErr { kDownloadNotResumable = -21011 };

struct DownloadResumeState {
  SInt16 format = 0;
  UInt64 bytes_done = 0;  // where the download goes on
  FSSpec partial{};
  SInt64 created = 0;  // the partial file's dates now, local seconds since 1904
  SInt64 modified = 0;
  FSSpec second{};           // none: an empty name
  std::vector<UInt8> state;  // the driver's own state, a 'DSS9' blob
};

// Writes out what is buffered and describes the download as it stands.
// kDownloadNotResumable while the format is not known yet, for formats that
// cannot be continued, and when no file is being written.
OSErr dnld_save_state(dnld_rec* record, DownloadResumeState* out);
// After dnld_init into the partial file's folder: the download writes on at
// the end of the partial file's first offset bytes (anything after them is
// cut off). The state blob must be one that dnld_save_state made.
OSErr dnld_restore_state(dnld_rec* record, const FSSpec& partial, UInt64 offset, const std::vector<UInt8>& state);
// The server sends the whole file after all: the partial file is emptied and
// the download counts from byte 0 again.
OSErr dnld_start_over(dnld_rec* record);
// The remote file's date as the connection gave it while the partial file
// was written (0 unknown), from a state blob.
SInt64 dnld_state_remote_date(const std::vector<UInt8>& state);
