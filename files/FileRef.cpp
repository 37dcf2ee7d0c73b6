/*
 * Names a file or folder by an FSRef and turns File Manager, Launch Services and Resource Manager
 * results into values or thrown OSErrors. The FSRef is the identity the methods work on; an FSSpec
 * is looked up on demand and cached until a rename or a resolved alias makes it stale. UTF-8 names
 * pass through MakeUnicodeName before they reach the File Manager. The nested classes tie an open
 * fork or resource file to an object's lifetime. The binding override joins these parts: it writes
 * resources into the document's fork, closes it, and then changes the Finder info.
 */
#include "files/FileRef.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "files/ApplicationRef.h"
#include "files/FileNameExtensions.h"
#include "platform/Files/Aliases.h"
#include "platform/Files/FileURLs.h"
#include "platform/IconServices/Icons.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"

#include <unicode/ustring.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace Utilities {

namespace {

void ThrowIfError(OSStatus status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

// Refuses an unusable name with bdNamErr before a file call sees it, so the callers need no check
// of their own.
HFSUniStr255 UnicodeNameOrThrow(const std::string& name) {
  HFSUniStr255 unicode;
  if (!MakeUnicodeName(name, unicode)) ThrowWithReport(OSError(bdNamErr));
  return unicode;
}

// The catalog holds the Finder info as raw bytes, so it is copied out rather than viewed through a
// cast. Changes to the result reach the item only when a caller copies it back and sets the
// catalog info.
FileInfo ReadFileInfo(const FSCatalogInfo& catalog) {
  FileInfo info;
  std::memcpy(&info, catalog.finderInfo, sizeof info);
  return info;
}

OSType ZeroForUnknown(OSType code) { return code == FOUR_CHAR_CODE("????") ? 0 : code; }

}  // namespace

bool MakeUnicodeName(const std::string& name, HFSUniStr255& unicode) {
  // A NUL would cut the name short and name another item.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  // A longer name is refused, never cut to another name.
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  // The limit of 255 counts UTF-16 units, not UTF-8 bytes: an accented letter of two bytes takes
  // one unit, a character outside the basic plane takes two. A name of exactly 255 units leaves no
  // room for a terminator, which ICU reports as a warning that U_FAILURE lets pass; 256 units, or
  // malformed UTF-8, is a failure.
  u_strFromUTF8(reinterpret_cast<UChar*>(unicode.unicode), 255, &length, name.data(), int32_t(name.size()), &error);
  if (U_FAILURE(error) || length <= 0 || length > 255) return false;
  unicode.length = UInt16(length);
  return true;
}

FileRef::FileRef(const FSRef& ref, bool resolveAlias) : ref_(ref) {
  if (resolveAlias) ResolveAliasFile();
}

// The caller must pass a reference and a specification of the same item. The pair is taken as it
// is, and GetFSSpec then answers without a lookup.
FileRef::FileRef(const FSRef& ref, const FSSpec& spec, bool resolveAlias) : ref_(ref), spec_(spec), specValid_(true) {
  if (resolveAlias) ResolveAliasFile();
}

FileRef::FileRef(FSVolumeRefNum volume, SInt32 dirID, bool resolveAlias) {
  FSSpec folder;
  // An empty name together with a directory ID stands for that directory itself. The specification
  // made here serves only to obtain the reference, so the cached one stays unset.
  Str255 empty = {0};
  ThrowIfError(FSMakeFSSpec(volume, dirID, empty, &folder));
  ThrowIfError(FSpMakeFSRef(&folder, &ref_));
  if (resolveAlias) ResolveAliasFile();
}

FileRef::FileRef(const FSSpec& spec, bool resolveAlias) : spec_(spec), specValid_(true) {
  ThrowIfError(FSpMakeFSRef(&spec, &ref_));
  if (resolveAlias) ResolveAliasFile();
}

FileRef::FileRef(const FileRef& parent, const std::string& name, bool resolveAlias) {
  HFSUniStr255 unicode = UnicodeNameOrThrow(name);
  ThrowIfError(FSMakeFSRefUnicode(&parent.ref_, unicode.length, unicode.unicode, kTextEncodingUnknown, &ref_));
  if (resolveAlias) ResolveAliasFile();
}

FileRef::FileRef(CFURLRef url, bool resolveAlias) {
  if (url == nullptr) ThrowNilResult();
  // The URL call reports only success or failure, so a failure is given the error code of a
  // missing item.
  if (!CFURLGetFSRef(url, &ref_)) ThrowWithReport(OSError(fnfErr));
  if (resolveAlias) ResolveAliasFile();
}

// Fills the cache on first use, which is why the two fields are mutable in a const method. The
// result refers to the object's own field: after Rename, or after an alias is resolved, call this
// again rather than keep the old reference, since the field is refreshed only here.
const FSSpec& FileRef::GetFSSpec() const {
  if (!specValid_) {
    ThrowIfError(FSGetCatalogInfo(&ref_, kFSCatInfoNone, nullptr, nullptr, &spec_, nullptr));
    specValid_ = true;
  }
  return spec_;
}

FSCatalogInfo FileRef::GetCatalogInfo(FSCatalogInfoBitmap which) const {
  FSCatalogInfo catalog;
  // Fields outside the requested set read as zero instead of leftover memory.
  std::memset(&catalog, 0, sizeof catalog);
  ThrowIfError(FSGetCatalogInfo(&ref_, which, &catalog, nullptr, nullptr, nullptr));
  return catalog;
}

FSVolumeRefNum FileRef::GetVolume() const { return GetCatalogInfo(kFSCatInfoVolume).volume; }

UInt32 FileRef::GetNodeID() const { return GetCatalogInfo(kFSCatInfoNodeID).nodeID; }

std::string FileRef::GetName() const {
  HFSUniStr255 name;
  ThrowIfError(FSGetCatalogInfo(&ref_, kFSCatInfoNone, nullptr, &name, nullptr, nullptr));
  return UniCharsToString(name.unicode, name.length);
}

std::string FileRef::GetDisplayName() const { return GetName(); }

std::string FileRef::GetPath() const {
  // Checks that the reference still names its item before giving its path.
  GetCatalogInfo(kFSCatInfoNone);
  return ref_.path;
}

std::string FileRef::GetURLString() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string path = GetPath();
  std::string url = "file://";
  // The byte must be unsigned: a signed value above 0x7F would be negative, and its shifted high
  // half would index outside the digit table.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr) {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  // A folder's URL ends in a slash. The root's path already does, so it gets no second one.
  if (!IsFile() && url.back() != '/') url += '/';
  return url;
}

