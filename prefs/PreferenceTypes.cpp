#include "PreferenceTypes.h"

#include "Errors.h"

#include <cstring>
#include <sys/stat.h>

bool operator==(const FSSpec& a, const FSSpec& b) {
  return a.vRefNum == b.vRefNum && a.parID == b.parID && a.name[0] == b.name[0] &&
         std::memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

namespace Utilities {

Alias Alias::FromPath(const std::string& absolute_path) {
  size_t size = 6 + absolute_path.size();
  if (absolute_path.empty() || absolute_path[0] != '/' || size > 0xFFFF) ThrowWithReport(OSError(paramErr));
  std::vector<UInt8> record{0, 0, 0, 0, UInt8(size >> 8), UInt8(size)};
  record.insert(record.end(), absolute_path.begin(), absolute_path.end());
  return Alias(std::move(record));
}

std::optional<std::string> Alias::Resolve() const {
  if (record_.size() < 6) return std::nullopt;
  size_t size = size_t(record_[4]) << 8 | record_[5];
  if (size < 7 || size > record_.size()) return std::nullopt;
  std::string path(record_.begin() + 6, record_.begin() + long(size));
  struct stat info {};
  if (path[0] != '/' || path.find('\0') != std::string::npos || stat(path.c_str(), &info) != 0) return std::nullopt;
  return path;
}

bool operator==(const Alias& a, const Alias& b) {
  std::optional<std::string> pa = a.Resolve(), pb = b.Resolve();
  if (!pa || !pb) return !pa && !pb;
  struct stat sa {}, sb {};
  return stat(pa->c_str(), &sa) == 0 && stat(pb->c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace Utilities
