// The FSRef calls: naming, creating, deleting, moving and listing items.
#include "platform/Files/FilesInternal.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct OpaqueFSIterator {
  std::string path;
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

using namespace QuoltFiles;

// Renames without replacing anything already there.
OSErr RenameNoReplace(const std::string& from, const std::string& to) {
  ForgetFolders();
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return QuoltFileErrorFromErrno(errno);
    // File systems without the flag: check first, then rename.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) return dupFNErr;
    if (rename(from.c_str(), to.c_str()) != 0) return QuoltFileErrorFromErrno(errno);
  }
  return AppleDouble::Rename(from, to);
}

OSErr ChildPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, std::string& path) {
  struct stat info;
  OSErr status = ResolveFolder(parentRef, info);
  if (status != noErr) return status;
  std::string disk_name;
  status = DiskNameFromUnicode(nameLength, name, disk_name);
  if (status != noErr) return status;
  path = Join(parentRef->path, disk_name);
  return noErr;
}

OSErr FinishCreation(const std::string& path, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                     FSRef* newRef, FSSpec* newSpec) {
  struct stat info;
  OSErr status = Stat(path, info);
  if (status == noErr && catalogInfo != nullptr && whichInfo != 0)
    status = SetCatalogInfo(path, info, whichInfo & kFSCatInfoSettableInfo, *catalogInfo);
  if (status == noErr) status = Stat(path, info);
  if (status != noErr) {
    if (lstat(path.c_str(), &info) == 0) DeleteItem(path, info);
    return status;
  }
  MakeRef(path, info, newRef);
  return SpecForPath(path, newSpec);
}

}  // namespace

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  if (path == nullptr || ref == nullptr || path[0] == 0) return paramErr;
  std::string text(reinterpret_cast<const char*>(path));
  // The folder part is made absolute and canonical; the leaf itself stays,
  // so that a link is named and not followed.
  std::string parent = text, leaf;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (parent != "/") {
    leaf = slash == std::string::npos ? parent : parent.substr(slash + 1);
    parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
  }
  char resolved[PATH_MAX];
  if (realpath(parent.c_str(), resolved) == nullptr) return QuoltFileErrorFromErrno(errno);
  std::string full = resolved;
  if (leaf == "..")
    full = ParentPath(full);
  else if (!leaf.empty() && leaf != ".")
    full = Join(full, leaf);
  struct stat info;
  OSErr status = Stat(full, info);
  if (status != noErr) return status;
  MakeRef(full, info, ref);
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(info.st_mode);
  return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  struct stat info;
  OSErr status = Resolve(ref, info);
  if (status != noErr) return status;
  if (path == nullptr || ref->path.size() + 1 > maxPathSize) return paramErr;
  std::memcpy(path, ref->path.c_str(), ref->path.size() + 1);
  return noErr;
}

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, TextEncoding,
                         FSRef* newRef) {
  std::string path;
  OSErr status = ChildPath(parentRef, nameLength, name, path);
  if (status != noErr) return status;
  struct stat info;
  status = Stat(path, info);
  if (status != noErr) return status;
  MakeRef(path, info, newRef);
  return noErr;
}

OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2) {
  struct stat info1, info2;
  OSErr status = Resolve(ref1, info1);
  if (status == noErr) status = Resolve(ref2, info2);
  if (status != noErr) return status;
  if (info1.st_dev != info2.st_dev) return diffVolErr;
  return info1.st_ino == info2.st_ino ? OSErr(noErr) : OSErr(errFSRefsDifferent);
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
  struct stat info;
  OSErr status = Resolve(ref, info);
  if (status != noErr) return status;
  status = GetCatalogInfo(ref->path, info, whichInfo, catalogInfo);
  if (status != noErr) return status;
  if (outName != nullptr) UnicodeFromDiskName(ref->path == "/" ? std::string("Root") : LeafName(ref->path), outName);
  if (fsSpec != nullptr) status = SpecForPath(ref->path, fsSpec);
  if (parentRef != nullptr && status == noErr) {
    std::string parent = ParentPath(ref->path);
    struct stat parent_info;
    status = Stat(parent, parent_info);
    if (status == noErr) MakeRef(parent, parent_info, parentRef);
  }
  return status;
}

OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo) {
  if (catalogInfo == nullptr) return paramErr;
  struct stat info;
  OSErr status = Resolve(ref, info);
  if (status != noErr) return status;
  if (whichInfo & ~kFSCatInfoSettableInfo) return errFSBadInfoBitmap;
  return SetCatalogInfo(ref->path, info, whichInfo, *catalogInfo);
}

OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          FSSpec* newSpec) {
  std::string path;
  OSErr status = ChildPath(parentRef, nameLength, name, path);
  if (status == noErr) status = CreateFile(path);
  if (status != noErr) return status;
  return FinishCreation(path, whichInfo, catalogInfo, newRef, newSpec);
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               FSSpec* newSpec, UInt32* newDirID) {
  std::string path;
  OSErr status = ChildPath(parentRef, nameLength, name, path);
  if (status != noErr) return status;
  if (mkdir(path.c_str(), 0777) != 0) return QuoltFileErrorFromErrno(errno);
  AppleDouble::Remove(path);
  status = FinishCreation(path, whichInfo, catalogInfo, newRef, newSpec);
  if (status == noErr && newDirID != nullptr) {
    struct stat info;
    Stat(path, info);
    *newDirID = UInt32(DirIDFor(path, info));
  }
  return status;
}

OSErr FSDeleteObject(const FSRef* ref) {
  struct stat info;
  OSErr status = Resolve(ref, info);
  if (status != noErr) return status;
  return DeleteItem(ref->path, info);
}

OSErr FSMoveObject(const FSRef* ref, const FSRef* destDirectory, FSRef* newRef) {
  struct stat info, folder;
  OSErr status = Resolve(ref, info);
  if (status == noErr) status = ResolveFolder(destDirectory, folder);
  if (status != noErr) return status;
  if (info.st_dev != folder.st_dev) return diffVolErr;
  std::string target = Join(destDirectory->path, LeafName(ref->path));
  if (target != ref->path) {
    status = RenameNoReplace(ref->path, target);
    if (status != noErr) return status;
  }
  if (newRef != nullptr) MakeRef(target, info, newRef);
  return noErr;
}

OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name, TextEncoding, FSRef* newRef) {
  struct stat info;
  OSErr status = Resolve(ref, info);
  if (status != noErr) return status;
  std::string disk_name;
  status = DiskNameFromUnicode(nameLength, name, disk_name);
  if (status != noErr) return status;
  std::string target = Join(ParentPath(ref->path), disk_name);
  if (target != ref->path) {
    status = RenameNoReplace(ref->path, target);
    if (status != noErr) return status;
  }
  if (newRef != nullptr) MakeRef(target, info, newRef);
  return noErr;
}

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator) {
  if (iterator == nullptr) return paramErr;
  if (iteratorFlags & kFSIterateSubtree) return errFSBadIteratorFlags;
  struct stat info;
  OSErr status = ResolveFolder(container, info);
  if (status != noErr) return status;
  auto* opened = new OpaqueFSIterator;
  opened->path = container->path;
  status = ListFolder(opened->path, opened->names);
  if (status != noErr) {
    delete opened;
    return status;
  }
  *iterator = opened;
  return noErr;
}

OSErr FSCloseIterator(FSIterator iterator) {
  if (iterator == nullptr) return errFSIteratorNotFound;
  delete iterator;
  return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, UInt32 maximumObjects, UInt32* actualObjects, Boolean* containerChanged,
                           FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfos, FSRef* refs, FSSpec* specs,
                           HFSUniStr255* names) {
  if (iterator == nullptr) return errFSIteratorNotFound;
  if (actualObjects == nullptr) return paramErr;
  *actualObjects = 0;
  if (containerChanged != nullptr) *containerChanged = false;
  if (maximumObjects == 0) return errFSBadItemCount;
  while (*actualObjects < maximumObjects && iterator->next < iterator->names.size()) {
    const std::string& name = iterator->names[iterator->next++];
    std::string path = Join(iterator->path, name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      // Gone since the listing was read.
      if (containerChanged != nullptr) *containerChanged = true;
      continue;
    }
    UInt32 i = *actualObjects;
    if (catalogInfos != nullptr) {
      OSErr status = GetCatalogInfo(path, info, whichInfo, &catalogInfos[i]);
      if (status != noErr) return status;
    }
    if (refs != nullptr) MakeRef(path, info, &refs[i]);
    if (specs != nullptr) SpecForPath(path, &specs[i]);
    if (names != nullptr) UnicodeFromDiskName(name, &names[i]);
    ++*actualObjects;
  }
  return *actualObjects == 0 ? OSErr(errFSNoMoreItems) : OSErr(noErr);
}