OSType FileRef::GetCreator() const {
  return ZeroForUnknown(ReadFileInfo(GetCatalogInfo(kFSCatInfoFinderInfo)).fileCreator);
}

OSType FileRef::GetType() const { return ZeroForUnknown(ReadFileInfo(GetCatalogInfo(kFSCatInfoFinderInfo)).fileType); }

// Reads the Finder info, changes two fields and writes the whole block back, so that the flags and
// the other fields survive.
void FileRef::SetCreatorAndType(OSType creator, OSType type) {
  FSCatalogInfo catalog = GetCatalogInfo(kFSCatInfoFinderInfo);
  FileInfo info = ReadFileInfo(catalog);
  info.fileCreator = creator;
  info.fileType = type;
  std::memcpy(catalog.finderInfo, &info, sizeof info);
  ThrowIfError(FSSetCatalogInfo(&ref_, kFSCatInfoFinderInfo, &catalog));
}

bool FileRef::IsFile() const { return !(GetCatalogInfo(kFSCatInfoNodeFlags).nodeFlags & kFSNodeIsDirectoryMask); }

// Climbs from this item towards the root, one parent for each recursive call, until it meets the
// other item. Node IDs are unique only within a volume, so the volumes are compared first. The
// root directory ends the climb with false, but only after the equality test, so that the root
// still counts as inside itself.
bool FileRef::IsInside(const FileRef& other) const {
  FSCatalogInfo mine = GetCatalogInfo(kFSCatInfoVolume | kFSCatInfoNodeID);
  FSCatalogInfo theirs = other.GetCatalogInfo(kFSCatInfoVolume | kFSCatInfoNodeID);
  if (mine.volume != theirs.volume) return false;
  if (mine.nodeID == theirs.nodeID) return true;
  if (mine.nodeID == UInt32(fsRtDirID)) return false;
  return GetParent().IsInside(other);
}

