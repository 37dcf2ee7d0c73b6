/*
 * Turns Apple event descriptors into plain values and plain values into descriptors. The value
 * readers go through ReadAs, which first lets an object specifier be replaced by its value and
 * then insists on one of the accepted types; they check the data's length before using it. File
 * readers accept several descriptor forms and bring them down to an FSSpec, by way of an FSRef or
 * a file URL where needed. When a file cannot be read, GetFSSpecFromDesc may leave a readable
 * explanation in one shared text, which stays until TakeEventFailure collects it. The makers set
 * their result to a null descriptor before anything else, so a caller can release it whatever the
 * outcome.
 */
#include "scripting/AEDescriptors.h"

#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "core/UCarbon.h"
#include "files/AppleEventFileURLs.h"
#include "platform/Files/Aliases.h"
#include "platform/MemoryManager/MacMemory.h"
#include "scripting/Tokens.h"

#include <boost/format.hpp>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr DescType kShortType = FOUR_CHAR_CODE("shor");
constexpr DescType kBooleanType = FOUR_CHAR_CODE("bool");
constexpr DescType kRectType = FOUR_CHAR_CODE("qdrt");

// Reads the parameter as one of the types, replacing an object specifier by
// its value; then checks that it is one of them.
template <class Use>
OSErr ReadAs(const AEDesc* desc, DescType a, DescType b, DescType c, Use use) {
  // After the coercion current points either at the caller's descriptor or at storage. Storage is
  // released before returning, so use must copy out what it needs and keep no pointer to the
  // descriptor.
  const AEDesc* current = desc;
  AEDesc storage;
  InitNullDesc(&storage);
  OSErr status = CoerceParamInPlace(current, storage, a, b, c);
  if (status == noErr) {
    DescType type = current->descriptorType;
    // Readers with only two accepted types pass typeNull as the third. The extra test stops a null
    // descriptor from matching that filler.
    status = (type == a || type == b || type == c) && type != typeNull ? use(current) : OSErr(errAETypeError);
  }
  ReleaseDesc(&storage);
  return status;
}

std::vector<UInt8> Bytes(const AEDesc* desc) {
  // A descriptor without data gives an empty vector, which the callers' length checks then judge.
  std::vector<UInt8> bytes(size_t(UCarbon::AEGetDescDataSize(desc)));
  if (!bytes.empty()) UCarbon::AEGetDescData(desc, bytes.data(), Size(bytes.size()));
  return bytes;
}

bool ValidUTF8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow, and 4 marks a byte that cannot lead.
    // 0xC3 >> 5 is 6, so one byte follows; 0x80 matches no pattern and is refused.
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // A sequence must end within the text. A lone 0xC3 gives 0 + 1 >= 1 and fails, while followed
    // by 0xA9 it gives 1 >= 2 and passes. The added 1 for plain ASCII keeps this test from
    // refusing a single byte.
    if (extra == 4 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += extra + 1;
  }
  return true;
}

