/*
 * Turns setting values into their stored forms and back for each kind of storage a chain can name:
 * the preferences domain, resources, the keychain, Internet settings and constant defaults. Read
 * answers nullopt when a storage has no usable value, and the chain then tries its next storage.
 * Write makes the form that the same storage's Read understands, so the two must change together.
 * Secrets that the keychain does not take are kept in a map for the rest of the run. The templates
 * are defined here and instantiated at the end for the types in use.
 */
#include "prefs/PreferenceStoragePolicy.h"

#include "core/Assertions.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "platform/Keychain/Security.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"
#include "prefs/InternetConfig.h"

#include <boost/format.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>

namespace {

template <class T>
inline constexpr bool kIsString = std::is_same_v<T, std::string>;

using CFTypeHolder = Whisper::MCFObject<CFTypeRef>;

std::string TypeName(CFTypeID id) { return Utilities::CFTypeDescription(id); }

// A stored value of another kind than the setting's counts as absent; the
// log line tells a person who edited the file by hand why it was ignored.
bool HasType(CFTypeRef value, CFTypeID wanted, const std::string& key) {
  // The kinds must match exactly. A boolean and a number are different Core Foundation types, so a
  // number 1 typed in for a bool setting is ignored, not read as true.
  if (CFGetTypeID(value) == wanted) return true;
  std::fprintf(stderr, "Quolt: the preference \"%s\" holds a %s where a %s belongs; it is ignored\n", key.c_str(),
               TypeName(CFGetTypeID(value)).c_str(), TypeName(wanted).c_str());
  return false;
}

// The type code must describe N exactly, because CFNumberGetValue writes that many bytes through
// the pointer. The value starts at zero so that it is defined whatever the call stores.
template <class N>
N NumberValue(CFTypeRef number, CFNumberType type) {
  N value{};
  CFNumberGetValue(static_cast<CFNumberRef>(number), type, &value);
  return value;
}

// Returns a new reference that the caller must release or hand to SetOwned. As in NumberValue, the
// type code must match the size of N, since that many bytes are read from value.
template <class N>
CFTypeRef NewNumber(CFNumberType type, N value) {
  return ThrowIfNil(const_cast<__CFNumber*>(CFNumberCreate(nullptr, type, &value)));
}

std::string UTF8Of(CFTypeRef string) { return Utilities::CFStringToUTF8(static_cast<CFStringRef>(string)); }

// Returns a reference that the caller releases. The length is passed along, so the text needs no
// terminator; the last argument says that the bytes carry no byte order mark.
CFStringRef NewStringFromUTF8(const std::string& text) {
  return ThrowIfNil(const_cast<__CFString*>(CFStringCreateWithBytes(
      nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()), kCFStringEncodingUTF8, false)));
}