// Goes by volume and parent directory ID, not by cutting the path.
FileRef FileRef::GetParent() const {
  FSCatalogInfo catalog = GetCatalogInfo(kFSCatInfoVolume | kFSCatInfoParentDirID);
  return FileRef(catalog.volume, SInt32(catalog.parentDirID), true);
}

void FileRef::Rename(const std::string& name) {
  HFSUniStr255 unicode = UnicodeNameOrThrow(name);
  FSRef renamed;
  ThrowIfError(FSRenameUnicode(&ref_, unicode.length, unicode.unicode, kTextEncodingUnknown, &renamed));
  // The old reference may no longer find the item under its new name, so the one the call returned
  // takes its place. Both fields change only after success; a failed rename leaves the object as
  // it was.
  ref_ = renamed;
  specValid_ = false;
}

FileRef FileRef::CreateFile(const std::string& name) const {
  HFSUniStr255 unicode = UnicodeNameOrThrow(name);
  FSRef ref;
  FSSpec spec;
  // A clash fails (dupFNErr) rather than handing back the existing item, so
  // that nothing is written over by surprise; a caller that means to replace
  // an item removes it first.
  ThrowIfError(FSCreateFileUnicode(&ref_, unicode.length, unicode.unicode, kFSCatInfoNone, nullptr, &ref, &spec));
  // The create call delivered both forms of the new item, so the cached specification starts out
  // valid.
  return FileRef(ref, spec, true);
}

FileRef FileRef::CreateFolder(const std::string& name) const {
  HFSUniStr255 unicode = UnicodeNameOrThrow(name);
  FSRef ref;
  FSSpec spec;
  OSErr status =
      FSCreateDirectoryUnicode(&ref_, unicode.length, unicode.unicode, kFSCatInfoNone, nullptr, &ref, &spec, nullptr);
  // A clash is not an error here: the name is looked up again and resolved if it is an alias. This
  // makes the call repeatable for callers that only need the folder to be there.
  if (status == dupFNErr) return FileRef(*this, name, true);
  ThrowIfError(status);
  return FileRef(ref, spec, true);
}

// An unusable name and a failed lookup of whatever cause both give nothing. Resolving a found
// alias can still throw.
std::optional<FileRef> FileRef::FindChild(const std::string& name) const {
  HFSUniStr255 unicode;
  FSRef child;
  if (!MakeUnicodeName(name, unicode) ||
      FSMakeFSRefUnicode(&ref_, unicode.length, unicode.unicode, kTextEncodingUnknown, &child) != noErr)
    return std::nullopt;
  return FileRef(child, true);
}

FileRef FileRef::FindFolder(FSVolumeRefNum volume, OSType folderType, bool create) {
  FSRef ref;
  ThrowIfError(FSFindFolder(volume, folderType, create ? kCreateFolder : kDontCreateFolder, &ref));
  return FileRef(ref, true);
}

// Differs from FindFolder only in giving nothing for an error of the search; resolving the found
// item as an alias can throw in both.
std::optional<FileRef> FileRef::FindFolderIfExists(FSVolumeRefNum volume, OSType folderType, bool create) {
  FSRef ref;
  if (FSFindFolder(volume, folderType, create ? kCreateFolder : kDontCreateFolder, &ref) != noErr) return std::nullopt;
  return FileRef(ref, true);
}

