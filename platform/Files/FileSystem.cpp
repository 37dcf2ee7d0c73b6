// Paths, names, identifiers, volumes and catalog information.
#include "platform/Files/FilesInternal.h"
#include "platform/Files/LookupBatch.h"
#include "platform/Files/Mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

struct KnownNode {
  UInt64 device, inode;
  std::string path;
};
// Identifiers 2 (roots) and 1 (their parents) are fixed; the rest count from here.
constexpr UInt32 kFirstNodeID = 100;
std::map<std::pair<UInt64, UInt64>, UInt32> node_ids;
std::vector<KnownNode> nodes;

struct Volume {
  UInt64 device;
  std::string root;
};
std::vector<Volume> volumes;

// What the lookup batches remember (see QuoltFileLookupBatch), for the
// thread that opened them alone.
thread_local int lookup_batches = 0;
thread_local std::map<std::string, struct stat> batch_folders;
thread_local std::map<std::string, struct stat> batch_files;
thread_local std::set<std::string> batch_missing_sidecars;
thread_local std::map<SInt32, std::string> batch_folder_ids;

constexpr UInt64 kSecondsFrom1904To1970 = 2082844800;

UTCDateTime DateFromTimespec(const struct timespec& time) {
  UInt64 seconds = UInt64(std::max<SInt64>(0, SInt64(time.tv_sec) + SInt64(kSecondsFrom1904To1970)));
  return UTCDateTime{UInt16(seconds >> 32), UInt32(seconds), UInt16((UInt64(time.tv_nsec) << 16) / 1000000000)};
}

struct timespec TimespecFromDate(const UTCDateTime& date) {
  SInt64 seconds = SInt64((UInt64(date.highSeconds) << 32) | date.lowSeconds) - SInt64(kSecondsFrom1904To1970);
  struct timespec time;
  time.tv_sec = time_t(seconds);
  time.tv_nsec = long((UInt64(date.fraction) * 1000000000) >> 16);
  return time;
}

// Field widths of the Finder information records, in order.
const int kFileWidths[] = {4, 4, 2, 2, 2, 2};
const int kFolderWidths[] = {2, 2, 2, 2, 2, 2, 2, 2};
const int kFileExtWidths[] = {2, 2, 2, 2, 1, 1, 2, 4};
const int kFolderExtWidths[] = {2, 2, 4, 1, 1, 2, 4};

template <size_t N>
void Swap(const int (&widths)[N], const UInt8* from, uint8_t* to, bool to_disk) {
  size_t at = 0;
  for (int width : widths) {
    UInt32 value = 0;
    if (to_disk) {
      if (width == 4) std::memcpy(&value, from + at, 4);
      if (width == 2) {
        UInt16 v;
        std::memcpy(&v, from + at, 2);
        value = v;
      }
      if (width == 1) value = from[at];
      for (int i = 0; i < width; ++i) to[at + size_t(i)] = uint8_t(value >> (8 * (width - 1 - i)));
    } else {
      for (int i = 0; i < width; ++i) value = (value << 8) | from[at + size_t(i)];
      if (width == 4) std::memcpy(to + at, &value, 4);
      if (width == 2) {
        UInt16 v = UInt16(value);
        std::memcpy(to + at, &v, 2);
      }
      if (width == 1) to[at] = uint8_t(value);
    }
    at += size_t(width);
  }
}

}  // namespace

OSErr QuoltFileErrorFromErrno(int error_number) {
  switch (error_number) {
    case 0: return noErr;
    case ENOENT: return fnfErr;
    case EEXIST: return dupFNErr;
    case EACCES:
    case EPERM: return afpAccessDenied;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case EBUSY:
    case ENOTEMPTY:
    case ETXTBSY: return fBsyErr;
    case ENOTDIR: return dirNFErr;
    case EISDIR: return notAFileErr;
    case EXDEV: return diffVolErr;
    case ENAMETOOLONG: return bdNamErr;
    case EROFS: return wPrErr;
    case EINVAL: return paramErr;
    case ENOMEM: return memFullErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    case ELOOP: return afpAccessDenied;
    case EFBIG: return dskFulErr;
    default: return ioErr;
  }
}

