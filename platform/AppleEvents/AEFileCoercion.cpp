/*
 * Turns an object specifier that names a file of the application into an FSSpec, an FSRef or an
 * alias. QuoltCoerceFileSpecifier checks the specifier's class, form and container, and NameText
 * brings its key to UTF-8. SpecOfName then chooses by the first characters between a file URL, a
 * POSIX path and a colon path. The path functions find the parent folder and leave the last name
 * to SpecInFolder, so that a file not yet on disk can be named. Errors of the File Manager on the
 * way come out as errAECoercionFail.
 */
#include "platform/AppleEvents/AEFileCoercion.h"

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/Aliases.h"
#include "platform/Files/Files.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DescType kAliasClass = FOUR_CHAR_CODE("alis");

// Nothing when the keyword is missing or its data is not four bytes long, so the caller can
// compare without a separate status.
std::optional<OSType> SpecifierCode(const AEDesc* specifier, AEKeyword keyword) {
  AEDesc code;
  AEInitializeDesc(&code);
  std::optional<OSType> value;
  if (AEGetParamDesc(specifier, keyword, typeWildCard, &code) == noErr && AEGetDescDataSize(&code) == 4) {
    OSType read = 0;
    if (AEGetDescData(&code, &read, 4) == noErr) value = read;
  }
  AEDisposeDesc(&code);
  return value;
}

// The name as UTF-8; nothing for a key that is no text.
std::optional<std::string> NameText(const AEDesc* key) {
  if (key->descriptorType == typeUTF8Text) {
    // UTF-8 bytes are taken as they are. An empty key gives an empty string without a read, and
    // the caller refuses it.
    std::vector<char> bytes(size_t(AEGetDescDataSize(key)));
    if (!bytes.empty() && AEGetDescData(key, bytes.data(), Size(bytes.size())) != noErr) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
  }
  if (key->descriptorType != typeChar && key->descriptorType != typeUnicodeText &&
      key->descriptorType != typeStyledText)
    return std::nullopt;
  AEDesc unicode;
  if (AECoerceDesc(key, typeUnicodeText, &unicode) != noErr) return std::nullopt;
  // The size is in bytes and UTF-16 units take two, so 10 bytes make 5 units.
  std::u16string text(size_t(AEGetDescDataSize(&unicode)) / 2, u'\0');
  OSErr status = text.empty() ? OSErr(noErr) : AEGetDescData(&unicode, text.data(), Size(text.size() * 2));
  AEDisposeDesc(&unicode);
  if (status != noErr) return std::nullopt;
  CFStringRef string = QuoltCFStringCreateUTF16(text);
  std::string utf8 = QuoltCFStringToUTF8(string);
  CFRelease(string);
  return utf8;
}

// The POSIX path of a file URL, its escapes decoded; nothing for a URL that
// names no local path.
std::optional<std::string> PathOfFileURL(const std::string& url) {
  std::string rest = url.substr(7);
  if (rest.rfind("localhost", 0) == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits are checked beforehand because std::stoi would accept a sign or a space, reading
    // "%+5" as 5, and would throw on other text. An escape cut off at the end, such as "%2", is
    // refused too.
    if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
      return std::nullopt;
    char c = char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
    // The caller looked for NUL before decoding, so "%00" has to be caught here; it would cut the
    // path short at c_str().
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  return path;
}

// The item named leaf in the folder: its FSSpec, made also when the folder
// does not hold it yet (fnfErr then).
OSErr SpecInFolder(const FSRef& folder, const std::string& leaf, FSSpec* spec) {
  // A Str255 holds a length byte and at most 255 bytes of name, so the limit is in UTF-8 bytes,
  // not characters.
  if (leaf.empty() || leaf.size() > 255) return bdNamErr;
  FSCatalogInfo info;
  OSErr status = FSGetCatalogInfo(&folder, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
  if (status != noErr) return status;
  Str255 name;
  name[0] = UInt8(leaf.size());
  std::memcpy(name + 1, leaf.data(), leaf.size());
  return FSMakeFSSpec(info.volume, SInt32(info.nodeID), name, spec);
}

// An item that exists is resolved whole. Otherwise the path is split at its last slash: "/a/b:c"
// gives the folder "/a" and the leaf "b/c". Both callers pass a path starting with a slash, so one
// is always found. A missing item with a trailing slash has an empty leaf and gives bdNamErr.
OSErr SpecOfPosixPath(const std::string& path, FSSpec* spec) {
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) == noErr)
    return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
  size_t slash = path.find_last_of('/');
  // For "/new" the slash is at 0 and the part before it would be empty, so the root is named
  // outright.
  std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  FSRef parent;
  OSErr status = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &parent, nullptr);
  if (status != noErr) return status;
  // A colon in a name on disk is a slash in the File Manager's names.
  std::string leaf = path.substr(slash + 1);
  for (char& c : leaf)
    if (c == ':') c = '/';
  return SpecInFolder(parent, leaf, spec);
}