bool AllASCII(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Mac Roman's upper half, for text that is not UTF-8.
std::string RomanToUTF8(const std::string& bytes) {
  static const char16_t kHigh[128] = {
      0xC4,   0xC5,   0xC7,   0xC9,   0xD1,   0xD6,   0xDC,   0xE1,   0xE0,   0xE2,   0xE4, 0xE3,   0xE5,
      0xE7,   0xE9,   0xE8,   0xEA,   0xEB,   0xED,   0xEC,   0xEE,   0xEF,   0xF1,   0xF3, 0xF2,   0xF4,
      0xF6,   0xF5,   0xFA,   0xF9,   0xFB,   0xFC,   0x2020, 0xB0,   0xA2,   0xA3,   0xA7, 0x2022, 0xB6,
      0xDF,   0xAE,   0xA9,   0x2122, 0xB4,   0xA8,   0x2260, 0xC6,   0xD8,   0x221E, 0xB1, 0x2264, 0x2265,
      0xA5,   0xB5,   0x2202, 0x2211, 0x220F, 0x3C0,  0x222B, 0xAA,   0xBA,   0x3A9,  0xE6, 0xF8,   0xBF,
      0xA1,   0xAC,   0x221A, 0x192,  0x2248, 0x2206, 0xAB,   0xBB,   0x2026, 0xA0,   0xC0, 0xC3,   0xD5,
      0x152,  0x153,  0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7,   0x25CA, 0xFF, 0x178,  0x2044,
      0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0xB7,   0x201A, 0x201E, 0x2030, 0xC2, 0xCA,   0xC1,
      0xCB,   0xC8,   0xCD,   0xCE,   0xCF,   0xCC,   0xD3,   0xD4,   0xF8FF, 0xD2,   0xDA, 0xDB,   0xD9,
      0x131,  0x2C6,  0x2DC,  0xAF,   0x2D8,  0x2D9,  0x2DA,  0xB8,   0x2DD,  0x2DB,  0x2C7};
  std::string out;
  for (char byte : bytes) {
    unsigned char c = static_cast<unsigned char>(byte);
    char16_t u = c < 0x80 ? char16_t(c) : kHigh[c - 0x80];
    // Writes one, two or three bytes by the size of the code point: 0xE9 becomes 0xC3 0xA9 and
    // 0x2022 becomes 0xE2 0x80 0xA2. Values here are 16 bits wide and none is a surrogate, so a
    // four-byte form is not needed.
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Declared early because GetNameListFromDesc calls it ahead of its definition, which follows in a
// reopened namespace.
OSErr GetNameListFromDescAt(const AEDesc* desc, std::vector<std::string>* names, int depth);

// Asks for no catalog information, only for the FSSpec that belongs to the reference.
OSErr SpecOfRef(const FSRef& ref, FSSpec* spec) { return FSGetCatalogInfo(&ref, 0, nullptr, nullptr, spec, nullptr); }

}  // namespace

void InitNullDesc(AEDesc* desc) { AEInitializeDesc(desc); }

// The descriptor must have been initialised or filled before, as its handle is examined. It is a
// null descriptor afterwards, so releasing it a second time does nothing.
void ReleaseDesc(AEDesc* desc) {
  if (desc->dataHandle != nullptr) AEDisposeDesc(desc);
  AEInitializeDesc(desc);
}

// Looks at the data handle and not at the type, so a descriptor of another type that carries no
// data also counts as null.
Boolean IsNullDesc(const AEDesc* desc) { return desc->dataHandle == nullptr; }

OSErr GetBooleanFromDesc(const AEDesc* desc, Boolean* value) {
  return ReadAs(desc, kBooleanType, typeTrue, typeFalse, [&](const AEDesc* d) {
    // These two types carry the value in the type itself and their data is not read. Only the
    // plain Boolean type has to bring exactly one byte.
    if (d->descriptorType == typeTrue || d->descriptorType == typeFalse) {
      *value = d->descriptorType == typeTrue;
      return OSErr(noErr);
    }
    std::vector<UInt8> bytes = Bytes(d);
    if (bytes.size() != 1) return OSErr(errAEWrongDataType);
    *value = bytes[0] != 0;
    return OSErr(noErr);
  });
}

OSErr GetOSTypeFromDesc(const AEDesc* desc, OSType* value) {
  return ReadAs(desc, typeType, typeEnumerated, typeAbsoluteOrdinal, [&](const AEDesc* d) {
    // The length is checked first because value has room for exactly four bytes.
    if (UCarbon::AEGetDescDataSize(d) != 4) return OSErr(errAEWrongDataType);
    return UCarbon::AEGetDescData(d, value, 4);
  });
}

OSErr GetWideFromDesc(const AEDesc* desc, SInt64* value) {
  return ReadAs(desc, typeSInt32, typeLongDateTime, kShortType, [&](const AEDesc* d) {
    std::vector<UInt8> bytes = Bytes(d);
    // Type and length must agree. The 16-bit and 32-bit forms are signed and keep their sign when
    // widened, while a date fills all eight bytes of the result.
    if (d->descriptorType == typeSInt32 && bytes.size() == 4) {
      SInt32 v;
      std::memcpy(&v, bytes.data(), 4);
      *value = v;
    } else if (d->descriptorType == kShortType && bytes.size() == 2) {
      SInt16 v;
      std::memcpy(&v, bytes.data(), 2);
      *value = v;
    } else if (d->descriptorType == typeLongDateTime && bytes.size() == 8) {
      std::memcpy(value, bytes.data(), 8);
    } else {
      return OSErr(errAEWrongDataType);
    }
    return OSErr(noErr);
  });
}

OSErr GetLongFromDesc(const AEDesc* desc, SInt32* value) {
  // The type is noted inside the callback, since an object specifier shows it only once it has
  // been replaced by its value. Without the flag, a plain -5 would look like a date past 32 bits
  // because its upper half is not zero. A date of 3,000,000,000 does fit and comes out as the same
  // 32 bits, read as -1,294,967,296.
  SInt64 wide = 0;
  bool date = false;
  OSErr status = ReadAs(desc, typeSInt32, typeLongDateTime, kShortType, [&](const AEDesc* d) {
    date = d->descriptorType == typeLongDateTime;
    return GetWideFromDesc(d, &wide);
  });
  if (status != noErr) return status;
  // A date past 32 bits reads as -1.
  *value = date && (UInt64(wide) >> 32) != 0 ? -1 : SInt32(wide);
  return noErr;
}

OSErr GetShortFromDesc(const AEDesc* desc, SInt16* value) {
  return ReadAs(desc, typeSInt32, kShortType, typeNull, [&](const AEDesc* d) {
    std::vector<UInt8> bytes = Bytes(d);
    // A 32-bit number is reduced to its low 16 bits without an error: 70000 becomes 4464, while -1
    // stays -1.
    if (d->descriptorType == typeSInt32 && bytes.size() == 4) {
      SInt32 v;
      std::memcpy(&v, bytes.data(), 4);
      *value = SInt16(v & 0xFFFF);
    } else if (bytes.size() == 2) {
      std::memcpy(value, bytes.data(), 2);
    } else {
      return OSErr(errAEWrongDataType);
    }
    return OSErr(noErr);
  });
}

OSErr GetRectFromDesc(const AEDesc* desc, Rect* value) {
  *value = Rect{};
  return ReadAs(desc, kRectType, typeAEList, typeNull, [&](const AEDesc* d) {
    if (d->descriptorType == kRectType) {
      // A ready rectangle is copied as it is, so it must have exactly the size of a Rect.
      if (UCarbon::AEGetDescDataSize(d) != Size(sizeof(Rect))) return OSErr(errAEWrongDataType);
      return UCarbon::AEGetDescData(d, value, sizeof(Rect));
    }
    long count = 0;
    OSErr status = AECountItems(d, &count);
    if (status != noErr) return status;
    // A list must hold four numbers, neither more nor fewer.
    if (count != 4) return OSErr(errAEWrongDataType);
    SInt16 sides[4] = {};
    for (long i = 1; i <= 4 && status == noErr; ++i) {
      AEDesc item;
      status = AEGetNthDesc(d, i, typeWildCard, nullptr, &item);
      if (status == noErr) status = GetShortFromDesc(&item, &sides[i - 1]);
      // Runs after a failed AEGetNthDesc too, and so relies on that call leaving a null descriptor
      // behind. The other list loops here do the same.
      ReleaseDesc(&item);
    }
    // Scripts list left, top, right, bottom, whereas a Rect starts with top. {10, 20, 110, 220}
    // therefore gives left 10, top 20, right 110 and bottom 220.
    if (status != noErr) return status;
    *value = Rect{sides[1], sides[0], sides[3], sides[2]};
    return OSErr(noErr);
  });
}

OSErr GetTextFromDesc(const AEDesc* desc, std::string* bytes) {
  return ReadAs(desc, typeChar, typeIntlText, typeNull, [&](const AEDesc* d) {
    std::vector<UInt8> data = Bytes(d);
    if (d->descriptorType == typeIntlText) {
      // International text starts with a two-byte script code and a two-byte language code. Only
      // script 0, Roman, is accepted; the language is ignored and the four bytes are cut off.
      if (data.size() < 4) return OSErr(errAEWrongDataType);
      if (data[0] != 0 || data[1] != 0) return OSErr(errAEEventFailed);
      data.erase(data.begin(), data.begin() + 4);
    }
    // The bytes are handed over in the encoding they came in. GetUTF8StringFromDesc is the one
    // that converts.
    bytes->assign(data.begin(), data.end());
    return OSErr(noErr);
  });
}

OSErr GetUTF8StringFromDesc(const AEDesc* desc, std::string* text) {
  return ReadAs(desc, typeUTF8Text, typeChar, typeIntlText, [&](const AEDesc* d) {
    std::vector<UInt8> data = Bytes(d);
    if (d->descriptorType == typeIntlText) {
      if (data.size() < 4) return OSErr(errAEWrongDataType);
      if (data[0] != 0 || data[1] != 0) return OSErr(errAEEventFailed);
      data.erase(data.begin(), data.begin() + 4);
    }
    // The content decides the encoding, not the descriptor's type: text that is well-formed UTF-8
    // is kept, and other text is read as Mac Roman. A lone byte 0x8E, for example, cannot be UTF-8
    // and is converted.
    std::string bytes(data.begin(), data.end());
    *text = ValidUTF8(bytes) ? bytes : RomanToUTF8(bytes);
    return OSErr(noErr);
  });
}

// The buffer must have room for kMaxDescriptorCString bytes and a NUL. Text that is too long or
// has a NUL inside is refused and not shortened, and on failure the buffer is left untouched.
OSErr GetCStringFromDesc(const AEDesc* desc, char* buffer) {
  std::string text;
  OSErr status = GetUTF8StringFromDesc(desc, &text);
  if (status != noErr) return status;
  // A cut name would name another item or place.
  if (text.size() > kMaxDescriptorCString || text.find('\0') != std::string::npos) return errAEWrongDataType;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return noErr;
}

OSErr GetNameListFromDesc(const AEDesc* desc, std::vector<std::string>* names) {
  return GetNameListFromDescAt(desc, names, 0);
}

namespace {
// Flattens lists within lists in their order, with the depth limit bounding the recursion. Names
// are added to what the vector already holds, and those read before an error stay there.
OSErr GetNameListFromDescAt(const AEDesc* desc, std::vector<std::string>* names, int depth) {
  if (depth > kAEResolveMaxDepth) return errAEWrongDataType;
  if (desc->descriptorType == typeAEList) {
    long count = 0;
    OSErr status = AECountItems(desc, &count);
    for (long i = 1; i <= count && status == noErr; ++i) {
      AEDesc item;
      status = AEGetNthDesc(desc, i, typeWildCard, nullptr, &item);
      if (status == noErr) status = GetNameListFromDescAt(&item, names, depth + 1);
      ReleaseDesc(&item);
    }
    return status;
  }
  // The limit applies to the whole text before it is split, not to the single names in it.
  char buffer[kMaxDescriptorCString + 1];
  OSErr status = GetCStringFromDesc(desc, buffer);
  if (status != noErr) return status;
  std::string piece;
  // Carriage returns and line feeds both end a name, and empty pieces are dropped, so "a\r\nb"
  // gives "a" and "b" with nothing between. The closing NUL ends the last name and then the loop.
  for (const char* at = buffer;; ++at) {
    if (*at == '\r' || *at == '\n' || *at == '\0') {
      if (!piece.empty()) names->push_back(piece);
      piece.clear();
      if (*at == '\0') break;
    } else {
      piece += *at;
    }
  }
  return noErr;
}
}  // namespace

CFURLRef CopyFileURLFromDesc(const AEDesc* desc) {
  // The caller owns the URL returned and has to release it. Null stands for every kind of failure,
  // without saying which.
  if (desc == nullptr) return nullptr;
  const DescType type = desc->descriptorType;
  // Holds the rewritten text that source may point to, so it has to outlive both coercions below.
  ScopedDesc unicode;
  const AEDesc* source = desc;
  // Text of any of these types is first brought to UTF-8, so one test can tell a path from URL
  // text. Descriptors of other types go straight to the coercions.
  if (type == typeChar || type == typeUTF8Text || type == typeUnicodeText || type == typeStyledText) {
    std::string text;
    if (type == typeUnicodeText || type == typeStyledText) {
      ScopedDesc utf16;
      if (AECoerceDesc(desc, typeUnicodeText, &utf16) != noErr) return nullptr;
      std::vector<UniChar> chars(size_t(AEGetDescDataSize(utf16.get())) / sizeof(UniChar));
      if (!chars.empty() && AEGetDescData(utf16.get(), chars.data(), Size(chars.size() * sizeof(UniChar))) != noErr)
        return nullptr;
      CFStringRef string = CFStringCreateWithCharacters(nullptr, chars.data(), CFIndex(chars.size()));
      if (string == nullptr) return nullptr;
      text = CFStringToUTF8String(string);
      CFRelease(string);
    } else if (GetUTF8StringFromDesc(desc, &text) != noErr) {
      return nullptr;
    }
    // A path is named as it is on disk, never read as URL text.
    if (!text.empty() && text[0] == '/') {
      // A file system path cannot contain a NUL, so such text is no path at all.
      if (text.find('\0') != std::string::npos) return nullptr;
      return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                     CFIndex(text.size()), false);
    }
    // The conversions read URL text as Unicode: given so, whatever it came as.
    CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                 CFIndex(text.size()), kCFStringEncodingUTF8, false);
    // Null when the bytes cannot be read as UTF-8.
    if (string == nullptr) return nullptr;
    std::vector<UniChar> chars(size_t(CFStringGetLength(string)));
    CFStringGetCharacters(string, CFRangeMake(0, CFIndex(chars.size())), chars.data());
    CFRelease(string);
    if (AECreateDesc(typeUnicodeText, chars.data(), Size(chars.size() * sizeof(UniChar)), &unicode) != noErr)
      return nullptr;
    source = unicode.get();
  }
  ScopedDesc file_url;
  // The Apple Event Manager's own coercion first, then the program's.
  if (AECoerceDesc(source, typeFileURL, &file_url) != noErr &&
      CoerceToFileURL(source, typeFileURL, 0, &file_url) != noErr)
    return nullptr;
  CFURLRef url = nullptr;
  if (FileURLFromAEDesc(nullptr, file_url.get(), &url) != noErr) return nullptr;
  return url;
}