QuoltFileLookupBatch::QuoltFileLookupBatch(bool on) : on_(on) {
  if (on_) ++lookup_batches;
}

QuoltFileLookupBatch::~QuoltFileLookupBatch() {
  if (!on_ || --lookup_batches > 0) return;
  batch_folders.clear();
  batch_files.clear();
  batch_missing_sidecars.clear();
  batch_folder_ids.clear();
}

std::string QuoltPathForDirID(FSVolumeRefNum vRefNum, SInt32 dirID) {
  std::string path;
  Str255 empty = {0};
  return QuoltFiles::ClassicPath(vRefNum, dirID, empty, path) == noErr ? path : std::string();
}

namespace QuoltFiles {

void ForgetFiles() { batch_files.clear(); }

bool SidecarKnownMissing(const std::string& path) {
  return lookup_batches > 0 && batch_missing_sidecars.count(path) != 0;
}

void NoteSidecar(const std::string& path, bool missing) {
  if (lookup_batches == 0) return;
  if (missing)
    batch_missing_sidecars.insert(path);
  else
    batch_missing_sidecars.erase(path);
}

void ForgetFolders() {
  batch_folders.clear();
  batch_folder_ids.clear();
  batch_files.clear();
}

OSErr Stat(const std::string& path, struct stat& info) {
  if (lookup_batches > 0) {
    for (const auto* known : {&batch_folders, &batch_files}) {
      auto found = known->find(path);
      if (found != known->end()) {
        info = found->second;
        return noErr;
      }
    }
  }
  if (lstat(path.c_str(), &info) != 0) return QuoltFileErrorFromErrno(errno);
  if (lookup_batches > 0) {
    if (S_ISDIR(info.st_mode))
      batch_folders[path] = info;
    else if (S_ISREG(info.st_mode))
      batch_files[path] = info;
  }
  return noErr;
}

OSErr Resolve(const FSRef* ref, struct stat& info) {
  if (ref == nullptr || ref->path.empty() || ref->path[0] != '/') return paramErr;
  OSErr status = Stat(ref->path, info);
  if (status != noErr) return status;
  if (UInt64(info.st_dev) != ref->device || UInt64(info.st_ino) != ref->inode) return fnfErr;
  return noErr;
}

OSErr ResolveFolder(const FSRef* ref, struct stat& info) {
  OSErr status = Resolve(ref, info);
  if (status == noErr && !S_ISDIR(info.st_mode)) return errFSNotAFolder;
  return status;
}

void MakeRef(const std::string& path, const struct stat& info, FSRef* ref) {
  if (ref == nullptr) return;
  ref->path = path;
  ref->device = UInt64(info.st_dev);
  ref->inode = UInt64(info.st_ino);
}

std::string ParentPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return "/";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

OSErr DiskNameFromBytes(const std::string& mac_name, std::string& disk_name) {
  if (mac_name.empty() || mac_name == "." || mac_name == ".." || AppleDouble::IsSidecarName(mac_name) ||
      mac_name.size() > NAME_MAX || mac_name.find('\0') != std::string::npos)
    return bdNamErr;
  disk_name = mac_name;
  std::replace(disk_name.begin(), disk_name.end(), '/', ':');
  return noErr;
}

OSErr DiskNameFromUnicode(UniCharCount length, const UniChar* name, std::string& disk_name) {
  if (name == nullptr || length == 0) return bdNamErr;
  if (length > 255) return errFSNameTooLong;
  char buffer[4 * 255 + 1];
  int32_t out_length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(buffer, sizeof buffer, &out_length, reinterpret_cast<const UChar*>(name), int32_t(length), &error);
  if (U_FAILURE(error)) return bdNamErr;
  return DiskNameFromBytes(std::string(buffer, size_t(out_length)), disk_name);
}

void UnicodeFromDiskName(const std::string& disk_name, HFSUniStr255* name) {
  if (name == nullptr) return;
  int32_t out_length = 0;
  UErrorCode error = U_ZERO_ERROR;
  // Bytes that are not UTF-8 show as U+FFFD; the item stays reachable by its reference.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(name->unicode), 255, &out_length, disk_name.data(),
                       int32_t(disk_name.size()), 0xFFFD, nullptr, &error);
  if (U_FAILURE(error) && error != U_BUFFER_OVERFLOW_ERROR) out_length = 0;
  name->length = UInt16(std::min<int32_t>(out_length, 255));
  for (UInt16 i = 0; i < name->length; ++i)
    if (name->unicode[i] == ':') name->unicode[i] = '/';
}

