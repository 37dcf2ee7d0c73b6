// What a download keeps so that it can go on later, and the taking up of
// that state again. The state is the whole download record (every decoder's
// place in its stream, the bytes it holds back between blocks), references
// to the files it writes, and the sizes their forks had: on resuming, the
// forks are cut back to those sizes and the transfer goes on from the byte
// count received, so anything written after the save is written again.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"

#include <vector>

struct dnld_rec;

enum : OSErr {
  kDownloadNotResumable = -21011,  // nothing received yet, no file, or no buffers
  kDownloadStateNotOurs = -21017   // not a state blob of this version
};

struct DownloadResumeState {
  SInt16 format = 0;
  UInt64 bytes_done = 0;  // where the download goes on: the bytes received
  FSSpec partial{};       // the first file written (the text, else the decoded file)
  SInt64 created = 0;     // the partial file's dates now, local seconds since 1904
  SInt64 modified = 0;
  FSSpec second{};           // the file decoded out of the text; none: an empty name
  std::vector<UInt8> state;  // the 'DSS9' blob
};

// Writes out what is buffered and describes the download as it stands.
// kDownloadNotResumable before the first bytes were examined and when no
// file is being written.
OSErr dnld_save_state(dnld_rec* record, DownloadResumeState* out);
// After dnld_init: takes up the saved state. partial must be the first file
// the blob names and offset the count of bytes it had received; the files'
// forks are cut back to their saved sizes and the open ones reopened at their
// ends. On any failure the record is left as dnld_init made it.
OSErr dnld_restore_state(dnld_rec* record, const FSSpec& partial, UInt64 offset, const std::vector<UInt8>& state);
// The server sends the whole file after all: the files are emptied (a file
// decoded out of the text is deleted) and the download counts from byte 0.
OSErr dnld_start_over(dnld_rec* record);
// The remote file's date as the connection gave it while the partial file
// was written (0 unknown), from a state blob.
SInt64 dnld_state_remote_date(const std::vector<UInt8>& state);