namespace {

// The one text that NoteEventFailure fills and TakeEventFailure empties. It is returned by
// reference so that both work on the same string.
std::string& NotedFailure() {
  static std::string text;
  return text;
}

// A text that reads as a path but not a whole one.
bool IsRelativePathText(const AEDesc* desc) {
  if (desc->descriptorType != typeChar && desc->descriptorType != typeUTF8Text) return false;
  std::string text;
  if (GetUTF8StringFromDesc(desc, &text) != noErr || text.empty()) return false;
  return text[0] != '/' && text.find("://") == std::string::npos && text.rfind("file:", 0) != 0;
}

OSErr ReadFSSpecFromDesc(const AEDesc* desc, FSSpec* spec);

// Empty for descriptors that are not text or cannot be read. GetFSSpecFromDesc then uses a message
// that names no path.
std::string PathTextOf(const AEDesc* desc) {
  std::string text;
  if (desc->descriptorType == typeChar || desc->descriptorType == typeUTF8Text) GetUTF8StringFromDesc(desc, &text);
  return text;
}

}  // namespace

void NoteEventFailure(const std::string& text) {
  // The first failure is kept until it is taken, so a later one cannot replace the text about the
  // original cause.
  if (NotedFailure().empty()) NotedFailure() = text;
}

std::string TakeEventFailure() {
  std::string text;
  // Swapping empties the shared text. If it were not taken, the old text would remain and keep the
  // next failure from being noted.
  text.swap(NotedFailure());
  return text;
}

