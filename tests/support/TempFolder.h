// Temporary folders and the contents of small files, for tests and the
// benchmarks alike.
#pragma once

#include <sys/types.h>

#include <string>

namespace testpeers {

// A new folder (parent/quolt-NAME-XXXXXX), removed with everything in it
// when the object goes, whatever permissions a test left inside. Servers
// that drop to a test user need to enter it: give them mode 0755.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name = "test", mode_t mode = 0700, const std::string& parent = "/tmp");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes a file or a folder with everything in it; false when something stays.
bool RemoveTree(const std::string& path);

// Writes bytes to path, making the folders on the way and replacing what was
// there; throws when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Whether path names anything, a dangling symbolic link included.
bool Exists(const std::string& path);

}  // namespace testpeers
