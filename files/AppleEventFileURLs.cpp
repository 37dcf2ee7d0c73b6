/*
 * Converts the forms in which an Apple event can name a file into CFURLs and typeFileURL
 * descriptors. CoerceToFileURL picks a route by descriptor type: file references and aliases
 * become an FSRef and then a URL, text is parsed as a URL, and object specifiers are taken apart
 * first. The routes end in AEDescFromFileURL, except that a specifier for a file or alias goes
 * back to the Apple Event Manager for its last coercion. CF objects and descriptors made on the
 * way are held by small scope guards, so early returns release them.
 */
#include "files/AppleEventFileURLs.h"

#include "core/UCarbon.h"
#include "platform/Files/Aliases.h"
#include "platform/Files/FileURLs.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Releases a CF object at the end of a scope.
struct ReleaseAtEnd {
  CFTypeRef object;
  ~ReleaseAtEnd() {
    if (object) CFRelease(object);
  }
};

// Frees a descriptor at the end of a scope. It starts as a null descriptor, so disposal is valid
// even when the call meant to fill it failed.
struct DisposeAtEnd {
  AEDesc desc;
  DisposeAtEnd() { AEInitializeDesc(&desc); }
  ~DisposeAtEnd() { AEDisposeDesc(&desc); }
};

OSErr DescFromFSRefURL(const FSRef& ref, AEDesc* result) {
  CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
  if (url == nullptr) return errAECoercionFail;
  ReleaseAtEnd release{url};
  return OSErr(AEDescFromFileURL(url, result));
}

// Reads the specifier as a record to learn the wanted class. Files and aliases go through an
// FSSpec, while a file URL class takes its URL straight from the key data; other classes fail.
OSErr CoerceObjectSpecifier(const AEDesc* specifier, AEDesc* result) {
  DisposeAtEnd record;
  OSErr status = AECoerceDesc(specifier, typeAERecord, &record.desc);
  if (status != noErr) return status;
  DisposeAtEnd want;
  status = AEGetParamDesc(&record.desc, keyAEDesiredClass, typeType, &want.desc);
  if (status != noErr) return status;
  DescType kind = 0;
  // The size must match exactly, so that a shorter value cannot leave kind partly filled.
  if (UCarbon::AEGetDescDataSize(&want.desc) != Size(sizeof kind)) return errAECoercionFail;
  status = UCarbon::AEGetDescData(&want.desc, &kind, sizeof kind);
  if (status != noErr) return status;
  if (kind == cFile || kind == typeAlias) {
    DisposeAtEnd spec;
    status = AECoerceDesc(specifier, typeFSS, &spec.desc);
    if (status != noErr) return status;
    return AECoerceDesc(&spec.desc, typeFileURL, result);
  }
  if (kind == typeFileURL) {
    CFURLRef url = nullptr;
    status = OSErr(FileURLFromAEParam(nullptr, &record.desc, keyAEKeyData, &url));
    if (status != noErr) return status;
    ReleaseAtEnd release{url};
    return OSErr(AEDescFromFileURL(url, result));
  }
  return errAECoercionFail;
}

}  // namespace

OSStatus AEDescFromFileURL(CFURLRef url, AEDesc* result) {
  if (url == nullptr || result == nullptr) return paramErr;
  // Set before the first step that can fail, so the caller gets a null descriptor on those errors.
  AEInitializeDesc(result);
  // The last argument escapes white space, so a space is written as %20.
  CFDataRef data = CFURLCreateData(nullptr, url, kCFStringEncodingUTF8, true);
  if (data == nullptr) return coreFoundationUnknownErr;
  ReleaseAtEnd release{data};
  return AECreateDesc(typeFileURL, CFDataGetBytePtr(data), Size(CFDataGetLength(data)), result);
}

OSStatus FileURLFromAEDesc(CFAllocatorRef allocator, const AEDesc* desc, CFURLRef* url) {
  if (desc == nullptr || url == nullptr) return paramErr;
  *url = nullptr;
  OSStatus status = noErr;
  switch (desc->descriptorType) {
    case typeFileURL: {
      std::vector<UInt8> bytes(size_t(UCarbon::AEGetDescDataSize(desc)));
      status = UCarbon::AEGetDescData(desc, bytes.data(), Size(bytes.size()));
      // Bytes that make no URL leave *url NULL with status still noErr; the end of the function
      // turns that into coreFoundationUnknownErr.
      if (status == noErr)
        *url = CFURLCreateWithBytes(allocator, bytes.data(), CFIndex(bytes.size()), kCFStringEncodingUTF8, nullptr);
      break;
    }
    case typeChar:
    case typeStyledText:
    case typeUnicodeText: {
      DisposeAtEnd unicode;
      status = AECoerceDesc(desc, typeUnicodeText, &unicode.desc);
      if (status != noErr) break;
      // UTF-16 text has two bytes a unit: 10 bytes give 5 units, and an odd last byte is dropped.
      std::vector<UniChar> chars(size_t(UCarbon::AEGetDescDataSize(&unicode.desc)) / 2);
      status = UCarbon::AEGetDescData(&unicode.desc, chars.data(), Size(chars.size() * 2));
      if (status != noErr) break;
      CFStringRef text = CFStringCreateWithCharacters(allocator, chars.data(), CFIndex(chars.size()));
      if (text == nullptr) break;
      ReleaseAtEnd release_text{text};
      *url = CFURLCreateWithString(allocator, text, nullptr);
      if (*url == nullptr) {
        // Paths pasted as URL text are often not escaped ("file:///a b").
        CFStringRef escaped =
            CFURLCreateStringByAddingPercentEscapes(allocator, text, nullptr, nullptr, kCFStringEncodingUTF8);
        if (escaped != nullptr) {
          ReleaseAtEnd release_escaped{escaped};
          *url = CFURLCreateWithString(allocator, escaped, nullptr);
        }
      }
      break;
    }
    default: return errAECoercionFail;
  }
  if (*url != nullptr) return noErr;
  return status != noErr ? status : coreFoundationUnknownErr;
}

