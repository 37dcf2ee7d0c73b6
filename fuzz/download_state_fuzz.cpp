// Saved download states from the preferences are outside input: a good
// state changed anywhere, cut or lengthened, or any bytes at all, is either
// taken up or refused with the record left exactly as it was.
#include "files/types/FileTypes.h"
#include "fuzz/binhex_fuzz_support.h"
#include "transfer/Download.h"
#include "transfer/DownloadResume.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

binhexfuzz::Folder folder;
DownloadResumeState good;

void Start(dnld_rec* record) {
  dnld_init(record, "t", nullptr, false, false, true, folder.vref, folder.dirid, 1, false, true);
  record->binhex_as_text = 0;
}

// A download stopped inside a BinHex file's resource fork, its state saved.
void MakeGood() {
  std::string decoded(1, '\x04');
  decoded += "name";
  decoded += '\0';
  decoded += "TEXTttxt";
  binhexfuzz::Put(decoded, 0, 2);
  binhexfuzz::Put(decoded, 3000, 4);
  binhexfuzz::Put(decoded, 3000, 4);
  decoded = binhexfuzz::WithCRC(decoded);
  std::string fork;
  for (int i = 0; i < 3000; ++i) fork += char(i * 7 + i / 256);
  decoded += binhexfuzz::WithCRC(fork) + binhexfuzz::WithCRC(fork);
  const std::string text = "a note\n" + binhexfuzz::Hqx(decoded, "\n");
  dnld_rec record;
  Start(&record);
  const size_t cut = text.size() * 3 / 4;
  if (dnld_data(&record, reinterpret_cast<const UInt8*>(text.data()), SInt32(cut), 0, false) < 0) __builtin_trap();
  if (dnld_save_state(&record, &good) != noErr) __builtin_trap();
  dnld_finish(&record, false, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = binhexfuzz::MakeHome("quolt-fuzz-state");
  MakeGood();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<UInt8> blob;
  UInt64 offset = good.bytes_done;
  if (data[0] & 1) {
    blob.assign(data + 1, data + size);
  } else {
    // Changes to the good state: (offset, value) pairs, then a new length.
    blob = good.state;
    size_t at = 1;
    for (; at + 3 <= size && data[at] != 0xFF; at += 3) {
      const size_t where = (size_t(data[at + 1]) << 8 | data[at + 2]) * (1 + (data[at] & 1)) % blob.size();
      blob[where] = data[at];
    }
    if (at + 3 <= size) blob.resize((size_t(data[at + 1]) << 8 | data[at + 2]) % (blob.size() + 16));
    if (data[0] & 2) offset ^= 1;
  }
  dnld_rec record;
  Start(&record);
  std::vector<UInt8> before(sizeof record);
  std::memcpy(before.data(), &record, sizeof record);
  const OSErr status = dnld_restore_state(&record, good.partial, offset, blob);
  if (status != noErr) {
    if (std::memcmp(before.data(), &record, sizeof record) != 0) __builtin_trap();
    dnld_finish(&record, false, false);
    return 0;
  }
  // Taken up: it must decode on without harm.
  const UInt8 more[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n:\n";
  dnld_data(&record, more, SInt32(sizeof more - 1), 0, false);
  dnld_data(&record, nullptr, 0, 0, true);
  dnld_abandon(&record);
  binhexfuzz::Clean(folder);
  MakeGood();
  return 0;
}
