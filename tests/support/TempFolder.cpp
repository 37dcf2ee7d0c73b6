/*
 * Makes uniquely named folders and deletes them again, and reads and writes whole files. A
 * TempFolder owns its directory until its destructor hands the path to RemoveTree, which changes
 * permissions only after a plain removal has failed.
 */
#include "tests/support/TempFolder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testpeers {

TempFolder::TempFolder(const std::string& name, mode_t mode, const std::string& parent) {
  std::string pattern = parent + "/quolt-" + name + "-XXXXXX";
  // mkdtemp fills in the X's in place, so afterwards pattern is the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
  path_ = pattern;
  // mkdtemp creates the folder with 0700, and chmod ignores the umask, so the folder gets exactly
  // the mode asked for.
  chmod(path_.c_str(), mode);
}

TempFolder::~TempFolder() {
  if (!RemoveTree(path_)) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

bool RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (!error) return true;
  // A test may leave a folder that cannot be read or changed (to see how
  // such a folder is reported): open the folders up, one level further each
  // time, and try again.
  for (int pass = 0; pass < 16 && error; ++pass) {
    // nftw cannot enter a folder it reports as FTW_DNR, so what lies below waits for the next
    // pass. FTW_PHYS keeps the walk from following symbolic links, whose targets outside the tree
    // would otherwise be changed.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat* info, int type, struct FTW*) {
          if (type == FTW_D || type == FTW_DNR) chmod(entry, (info->st_mode & 07777) | S_IRWXU);
          return 0;
        },
        16, FTW_PHYS);
    error.clear();
    std::filesystem::remove_all(path, error);
  }
  return !error;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace testpeers
