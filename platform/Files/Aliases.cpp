// Alias records: user type (4 bytes), record size (2), a marker of this form
// (2), device (8), inode (8), then the path; numbers big-endian.
#include "platform/Files/Aliases.h"
#include "platform/Files/FilesInternal.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstring>

namespace {

// The fixed fields take 4 + 2 + 2 + 8 + 8 bytes; the path follows them without a terminator.
constexpr size_t kHeaderSize = 24;
constexpr UInt16 kPathAliasMarker = 0x5158;

// The highest byte goes first: 0x1234 with width 2 is shifted by 8 and then by 0, giving 0x12,
// 0x34.
void PutBigEndian(UInt8* at, UInt64 value, int width) {
  for (int i = 0; i < width; ++i) at[i] = UInt8(value >> (8 * (width - 1 - i)));
}

UInt64 GetBigEndian(const UInt8* at, int width) {
  UInt64 value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* inAlias) {
  if (inAlias == nullptr || fromFile != nullptr) return paramErr;
  *inAlias = nullptr;
  struct stat info;
  OSErr status = QuoltFiles::Resolve(target, info);
  if (status != noErr) return status;
  size_t size = kHeaderSize + target->path.size();
  // The size field has two bytes, so a record holds at most 65535 bytes, which leaves 65511 for
  // the path.
  if (size > 0xFFFF) return paramErr;
  // Cleared memory matters here: the four user type bytes are not written below and stay zero.
  Handle record = NewHandleClear(Size(size));
  if (record == nullptr) return MemError();
  UInt8* bytes = reinterpret_cast<UInt8*>(*record);
  PutBigEndian(bytes + 4, size, 2);
  PutBigEndian(bytes + 6, kPathAliasMarker, 2);
  PutBigEndian(bytes + 8, target->device, 8);
  PutBigEndian(bytes + 16, target->inode, 8);
  std::memcpy(bytes + kHeaderSize, target->path.data(), target->path.size());
  *inAlias = record;
  return noErr;
}

// Checks the record's form, looks up the stored path and then compares identities. A replaced item
// is still a success: target refers to the new item and only wasChanged tells of it.
OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged) {
  (void)fromFile;
  if (alias == nullptr || *alias == nullptr || target == nullptr) return paramErr;
  if (wasChanged != nullptr) *wasChanged = false;
  // The record may come from a preferences file: every field is checked.
  size_t handle_size = size_t(GetHandleSize(alias));
  const UInt8* bytes = reinterpret_cast<const UInt8*>(*alias);
  if (handle_size < kHeaderSize + 1 || GetBigEndian(bytes + 6, 2) != kPathAliasMarker) return kQuoltAliasFormatErr;
  size_t size = size_t(GetBigEndian(bytes + 4, 2));
  // The handle may be longer than the record but not shorter. A size equal to the header would
  // mean an empty path, and the test of path[0] needs a character.
  if (size <= kHeaderSize || size > handle_size) return kQuoltAliasFormatErr;
  std::string path(reinterpret_cast<const char*>(bytes + kHeaderSize), size - kHeaderSize);
  // A zero byte inside the path would cut it short in C file calls.
  if (path[0] != '/' || path.find('\0') != std::string::npos) return kQuoltAliasFormatErr;
  struct stat info;
  OSErr status = QuoltFiles::Stat(path, info);
  if (status != noErr) return status;
  QuoltFiles::MakeRef(path, info, target);
  if (wasChanged != nullptr)
    *wasChanged =
        UInt64(info.st_dev) != GetBigEndian(bytes + 8, 8) || UInt64(info.st_ino) != GetBigEndian(bytes + 16, 8);
  return noErr;
}

// Both flags are set to false before the lookup, so callers get defined values on failure too.
OSErr FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean, Boolean* targetIsFolder, Boolean* wasAliased,
                                       FSResolveAliasMountFlags) {
  if (targetIsFolder != nullptr) *targetIsFolder = false;
  if (wasAliased != nullptr) *wasAliased = false;
  FSCatalogInfo catalog;
  OSErr status =
      FSGetCatalogInfo(theRef, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &catalog, nullptr, nullptr, nullptr);
  if (status != noErr) return status;
  bool folder = (catalog.nodeFlags & kFSNodeIsDirectoryMask) != 0;
  if (targetIsFolder != nullptr) *targetIsFolder = folder;
  if (!folder) {
    FileInfo finder;
    std::memcpy(&finder, catalog.finderInfo, sizeof finder);
    if (finder.finderFlags & kIsAlias) {
      if (wasAliased != nullptr) *wasAliased = true;
      return fnfErr;
    }
  }
  return noErr;
}