void FileRef::ResolveAliasFile() {
  Boolean isFolder = false, wasAliased = false;
  // Follows chains of aliases to the end and shows no dialog while doing so. The reference is
  // passed in and out, so the target replaces the alias in this object.
  OSErr status = FSResolveAliasFileWithMountFlags(&ref_, true, &isFolder, &wasAliased, kResolveAliasFileNoUI);
  // An alias whose target or volume cannot be found is no failure: the constructors still succeed,
  // and the caller can work with the item. Other errors throw.
  if (status == fnfErr || status == userCanceledErr || status == nsvErr) return;
  ThrowIfError(status);
  // An item that was no alias keeps its cached specification.
  if (wasAliased) specValid_ = false;
}

// Compares the items, not the text of their paths. An error from the comparison counts as unequal.
bool FileRef::operator==(const FileRef& other) const { return FSCompareFSRefs(&ref_, &other.ref_) == noErr; }

FileRef::Fork::Fork(FileRef file, SInt8 permission, bool resourceFork) : resource_(resourceFork) {
  // Opened through the reference, so that an item replaced since it was
  // named is noticed, and a link is never followed.
  HFSUniStr255 forkName;
  if (resourceFork)
    FSGetResourceForkName(&forkName);
  else
    FSGetDataForkName(&forkName);
  // If this throws, the destructor does not run, so a fork number that was never opened is not
  // closed.
  ThrowIfError(FSOpenFork(&file.Get(), forkName.length, forkName.unicode, permission, &refNum_));
}

FileRef::Fork::~Fork() { FSCloseFork(refNum_); }

// Reads in parts of at most 1 GiB, so that narrowing to ByteCount loses nothing: 2.5 GiB is read
// as 1, 1 and 0.5 GiB. Each part continues at the fork's mark, where the previous one stopped.
// When a part fails, the buffer already holds the earlier ones.
void FileRef::Fork::Read(void* buffer, UInt64 count) {
  constexpr UInt64 kChunk = 1 << 30;
  auto* bytes = static_cast<char*>(buffer);
  while (count > 0) {
    ByteCount part = ByteCount(std::min(count, kChunk));
    ThrowIfError(FSReadFork(refNum_, fsAtMark, 0, part, bytes, nullptr));
    bytes += part;
    count -= part;
  }
}

// Writes at the mark in parts of at most 1 GiB. An empty string writes nothing, yet a resource
// fork is still flushed. A failure leaves the parts before it in the fork.
void FileRef::Fork::Write(const std::string& bytes) {
  constexpr size_t kChunk = 1 << 30;
  for (size_t done = 0; done < bytes.size();) {
    ByteCount part = ByteCount(std::min(bytes.size() - done, kChunk));
    ThrowIfError(FSWriteFork(refNum_, fsAtMark, 0, part, bytes.data() + done, nullptr));
    done += part;
  }
  // A resource fork reaches the disk when flushed; its failure must show here,
  // not vanish in the destructor.
  if (resource_) ThrowIfError(FSFlushFork(refNum_));
}

UInt64 FileRef::Fork::GetSize() const {
  SInt64 size = 0;
  ThrowIfError(FSGetForkSize(refNum_, &size));
  return UInt64(size);
}

void FileRef::Fork::SetSize(UInt64 size) {
  ThrowIfError(FSSetForkSize(refNum_, fsFromStart, SInt64(size)));
  // Flushed for the same reason as in Write: the destructor drops the status of the close.
  if (resource_) ThrowIfError(FSFlushFork(refNum_));
}

void FileRef::Fork::SetPosition(UInt16 positionMode, SInt64 offset) {
  ThrowIfError(FSSetForkPosition(refNum_, positionMode, offset));
}

LSItemInfoRecord FileRef::GetItemInfo(LSRequestedInfo which) const {
  LSItemInfoRecord info;
  ThrowIfError(LSCopyItemInfoForRef(&ref_, which, &info));
  return info;
}