OSErr GetFSSpecFromDesc(const AEDesc* desc, FSSpec* spec) {
  const OSErr status = ReadFSSpecFromDesc(desc, spec);
  // Only a relative path and a missing file or folder get an explanation of their own. Other
  // errors leave the shared text as it is, and the status goes back unchanged in every case.
  if (status == errAEWrongDataType && IsRelativePathText(desc))
    NoteEventFailure((boost::format(Localize("A local file is named by its whole path, from /; \"%1%\" is not.",
                                             "Script error; %1% = the text a script gave as a file")) %
                      PathTextOf(desc))
                         .str());
  else if (status == fnfErr || status == dirNFErr)
    NoteEventFailure(PathTextOf(desc).empty()
                         ? Localize("The local file or folder the event names is not there.", "Script error")
                         : (boost::format(Localize("There is no local file or folder %1%.",
                                                   "Script error; %1% = the path a script gave")) %
                            PathTextOf(desc))
                               .str());
  return status;
}

namespace {

OSErr ReadFSSpecFromDesc(const AEDesc* desc, FSSpec* spec) {
  // An FSSpec is copied without a look at the disk. The other forms pass through an FSRef, which
  // needs an existing item, so a missing file fails there already.
  if (desc->descriptorType == typeFSS) {
    if (UCarbon::AEGetDescDataSize(desc) != Size(sizeof(FSSpec))) return errAEWrongDataType;
    return UCarbon::AEGetDescData(desc, spec, sizeof(FSSpec));
  }
  if (desc->descriptorType == typeFSRef) {
    FSRef ref;
    OSErr status = UCarbon::AEGetDescData(desc, &ref, Size(sizeof ref));
    return status != noErr ? status : SpecOfRef(ref, spec);
  }
  if (desc->descriptorType == typeAlias) {
    std::vector<UInt8> bytes = Bytes(desc);
    // FSResolveAlias wants the alias in a handle, so the data is copied into one. It is disposed
    // of before the status is examined, so success and failure both free it. The changed flag is
    // not used, as the copy is thrown away.
    Handle alias = NewHandle(Size(bytes.size()));
    if (alias == nullptr) return memFullErr;
    if (!bytes.empty()) std::memcpy(*alias, bytes.data(), bytes.size());
    FSRef ref;
    Boolean changed = false;
    OSErr status = FSResolveAlias(nullptr, alias, &ref, &changed);
    DisposeHandle(alias);
    return status != noErr ? status : SpecOfRef(ref, spec);
  }
  if (desc->descriptorType == typeFileURL || desc->descriptorType == typeChar || desc->descriptorType == typeUTF8Text) {
    CFURLRef url = CopyFileURLFromDesc(desc);
    if (url == nullptr) return errAEWrongDataType;
    // The path has to fit in 4096 bytes with its NUL. A URL that has no file system path, or one
    // too long for the buffer, is reported as wrong data.
    UInt8 path[4096] = {};
    const bool local = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    CFRelease(url);
    if (!local) return errAEWrongDataType;
    FSRef ref;
    // Fails when nothing exists at the path, and the status then lets GetFSSpecFromDesc say that
    // the file is not there.
    OSErr status = FSPathMakeRef(path, &ref, nullptr);
    return status != noErr ? status : SpecOfRef(ref, spec);
  }
  return errAETypeError;
}

}  // namespace

