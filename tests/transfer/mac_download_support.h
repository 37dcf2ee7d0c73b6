// Streams of the Macintosh encodings fed to a download record in blocks of
// chosen sizes, and what the decoded file holds, read back through the
// files layer.
#pragma once

#include "files/FilesAndForks.h"
#include "files/Launching.h"
#include "tests/support/TempFolder.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/Download.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace macdownload {

inline void Put16(std::string& s, size_t at, UInt16 v) {
  s[at] = char(v >> 8);
  s[at + 1] = char(v);
}
inline void Put32(std::string& s, size_t at, UInt32 v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (24 - 8 * i));
}
// CRC-16/XMODEM, written here apart from the program's.
inline UInt16 Xmodem(const std::string& bytes) {
  UInt16 crc = 0;
  for (char c : bytes) {
    crc ^= UInt16(UInt8(c) << 8);
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? UInt16(crc << 1 ^ 0x1021) : UInt16(crc << 1);
  }
  return crc;
}

inline UInt32 Get32Of(const std::string& s, size_t at) {
  return UInt32(UInt8(s[at])) << 24 | UInt32(UInt8(s[at + 1])) << 16 | UInt32(UInt8(s[at + 2])) << 8 | UInt8(s[at + 3]);
}
inline std::string Be32(UInt32 v) {
  std::string s(4, '\0');
  Put32(s, 0, v);
  return s;
}

// Block sizes to cut a stream into: whole, single bytes, and a random mix.
inline std::vector<std::vector<size_t>> CutPatterns(size_t size) {
  std::vector<std::vector<size_t>> patterns = {{size}, std::vector<size_t>(size, 1)};
  std::mt19937 generator{unsigned(size)};
  std::vector<size_t> mixed;
  for (size_t done = 0; done < size;) {
    size_t n = std::min(size - done, size_t(generator() % 300));
    mixed.push_back(n);
    done += n;
  }
  patterns.push_back(mixed);
  return patterns;
}

inline std::string PatternName(const std::vector<size_t>& cuts) {
  return cuts.size() == 1 ? "whole" : "in " + std::to_string(cuts.size()) + " blocks";
}

// A download of item into folder as the engine runs one: the blocks, then a
// last call without bytes; a good one is finished, any other abandoned.
struct Fed {
  SInt16 result = 0;
  SInt16 format = 0;
};
inline Fed FeedDownload(const std::string& folder, const std::string& item, const std::string& bytes,
                        const std::vector<size_t>& cuts, bool auto_decode = true) {
  const LocalFolder local = FolderOf(folder);
  dnld_rec record;
  dnld_clear(&record);
  dnld_init(&record, item.c_str(), nullptr, true, false, false, local.vref, local.dirid, 0, false, auto_decode);
  Fed fed;
  size_t done = 0;
  for (size_t n : cuts) {
    fed.result = dnld_data(&record, reinterpret_cast<const UInt8*>(bytes.data()) + done, SInt32(n), 0, false);
    done += n;
    if (fed.result < 0) break;
  }
  if (fed.result >= 0) fed.result = dnld_data(&record, nullptr, 0, 0, true);
  fed.format = record.format;
  if (fed.result >= 0)
    dnld_finish(&record, false, true);
  else
    dnld_abandon(&record);
  return fed;
}

// The names in a folder, sidecars left out.
inline std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name.rfind("._", 0) != 0) names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

// What a decoded file holds.
struct MacFile {
  std::string data, resource, comment;
  OSType type = 0, creator = 0;
  UInt16 flags = 0;
  SInt16 location_v = 0, location_h = 0, folder = 0;
  SInt8 script = 0, xflags = 0;
  UInt32 modified = 0;
};
inline MacFile ReadMacFile(const std::string& path) {
  MacFile file;
  file.data = testpeers::ReadFile(path);
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), 0) << path;
  FSSpec spec{};
  FSCatalogInfo info{};
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoContentMod, &info, nullptr,
                             &spec, nullptr),
            0);
  FInfo finder;
  FXInfo extended;
  std::memcpy(&finder, info.finderInfo, 16);
  std::memcpy(&extended, info.extFinderInfo, 16);
  file.type = finder.fdType;
  file.creator = finder.fdCreator;
  file.flags = finder.fdFlags;
  file.location_v = finder.fdLocation.v;
  file.location_h = finder.fdLocation.h;
  file.folder = finder.fdFldr;
  file.script = extended.fdScript;
  file.xflags = extended.fdXFlags;
  file.modified = info.contentModDate.lowSeconds;
  FSIORefNum fork = 0;
  if (openFork(&spec, true, fsRdPerm, &fork) == noErr) {
    SInt64 size = 0;
    getForkSize(fork, &size);
    file.resource.resize(size_t(size));
    ByteCount count = ByteCount(size);
    if (size > 0) readFork(fork, &count, file.resource.data());
    closeFork(fork);
  }
  char comment[256];
  if (getFinderComment(&spec, comment) == noErr) file.comment = comment;
  return file;
}

}  // namespace macdownload