void PascalFromDiskName(const std::string& disk_name, StringPtr name) {
  if (name == nullptr) return;
  size_t length = std::min<size_t>(disk_name.size(), 255);
  name[0] = UInt8(length);
  for (size_t i = 0; i < length; ++i) name[i + 1] = disk_name[i] == ':' ? '/' : UInt8(disk_name[i]);
}

FSVolumeRefNum VolumeFor(const std::string& path, const struct stat& info) {
  for (size_t i = 0; i < volumes.size(); ++i)
    if (volumes[i].device == UInt64(info.st_dev)) return FSVolumeRefNum(-SInt32(i) - 1);
  // The root is the highest folder above the item on the same device.
  std::string root = S_ISDIR(info.st_mode) ? path : ParentPath(path);
  while (root != "/") {
    std::string parent = ParentPath(root);
    struct stat above;
    if (lstat(parent.c_str(), &above) != 0 || above.st_dev != info.st_dev) break;
    root = parent;
  }
  volumes.push_back(Volume{UInt64(info.st_dev), root});
  return FSVolumeRefNum(-SInt32(volumes.size()));
}

std::string VolumeRoot(FSVolumeRefNum volume) {
  size_t index = size_t(-SInt32(volume) - 1);
  if (volume >= 0 || index >= volumes.size()) return {};
  return volumes[index].root;
}

std::string VolumeName(FSVolumeRefNum volume) {
  std::string root = VolumeRoot(volume);
  return root == "/" ? std::string("Root") : LeafName(root);
}

namespace {

// Blanks, tabs, line ends and backslashes in the table come as octal escapes.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      text += char(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The mount table without the kernel's own file systems, which hold no
// documents.
std::vector<QuoltMount> DocumentMounts() {
  static const std::set<std::string> kPseudo = {
      "proc",     "sysfs",     "cgroup",     "cgroup2",  "devpts",      "mqueue", "debugfs",
      "tracefs",  "securityfs", "pstore",    "bpf",      "configfs",    "fusectl", "hugetlbfs",
      "autofs",   "binfmt_misc", "nsfs",     "rpc_pipefs", "efivarfs",  "selinuxfs"};
  std::vector<QuoltMount> mounts;
  std::ifstream table("/proc/self/mounts");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device >> point >> type) || kPseudo.count(type) != 0) continue;
    mounts.push_back(QuoltMount{Unescaped(device), Unescaped(point)});
  }
  return mounts;
}

}  // namespace