OSErr GetFSSpecListFromDesc(const AEDesc* desc, std::vector<FSSpec>* specs) {
  // Starts from an empty result, unlike GetNameListFromDesc. If an entry of a list fails, the
  // reading stops and the entries before it remain in specs.
  specs->clear();
  if (desc->descriptorType != typeAEList) {
    FSSpec spec;
    OSErr status = GetFSSpecFromDesc(desc, &spec);
    if (status == noErr) specs->push_back(spec);
    return status;
  }
  long count = 0;
  OSErr status = AECountItems(desc, &count);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc item;
    status = AEGetNthDesc(desc, i, typeWildCard, nullptr, &item);
    FSSpec spec;
    if (status == noErr) status = GetFSSpecFromDesc(&item, &spec);
    if (status == noErr) specs->push_back(spec);
    ReleaseDesc(&item);
  }
  return status;
}

OSErr GetRecordField(const AEDesc* desc, AEKeyword keyword, AEDesc* result) {
  AEDesc record;
  // Works on a coerced copy, so the caller's descriptor is not changed. When the coercion fails,
  // result is not touched: the caller must have initialised it if it is going to release it.
  OSErr status = AECoerceDesc(desc, typeAERecord, &record);
  if (status == noErr) status = AEGetParamDesc(&record, keyword, typeWildCard, result);
  ReleaseDesc(&record);
  return status;
}

