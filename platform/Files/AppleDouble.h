// AppleDouble (version 2) sidecars: the resource fork (entry 2), the Finder
// comment (entry 4) and the Finder information (entry 9) of a file or folder,
// kept in "._name" beside it. Entries of other kinds that other systems wrote
// are kept as they are.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace AppleDouble {

enum : uint32_t { kResourceForkEntry = 2, kCommentEntry = 4, kFinderInfoEntry = 9 };

// Limits on what is read from disk: the Resource Manager's largest fork.
constexpr size_t kMaxResourceFork = 16 * 1024 * 1024;
constexpr size_t kMaxSidecar = kMaxResourceFork + 1024 * 1024;
constexpr uint16_t kMaxEntries = 64;

struct Sidecar {
  std::optional<std::string> resource_fork;
  // 16 bytes of Finder information and 16 of extended information, big-endian.
  std::array<uint8_t, 32> finder_info{};
  // What a longer entry 9 held beyond the 32 bytes (other systems put more there).
  std::string finder_info_tail;
  std::optional<std::string> comment;
  std::vector<std::pair<uint32_t, std::string>> other_entries;

  // Nothing worth a sidecar file.
  bool Empty() const;
};

// "dir/._name" for "dir/name".
std::string SidecarPath(const std::string& path);
// Whether a name on disk is a sidecar's ("._..."), which listings hide.
bool IsSidecarName(const std::string& name);

// The sidecar in its file form; entries in the order 9, 4, others, 2.
std::string Serialize(const Sidecar& sidecar);
// Nothing when the bytes are not a well-formed AppleDouble file (version 1 or
// 2), which includes entries that overlap each other, lie in the header or
// entry table, or reach past the end, and more entries of other kinds than
// a rewrite with ours beside them could hold.
std::optional<Sidecar> Parse(const std::string& bytes);

// The sidecar of path: an empty one when there is none; ioErr when it is
// damaged or too large, or the status of the failing read.
OSErr Read(const std::string& path, Sidecar& sidecar);
// Writes the sidecar of path under a temporary name and renames it into
// place; an empty sidecar removes the file instead.
OSErr Write(const std::string& path, const Sidecar& sidecar);
// Moves or removes the sidecar with its item (no sidecar: nothing to do).
OSErr Rename(const std::string& from, const std::string& to);
OSErr Remove(const std::string& path);

}  // namespace AppleDouble