// The kCFType callbacks make the dictionary retain what is put into it. SetOwned depends on this
// when it releases the value after storing it.
CFMutableDictionaryRef NewDictionary() {
  return ThrowIfNil(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Takes over the caller's reference: the dictionary retains the value, then the creator's
// reference is dropped. Pass only newly created objects; a borrowed one would be released once too
// often.
void SetOwned(CFMutableDictionaryRef dict, const char* key, CFTypeRef value) {
  CFDictionarySetValue(dict, __CFStringMakeConstantString(key), value);
  CFRelease(value);
}

// The null test has to come first, because CFGetTypeID must not be given a null reference. A
// missing key and a value of another kind both give false, without a log line.
bool IsNumberAt(CFDictionaryRef dict, const char* key) {
  CFTypeRef value = CFDictionaryGetValue(dict, __CFStringMakeConstantString(key));
  return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID();
}

// Joins bytes with the most significant first, whatever the byte order of the processor: 01 02
// gives 1 * 256 + 2 = 258. The result is unsigned; callers cast it to get negative values. A count
// above 8 would push the first bytes out.
uint64_t BigEndian(const UInt8* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// The code's bytes as they are, for the settings table's notation only.
std::string CodeText(FourCharCode code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char(code >> shift);
  return text;
}

// A code whose text Mac Roman cannot hold (a hand edit) counts as absent,
// as other values of the wrong form do: reading never throws for it.
std::optional<FourCharCode> CodeOfText(CFTypeRef text) {
  ErrorReportSuppressor quiet;
  try {
    return StringToFourCharCode(UTF8Of(text));
  } catch (const OSError&) {
    return std::nullopt;
  }
}

}  // namespace

// The line number reported is this function's own, so only the name passed in can tell one failing
// storage from another.
void FailReadOnlyWrite(const char* file) { ThrowAssertionError("false", file, "Write", __LINE__); }

// ---- The user's preferences domain ------------------------------------------------

template <class T>
std::optional<T> CoreFoundationPreferenceStorage<T>::Read() {
  // The Copy function returns a reference that we own, and the holder releases it on every return
  // path. Pointers taken from the value below, such as the bytes of a CFData, are valid only while
  // the holder lives, so results are copied out.
  CFTypeRef raw = CFPreferencesCopyAppValue(key_.Get(), kCFPreferencesCurrentApplication);
  if (raw == nullptr) return std::nullopt;
  CFTypeHolder value(raw, true);
  CFTypeRef v = value.Get();
  const std::string& key = key_text_;
  if constexpr (std::is_same_v<T, bool>) {
    if (!HasType(v, CFBooleanGetTypeID(), key)) return std::nullopt;
    return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) != 0;
  } else if constexpr (std::is_same_v<T, SInt16> || std::is_same_v<T, UInt16> || std::is_same_v<T, SInt32> ||
                       std::is_same_v<T, UInt32> || std::is_same_v<T, SInt64> || std::is_same_v<T, double>) {
    if (!HasType(v, CFNumberGetTypeID(), key)) return std::nullopt;
    if constexpr (std::is_same_v<T, SInt16>) return NumberValue<SInt16>(v, kCFNumberShortType);
    // CFNumber has no unsigned types, so unsigned values travel in the next larger signed one.
    // 40000 does not fit in an SInt16 but does in an SInt32; 3000000000 does not fit in an SInt32
    // but does in an SInt64. Write widens in the same way.
    if constexpr (std::is_same_v<T, UInt16>) return UInt16(NumberValue<SInt32>(v, kCFNumberSInt32Type));
    if constexpr (std::is_same_v<T, SInt32>) return NumberValue<SInt32>(v, kCFNumberSInt32Type);
    if constexpr (std::is_same_v<T, UInt32>) return UInt32(NumberValue<SInt64>(v, kCFNumberSInt64Type));
    if constexpr (std::is_same_v<T, SInt64>) return NumberValue<SInt64>(v, kCFNumberLongLongType);
    if constexpr (std::is_same_v<T, double>) return NumberValue<double>(v, kCFNumberDoubleType);
  } else if constexpr (kIsString<T>) {
    // Text has two stored forms. Write uses data for text with a zero byte, and those bytes come
    // back unchanged; other text is a CFString. Data is tested first and without HasType, so this
    // valid form causes no log line.
    if (CFGetTypeID(v) == CFDataGetTypeID()) {
      auto data = static_cast<CFDataRef>(v);
      return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    }
    if (!HasType(v, CFStringGetTypeID(), key)) return std::nullopt;
    return UTF8Of(v);
  } else if constexpr (std::is_same_v<T, Rect>) {
    if (!HasType(v, CFDictionaryGetTypeID(), key)) return std::nullopt;
    auto dict = static_cast<CFDictionaryRef>(v);
    // All four sides must be numbers, or the whole rectangle counts as absent; a partly filled one
    // would mix stored sides with made-up ones.
    for (const char* k : {"Top", "Left", "Bottom", "Right"})
      if (!IsNumberAt(dict, k)) return std::nullopt;
    Rect r;
    r.top = NumberValue<SInt16>(CFDictionaryGetValue(dict, CFSTR("Top")), kCFNumberSInt16Type);
    r.left = NumberValue<SInt16>(CFDictionaryGetValue(dict, CFSTR("Left")), kCFNumberSInt16Type);
    r.bottom = NumberValue<SInt16>(CFDictionaryGetValue(dict, CFSTR("Bottom")), kCFNumberSInt16Type);
    r.right = NumberValue<SInt16>(CFDictionaryGetValue(dict, CFSTR("Right")), kCFNumberSInt16Type);
    return r;
  } else if constexpr (std::is_same_v<T, Utilities::Alias>) {
    if (!HasType(v, CFDataGetTypeID(), key)) return std::nullopt;
    auto data = static_cast<CFDataRef>(v);
    const UInt8* bytes = CFDataGetBytePtr(data);
    return Utilities::Alias::FromRecord(bytes, size_t(CFDataGetLength(data)));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!HasType(v, CFArrayGetTypeID(), key)) return std::nullopt;
    auto array = static_cast<CFArrayRef>(v);
    std::vector<std::string> texts;
    // Items that are not strings are skipped and the others kept in order: \"a\", 5, \"b\" gives
    // two texts. An empty array gives an empty list, which is a value and ends the search of the
    // chain if the validator accepts it.
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      CFTypeRef item = CFArrayGetValueAtIndex(array, i);
      if (CFGetTypeID(item) == CFStringGetTypeID()) texts.push_back(UTF8Of(item));
    }
    return texts;
  } else if constexpr (std::is_same_v<T, Utilities::DataBrowserLayout>) {
    if (!HasType(v, CFDictionaryGetTypeID(), key)) return std::nullopt;
    auto dict = static_cast<CFDictionaryRef>(v);
    // A layout is read leniently: only a value that is not a dictionary counts as absent. A
    // missing or unreadable sort column becomes 0, and a missing sort order stays as the
    // constructor set it.
    UInt32 sort_column = 0;
    CFTypeRef column_text = CFDictionaryGetValue(dict, CFSTR("SortColumn"));
    if (column_text != nullptr && CFGetTypeID(column_text) == CFStringGetTypeID())
      sort_column = CodeOfText(column_text).value_or(0);
    Utilities::DataBrowserLayout layout(sort_column);
    // The order is stored as a signed 16-bit number and cast back here, which keeps its bits:
    // 40000 is written as -25536 and read as 40000 again. Column widths are handled in the same
    // way.
    if (IsNumberAt(dict, "SortOrder"))
      layout.sort_order =
          UInt16(NumberValue<SInt16>(CFDictionaryGetValue(dict, CFSTR("SortOrder")), kCFNumberSInt16Type));
    CFTypeRef columns = CFDictionaryGetValue(dict, CFSTR("Columns"));
    if (columns != nullptr && CFGetTypeID(columns) == CFArrayGetTypeID()) {
      auto array = static_cast<CFArrayRef>(columns);
      for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, i);
        // A column that is malformed or has no usable ID is left out, and the rest of the layout
        // is still used.
        if (CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
        auto column = static_cast<CFDictionaryRef>(item);
        CFTypeRef id_text = CFDictionaryGetValue(column, CFSTR("ID"));
        if (id_text == nullptr || CFGetTypeID(id_text) != CFStringGetTypeID()) continue;
        std::optional<FourCharCode> code = CodeOfText(id_text);
        if (!code) continue;
        UInt32 id = *code;
        // Indexing creates the entry, so a column with neither a width nor a position adds
        // nothing, and one with a single number leaves the other field at its initial value. If an
        // ID occurs twice, the later numbers replace the earlier ones.
        if (IsNumberAt(column, "Width"))
          layout.columns[id].width =
              UInt16(NumberValue<SInt16>(CFDictionaryGetValue(column, CFSTR("Width")), kCFNumberSInt16Type));
        if (IsNumberAt(column, "Position"))
          layout.columns[id].position =
              UInt32(NumberValue<SInt32>(CFDictionaryGetValue(column, CFSTR("Position")), kCFNumberSInt32Type));
      }
    }
    return layout;
  } else {
    // The condition depends on T, so it fails only when this branch is instantiated for a type
    // without a stored form. A plain false could stop the build for every type.
    static_assert(sizeof(T) == 0, "no stored form for this type");
  }
}

