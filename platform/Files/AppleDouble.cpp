/*
 * Keeps the resource fork, comment and Finder information of an item in a companion file beside
 * it. Serialize and Parse convert between the struct and its bytes, and Write and Read put them on
 * disk and fetch them. Write replaces the whole file, so a caller changing one part must read the
 * sidecar first or lose the others. The disk functions share a note of paths known to have no
 * sidecar, which must stay in step with the disk.
 */
#include "platform/Files/AppleDouble.h"

#include "platform/Files/Files.h"
#include "platform/Files/FilesInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace AppleDouble {

namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion1 = 0x00010000;
constexpr uint32_t kVersion2 = 0x00020000;
// Magic 4, version 4, filler 16 and entry count 2 bytes.
constexpr size_t kHeaderSize = 26;
constexpr size_t kEntrySize = 12;

// Does no bounds check, so Parse tests the length first. The uint8_t cast prevents sign extension
// where char is signed.
uint32_t Get32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}
uint16_t Get16(const std::string& b, size_t at) { return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1])); }
void Put32(std::string& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(char((v >> shift) & 0xFF));
}
void Put16(std::string& b, uint16_t v) {
  b.push_back(char(v >> 8));
  b.push_back(char(v & 0xFF));
}

}  // namespace

// A fork or comment that is present but empty counts as nothing, so it alone does not keep a
// sidecar file alive.
bool Sidecar::Empty() const {
  for (uint8_t byte : finder_info)
    if (byte != 0) return false;
  return (!resource_fork || resource_fork->empty()) && (!comment || comment->empty()) && finder_info_tail.empty() &&
         other_entries.empty();
}

std::string SidecarPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "._" + path;
  return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

bool IsSidecarName(const std::string& name) { return name.size() >= 2 && name[0] == '.' && name[1] == '_'; }

std::string Serialize(const Sidecar& sidecar) {
  std::vector<std::pair<uint32_t, std::string>> entries;
  entries.emplace_back(kFinderInfoEntry,
                       std::string(sidecar.finder_info.begin(), sidecar.finder_info.end()) + sidecar.finder_info_tail);
  if (sidecar.comment && !sidecar.comment->empty()) entries.emplace_back(kCommentEntry, *sidecar.comment);
  for (const auto& entry : sidecar.other_entries) entries.push_back(entry);
  // The resource fork goes last, where it can grow without moving the rest.
  if (sidecar.resource_fork) entries.emplace_back(kResourceForkEntry, *sidecar.resource_fork);

  std::string bytes;
  Put32(bytes, kMagic);
  Put32(bytes, kVersion2);
  bytes.append(16, '\0');
  Put16(bytes, uint16_t(entries.size()));
  // Data starts right after the entry table. With 32 bytes of Finder information and a fork of
  // 100, that is 26 + 2 * 12 = 50, and the fork's offset is 50 + 32 = 82.
  uint32_t offset = uint32_t(kHeaderSize + kEntrySize * entries.size());
  for (const auto& [id, data] : entries) {
    Put32(bytes, id);
    Put32(bytes, offset);
    Put32(bytes, uint32_t(data.size()));
    offset += uint32_t(data.size());
  }
  for (const auto& entry : entries) bytes += entry.second;
  return bytes;
}