OSStatus FileURLFromAEParam(CFAllocatorRef allocator, const AERecord* record, AEKeyword keyword, CFURLRef* url) {
  if (url == nullptr) return paramErr;
  *url = nullptr;
  DisposeAtEnd param;
  OSStatus status = AEGetParamDesc(record, keyword, typeFileURL, &param.desc);
  // Skipped when the parameter is absent or cannot be coerced; *url is then still NULL and that
  // status is returned.
  if (status == noErr) status = FileURLFromAEDesc(allocator, &param.desc, url);
  if (*url != nullptr) return noErr;
  return status != noErr ? status : coreFoundationUnknownErr;
}

// Splits the name into a parent, which must exist, and a leaf, which need not. For "docs:new:" the
// last colon marks a folder, leaving "docs:new", which splits into parent "docs:" and leaf "new".
OSStatus FileURLForNewFSSpec(CFAllocatorRef allocator, const FSSpec* spec, CFURLRef* url) {
  if (spec == nullptr || url == nullptr) return paramErr;
  *url = nullptr;
  std::string name(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
  bool is_folder = !name.empty() && name.back() == ':';
  std::string trimmed = is_folder ? name.substr(0, name.size() - 1) : name;
  size_t colon = trimmed.rfind(':');
  std::string parent = colon == std::string::npos ? std::string() : trimmed.substr(0, colon + 1);
  std::string leaf = colon == std::string::npos ? trimmed : trimmed.substr(colon + 1);
  // A name such as ":" or "a::" has no leaf left.
  if (leaf.empty()) return fnfErr;
  // A "/" in a Mac name is a ":" on disk: the leaf never names a deeper path.
  for (char& c : leaf) {
    if (c == '/') c = ':';
  }

  Str255 parent_name;
  parent_name[0] = UInt8(parent.size());
  std::memcpy(parent_name + 1, parent.data(), parent.size());
  FSSpec parent_spec;
  FSRef parent_ref;
  // With no colon in the name the parent is an empty string, for which FSMakeFSSpec gives the
  // folder parID itself.
  if (FSMakeFSSpec(spec->vRefNum, spec->parID, parent_name, &parent_spec) != noErr ||
      FSpMakeFSRef(&parent_spec, &parent_ref) != noErr)
    return fnfErr;
  CFURLRef parent_url = CFURLCreateFromFSRef(allocator, &parent_ref);
  if (parent_url == nullptr) return fnfErr;
  ReleaseAtEnd release_parent{parent_url};
  CFStringRef component = CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(leaf.data()),
                                                  CFIndex(leaf.size()), CFStringGetSystemEncoding(), false);
  if (component == nullptr) return fnfErr;
  ReleaseAtEnd release_component{component};
  *url = CFURLCreateCopyAppendingPathComponent(allocator, parent_url, component, is_folder);
  return *url != nullptr ? noErr : fnfErr;
}

OSErr CoerceToFileURL(const AEDesc* desc, DescType, SRefCon, AEDesc* result) {
  if (desc == nullptr || result == nullptr) return paramErr;
  AEInitializeDesc(result);
  switch (desc->descriptorType) {
    case typeFSRef: {
      FSRef ref;
      OSErr status = UCarbon::AEGetDescData(desc, &ref, sizeof ref);
      return status != noErr ? status : DescFromFSRefURL(ref, result);
    }
    case typeAlias: {
      Size size = UCarbon::AEGetDescDataSize(desc);
      Handle alias = NewHandle(size);
      if (alias == nullptr) return memFullErr;
      // Locked so that *alias stays a valid pointer while the bytes are copied in.
      HLock(alias);
      OSErr status = UCarbon::AEGetDescData(desc, *alias, size);
      FSRef target;
      Boolean changed = false;
      if (status == noErr) status = FSResolveAlias(nullptr, alias, &target, &changed);
      // Freed before the status is checked, so a failed copy or resolve does not leak it.
      DisposeHandle(alias);
      return status != noErr ? status : DescFromFSRefURL(target, result);
    }
    case typeFSS: {
      FSSpec spec;
      if (UCarbon::AEGetDescDataSize(desc) != Size(sizeof spec)) return paramErr;
      OSErr status = UCarbon::AEGetDescData(desc, &spec, sizeof spec);
      if (status != noErr) return status;
      FSRef ref;
      // An item on disk goes by its FSRef; one not made yet, such as a save destination, gets a
      // URL built from its name.
      if (FSpMakeFSRef(&spec, &ref) == noErr) return DescFromFSRefURL(ref, result);
      CFURLRef url = nullptr;
      status = OSErr(FileURLForNewFSSpec(nullptr, &spec, &url));
      if (status != noErr) return status;
      ReleaseAtEnd release{url};
      return OSErr(AEDescFromFileURL(url, result));
    }
    case typeChar:
    case typeStyledText:
    case typeUnicodeText: {
      CFURLRef url = nullptr;
      // The detailed status is dropped: text that yields no URL is simply not coercible.
      if (FileURLFromAEDesc(nullptr, desc, &url) != noErr) return errAECoercionFail;
      ReleaseAtEnd release{url};
      return OSErr(AEDescFromFileURL(url, result));
    }
    case typeObjectSpecifier: return CoerceObjectSpecifier(desc, result);
    default: return errAECoercionFail;
  }
}
