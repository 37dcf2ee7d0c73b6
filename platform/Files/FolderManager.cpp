// Special folders: the XDG base and user folders.
#include "platform/Files/FilesInternal.h"
#include "platform/Files/Folders.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] == '/' ? home : "/";
}

// The variable counts only when it holds an absolute path: with XDG_CONFIG_HOME=conf the answer is
// still the fallback under Home(). The fallback must begin with a slash, as it is appended without
// a separator.
std::string BaseFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return Home() + fallback;
}

// A user folder from user-dirs.dirs (XDG_DOWNLOAD_DIR="$HOME/Downloads").
std::string UserFolder(const std::string& key, const char* fallback) {
  std::ifstream dirs(BaseFolder("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    // The key must open the line with =" right behind it, so a commented-out line or a longer key
    // does not match.
    if (line.rfind(key + "=\"", 0) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    if (value.rfind("$HOME", 0) == 0) value = Home() + value.substr(5);
    // A relative or empty value does not end the search; a later line with the same key may still
    // supply the path.
    if (!value.empty() && value[0] == '/') return value;
  }
  return Home() + fallback;
}

// Files viewed and edited from servers wait here: a folder only the user may
// enter, in the runtime folder that the session empties, else in the cache.
std::string PrivateTemporaryFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  // lstat does not follow a link, so a runtime path that is itself a link fails the S_ISDIR test
  // and the cache folder is used instead.
  if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == geteuid())
    return std::string(runtime) + "/Quolt Temporary Items";
  return BaseFolder("XDG_CACHE_HOME", "/.cache") + "/Quolt Temporary Items";
}

// The private folder must be ours alone: a link, another owner or access for
// others is refused rather than used.
OSErr CheckPrivateFolder(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return QuoltFileErrorFromErrno(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return afpAccessDenied;
  // 077 covers the rights of group and others. A folder with mode 0755 leaves 055 and is narrowed
  // to 0700; one with mode 0700 leaves 0 and is not touched. The owner was checked first.
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return QuoltFileErrorFromErrno(errno);
  return noErr;
}

std::string FolderPath(OSType type) {
  switch (type) {
    case kPreferencesFolderType: return BaseFolder("XDG_CONFIG_HOME", "/.config");
    case kApplicationSupportFolderType: return BaseFolder("XDG_DATA_HOME", "/.local/share");
    case kCachedDataFolderType: return BaseFolder("XDG_CACHE_HOME", "/.cache");
    case kTrashFolderType: return BaseFolder("XDG_DATA_HOME", "/.local/share") + "/Trash/files";
    case kCurrentUserFolderType: return Home();
    case kDesktopFolderType: return UserFolder("XDG_DESKTOP_DIR", "/Desktop");
    case kDocumentsFolderType: return UserFolder("XDG_DOCUMENTS_DIR", "/Documents");
    case kDownloadsFolderType: return UserFolder("XDG_DOWNLOAD_DIR", "/Downloads");
    case kTemporaryFolderType: {
      const char* tmp = std::getenv("TMPDIR");
      return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    }
    case kChewableItemsFolderType: return PrivateTemporaryFolder();
    // The empty path stands for a type without a folder here; FSFindFolder turns it into fnfErr.
    default: return {};
  }
}

// Works upwards until it meets an existing folder, then makes the missing ones on the way back.
// With only /a there, /a/b/c recurses to /a and then makes /a/b and /a/b/c. New folders get no
// rights for group or others.
OSErr MakeFolders(const std::string& path) {
  if (path.empty() || path == "/") return noErr;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? OSErr(noErr) : OSErr(dirNFErr);
  OSErr status = MakeFolders(QuoltFiles::ParentPath(path));
  if (status != noErr) return status;
  // EEXIST is no failure: another process may have made the folder between the lstat above and
  // this call.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return QuoltFileErrorFromErrno(errno);
  return noErr;
}

}  // namespace

// The volume is ignored, since the folders come from the environment and not from a disk. Creation
// has to come before the check of the private folder and the making of the reference, which both
// need the folder to be there.
OSErr FSFindFolder(FSVolumeRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
  if (foundRef == nullptr) return paramErr;
  std::string path = FolderPath(folderType);
  if (path.empty()) return fnfErr;
  if (createFolder) {
    OSErr status = MakeFolders(path);
    if (status != noErr) return status;
  }
  if (folderType == kChewableItemsFolderType) {
    struct stat info;
    if (!createFolder && lstat(path.c_str(), &info) != 0) return fnfErr;
    OSErr status = CheckPrivateFolder(path);
    if (status != noErr) return status;
  }
  return FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), foundRef, nullptr);
}

// Resolves the new reference again because the volume and the folder ID are both worked out from
// the path together with its stat data. Either result pointer may be null when the caller does not
// want it.
OSErr FindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSVolumeRefNum* foundVRefNum,
                 SInt32* foundDirID) {
  FSRef ref;
  OSErr status = FSFindFolder(vRefNum, folderType, createFolder, &ref);
  if (status != noErr) return status;
  struct stat info;
  status = QuoltFiles::Resolve(&ref, info);
  if (status != noErr) return status;
  if (foundVRefNum != nullptr) *foundVRefNum = QuoltFiles::VolumeFor(ref.path, info);
  if (foundDirID != nullptr) *foundDirID = QuoltFiles::DirIDFor(ref.path, info);
  return noErr;
}