OSErr MakeLongDesc(SInt32 value, DescType type, AEDesc* result) {
  InitNullDesc(result);
  // A date takes eight bytes, so the value is widened with its sign. Four bytes under this type
  // would be refused by GetWideFromDesc.
  if (type == typeLongDateTime) {
    SInt64 wide = value;
    return AECreateDesc(type, &wide, sizeof wide, result);
  }
  return AECreateDesc(type, &value, sizeof value, result);
}

OSErr MakeShortDesc(SInt16 value, DescType type, AEDesc* result) {
  InitNullDesc(result);
  // The type only labels the bytes and nothing is converted, so it has to be one whose readers
  // expect two bytes.
  return AECreateDesc(type, &value, sizeof value, result);
}

OSErr MakeOSTypeDesc(OSType value, DescType type, AEDesc* result) {
  InitNullDesc(result);
  return AECreateDesc(type, &value, sizeof value, result);
}

OSErr MakeDescFromBytes(const void* bytes, Size length, DescType type, AEDesc* result) {
  InitNullDesc(result);
  if (type != typeIntlText) return AECreateDesc(type, bytes, length, result);
  // International text gets four zero bytes in front, script 0 and language 0, which is the header
  // the readers here check and cut off. "abc" makes seven bytes of data.
  std::vector<UInt8> data(4 + size_t(length), 0);
  if (length > 0) std::memcpy(data.data() + 4, bytes, size_t(length));
  return AECreateDesc(type, data.data(), Size(data.size()), result);
}