std::optional<Sidecar> Parse(const std::string& bytes) {
  if (bytes.size() < kHeaderSize || bytes.size() > kMaxSidecar) return std::nullopt;
  if (Get32(bytes, 0) != kMagic) return std::nullopt;
  uint32_t version = Get32(bytes, 4);
  if (version != kVersion1 && version != kVersion2) return std::nullopt;
  uint16_t count = Get16(bytes, 24);
  if (count > kMaxEntries || kHeaderSize + size_t(count) * kEntrySize > bytes.size()) return std::nullopt;
  // Every entry lies after the entry table and inside the file, and no two
  // share a byte: entries that overlap would be copied over and over, so a
  // small file could cost far more memory than its size.
  const uint64_t tableEnd = kHeaderSize + uint64_t(count) * kEntrySize;
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = kHeaderSize + size_t(i) * kEntrySize;
    // Held in 64 bits, so offset + length cannot wrap round and slip under the size check.
    uint64_t offset = Get32(bytes, at + 4), length = Get32(bytes, at + 8);
    if (offset + length > bytes.size()) return std::nullopt;
    // An empty entry shares no bytes, so it may point into the table; the check above still keeps
    // the later substr in range.
    if (length == 0) continue;
    if (offset < tableEnd) return std::nullopt;
    extents.emplace_back(offset, offset + length);
  }
  // Once sorted by start, each extent need only be compared with the one before it. Ends are
  // exclusive, so 50 to 82 followed by 82 to 182 passes.
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].first < extents[i - 1].second) return std::nullopt;

  Sidecar sidecar;
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = kHeaderSize + size_t(i) * kEntrySize;
    uint32_t id = Get32(bytes, at);
    uint64_t offset = Get32(bytes, at + 4), length = Get32(bytes, at + 8);
    std::string data = bytes.substr(size_t(offset), size_t(length));
    switch (id) {
      case kResourceForkEntry:
        if (data.size() > kMaxResourceFork) return std::nullopt;
        sidecar.resource_fork = std::move(data);
        break;
      case kCommentEntry: sidecar.comment = std::move(data); break;
      case kFinderInfoEntry:
        std::copy_n(data.begin(), std::min<size_t>(32, data.size()), sidecar.finder_info.begin());
        if (data.size() > 32) sidecar.finder_info_tail = data.substr(32);
        break;
      default: sidecar.other_entries.emplace_back(id, std::move(data));
    }
  }
  // Written back, the sidecar gets our three kinds beside the others; more
  // than the limit would make a file that no longer reads.
  if (sidecar.other_entries.size() + 3 > kMaxEntries) return std::nullopt;
  return sidecar;
}

// The output is reset first, so it is empty after a failure.
OSErr Read(const std::string& path, Sidecar& sidecar) {
  sidecar = Sidecar();
  if (QuoltFiles::SidecarKnownMissing(path)) return noErr;
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // hanging on a FIFO, which the regular-file test below then rejects.
  int fd = open(SidecarPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // A name too long for a "._" in front can have no sidecar.
  if (fd < 0 && (errno == ENOENT || errno == ENAMETOOLONG)) {
    QuoltFiles::NoteSidecar(path, true);
    return noErr;
  }
  if (fd < 0) return QuoltFileErrorFromErrno(errno);
  struct stat info;
  // Tested on the open descriptor, so type and size belong to the very file being read, and the
  // size is limited before memory is set aside for it.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) > kMaxSidecar) {
    close(fd);
    return ioErr;
  }
  std::string bytes(size_t(info.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  if (done != bytes.size()) return ioErr;
  auto parsed = Parse(bytes);
  if (!parsed) return ioErr;
  sidecar = std::move(*parsed);
  return noErr;
}

OSErr Write(const std::string& path, const Sidecar& sidecar) {
  std::string target = SidecarPath(path);
  if (sidecar.Empty()) return Remove(path);
  // Withdrawn before the file appears, or Read and Remove could go on answering from a stale note.
  QuoltFiles::NoteSidecar(path, false);
  std::string bytes = Serialize(sidecar);
  // The temporary file shares the target's directory, so rename stays on one file system and swaps
  // the file in whole; mkostemp fills in the X's.
  std::string temporary = target + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return QuoltFileErrorFromErrno(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close and unlink may overwrite errno.
      int error = errno;
      close(fd);
      unlink(temporary.c_str());
      return QuoltFileErrorFromErrno(error);
    }
    done += size_t(n);
  }
  // mkostemp creates the file with mode 0600, which would otherwise remain after the rename.
  fchmod(fd, 0644);
  // close can report a delayed write error; the rename is then skipped and the old sidecar stays
  // in place.
  if (close(fd) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return QuoltFileErrorFromErrno(error);
  }
  return noErr;
}

OSErr Rename(const std::string& from, const std::string& to) {
  QuoltFiles::NoteSidecar(from, false);
  QuoltFiles::NoteSidecar(to, false);
  if (rename(SidecarPath(from).c_str(), SidecarPath(to).c_str()) == 0 || errno == ENOENT) return noErr;
  return QuoltFileErrorFromErrno(errno);
}

// A file already gone is a success as well, and the absence is noted so that the next call can
// skip the disk.
OSErr Remove(const std::string& path) {
  if (QuoltFiles::SidecarKnownMissing(path)) return noErr;
  if (unlink(SidecarPath(path).c_str()) == 0 || errno == ENOENT || errno == ENAMETOOLONG) {
    QuoltFiles::NoteSidecar(path, true);
    return noErr;
  }
  return QuoltFileErrorFromErrno(errno);
}

}  // namespace AppleDouble