std::optional<FileRef> FileRef::GetApplication(LSRolesMask roles) const {
  FSRef application;
  OSStatus status = LSGetApplicationForItem(&ref_, roles, &application, nullptr);
  // Both codes count as "no application" and give an empty result; other errors are thrown.
  if (status == kLSApplicationNotFoundErr || status == dirNFErr) return std::nullopt;
  ThrowIfError(status);
  return FileRef(application, true);
}

namespace {
constexpr SInt16 kSystemScript = -1;
}  // namespace

// ---- Binding overrides ----

namespace {

constexpr ResType kBindingResource = FOUR_CHAR_CODE("usro");
constexpr ResType kIconFamilyResource = FOUR_CHAR_CODE("icns");
// The layout is a four-byte length followed by 1024 bytes for the path. With at most 1023 path
// bytes, the last byte stays zero: 4 + 1023 = 1027 of 1028.
constexpr size_t kBindingSize = 1028;
constexpr size_t kBindingPathLimit = 1023;

// Looks only in the current resource file, so a ResourceFile must be open on the document first;
// otherwise another file's resource would be hit. RemoveResource takes the resource out of the map
// but leaves its memory to the caller, hence the DisposeHandle.
void RemoveResourceIfPresent(ResType type, SInt16 id) {
  if (Handle existing = Get1Resource(type, id)) {
    RemoveResource(existing);
    DisposeHandle(existing);
  }
}

// Adds to the current resource file. AddResource does not replace a resource of the same type and
// ID, so callers remove the old one first. Once it succeeds, the handle belongs to the Resource
// Manager and must not be disposed of here; only on failure is it still ours.
void AddOwnResource(const std::string& bytes, ResType type, SInt16 id, const std::string& name) {
  Handle data = NewHandle(Size(bytes.size()));
  ThrowIfNil(data);
  std::memcpy(*data, bytes.data(), bytes.size());
  Str255 pascal;
  // A Pascal string keeps its length in one byte, so a longer name is cut to 255 bytes.
  pascal[0] = UInt8(std::min<size_t>(name.size(), 255));
  std::memcpy(pascal + 1, name.data(), pascal[0]);
  AddResource(data, type, id, pascal);
  if (OSErr error = ResError(); error != noErr) {
    DisposeHandle(data);
    ThrowWithReport(OSError(error));
  }
}

std::string StringValue(CFTypeRef value) {
  CheckCFType(value, CFStringGetTypeID());
  return CFStringToUTF8(static_cast<CFStringRef>(value));
}

// The icon file a self-describing application names for documents of the
// extension: the first document type that lists it and names an icon.
std::optional<std::string> DeclaredIconName(CFDictionaryRef info, const std::string& extension) {
  CFTypeRef types = CFDictionaryGetValue(info, CFSTR("CFBundleDocumentTypes"));
  if (types == nullptr) return std::nullopt;
  CheckCFType(types, CFArrayGetTypeID());
  Whisper::MCFObject<CFStringRef> wanted = Whisper::MakeCFString(extension);
  auto array = static_cast<CFArrayRef>(types);
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    CFTypeRef type = CFArrayGetValueAtIndex(array, i);
    CheckCFType(type, CFDictionaryGetTypeID());
    auto entry = static_cast<CFDictionaryRef>(type);
    CFTypeRef extensions = CFDictionaryGetValue(entry, CFSTR("CFBundleTypeExtensions"));
    CFTypeRef icon = CFDictionaryGetValue(entry, CFSTR("CFBundleTypeIconFile"));
    if (icon != nullptr) CheckCFType(icon, CFStringGetTypeID());
    if (extensions == nullptr) continue;
    CheckCFType(extensions, CFArrayGetTypeID());
    auto list = static_cast<CFArrayRef>(extensions);
    for (CFIndex j = 0; j < CFArrayGetCount(list); ++j) {
      CFTypeRef declared = CFArrayGetValueAtIndex(list, j);
      CheckCFType(declared, CFStringGetTypeID());
      // Case is ignored, so "TXT" matches a declared "txt". A matching type without an icon does
      // not end the search; a later type may still name one.
      if (icon != nullptr && CFStringCompare(static_cast<CFStringRef>(declared), wanted.Get(),
                                             kCFCompareCaseInsensitive) == kCFCompareEqualTo)
        return StringValue(icon);
    }
  }
  return std::nullopt;
}