void LearnMountedVolumes() {
  for (const QuoltMount& mount : DocumentMounts()) {
    struct stat info;
    if (lstat(mount.point.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) VolumeFor(mount.point, info);
  }
}

OSErr VolumeFromName(ConstStr255Param name, FSVolumeRefNum vRefNum, FSVolumeRefNum& volume) {
  if (name != nullptr && name[0] > 0) {
    std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
    if (!text.empty() && text.back() == ':') text.pop_back();
    if (text.find(':') != std::string::npos) text = text.substr(0, text.find(':'));
    // Volumes become known as items on them are met; one named before any
    // of its items (a path read from a document) is looked for among the
    // mounted file systems.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < volumes.size(); ++i)
        if (VolumeName(FSVolumeRefNum(-SInt32(i) - 1)) == text) {
          volume = FSVolumeRefNum(-SInt32(i) - 1);
          return noErr;
        }
      if (round == 0) LearnMountedVolumes();
    }
    return nsvErr;
  }
  if (vRefNum == 0) {
    char cwd[PATH_MAX];
    struct stat info;
    if (getcwd(cwd, sizeof cwd) == nullptr || lstat(cwd, &info) != 0) return nsvErr;
    volume = VolumeFor(cwd, info);
    return noErr;
  }
  if (VolumeRoot(vRefNum).empty()) return nsvErr;
  volume = vRefNum;
  return noErr;
}

UInt32 NodeIDFor(const std::string& path, const struct stat& info) {
  auto key = std::make_pair(UInt64(info.st_dev), UInt64(info.st_ino));
  auto found = node_ids.find(key);
  if (found != node_ids.end()) {
    nodes[found->second - kFirstNodeID].path = path;
    return found->second;
  }
  UInt32 id = kFirstNodeID + UInt32(nodes.size());
  nodes.push_back(KnownNode{key.first, key.second, path});
  node_ids.emplace(key, id);
  return id;
}

SInt32 DirIDFor(const std::string& path, const struct stat& info) {
  if (path == VolumeRoot(VolumeFor(path, info))) return fsRtDirID;
  return SInt32(NodeIDFor(path, info));
}

namespace {

// The folder named by (volume, dirID).
OSErr FolderPath(FSVolumeRefNum vRefNum, SInt32 dirID, std::string& path) {
  FSVolumeRefNum volume;
  if (dirID == 0 && vRefNum == 0) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return dirNFErr;
    path = cwd;
    return noErr;
  }
  if (dirID == 0 || dirID == fsRtDirID) {
    OSErr status = VolumeFromName(nullptr, vRefNum, volume);
    if (status != noErr) return status;
    path = VolumeRoot(volume);
    return noErr;
  }
  if (dirID < SInt32(kFirstNodeID) || size_t(dirID) - kFirstNodeID >= nodes.size()) return dirNFErr;
  if (lookup_batches > 0) {
    auto known = batch_folder_ids.find(dirID);
    if (known != batch_folder_ids.end()) {
      path = known->second;
      return noErr;
    }
  }
  const KnownNode& node = nodes[size_t(dirID) - kFirstNodeID];
  struct stat info;
  if (Stat(node.path, info) != noErr || UInt64(info.st_ino) != node.inode || UInt64(info.st_dev) != node.device ||
      !S_ISDIR(info.st_mode))
    return dirNFErr;
  path = node.path;
  if (lookup_batches > 0) batch_folder_ids[dirID] = path;
  return noErr;
}

}  // namespace

OSErr ClassicPath(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, std::string& path) {
  std::string text = name != nullptr ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
  if (dirID == fsRtParID) {
    // The parent of the roots: the name is a volume name.
    FSVolumeRefNum volume;
    OSErr status = VolumeFromName(name, 0, volume);
    if (status != noErr) return status;
    path = VolumeRoot(volume);
    return noErr;
  }
  if (!text.empty() && text[0] != ':' && text.find(':') != std::string::npos) {
    // A full path: the volume's name comes first.
    FSVolumeRefNum volume;
    OSErr status = VolumeFromName(name, 0, volume);
    if (status != noErr) return status;
    vRefNum = volume;
    dirID = fsRtDirID;
    text = text.substr(text.find(':'));
  }
  OSErr status = FolderPath(vRefNum, dirID, path);
  if (status != noErr) return status;
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
  // Colons separate the components; each further colon goes up one folder.
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t colon = text.find(':', start);
    std::string component = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    bool last = colon == std::string::npos || colon + 1 == text.size();
    if (component.empty()) {
      path = ParentPath(path);
    } else {
      struct stat info;
      if (Stat(path, info) != noErr || !S_ISDIR(info.st_mode)) return dirNFErr;
      std::string disk_name;
      if (DiskNameFromBytes(component, disk_name) != noErr) return bdNamErr;
      path = Join(path, disk_name);
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
    if (last) break;
  }
  struct stat info;
  std::string parent = ParentPath(path);
  if (Stat(parent, info) != noErr || !S_ISDIR(info.st_mode)) return dirNFErr;
  if (Stat(path, info) != noErr) return fnfErr;
  return noErr;
}