template <class T>
void CoreFoundationPreferenceStorage<T>::Write(const T& value) {
  // Each branch must leave a reference that this method owns, because the end releases it once;
  // that is why even the constant booleans are retained. A type new to this storage needs a branch
  // both here and in Read, or the pointer would still be null at the end.
  CFTypeRef encoded = nullptr;
  if constexpr (std::is_same_v<T, bool>) {
    encoded = CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse);
  } else if constexpr (std::is_same_v<T, SInt16>) {
    encoded = NewNumber(kCFNumberShortType, value);
  } else if constexpr (std::is_same_v<T, UInt16>) {
    encoded = NewNumber(kCFNumberSInt32Type, SInt32(value));
  } else if constexpr (std::is_same_v<T, SInt32>) {
    encoded = NewNumber(kCFNumberSInt32Type, value);
  } else if constexpr (std::is_same_v<T, UInt32>) {
    encoded = NewNumber(kCFNumberSInt64Type, SInt64(value));
  } else if constexpr (std::is_same_v<T, SInt64>) {
    encoded = NewNumber(kCFNumberLongLongType, value);
  } else if constexpr (std::is_same_v<T, double>) {
    encoded = NewNumber(kCFNumberDoubleType, value);
  } else if constexpr (kIsString<T>) {
    // A zero byte inside the text selects the data form, which keeps every byte; Read recognises
    // it by its type.
    if (value.find('\0') != std::string::npos)
      encoded = ThrowIfNil(const_cast<__CFData*>(
          CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value.data()), CFIndex(value.size()))));
    else
      encoded = NewStringFromUTF8(value);
  } else if constexpr (std::is_same_v<T, Rect>) {
    CFMutableDictionaryRef dict = NewDictionary();
    SetOwned(dict, "Top", NewNumber(kCFNumberSInt16Type, value.top));
    SetOwned(dict, "Left", NewNumber(kCFNumberSInt16Type, value.left));
    SetOwned(dict, "Bottom", NewNumber(kCFNumberSInt16Type, value.bottom));
    SetOwned(dict, "Right", NewNumber(kCFNumberSInt16Type, value.right));
    encoded = dict;
  } else if constexpr (std::is_same_v<T, Utilities::Alias>) {
    // CFDataCreate copies the bytes, so the record need only live until the call returns.
    std::vector<UInt8> record = value.Record();
    encoded = ThrowIfNil(const_cast<__CFData*>(CFDataCreate(nullptr, record.data(), CFIndex(record.size()))));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    CFMutableArrayRef array = ThrowIfNil(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The holder frees the array if making one of the strings throws. The array has one reference
    // when created and two after the CFRetain below; the holder drops one at the end of this
    // branch, which leaves the one that the final CFRelease expects.
    Whisper::MCFObject<CFMutableArrayRef> holder(array, true);
    for (const std::string& text : value) {
      CFStringRef string = NewStringFromUTF8(text);
      CFArrayAppendValue(array, string);
      CFRelease(string);
    }
    encoded = CFRetain(array);
  } else if constexpr (std::is_same_v<T, Utilities::DataBrowserLayout>) {
    CFMutableDictionaryRef dict = NewDictionary();
    Whisper::MCFObject<CFMutableDictionaryRef> holder(dict, true);
    SetOwned(dict, "SortColumn", NewStringFromUTF8(FourCharCodeToString(value.sort_column)));
    SetOwned(dict, "SortOrder", NewNumber(kCFNumberSInt16Type, SInt16(value.sort_order)));
    CFMutableArrayRef columns = ThrowIfNil(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The array goes into the dictionary while still empty. The dictionary retains that same array
    // and does not copy it, so the columns appended below appear in it, and the pointer stays
    // valid after the release because the dictionary keeps the array alive.
    CFDictionarySetValue(dict, CFSTR("Columns"), columns);
    CFRelease(columns);
    for (const auto& [id, column] : value.columns) {  // ascending property ID
      CFMutableDictionaryRef entry = NewDictionary();
      SetOwned(entry, "ID", NewStringFromUTF8(FourCharCodeToString(id)));
      SetOwned(entry, "Width", NewNumber(kCFNumberSInt16Type, SInt16(column.width)));
      SetOwned(entry, "Position", NewNumber(kCFNumberSInt32Type, SInt32(column.position)));
      CFArrayAppendValue(columns, entry);
      CFRelease(entry);
    }
    encoded = CFRetain(dict);
  }
  // The preferences system keeps the value for itself, so our reference can be dropped right
  // after. This sets the value for the application; nothing here asks for it to be synchronised to
  // disk.
  CFPreferencesSetAppValue(key_.Get(), encoded, kCFPreferencesCurrentApplication);
  CFRelease(encoded);
}

// ---- Resources ----------------------------------------------------------------------

template <class T>
std::optional<std::vector<UInt8>> ResourcePreferenceStorage<T>::ReadBytes() const {
  // Get1Resource looks only in the current resource file, while GetResource goes on through the
  // other open files. The file concerned must therefore be open when this runs, and for the first
  // call it must also be the current one.
  Handle h = old_file_only_ ? Get1Resource(type_, id_) : GetResource(type_, id_);
  if (h == nullptr) return std::nullopt;
  const UInt8* bytes = reinterpret_cast<const UInt8*>(*h);
  // The bytes are copied because the handle belongs to the Resource Manager and goes away when its
  // file is closed. For the same reason it is not disposed of here.
  return std::vector<UInt8>(bytes, bytes + GetHandleSize(h));
}

template <class T>
std::optional<T> ResourcePreferenceStorage<T>::Read() {
  std::optional<std::vector<UInt8>> bytes = ReadBytes();
  if (!bytes) return std::nullopt;
  if constexpr (kIsString<T>) {
    // An offset equal to the size gives an empty text, which is present; only an offset past the
    // end counts as absent.
    if (bytes->size() < offset_) return std::nullopt;
    std::string text(bytes->begin() + offset_, bytes->end());
    // The text ends at the first zero byte, or at the end of the resource if there is none, since
    // find then returns npos and substr takes everything.
    text = text.substr(0, text.find('\0'));
    return MacRomanToUTF8(text);
  } else {
    // These are sizes in the resource, not in memory: a bool takes one byte and a Rect four 16-bit
    // numbers. The sum below is made in 64 bits so that it cannot wrap. An SInt16 at offset 4
    // needs 6 bytes, so a 5-byte resource counts as absent; extra bytes are ignored.
    constexpr size_t size = std::is_same_v<T, bool> ? 1 : std::is_same_v<T, Rect> ? 8 : sizeof(T);
    if (uint64_t(bytes->size()) < uint64_t(offset_) + size) return std::nullopt;
    const UInt8* at = bytes->data() + offset_;
    if constexpr (std::is_same_v<T, bool>) {
      // Only 0 and 1 are booleans here. Another byte counts as absent, so the chain goes on
      // instead of taking it for true.
      if (at[0] > 1) return std::nullopt;
      return at[0] == 1;
    } else if constexpr (std::is_same_v<T, Rect>) {
      // The sides are stored as top, left, bottom, right. The cast restores the sign: FF FE is
      // 65534 as read and -2 as an SInt16.
      return Rect{SInt16(BigEndian(at, 2)), SInt16(BigEndian(at + 2, 2)), SInt16(BigEndian(at + 4, 2)),
                  SInt16(BigEndian(at + 6, 2))};
    } else {
      return T(BigEndian(at, size));
    }
  }
}

template <class T>
std::string ResourcePreferenceStorage<T>::Describe() const {
  // Gives \"P 103\" for a PREF resource, \"D 103+4\" for a DPRF one read at offset 4, and the
  // type's own four characters for others. DownloadFolderPreferenceStorage::Describe cuts off the
  // first two characters, so the prefix must stay one letter and a space.
  std::string text = type_ == FOUR_CHAR_CODE("PREF")   ? "P "
                     : type_ == FOUR_CHAR_CODE("DPRF") ? "D "
                                                       : CodeText(type_) + " ";
  text += std::to_string(id_);
  if (offset_ != 0) text += "+" + std::to_string(offset_);
  // The remark is added for DPRF only; a PREF resource limited to the current file is described
  // without it.
  if (type_ == FOUR_CHAR_CODE("DPRF") && old_file_only_) text += " (old file only)";
  return text;
}

std::optional<std::string> ProxyPasswordPreferenceStorage::Read() {
  std::optional<std::string> text = ResourcePreferenceStorage<std::string>::Read();
  if (!text) return std::nullopt;
  return unscrambleStoredPassword(*text);
}

// PREF gives \"PW 120\" and other types \"PW' 120\". The offset is not shown.
std::string ProxyPasswordPreferenceStorage::Describe() const {
  return (type_ == FOUR_CHAR_CODE("PREF") ? "PW " : "PW' ") + std::to_string(id_);
}

// Each byte is XORed with its index plus 0x5A, cut to 8 bits: at index 0 the byte 2A becomes 70,
// the letter p. At index 166 the sum is 256, so the key is 0 and the byte stays as it is. Applying
// the function twice gives the input back, and the length never changes.
std::string unscrambleStoredPassword(const std::string& text) {
  constexpr unsigned kConstant = 0x5A;
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(UInt8(out[i]) ^ UInt8((i + kConstant) & 0xFF));
  return out;
}

// ---- Secrets ----------------------------------------------------------------------

namespace {
// Values by setting name, held in memory only. An entry appears when the keychain does not take a
// value and goes away once a later write of that name succeeds.
std::map<std::string, std::string>& Secrets() {
  static std::map<std::string, std::string> secrets;
  return secrets;
}

// The keychain's service name of the program's own secrets.
constexpr char kSecretService[] = "com.tallowin.Quolt";

bool IsStoreMissing(OSStatus status) {
  return status == errSecNotAvailable || status == errSecNoDefaultKeychain || status == errSecNoSuchKeychain;
}
}  // namespace

void ReportSecretsNotSaved() {
  // The flag limits the notice to one per run, however many secrets fail to be saved.
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "%s\n",
               Localize("Passwords cannot be saved because no keychain is available. They are kept until Quolt quits.",
                        "Notice when the secret store cannot be reached")
                   .c_str());
}

