// What the parts of the File Manager substitute share.
#pragma once

#include "platform/Files/AppleDouble.h"
#include "platform/Files/Files.h"

#include <sys/stat.h>
#include <string>
#include <vector>

namespace QuoltFiles {

// lstat of a path; the status for its errno on failure. In a lookup batch a
// folder or file looked at before is answered from it: a folder as it was
// then, a file as it was since the last change made through these calls.
OSErr Stat(const std::string& path, struct stat& info);
// Checks that the reference still names the item it was made for.
OSErr Resolve(const FSRef* ref, struct stat& info);
OSErr ResolveFolder(const FSRef* ref, struct stat& info);
void MakeRef(const std::string& path, const struct stat& info, FSRef* ref);

std::string ParentPath(const std::string& path);
std::string LeafName(const std::string& path);
std::string Join(const std::string& folder, const std::string& name);

// A Mac name (UTF-16, "/" allowed) as a name on disk; bdNamErr for names that
// cannot be one ("", ".", "..", sidecar names, NUL, bad UTF-16).
OSErr DiskNameFromUnicode(UniCharCount length, const UniChar* name, std::string& disk_name);
void UnicodeFromDiskName(const std::string& disk_name, HFSUniStr255* name);
OSErr DiskNameFromBytes(const std::string& mac_name, std::string& disk_name);
// The Pascal form of a disk name (UTF-8, ":" back to "/"), cut at 255 bytes.
void PascalFromDiskName(const std::string& disk_name, StringPtr name);

FSVolumeRefNum VolumeFor(const std::string& path, const struct stat& info);
// The volume's root folder; empty for an unknown reference.
std::string VolumeRoot(FSVolumeRefNum volume);
std::string VolumeName(FSVolumeRefNum volume);
// Makes every mounted file system a known volume (the kernel's own left
// out), so that one can be named before any item on it was met.
void LearnMountedVolumes();
// vRefNum 0 is the volume of the current folder.
OSErr VolumeFromName(ConstStr255Param name, FSVolumeRefNum vRefNum, FSVolumeRefNum& volume);
SInt32 DirIDFor(const std::string& path, const struct stat& info);
UInt32 NodeIDFor(const std::string& path, const struct stat& info);

// The path of (volume, folder, name); the name may be a relative path with
// colons. The leaf may be missing (fnfErr is returned with the path).
OSErr ClassicPath(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, std::string& path);
OSErr SpecForPath(const std::string& path, FSSpec* spec);

OSErr GetCatalogInfo(const std::string& path, const struct stat& info, FSCatalogInfoBitmap which,
                     FSCatalogInfo* catalog);
OSErr SetCatalogInfo(const std::string& path, const struct stat& info, FSCatalogInfoBitmap which,
                     const FSCatalogInfo& catalog);

// The folder's items in name order, sidecars left out.
OSErr ListFolder(const std::string& path, std::vector<std::string>& names);

OSErr OpenFork(const std::string& path, bool resource, SInt8 permission, FSIORefNum* refNum);
// Deletes a file with its sidecar, or an empty folder (orphaned sidecars in it go too).
OSErr DeleteItem(const std::string& path, const struct stat& info);
OSErr CreateFile(const std::string& path);

// What a QuoltFileLookupBatch remembers. Outside a batch nothing is
// remembered and every question answers false.

bool SidecarKnownMissing(const std::string& path);
// missing: the item's sidecar is known not to be there; otherwise it is
// looked for again.
void NoteSidecar(const std::string& path, bool missing);
// A folder was renamed, moved or deleted: every folder and file is looked
// at again.
void ForgetFolders();
// A file was made, written, resized, changed or deleted: every file is
// looked at again.
void ForgetFiles();

// Finder information between this machine's order and the sidecar's big-endian bytes.
void FinderInfoToDisk(bool folder, const UInt8* finder, const UInt8* extended, uint8_t* disk);
void FinderInfoFromDisk(bool folder, const uint8_t* disk, UInt8* finder, UInt8* extended);

}  // namespace QuoltFiles