// "Volume:folder:item", each name as the File Manager gives it (a slash
// stands for a colon on disk); a trailing colon names a folder.
OSErr SpecOfColonPath(const std::string& path, FSSpec* spec) {
  // "Disk:Docs:a" has its first colon at 4 and gives the names "Docs" and "a"; "Disk:Docs:" gives
  // just "Docs", and "Disk:" none. "Disk::a" is refused for its empty name.
  size_t colon = path.find(':');
  if (colon == 0 || colon == std::string::npos || colon > 255) return bdNamErr;
  std::vector<std::string> names;
  for (size_t start = colon + 1; start < path.size();) {
    size_t next = path.find(':', start);
    std::string name = path.substr(start, next == std::string::npos ? std::string::npos : next - start);
    // Climbing with empty names is left to the File Manager's own paths.
    if (name.empty()) return bdNamErr;
    names.push_back(name);
    if (next == std::string::npos) break;
    start = next + 1;
  }
  Str255 volume;
  volume[0] = UInt8(colon);
  std::memcpy(volume + 1, path.data(), colon);
  FSSpec root;
  // With fsRtParID as the parent, the name is looked up as that of a volume, so the spec is the
  // volume's root folder.
  OSErr status = FSMakeFSSpec(0, fsRtParID, volume, &root);
  FSRef ref;
  if (status == noErr) status = FSpMakeFSRef(&root, &ref);
  if (status != noErr) return status;
  // Walks through the names except the last, which goes to SpecInFolder because it need not exist
  // yet.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    CFStringRef text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(names[i].data()),
                                               CFIndex(names[i].size()), kCFStringEncodingUTF8, false);
    if (text == nullptr) return bdNamErr;
    std::u16string unicode = QuoltCFStringChars(text);
    CFRelease(text);
    FSRef child;
    status = FSMakeFSRefUnicode(&ref, unicode.size(), reinterpret_cast<const UniChar*>(unicode.data()),
                                kTextEncodingUnknown, &child);
    if (status != noErr) return status;
    ref = child;
  }
  // With no names after the volume, the item meant is the root folder itself.
  if (names.empty()) return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
  return SpecInFolder(ref, names.back(), spec);
}

OSErr SpecOfName(const std::string& name, FSSpec* spec) {
  // The URL test must come before the colon path, which would read "file" as a volume name. A
  // plain name with neither a leading slash nor a colon ends as bdNamErr.
  if (name.rfind("file://", 0) == 0) {
    std::optional<std::string> path = PathOfFileURL(name);
    return path ? SpecOfPosixPath(*path, spec) : OSErr(bdNamErr);
  }
  if (!name.empty() && name[0] == '/') return SpecOfPosixPath(name, spec);
  return SpecOfColonPath(name, spec);
}

}  // namespace

OSErr QuoltCoerceFileSpecifier(const AEDesc* specifier, DescType toType, AEDesc* result) {
  AEInitializeDesc(result);
  if (specifier->descriptorType != typeObjectSpecifier ||
      (toType != typeFSS && toType != typeAlias && toType != typeFSRef))
    return errAECoercionFail;
  std::optional<OSType> desired = SpecifierCode(specifier, keyAEDesiredClass);
  std::optional<OSType> form = SpecifierCode(specifier, keyAEKeyForm);
  // A missing form compares unequal to formName and is refused along with the other forms.
  if (!desired || (*desired != cFile && *desired != kAliasClass) || form != OSType(formName)) return errAECoercionFail;
  // Only files of the application itself: the container is null.
  AEDesc container;
  AEInitializeDesc(&container);
  OSErr status = AEGetParamDesc(specifier, keyAEContainer, typeWildCard, &container);
  // A specifier without any container counts as one of the application, the same as an explicit
  // null container.
  bool from_application = status == errAEDescNotFound || (status == noErr && container.descriptorType == typeNull);
  AEDisposeDesc(&container);
  if (!from_application) return errAECoercionFail;
  AEDesc key;
  AEInitializeDesc(&key);
  if (AEGetParamDesc(specifier, keyAEKeyData, typeWildCard, &key) != noErr) return errAECoercionFail;
  std::optional<std::string> name = NameText(&key);
  AEDisposeDesc(&key);
  // A NUL inside the name is refused because the paths are later passed as C strings, which would
  // end there and name another item.
  if (!name || name->empty() || name->find('\0') != std::string::npos) return errAECoercionFail;

  FSSpec spec;
  status = SpecOfName(*name, &spec);
  if (status == fnfErr && toType == typeFSS) status = noErr;
  if (status != noErr) return errAECoercionFail;
  if (toType == typeFSS) return AECreateDesc(typeFSS, &spec, sizeof spec, result);
  // From here on the item exists: a missing one was let through for an FSSpec alone, as an FSRef
  // or alias needs something on disk.
  FSRef ref;
  if (FSpMakeFSRef(&spec, &ref) != noErr) return errAECoercionFail;
  if (toType == typeFSRef) return AECreateDesc(typeFSRef, &ref, sizeof ref, result);
  AliasHandle alias = nullptr;
  if (FSNewAlias(nullptr, &ref, &alias) != noErr || alias == nullptr) return errAECoercionFail;
  status = AECreateDesc(typeAlias, *alias, GetHandleSize(alias), result);
  // The handle is released whether or not the descriptor could be made, and that status is
  // returned as it is.
  DisposeHandle(alias);
  return status;
}