OSErr SpecForPath(const std::string& path, FSSpec* spec) {
  if (spec == nullptr) return noErr;
  struct stat info;
  std::string parent = ParentPath(path);
  if (OSErr status = Stat(parent, info); status != noErr) return status;
  spec->vRefNum = VolumeFor(parent, info);
  struct stat own;
  // A volume's root, "/" included, is named by the volume's name: its own
  // volume's, not that of the file system it is mounted on.
  if (lstat(path.c_str(), &own) == 0) {
    const FSVolumeRefNum volume = VolumeFor(path, own);
    if (path == VolumeRoot(volume)) {
      spec->vRefNum = volume;
      spec->parID = fsRtParID;
      PascalFromDiskName(VolumeName(volume), spec->name);
      return noErr;
    }
  }
  spec->parID = DirIDFor(parent, info);
  PascalFromDiskName(path == "/" ? std::string("Root") : LeafName(path), spec->name);
  return noErr;
}

void FinderInfoToDisk(bool folder, const UInt8* finder, const UInt8* extended, uint8_t* disk) {
  if (folder) {
    Swap(kFolderWidths, finder, disk, true);
    Swap(kFolderExtWidths, extended, disk + 16, true);
  } else {
    Swap(kFileWidths, finder, disk, true);
    Swap(kFileExtWidths, extended, disk + 16, true);
  }
}

void FinderInfoFromDisk(bool folder, const uint8_t* disk, UInt8* finder, UInt8* extended) {
  if (folder) {
    Swap(kFolderWidths, disk, finder, false);
    Swap(kFolderExtWidths, disk + 16, extended, false);
  } else {
    Swap(kFileWidths, disk, finder, false);
    Swap(kFileExtWidths, disk + 16, extended, false);
  }
}

OSErr ListFolder(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return QuoltFileErrorFromErrno(errno);
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || AppleDouble::IsSidecarName(name)) continue;
    names.push_back(std::move(name));
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return noErr;
}

