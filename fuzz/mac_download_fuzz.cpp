// Random bytes, split at random, downloaded in binary with automatic
// decoding, made to look like the start of a MacBinary, AppleSingle or
// MacHost stream by the first byte: every download ends with a result (done
// or a failure, never still waiting), and whatever name a header carries,
// nothing is made outside the download folder.
#include "core/NumberUtilities.h"
#include "platform/Files/Files.h"
#include "transfer/Download.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace {

std::string home_path, folder_path;
std::set<std::string> around;  // what the home holds besides the downloads
FSVolumeRefNum folder_vref = 0;
SInt32 folder_dirid = 0;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

void Empty(const std::string& folder) {
  for (const std::string& name : Names(folder))
    if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
}

// Turns the input's start into a header the detection takes.
std::string Shaped(UInt8 kind, const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  switch (kind % 4) {
    case 1: return std::string("\xFEMac", 4) + bytes;
    case 2: return std::string("\x00\x05\x16\x00\x00\x02\x00\x00", 8) + bytes;
    case 3: {
      if (bytes.size() < 128) bytes.resize(128, '\0');
      bytes[0] = bytes[74] = bytes[126] = bytes[127] = 0;
      bytes[1] = char(1 + UInt8(bytes[1]) % 31);
      for (int i = 0; i < bytes[1]; ++i)
        if (bytes[2 + i] == 0) bytes[2 + i] = '.';
      bytes[99] = 0;
      bytes[100] = char(UInt8(bytes[100]) % 200);
      const UInt16 crc = crc16Update(bytes.data(), 124, 0);
      bytes[124] = char(crc >> 8);
      bytes[125] = char(crc);
      return bytes;
    }
    default: return bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char home[] = "/tmp/quolt-fuzz-mac-XXXXXX";
  if (mkdtemp(home) == nullptr) __builtin_trap();
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
  home_path = home;
  folder_path = home_path + "/downloads";
  if (mkdir(folder_path.c_str(), 0700) != 0) __builtin_trap();
  FSRef ref;
  Boolean is_folder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder_path.c_str()), &ref, &is_folder) != noErr) __builtin_trap();
  FSCatalogInfo info;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
    __builtin_trap();
  folder_vref = info.volume;
  folder_dirid = SInt32(info.nodeID);
  // The first download reads the settings, which may make their folders.
  dnld_rec record;
  dnld_clear(&record);
  dnld_init(&record, "item", nullptr, true, false, true, folder_vref, folder_dirid, 1, false, true);
  dnld_data(&record, nullptr, 0, 0, true);
  dnld_finish(&record, false, true);
  Empty(folder_path);
  around = Names(home_path);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  unsigned seed = data[1];
  const std::string bytes = Shaped(data[0], data + 2, size - 2);

  dnld_rec record;
  dnld_clear(&record);
  dnld_init(&record, "item", nullptr, true, false, true, folder_vref, folder_dirid, 1, false, true);
  SInt16 result = 0;
  size_t at = 0;
  while (at < bytes.size() && result >= 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(bytes.size() - at, 1 + (seed >> 16) % 300);
    result = dnld_data(&record, reinterpret_cast<const UInt8*>(bytes.data()) + at, SInt32(n), 0, false);
    at += n;
  }
  if (result >= 0) result = dnld_data(&record, nullptr, 0, 0, true);
  if (result == 1) __builtin_trap();
  if (result == 0)
    dnld_finish(&record, false, true);
  else
    dnld_abandon(&record);

  if (Names(home_path) != around) __builtin_trap();
  Empty(folder_path);
  return 0;
}