OSErr MakeStringDesc(const std::string& text, DescType type, AEDesc* result) {
  // Accented text would be read as Roman if sent as plain characters, so valid UTF-8 is labelled
  // as such and the result's type can differ from the one asked for. Pure ASCII and bytes that are
  // not UTF-8 keep the type given.
  if (type == typeChar && !AllASCII(text) && ValidUTF8(text)) type = typeUTF8Text;
  return MakeDescFromBytes(text.data(), Size(text.size()), type, result);
}

OSErr MakeCStringDesc(const char* text, DescType type, AEDesc* result) { return MakeStringDesc(text, type, result); }

OSErr MakeFileDesc(const FSSpec& spec, DescType type, AEDesc* result) {
  InitNullDesc(result);
  if (type == typeFSS) return AECreateDesc(type, &spec, sizeof spec, result);
  // Success does not promise a descriptor with data: another type, or a file for which no alias
  // can be made, gives noErr and a null result. Callers that need the file should ask IsNullDesc.
  if (type != typeAlias) return noErr;
  FSRef ref;
  AliasHandle alias = nullptr;
  if (FSpMakeFSRef(&spec, &ref) != noErr || FSNewAlias(nullptr, &ref, &alias) != noErr || alias == nullptr)
    return noErr;
  // The descriptor gets its own copy of the alias data, so the handle can go right after.
  OSErr status = AECreateDesc(typeAlias, *alias, GetHandleSize(alias), result);
  DisposeHandle(alias);
  return status;
}

OSErr MakeAliasListDesc(const std::vector<FSSpec>& specs, AEDesc* result) {
  InitNullDesc(result);
  // A single file is returned as a bare alias, not as a list of one. No files at all give an empty
  // list.
  if (specs.size() == 1) return MakeFileDesc(specs[0], typeAlias, result);
  OSErr status = AECreateList(nullptr, 0, false, result);
  for (const FSSpec& spec : specs) {
    if (status != noErr) break;
    AEDesc item;
    status = MakeFileDesc(spec, typeAlias, &item);
    // Index 0 adds at the end, which keeps the files in order. The list takes a copy, so the item
    // is released in each round.
    if (status == noErr) status = AEPutDesc(result, 0, &item);
    ReleaseDesc(&item);
  }
  return status;
}