OSErr GetCatalogInfo(const std::string& path, const struct stat& info, FSCatalogInfoBitmap which,
                     FSCatalogInfo* catalog) {
  if (catalog == nullptr || which == kFSCatInfoNone) return noErr;
  bool folder = S_ISDIR(info.st_mode);
  struct stat parent_info;
  std::string parent = ParentPath(path);
  if (which & kFSCatInfoNodeFlags) catalog->nodeFlags = folder ? kFSNodeIsDirectoryMask : 0;
  if (which & kFSCatInfoVolume) catalog->volume = VolumeFor(path, info);
  if (which & kFSCatInfoParentDirID)
    catalog->parentDirID = (path == VolumeRoot(VolumeFor(path, info)) || Stat(parent, parent_info) != noErr)
                               ? UInt32(fsRtParID)
                               : UInt32(DirIDFor(parent, parent_info));
  if (which & kFSCatInfoNodeID) catalog->nodeID = folder ? UInt32(DirIDFor(path, info)) : NodeIDFor(path, info);
  if (which & kFSCatInfoSharingFlags) catalog->sharingFlags = 0;
  if (which & (kFSCatInfoUserPrivs | kFSCatInfoUserAccess)) {
    // What the user may not do, as the access bits of shared volumes say it.
    UInt8 privileges = 0;
    if (access(path.c_str(), R_OK) != 0) privileges |= kioACUserNoSeeFolderMask | kioACUserNoSeeFilesMask;
    if (access(path.c_str(), W_OK) != 0) privileges |= kioACUserNoMakeChangesMask;
    catalog->userPrivileges = privileges;
  }
  if (which & kFSCatInfoCreateDate) catalog->createDate = DateFromTimespec(info.st_mtim);
  if (which & kFSCatInfoContentMod) catalog->contentModDate = DateFromTimespec(info.st_mtim);
  if (which & kFSCatInfoAttrMod) catalog->attributeModDate = DateFromTimespec(info.st_ctim);
  if (which & kFSCatInfoAccessDate) catalog->accessDate = DateFromTimespec(info.st_atim);
  if (which & kFSCatInfoBackupDate) catalog->backupDate = UTCDateTime{0, 0, 0};
  if (which & kFSCatInfoCreateDate) {
    struct statx extended;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME)) {
      struct timespec birth = {time_t(extended.stx_btime.tv_sec), long(extended.stx_btime.tv_nsec)};
      catalog->createDate = DateFromTimespec(birth);
    }
  }
  if (which & kFSCatInfoPermissions) {
    catalog->permissions = FSPermissionInfo{UInt32(info.st_uid), UInt32(info.st_gid), 0, 0, UInt16(info.st_mode), 0};
    UInt8 access_bits = 0;
    if (access(path.c_str(), R_OK) == 0) access_bits |= 0x04;
    if (access(path.c_str(), W_OK) == 0) access_bits |= 0x02;
    if (access(path.c_str(), X_OK) == 0) access_bits |= 0x01;
    catalog->permissions.userAccess = access_bits;
  }
  if (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes)) {
    AppleDouble::Sidecar sidecar;
    if (path != "/") {
      OSErr status = AppleDouble::Read(path, sidecar);
      if (status != noErr) return status;
    }
    UInt8 finder[16], extended[16];
    FinderInfoFromDisk(folder, sidecar.finder_info.data(), finder, extended);
    if (S_ISLNK(info.st_mode) && sidecar.Empty()) {
      // Links show as the system's link files do.
      FileInfo link = {FOUR_CHAR_CODE("slnk"), FOUR_CHAR_CODE("rhap"), 0, {0, 0}, 0};
      std::memcpy(finder, &link, 16);
    }
    if (which & kFSCatInfoFinderInfo) std::memcpy(catalog->finderInfo, finder, 16);
    if (which & kFSCatInfoFinderXInfo) std::memcpy(catalog->extFinderInfo, extended, 16);
    if (which & kFSCatInfoRsrcSizes) {
      catalog->rsrcLogicalSize = sidecar.resource_fork ? sidecar.resource_fork->size() : 0;
      catalog->rsrcPhysicalSize = (catalog->rsrcLogicalSize + 511) / 512 * 512;
    }
  }
  if (which & kFSCatInfoDataSizes) {
    catalog->dataLogicalSize = folder ? 0 : UInt64(info.st_size);
    catalog->dataPhysicalSize = folder ? 0 : UInt64(info.st_blocks) * 512;
  }
  if (which & kFSCatInfoValence) {
    catalog->valence = 0;
    std::vector<std::string> names;
    if (folder && ListFolder(path, names) == noErr) catalog->valence = UInt32(names.size());
  }
  if (which & kFSCatInfoTextEncoding) catalog->textEncodingHint = 0;
  return noErr;
}

