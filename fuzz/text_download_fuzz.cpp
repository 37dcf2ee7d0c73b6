// Random bytes, split at random, downloaded as text with automatic decoding:
// whatever the split and the line ends, the file holds the bytes with every
// line end in the chosen style (unless BinHex was found in them, which is
// decoded, or refused when damaged), and the driver never reads or writes
// out of bounds.
#include "platform/Files/Files.h"
#include "prefs/Preferences.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string folder_path;
FSVolumeRefNum folder_vref = 0;
SInt32 folder_dirid = 0;

std::string Converted(const std::string& text, int style) {
  const std::string end = style == 1 ? "\r" : style == 2 ? "\n" : "\r\n";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += end;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += end;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char home[] = "/tmp/quolt-fuzz-text-XXXXXX";
  if (mkdtemp(home) == nullptr) __builtin_trap();
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
  folder_path = home;
  FSRef ref;
  Boolean is_folder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(home), &ref, &is_folder) != noErr) __builtin_trap();
  FSCatalogInfo info;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
    __builtin_trap();
  folder_vref = info.volume;
  folder_dirid = SInt32(info.nodeID);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int style = 1 + data[0] % 3;
  unsigned seed = data[1];
  data += 2;
  size -= 2;
  NewLineStyle.Set(SInt16(style));

  dnld_rec record;
  dnld_init(&record, "t", nullptr, false, false, true, folder_vref, folder_dirid, 1, false, true);
  // Look for BinHex whatever the type settings say.
  record.binhex_as_text = 0;
  size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(size - at, 1 + (seed >> 16) % 300);
    const SInt16 status = dnld_data(&record, data + at, SInt32(n), 0, false);
    if (status < 0 && record.format != kFormatBinHex) __builtin_trap();
    if (status < 0) break;
    at += n;
  }
  const SInt16 status = at < size ? SInt16(-1) : dnld_data(&record, nullptr, 0, 0, true);
  if (status != 0 && record.format != kFormatBinHex) __builtin_trap();
  const bool binhex = record.format == kFormatBinHex;
  dnld_finish(&record, status != 0, status == 0);
  if (binhex) {
    // The decoded files go; the preferences stay.
    for (const auto& entry : std::filesystem::directory_iterator(folder_path))
      if (entry.path().filename() != "config") std::filesystem::remove_all(entry.path());
    return 0;
  }

  std::ifstream in(folder_path + "/t", std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (got.str() != Converted(input, style)) __builtin_trap();
  return 0;
}
