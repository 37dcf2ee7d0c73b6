// A temporary folder for file tests, removed with everything in it.
#pragma once

#include "platform/Files/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Makes a fresh folder under /tmp on construction and deletes the whole tree on destruction, while
// the free helpers below write, read and probe files and build File Manager references and names.
// The removal walk visits contents before their folder, because remove() fails on a folder that
// still holds something. It does not follow symbolic links, so what they point to is left alone.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/quolt-files-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// existing.
inline bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

inline FSRef RefFor(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)) << path;
  return ref;
}

inline HFSUniStr255 UniName(const std::u16string& text) {
  HFSUniStr255 name;
  name.length = UInt16(text.size());
  for (size_t i = 0; i < text.size(); ++i) name.unicode[i] = text[i];
  return name;
}