OSErr SetCatalogInfo(const std::string& path, const struct stat& info, FSCatalogInfoBitmap which,
                     const FSCatalogInfo& catalog) {
  bool folder = S_ISDIR(info.st_mode);
  // Whatever it changes is looked at afresh.
  if (folder)
    ForgetFolders();
  else
    ForgetFiles();
  // Locking has no counterpart here that an ordinary user may set.
  if ((which & kFSCatInfoNodeFlags) && (catalog.nodeFlags & kFSNodeLockedMask)) return paramErr;
  if (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
    if (path == "/") return afpAccessDenied;
    AppleDouble::Sidecar sidecar;
    OSErr status = AppleDouble::Read(path, sidecar);
    if (status != noErr) return status;
    UInt8 finder[16], extended[16];
    FinderInfoFromDisk(folder, sidecar.finder_info.data(), finder, extended);
    if (which & kFSCatInfoFinderInfo) std::memcpy(finder, catalog.finderInfo, 16);
    if (which & kFSCatInfoFinderXInfo) std::memcpy(extended, catalog.extFinderInfo, 16);
    FinderInfoToDisk(folder, finder, extended, sidecar.finder_info.data());
    status = AppleDouble::Write(path, sidecar);
    if (status != noErr) return status;
  }
  if ((which & kFSCatInfoPermissions) && !S_ISLNK(info.st_mode)) {
    const FSPermissionInfo& wanted = catalog.permissions;
    if ((wanted.userID != UInt32(info.st_uid) || wanted.groupID != UInt32(info.st_gid)) &&
        lchown(path.c_str(), uid_t(wanted.userID), gid_t(wanted.groupID)) != 0 && errno != EPERM)
      return QuoltFileErrorFromErrno(errno);
    if (chmod(path.c_str(), mode_t(wanted.mode & 07777)) != 0) return QuoltFileErrorFromErrno(errno);
  }
  // Creation, attribute change and backup dates have no settable counterpart here.
  if (which & (kFSCatInfoContentMod | kFSCatInfoAccessDate)) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (which & kFSCatInfoAccessDate) times[0] = TimespecFromDate(catalog.accessDate);
    if (which & kFSCatInfoContentMod) times[1] = TimespecFromDate(catalog.contentModDate);
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return QuoltFileErrorFromErrno(errno);
  }
  return noErr;
}

OSErr DeleteItem(const std::string& path, const struct stat& info) {
  ForgetFiles();
  if (S_ISDIR(info.st_mode)) {
    ForgetFolders();
    if (rmdir(path.c_str()) != 0) {
      if (errno != ENOTEMPTY && errno != EEXIST) return QuoltFileErrorFromErrno(errno);
      // Sidecars whose items are gone hide from listings; they go with the folder.
      std::vector<std::string> names;
      OSErr status = ListFolder(path, names);
      if (status != noErr) return status;
      if (!names.empty()) return fBsyErr;
      DIR* folder = opendir(path.c_str());
      if (folder == nullptr) return QuoltFileErrorFromErrno(errno);
      std::vector<std::string> orphans;
      while (struct dirent* entry = readdir(folder))
        if (AppleDouble::IsSidecarName(entry->d_name)) orphans.push_back(entry->d_name);
      closedir(folder);
      for (const auto& orphan : orphans) unlink(Join(path, orphan).c_str());
      if (rmdir(path.c_str()) != 0) return QuoltFileErrorFromErrno(errno);
    }
  } else if (unlink(path.c_str()) != 0) {
    return QuoltFileErrorFromErrno(errno);
  }
  return AppleDouble::Remove(path);
}

OSErr CreateFile(const std::string& path) {
  ForgetFiles();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return QuoltFileErrorFromErrno(errno);
  close(fd);
  // A sidecar left by an item that is gone must not dress the new one.
  return AppleDouble::Remove(path);
}

}  // namespace QuoltFiles

std::vector<QuoltMount> QuoltMountTable() { return QuoltFiles::DocumentMounts(); }

std::string QuoltVolumeMountPoint(FSVolumeRefNum volume) { return QuoltFiles::VolumeRoot(volume); }

std::string QuoltVolumeMountSource(FSVolumeRefNum volume) {
  const std::string root = QuoltFiles::VolumeRoot(volume);
  std::string source;
  if (root.empty()) return source;
  for (const QuoltMount& mount : QuoltFiles::DocumentMounts())
    if (mount.point == root) source = mount.source;
  return source;
}