std::optional<std::string> SecretPreferenceStorage::Read() {
  UInt32 length = 0;
  void* data = nullptr;
  // The keychain takes counted names, so the terminating zero is left out of the service name's
  // length. Service and account name must be the same here and in Write, or a saved secret would
  // not be found again.
  OSStatus status = SecKeychainFindGenericPassword(nullptr, sizeof kSecretService - 1, kSecretService,
                                                   UInt32(name_.size()), name_.data(), &length, &data, nullptr);
  if (status == noErr) {
    // The data has a length and no terminator. It is copied before the next line gives the buffer
    // back to the keychain, which allocated it.
    std::string value(static_cast<const char*>(data), length);
    SecKeychainItemFreeContent(nullptr, data);
    return value;
  }
  // Every failure leads here, not just a missing item, so a secret that could not be saved earlier
  // in this run is still found when the keychain cannot be reached.
  auto found = Secrets().find(name_);
  if (found == Secrets().end()) return std::nullopt;
  return found->second;
}

void SecretPreferenceStorage::Write(const std::string& value) {
  SecKeychainItemRef item = nullptr;
  // Only the item is asked for, not its data. An existing item has to be modified in place, since
  // adding a second one with the same service and account is refused as a duplicate.
  OSStatus status = SecKeychainFindGenericPassword(nullptr, sizeof kSecretService - 1, kSecretService,
                                                   UInt32(name_.size()), name_.data(), nullptr, nullptr, &item);
  if (status == noErr) {
    // The null attribute list leaves the item's attributes alone and changes only the secret. The
    // item reference came from the search and must be released whatever the result.
    status = SecKeychainItemModifyAttributesAndData(item, nullptr, UInt32(value.size()), value.data());
    CFRelease(item);
  } else if (status == errSecItemNotFound) {
    status = SecKeychainAddGenericPassword(nullptr, sizeof kSecretService - 1, kSecretService, UInt32(name_.size()),
                                           name_.data(), UInt32(value.size()), value.data(), nullptr);
  }
  if (status == noErr) {
    // The copy in memory is dropped on success, or an outdated secret could come back if the
    // keychain became unreachable later.
    Secrets().erase(name_);
    return;
  }
  // A missing keychain is covered by the notice below; other failures are logged with their
  // status, which the notice does not give.
  if (!IsStoreMissing(status))
    std::fprintf(stderr, "SecretPreferenceStorage %s: keychain status %d\n", name_.c_str(), int(status));
  ReportSecretsNotSaved();
  Secrets()[name_] = value;
}

