#include "scripting/FileLocation.h"

#include "core/UCarbon.h"
#include "files/FileRef.h"
#include "platform/CoreFoundation/CFURL.h"
#include "scripting/AEDescriptors.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The descriptor as a file URL; null when it names no file.
CFURLRef CoerceDescToFileURL(const AEDesc* desc) {
  std::string text;
  if (desc->descriptorType == typeFileURL) {
    // A file URL's data is the URL's text.
    text.resize(size_t(std::max<Size>(UCarbon::AEGetDescDataSize(desc), 0)));
    if (!text.empty() && UCarbon::AEGetDescData(desc, text.data(), Size(text.size())) != noErr) return nullptr;
    if (text.rfind("file:", 0) != 0) return nullptr;
    return CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                kCFStringEncodingUTF8, nullptr);
  }
  if (desc->descriptorType == typeChar || desc->descriptorType == FOUR_CHAR_CODE("utf8")) {
    if (GetUTF8StringFromDesc(desc, &text) != noErr) return nullptr;
    if (text.rfind("file:", 0) == 0)
      return CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                  kCFStringEncodingUTF8, nullptr);
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) return nullptr;
  } else {
    FSSpec spec;
    FSRef ref;
    if (GetFSSpecFromDesc(desc, &spec) != noErr || FSpMakeFSRef(&spec, &ref) != noErr) return nullptr;
    text = ref.path;
  }
  return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                 CFIndex(text.size()), false);
}

}  // namespace

OSErr GetFileLocationFromDesc(const AEDesc* desc, FSVolumeRefNum* volume, SInt32* folder_id, char* name) {
  CFURLRef url = CoerceDescToFileURL(desc);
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
