// What the BinHex fuzz targets share: a home of their own with a download
// folder in it, and BinHex text written for any decoded bytes.
#pragma once

#include "core/NumberUtilities.h"
#include "platform/Files/Files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>

namespace binhexfuzz {

struct Folder {
  std::string path;
  FSVolumeRefNum vref = 0;
  SInt32 dirid = 0;
};

// A fresh home (so that preferences stay there) and its folder "dl".
inline Folder MakeHome(const char* pattern_name) {
  std::string pattern = std::string("/tmp/") + pattern_name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
  setenv("HOME", pattern.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
  Folder folder;
  folder.path = pattern + "/dl";
  if (mkdir(folder.path.c_str(), 0700) != 0) __builtin_trap();
  FSRef ref;
  Boolean is_folder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.path.c_str()), &ref, &is_folder) != noErr) __builtin_trap();
  FSCatalogInfo info;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
    __builtin_trap();
  folder.vref = info.volume;
  folder.dirid = SInt32(info.nodeID);
  return folder;
}

// Empties the download folder; traps when anything but it, the preferences,
// the folder named also and the desktop's data and cache folders (which the
// look-up of a kind's application may make) appeared in the home.
inline void Clean(const Folder& folder, const std::string& also = "dl") {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder.path).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name != "dl" && name != "config" && name != also && name != ".local" && name != ".cache") __builtin_trap();
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path)) fs::remove_all(entry.path());
}

inline void Put(std::string& s, UInt32 v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s += char(v >> (8 * i));
}

inline std::string WithCRC(const std::string& part) {
  std::string s = part;
  Put(s, crc16Update(part.data(), part.size(), 0), 2);
  return s;
}

// 0x90 escaped, six bits a character, lines of 64 between colons.
inline std::string Hqx(const std::string& decoded, const char* line_end) {
  static const char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string escaped;
  for (char c : decoded) {
    escaped += c;
    if (UInt8(c) == 0x90) escaped += '\0';
  }
  std::string chars = ":";
  UInt32 bits = 0;
  int count = 0;
  for (char c : escaped) {
    bits = bits << 8 | UInt8(c);
    count += 8;
    while (count >= 6) {
      chars += alphabet[(bits >> (count - 6)) & 0x3F];
      count -= 6;
    }
  }
  if (count > 0) chars += alphabet[(bits << (6 - count)) & 0x3F];
  chars += ':';
  std::string text = "(This file must be converted with BinHex 4.0)";
  text += line_end;
  for (size_t i = 0; i < chars.size(); i += 64) text += chars.substr(i, 64) + line_end;
  return text;
}

}  // namespace binhexfuzz