// ---- The old download folder --------------------------------------------------------

std::optional<Utilities::Alias> DownloadFolderPreferenceStorage::Read() {
  std::optional<std::string> volume = volume_name_.Read();
  std::optional<SInt32> directory = directory_id_.Read();
  if (!volume || !directory) return std::nullopt;
  // A volume name and catalog folder ID of the old system name no folder
  // that this system can find: the chain goes on to its next storage.
  return std::nullopt;
}

std::string DownloadFolderPreferenceStorage::Describe() const {
  std::string volume = volume_name_.Describe();
  std::string directory = directory_id_.Describe();
  // The first letter of the volume's description tells a PREF resource from a DPRF one. \"P 110\"
  // and \"P 111\" become \"DF 110/111\"; with D in front of the first, the result starts with
  // \"DF'\".
  bool old_file = volume[0] == 'P';
  return std::string(old_file ? "DF " : "DF' ") + volume.substr(2) + "/" + directory.substr(2);
}

// ---- Internet settings --------------------------------------------------------------

template <class T, SInt16 N>
std::optional<T> InternetConfigPreferenceStorage<T, N>::Read() {
  // The key N is part of the type, so a further key or value type also needs its own line among
  // the instantiations below, or the program does not link.
  return GetInternetConfigValue<T, N>();
}