// The icon stays the caller's to release. The family is disposed of before the status is looked
// at, so that a failed conversion does not leak it.
std::optional<std::string> IcnsOfIcon(::IconRef icon) {
  IconFamilyHandle family = nullptr;
  if (IconRefToIconFamily(icon, kSelectorAllAvailableData, &family) != noErr) return std::nullopt;
  std::string bytes;
  OSErr status = QuoltIconFamilyToIcns(family, &bytes);
  QuoltDisposeIconFamily(family);
  if (status != noErr) return std::nullopt;
  return bytes;
}

// The document icon of the kind the application opens: a desktop entry
// declares its kinds as MIME types, a single program with a dictionary
// names an 'icns' resource of its own for the extension.
std::optional<std::string> ApplicationDocumentIcon(ApplicationRef application, const FileRef& application_file,
                                                   const std::string& extension, OSType file_type) {
  if (std::optional<LSDesktopEntry> entry = LSReadDesktopEntry(application_file.GetPath())) {
    std::string mime = extension.empty() ? std::string() : LSMIMETypeForExtension(extension);
    // An extension that is unknown or maps only to the generic binary type says nothing about the
    // kind, so the file type is tried next.
    if (mime.empty() || mime == "application/octet-stream") mime = LSMIMETypeForFileType(file_type);
    // An icon is taken only for a kind the application itself declares. Otherwise the result is
    // empty and the caller falls back on the generic document icon.
    if (mime.empty() || std::find(entry->mimeTypes.begin(), entry->mimeTypes.end(), mime) == entry->mimeTypes.end())
      return std::nullopt;
    ::IconRef icon = nullptr;
    if (QuoltGetIconRefForMIMEType(mime.c_str(), &icon) != noErr) return std::nullopt;
    std::optional<std::string> bytes = IcnsOfIcon(icon);
    ReleaseIconRef(icon);
    return bytes;
  }
  std::optional<Whisper::MCFObject<CFDictionaryRef>> info = application.GetInfoDictionary();
  if (!info || !application_file.IsFile()) return std::nullopt;
  std::optional<std::string> name = DeclaredIconName(info->Get(), extension);
  if (!name) return std::nullopt;
  // A single program names its icon by resource ID.
  size_t used = 0;
  int id = std::stoi(*name, &used);
  // The whole text must be a number that fits a resource ID: "128" is read with used at 3 of 3,
  // while "128x" stops at 3 of 4 and fails.
  if (used != name->size() || id < -32768 || id > 32767) ThrowWithReport(OSError(paramErr));
  return LSCopyItemResource(application_file.GetPath(), kIconFamilyResource, SInt16(id));
}

std::string GenericDocumentIcon() {
  // Built once and then shared by later calls. If the builder throws, the static stays
  // uninitialised and the next call tries again.
  static const std::string bytes = [] {
    ::IconRef generic = nullptr;
    ThrowIfError(GetIconRef(kOnSystemDisk, FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("docu"), &generic));
    std::optional<std::string> icns = IcnsOfIcon(generic);
    ReleaseIconRef(generic);
    if (!icns) ThrowWithReport(OSError(noIconDataAvailableErr));
    return *icns;
  }();
  return bytes;
}

