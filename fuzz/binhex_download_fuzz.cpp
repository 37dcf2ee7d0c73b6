// BinHex in a text download, split at random: files whose header, name,
// lengths and CRCs come from the input (the CRCs right or wrong), or the
// input as text. Every block gets an answer, the end is decoded or
// refused, and nothing is ever written outside the download folder.
#include "fuzz/binhex_fuzz_support.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"

#include <cstdint>
#include <string>

namespace {

binhexfuzz::Folder folder;

// One file from the input: name, information, forks from what is left.
std::string FileFrom(const uint8_t*& data, size_t& size) {
  auto take = [&](size_t n) {
    n = std::min(n, size);
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  };
  const std::string control = take(4);
  if (control.size() < 4) return {};
  const size_t name_length = UInt8(control[0]);
  std::string header(1, char(name_length));
  header += take(name_length < 128 ? name_length : 8);
  header += take(11);  // version, type, creator, flags
  const size_t data_length = UInt8(control[1]) * 3u, rsrc_length = UInt8(control[2]) * 2u;
  const bool lie = (control[3] & 1) != 0, bad_crc = (control[3] & 2) != 0;
  binhexfuzz::Put(header, lie ? 0xFFFFFF00u | UInt8(control[3]) : UInt32(data_length), 4);
  binhexfuzz::Put(header, UInt32(rsrc_length), 4);
  std::string stream = binhexfuzz::WithCRC(header);
  if (bad_crc) stream[stream.size() - 1] ^= 1;
  stream += binhexfuzz::WithCRC(take(data_length));
  stream += binhexfuzz::WithCRC(take(rsrc_length));
  // Cut short now and then.
  if (control[3] & 4) stream.resize(stream.size() / 2);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = binhexfuzz::MakeHome("quolt-fuzz-binhex");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  unsigned seed = data[1];
  data += 2;
  size -= 2;
  const char* line_end = mode & 2 ? "\r\n" : mode & 4 ? "\r" : "\n";
  std::string text;
  if (mode & 1) {
    text.assign(reinterpret_cast<const char*>(data), size);
  } else {
    while (size > 0) {
      text += binhexfuzz::Hqx(FileFrom(data, size), line_end);
      if (mode & 8) text += line_end;
    }
  }

  dnld_rec record;
  dnld_init(&record, "t", nullptr, false, (mode & 16) != 0, (mode & 32) != 0, folder.vref, folder.dirid, 1, false,
            true);
  record.binhex_as_text = 0;
  size_t at = 0;
  SInt16 status = 0;
  while (at < text.size() && status >= 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(text.size() - at, 1 + (seed >> 16) % 300);
    status = dnld_data(&record, reinterpret_cast<const UInt8*>(text.data() + at), SInt32(n), 0, false);
    if (status > 1) __builtin_trap();
    at += n;
  }
  if (status >= 0) status = dnld_data(&record, nullptr, 0, 0, true);
  if (status > 1) __builtin_trap();
  dnld_finish(&record, status != 0, status == 0);
  binhexfuzz::Clean(folder);
  return 0;
}