// ---- Defaults -----------------------------------------------------------------------

template <class T>
std::string ConstantDefaultPreferenceStorage<T>::Describe() const {
  // The order of the branches matters: bool, UInt32 and double are arithmetic too and must be
  // tested before the general arithmetic case. For 0.5, std::to_string would give 0.500000, while
  // the format gives 0.5.
  const T& v = value_;
  if constexpr (std::is_same_v<T, bool>)
    return std::string("default ") + (v ? "true" : "false");
  else if constexpr (std::is_same_v<T, UInt32>) {
    // Four-character codes read better as such.
    std::string code = CodeText(v);
    // Shown as a code only if all four bytes are printable ASCII: 0x54455854 gives 'TEXT'. 2 is
    // shown as a number, and so is 65536, whose bytes 00 01 00 00 are not printable.
    bool printable = v > 0xFFFF;
    for (char c : code) printable = printable && c >= 0x20 && c < 0x7F;
    return "default " + (printable ? "'" + code + "'" : std::to_string(v));
  } else if constexpr (std::is_same_v<T, double>)
    return (boost::format("default %1%") % v).str();
  else if constexpr (std::is_arithmetic_v<T>)
    return "default " + std::to_string(v);
  else if constexpr (kIsString<T>)
    return "default \"" + v + "\"";
  else if constexpr (std::is_same_v<T, Rect>)
    return (boost::format("default {%1%,%2%,%3%,%4%}") % v.top % v.left % v.bottom % v.right).str();
  else if constexpr (std::is_same_v<T, FSSpec>)
    return (boost::format("default {%1%,%2%,\"%3%\"}") % v.vRefNum % v.parID %
            std::string(reinterpret_cast<const char*>(v.name + 1), v.name[0]))
        .str();
  else if constexpr (std::is_same_v<T, Utilities::Alias>) {
    // The alias is resolved each time it is described, so the text depends on what is on the disk
    // at that moment.
    std::optional<Utilities::FileRef> target = v.Resolve();
    return "default alias of " + (target ? target->GetPath() : std::string("(missing)"));
  } else if constexpr (std::is_same_v<T, Utilities::DataBrowserLayout>)
    return (boost::format("default layout '%1%' order %2% columns %3%") % CodeText(v.sort_column) % v.sort_order %
            v.columns.size())
        .str();
  else
    return "default";
}

