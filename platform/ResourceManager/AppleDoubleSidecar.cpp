/*
 * Turns a map of entry ids to bytes into a sidecar file and back. Writing encodes the whole map in
 * memory, fills a temporary file and renames it over the sidecar; reading loads the whole file and
 * lets the decoder check it. Each write replaces the full set of entries, so a caller that changes
 * one must pass the others along too.
 */
#include "AppleDoubleSidecar.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AppleDouble {

namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr size_t kHeaderSize = 26;
constexpr size_t kEntrySize = 12;
// A sidecar beyond this size is not ours to read: resource forks of this
// program stay far below, and the format's offsets stop at 16 MB anyway.
constexpr off_t kMaxSidecarSize = 32L * 1024 * 1024;

uint32_t Get32(const std::vector<UInt8>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void Put32(std::vector<UInt8>& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(UInt8(v >> shift));
}

OSErr StatusOfErrno(int error) {
  switch (error) {
    case ENOENT: return fnfErr;
    case EACCES:
    case EPERM: return -54;  // permErr
    case ENOSPC: return -34;  // dskFulErr
    default: return -36;     // ioErr
  }
}

}  // namespace

std::string SidecarPath(const std::string& file_path) {
  size_t slash = file_path.rfind('/');
  if (slash == std::string::npos) return "._" + file_path;
  return file_path.substr(0, slash + 1) + "._" + file_path.substr(slash + 1);
}

std::vector<UInt8> Encode(const std::map<uint32_t, std::vector<UInt8>>& entries) {
  std::vector<UInt8> out;
  Put32(out, kMagic);
  Put32(out, kVersion);
  // With magic and version (8 bytes) before it and the two-byte count after it, this makes up the
  // 26-byte header, which is why decoding finds the count at bytes 24 and 25.
  out.insert(out.end(), 16, 0);  // filler
  out.push_back(UInt8(entries.size() >> 8));
  out.push_back(UInt8(entries.size()));
  // Data starts right after the entry table: two entries give 26 + 2 * 12 = 50, and if the first
  // holds 32 bytes the second starts at 82.
  uint32_t offset = uint32_t(kHeaderSize + kEntrySize * entries.size());
  for (const auto& [id, bytes] : entries) {
    Put32(out, id);
    Put32(out, offset);
    Put32(out, uint32_t(bytes.size()));
    offset += uint32_t(bytes.size());
  }
  // Must walk the map in the same order as the table loop, since the offsets written there assume
  // it.
  for (const auto& entry : entries) out.insert(out.end(), entry.second.begin(), entry.second.end());
  return out;
}

bool Decode(const std::vector<UInt8>& bytes, std::map<uint32_t, std::vector<UInt8>>& entries) {
  entries.clear();
  if (bytes.size() < kHeaderSize || Get32(bytes, 0) != kMagic || Get32(bytes, 4) != kVersion) return false;
  size_t count = size_t(bytes[24]) << 8 | bytes[25];
  if (kHeaderSize + count * kEntrySize > bytes.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    size_t at = kHeaderSize + i * kEntrySize;
    uint32_t id = Get32(bytes, at);
    uint64_t offset = Get32(bytes, at + 4);
    uint64_t length = Get32(bytes, at + 8);
    // Subtracting from the size, once the offset is known to fit, keeps the check free of
    // overflow. An empty entry may sit exactly at the end of the file.
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    // If an id occurs twice, the later entry replaces the earlier one.
    entries[id].assign(bytes.begin() + long(offset), bytes.begin() + long(offset + length));
  }
  return true;
}

OSErr ReadEntries(const std::string& file_path, std::map<uint32_t, std::vector<UInt8>>& entries) {
  entries.clear();
  int fd = open(SidecarPath(file_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? OSErr(noErr) : StatusOfErrno(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSidecarSize) {
    close(fd);
    return -199;  // mapReadErr
  }
  std::vector<UInt8> bytes(size_t(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  // A file that ended early or failed mid-read is cut to what arrived; the decoder then rejects it
  // if a table row or an entry's data reaches past that.
  bytes.resize(done);
  return Decode(bytes, entries) ? OSErr(noErr) : OSErr(-199);
}

OSErr WriteEntries(const std::string& file_path, const std::map<uint32_t, std::vector<UInt8>>& entries) {
  std::string sidecar = SidecarPath(file_path);
  if (entries.empty()) {
    if (unlink(sidecar.c_str()) != 0 && errno != ENOENT) return StatusOfErrno(errno);
    return noErr;
  }
  std::vector<UInt8> bytes = Encode(entries);
  // The temporary file sits in the sidecar's own directory, because rename cannot cross file
  // systems.
  std::string temp = sidecar + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return StatusOfErrno(errno);
  const UInt8* p = bytes.data();
  size_t left = bytes.size();
  int error = 0;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  // The data is flushed before the rename, so a failed flush leaves the old sidecar in place.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), sidecar.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return StatusOfErrno(error);
  }
  return noErr;
}

}  // namespace AppleDouble