// Changes one bit of the Finder flags and writes the others back as they were read.
void SetCustomIconFlag(FileRef& file, bool on) {
  FSCatalogInfo catalog = file.GetCatalogInfo(kFSCatInfoFinderInfo);
  FileInfo info = ReadFileInfo(catalog);
  info.finderFlags = on ? UInt16(info.finderFlags | kHasCustomIcon) : UInt16(info.finderFlags & ~kHasCustomIcon);
  std::memcpy(catalog.finderInfo, &info, sizeof info);
  ThrowIfError(FSSetCatalogInfo(&file.Get(), kFSCatInfoFinderInfo, &catalog));
}

}  // namespace

void FileRef::SetBindingOverride(const ApplicationRef& application) {
  std::optional<FileRef> application_file = application.GetFileRefIfExists();
  QUOLT_ASSERT(application_file);
  std::string path = application_file->GetPath();
  std::string extension = GetExtension(GetName());
  // Read before SetCreatorAndType overwrites it; an application without a dictionary gets this
  // value written back below.
  OSType file_type = GetType();
  ApplicationRef described = application;
  bool self_described = described.GetInfoDictionary().has_value();
  {
    // The block closes the resource file before the Finder info is changed, so the resources are
    // written out by the time the custom icon flag announces them.
    ResourceFile fork(*this, fsRdWrPerm, true);
    RemoveResourceIfPresent(kBindingResource, 0);
    std::string binding(kBindingSize, '\0');
    size_t length = std::min(path.size(), kBindingPathLimit);
    // Stores the length with its highest byte first, whatever the machine's byte order: 300 is
    // 0x12C and becomes 00 00 01 2C.
    for (int i = 0; i < 4; ++i) binding[size_t(i)] = char((UInt32(length) >> (24 - 8 * i)) & 0xFF);
    std::memcpy(&binding[4], path.data(), length);
    AddOwnResource(binding, kBindingResource, 0, "");

    std::optional<std::string> icon = ApplicationDocumentIcon(described, *application_file, extension, file_type);
    RemoveResourceIfPresent(kIconFamilyResource, kCustomIconResource);
    AddOwnResource(icon ? *icon : GenericDocumentIcon(), kIconFamilyResource, kCustomIconResource, "Binding Override");
  }
  // A self-describing application knows its documents by extension.
  if (self_described)
    SetCreatorAndType(0, 0);
  else
    SetCreatorAndType(application.GetSignature(), file_type);
  SetCustomIconFlag(*this, true);
}

void FileRef::RemoveBindingOverride() {
  {
    // Opening with the create flag lets a document without a resource fork pass through: it has
    // nothing to remove, and that is not an error.
    ResourceFile fork(*this, fsRdWrPerm, true);
    RemoveResourceIfPresent(kBindingResource, 0);
    RemoveResourceIfPresent(kIconFamilyResource, kCustomIconResource);
  }
  SetCustomIconFlag(*this, false);
}

// The earlier current file is noted before the open, because a successful open makes the new file
// current.
FileRef::ResourceFile::ResourceFile(FileRef file, SInt8 permission, bool createIfMissing) : previous_(CurResFile()) {
  refNum_ = FSpOpenResFile(&file.GetFSSpec(), permission);
  if (refNum_ == -1 && createIfMissing) {
    FInfo finder;
    ThrowIfError(FSpGetFInfo(&file.GetFSSpec(), &finder));
    FSpCreateResFile(&file.GetFSSpec(), finder.fdCreator, finder.fdType, kSystemScript);
    refNum_ = FSpOpenResFile(&file.GetFSSpec(), permission);
  }
  if (refNum_ == -1 && ResError() != noErr) {
    // The code is saved first, since UseResFile sets ResError anew. The earlier file is restored
    // by hand because a constructor that throws gets no destructor call.
    OSErr error = ResError();
    UseResFile(previous_);
    ThrowWithReport(OSError(error));
  }
}

FileRef::ResourceFile::~ResourceFile() {
  if (refNum_ != -1) CloseResFile(refNum_);
  // Must follow the close, which can itself change the current file. Nested objects therefore have
  // to end in the reverse order of their creation, as scopes ensure.
  UseResFile(previous_);
}

}  // namespace Utilities