// The kinds and types that exist.
template class CoreFoundationPreferenceStorage<bool>;
// The member definitions are in this source file, so other files can link only to the combinations
// listed from here on.
template class CoreFoundationPreferenceStorage<SInt16>;
template class CoreFoundationPreferenceStorage<UInt16>;
template class CoreFoundationPreferenceStorage<SInt32>;
template class CoreFoundationPreferenceStorage<UInt32>;
template class CoreFoundationPreferenceStorage<SInt64>;
template class CoreFoundationPreferenceStorage<double>;
template class CoreFoundationPreferenceStorage<std::string>;
template class CoreFoundationPreferenceStorage<Rect>;
template class CoreFoundationPreferenceStorage<Utilities::Alias>;
template class CoreFoundationPreferenceStorage<Utilities::DataBrowserLayout>;
template class CoreFoundationPreferenceStorage<std::vector<std::string>>;
// No Alias or list here: apart from bool, Rect and text, Read makes the value by casting an
// integer to T.
template class ResourcePreferenceStorage<bool>;
template class ResourcePreferenceStorage<SInt16>;
template class ResourcePreferenceStorage<UInt16>;
template class ResourcePreferenceStorage<SInt32>;
template class ResourcePreferenceStorage<UInt32>;
template class ResourcePreferenceStorage<SInt64>;
template class ResourcePreferenceStorage<Rect>;
template class ResourcePreferenceStorage<std::string>;
template class InternetConfigPreferenceStorage<std::string, 13>;
template class InternetConfigPreferenceStorage<SInt16, 14>;
template class InternetConfigPreferenceStorage<Utilities::Alias, 17>;
template class InternetConfigPreferenceStorage<UInt32, 24>;
template class InternetConfigPreferenceStorage<bool, 35>;
template class InternetConfigPreferenceStorage<UInt32, 3>;
template class InternetConfigPreferenceStorage<UInt32, 82>;
template class InternetConfigPreferenceStorage<std::string, 83>;
template class InternetConfigPreferenceStorage<UInt32, 84>;
template class InternetConfigPreferenceStorage<std::string, 85>;
template class ConstantDefaultPreferenceStorage<bool>;
template class ConstantDefaultPreferenceStorage<SInt16>;
template class ConstantDefaultPreferenceStorage<UInt16>;
template class ConstantDefaultPreferenceStorage<SInt32>;
template class ConstantDefaultPreferenceStorage<UInt32>;
template class ConstantDefaultPreferenceStorage<SInt64>;
template class ConstantDefaultPreferenceStorage<double>;
template class ConstantDefaultPreferenceStorage<std::string>;
template class ConstantDefaultPreferenceStorage<Rect>;
// FSSpec exists only as a default; the preferences domain has no stored form for it, and Read
// there would not compile.
template class ConstantDefaultPreferenceStorage<FSSpec>;
template class ConstantDefaultPreferenceStorage<Utilities::Alias>;
template class ConstantDefaultPreferenceStorage<Utilities::DataBrowserLayout>;
// Describe has no branch for a list of texts, so such a default is shown as the bare word default.
template class ConstantDefaultPreferenceStorage<std::vector<std::string>>;
