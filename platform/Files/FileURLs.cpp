/*
 * Converts between FSRefs and file URLs through the POSIX path, checking the item on disk in both
 * directions.
 */
#include "platform/Files/FileURLs.h"

#include "platform/Files/FilesInternal.h"

#include <climits>
#include <vector>

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef alloc, const FSRef* ref) {
  struct stat info;
  if (ref == nullptr || QuoltFiles::Resolve(ref, info) != noErr) return nullptr;
  // The mode that Resolve put in info decides whether the URL gets a folder's closing "/".
  return CFURLCreateFromFileSystemRepresentation(alloc, reinterpret_cast<const UInt8*>(ref->path.data()),
                                                 CFIndex(ref->path.size()), S_ISDIR(info.st_mode));
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* ref) {
  if (url == nullptr || ref == nullptr) return false;
  std::vector<UInt8> path(PATH_MAX + 1);
  // Passing true resolves a relative URL against its base first.
  if (!CFURLGetFileSystemRepresentation(url, true, path.data(), CFIndex(path.size()))) return false;
  return FSPathMakeRef(path.data(), ref, nullptr) == noErr;
}
