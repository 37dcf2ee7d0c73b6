/*
 * Splits the file that a script descriptor names into an existing parent folder and a last name
 * that need not exist yet. GetNewFSSpecFromDesc builds on GetFileLocationFromDesc and turns its
 * UTF-8 name into the Pascal string that the File Manager takes. The caller's name buffer is
 * filled last, once the path and its folder have been accepted.
 */
#include "scripting/FileLocation.h"

#include "core/UCarbon.h"
#include "files/FileRef.h"
#include "platform/CoreFoundation/CFURL.h"
#include "scripting/AEDescriptors.h"

#include <cstring>
#include <string>

OSErr GetFileLocationFromDesc(const AEDesc* desc, FSVolumeRefNum* volume, SInt32* folder_id, char* name) {
  CFURLRef url = CopyFileURLFromDesc(desc);
  if (url == nullptr) return coreFoundationUnknownErr;
  UInt8 path[4096] = {};
  const bool local = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  CFRelease(url);
  if (!local) return coreFoundationUnknownErr;
  std::string whole(reinterpret_cast<const char*>(path));
  const size_t slash = whole.rfind('/');
  if (slash == std::string::npos) return coreFoundationUnknownErr;
  const std::string last = whole.substr(slash + 1);
  // The name must name a file in that folder, not the folder or its parent.
  if (last.empty() || last == "." || last == ".." || last.size() > 255) return coreFoundationUnknownErr;
  // For "/a/b" the slash is at 2 and the parent is "/a". For "/b" it is at 0, where the substring
  // would be empty, so the root is named outright.
  const std::string parent = slash == 0 ? std::string("/") : whole.substr(0, slash);
  FSRef ref;
  Boolean is_folder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(parent.c_str()), &ref, &is_folder) != noErr || !is_folder)
    return coreFoundationUnknownErr;
  try {
    Utilities::FileRef folder(ref, false);
    *volume = folder.GetVolume();
    *folder_id = SInt32(folder.GetNodeID());
  } catch (...) {
    return coreFoundationUnknownErr;
  }
  std::memcpy(name, last.c_str(), last.size() + 1);
  return noErr;
}

OSErr GetNewFSSpecFromDesc(const AEDesc* desc, FSSpec* spec) {
  FSVolumeRefNum volume = 0;
  SInt32 folder_id = 0;
  char name[256] = {};
  OSErr status = GetFileLocationFromDesc(desc, &volume, &folder_id, name);
  if (status != noErr) return status;
  // A colon on disk is a slash in the File Manager's names.
  std::string text = name;
  for (char& c : text)
    if (c == ':') c = '/';
  Str255 leaf;
  // The length fits its byte: the name has at most 255 bytes, and swapping colons for slashes
  // keeps the size.
  leaf[0] = UInt8(text.size());
  std::memcpy(leaf + 1, text.data(), text.size());
  status = FSMakeFSSpec(volume, folder_id, leaf, spec);
  // An item still to be made is named all the same.
  return status == fnfErr ? OSErr(noErr) : status;
}
