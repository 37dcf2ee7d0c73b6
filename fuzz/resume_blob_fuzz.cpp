// Feeds arbitrary bytes to the reader of resume record blobs, as a damaged or
// hostile preferences file would. A blob is taken whole or refused with the
// record left as it was; nothing is read past its end.
#include "net/ResumeRecords.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  Handle blob = NewHandle(Size(size));
  if (blob == nullptr) return 0;
  if (size > 0) std::memcpy(*blob, data, size);
  ResumeRecord record;
  record.url = "kept";
  OSErr status = unflatten_resume_record(blob, &record);
  if (status != noErr) {
    if (record.url != "kept" || !record.decoder_state.empty()) __builtin_trap();
  } else if (record.url.size() + record.decoder_state.size() + 8 + kResumeRecordSize > size) {
    __builtin_trap();
  }
  DisposeHandle(blob);
  return 0;
}
