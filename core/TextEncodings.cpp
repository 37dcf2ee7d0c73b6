/*
 * Converts text between Pascal strings, UTF-8 strings, UTF-16 units and CFStrings, mostly by
 * decoding the source into a CFString and encoding that again. Failures surface in different ways:
 * the in-place Pascal conversions throw, while other functions return a status, an empty string or
 * nullopt, so callers must know which kind they use. A fixed table links encoding numbers with
 * four-character codes in both directions. Encoding lists hold candidates in order of preference,
 * without duplicates when built through AddEncoding. The UTF-8 and ASCII checks read the bytes
 * directly and need no CFString.
 */
#include "core/TextEncodings.h"

#include "core/LocalizedText.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The status of text that has no form in the wanted encoding.
constexpr OSStatus kTextConversionFailed = -8757;

// UTF-16 units in the machine's own byte order, without a byte-order mark.
constexpr CFStringEncoding kNativeUTF16 =
    std::endian::native == std::endian::little ? kCFStringEncodingUTF16LE : kCFStringEncodingUTF16BE;

// The array reference takes only a literal of four characters and its NUL, so a code of another
// length does not compile.
constexpr FourCharCode C(const char (&s)[5]) { return FOUR_CHAR_CODE(s); }

// A CF string made with CFStringCreate...; released when it goes.
using CFString = Whisper::MCFObject<CFStringRef>;

// The caller owns the result, which is null when the bytes are not valid in the encoding. The
// final false says that the bytes are not an external representation, so no byte-order mark is
// looked for.
CFStringRef CreateString(const void* bytes, size_t length, CFStringEncoding encoding) {
  return CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(bytes), CFIndex(length), encoding, false);
}

// The string's bytes in the encoding as a Pascal string within capacity;
// false when a character is missing or the bytes do not fit.
bool GetPascalString(CFStringRef string, StringPtr pascal, size_t capacity, CFStringEncoding encoding) {
  if (capacity < 1) return false;
  CFIndex length = CFStringGetLength(string);
  // One byte of the capacity goes to the length, and a length byte can count no more than 255.
  CFIndex room = CFIndex(std::min<size_t>(capacity - 1, 255));
  CFIndex used = 0;
  // With a loss byte of 0 the conversion stops at the first character that the encoding lacks, and
  // it also stops when the room runs out. Comparing the converted count with the length therefore
  // catches both.
  CFIndex converted = CFStringGetBytes(string, CFRangeMake(0, length), encoding, 0, false, pascal + 1, room, &used);
  if (converted != length) return false;
  pascal[0] = UInt8(used);
  return true;
}

// The capacity includes the length byte, and the text may grow: a MacRoman é is one byte but two
// in UTF-8, so that string needs a capacity of 3 instead of 2.
void ConvertPascalInPlace(StringPtr pascal, size_t capacity, CFStringEncoding source, CFStringEncoding target) {
  CFStringRef string = CreateString(pascal + 1, pascal[0], source);
  if (string == nullptr) ThrowWithReport(OSError(kTextConversionFailed));
  // Convert into a copy so that a failure leaves the caller's string whole.
  UInt8 converted[256];
  bool ok = GetPascalString(string, converted, std::min<size_t>(capacity, sizeof converted), target);
  CFRelease(string);
  if (!ok) ThrowWithReport(OSError(kTextConversionFailed));
  std::memcpy(pascal, converted, size_t(converted[0]) + 1);
}

}  // namespace

// Each number and each code occurs once, so a lookup one way undoes a lookup the other way. Every
// code begins with 'e', which IsEncodingCode relies on to reject others early. The length is
// written out and must grow with a new row.
const EncodingCode EncodingCodeTable[43] = {
    {0x0000, C("eMRm")}, {0x0500, C("eWL1")}, {0x08000100, C("eUTF")}, {0x0201, C("eIL1")}, {0x0202, C("eIL2")},
    {0x0203, C("eIL3")}, {0x0204, C("eIL4")}, {0x0205, C("eICy")},     {0x0206, C("eIAr")}, {0x0207, C("eIGr")},
    {0x0208, C("eIHb")}, {0x0209, C("eIL5")}, {0x020A, C("eIL6")},     {0x020B, C("eITh")}, {0x020D, C("eIL7")},
    {0x020E, C("eIL8")}, {0x020F, C("eIL9")}, {0x0820, C("eIJP")},     {0x0920, C("eEUC")}, {0x0A01, C("eJIS")},
    {0x0A02, C("eKOI")}, {0x0A03, C("eBg5")}, {0x0930, C("eGB2")},     {0x0A05, C("eHZG")}, {0x0632, C("eGB1")},
    {0x0840, C("eIKR")}, {0x0628, C("eJSX")}, {0x0A06, C("eB5H")},     {0x0423, C("eTCW")}, {0x0003, C("eKoM")},
    {0x0422, C("eKoW")}, {0x0506, C("eArW")}, {0x0505, C("eHbW")},     {0x0503, C("eGrW")}, {0x0502, C("eCyW")},
    {0x0007, C("eCyM")}, {0x041D, C("eThD")}, {0x0501, C("eL2W")},     {0x001D, C("eCEM")}, {0x0508, C("eVnW")},
    {0x0504, C("eL5W")}, {0x0507, C("eBRW")}, {0x0A08, C("eKOU")},
};

// An encoding outside the table gets MacRoman's code, so that result alone does not show that the
// encoding was found.
FourCharCode CodeForEncoding(CFStringEncoding encoding) {
  for (const EncodingCode& row : EncodingCodeTable)
    if (row.encoding == encoding) return row.code;
  return C("eMRm");
}

// Falls back to MacRoman for an unknown code; IsEncodingCode tells the two cases apart.
CFStringEncoding EncodingForCode(FourCharCode code) {
  for (const EncodingCode& row : EncodingCodeTable)
    if (row.code == code) return row.encoding;
  return kCFStringEncodingMacRoman;
}

bool IsEncodingCode(FourCharCode code) {
  if ((code >> 24) != 'e') return false;
  for (const EncodingCode& row : EncodingCodeTable)
    if (row.code == code) return true;
  return false;
}

bool IsAvailableEncodingCode(FourCharCode code) {
  // The table test has to come first: EncodingForCode turns an unknown code into MacRoman, whose
  // availability would then be reported for it.
  return IsEncodingCode(code) && CFStringIsEncodingAvailable(EncodingForCode(code));
}

bool IsAvailableEncoding(CFStringEncoding encoding) {
  if (!CFStringIsEncodingAvailable(encoding)) return false;
  for (const EncodingCode& row : EncodingCodeTable)
    if (row.encoding == encoding) return true;
  return false;
}

// Walks the bytes with two pieces of state: expected counts the continuation bytes still owed, and
// mask holds bits of which the first continuation byte must have at least one, which rejects
// overlong forms. The five- and six-byte forms are accepted, and surrogate values are not checked.
// Empty input is complete; input that ends inside a character is not.
bool IsCompleteUTF8(const void* bytes, size_t length) {
  const auto* p = static_cast<const UInt8*>(bytes);
  int expected = 0;
  UInt8 mask = 0;
  for (size_t i = 0; i < length; ++i) {
    UInt8 b = p[i];
    if (expected == 0) {
      if (b < 0x80) continue;
      if ((b & 0xE0) == 0xC0) {
        // Leads 0xC0 and 0xC1 would spell values below 0x80, which need only one byte.
        if ((b & 0x1E) == 0) return false;
        expected = 1;
      } else if ((b & 0xF0) == 0xE0) {
        expected = 2;
        // After 0xE0 the next byte needs bit 0x20: E0 9F BF would be 0x7FF, which fits two bytes
        // and fails, while E0 A0 80 is 0x800 and passes. The longer forms use their masks in the
        // same way.
        if ((b & 0x0F) == 0) mask = 0x20;
      } else if ((b & 0xF8) == 0xF0) {
        expected = 3;
        if ((b & 0x07) == 0) mask = 0x30;
      } else if ((b & 0xFC) == 0xF8) {
        expected = 4;
        if ((b & 0x03) == 0) mask = 0x38;
      } else if ((b & 0xFE) == 0xFC) {
        expected = 5;
        if ((b & 0x01) == 0) mask = 0x3C;
      } else {
        return false;
      }
    } else {
      if ((b & 0xC0) != 0x80) return false;
      if (mask != 0) {
        if ((b & mask) == 0) return false;
        // Only the first continuation byte carries the overlong test; later ones may hold any six
        // bits.
        mask = 0;
      }
      --expected;
    }
  }
  return expected == 0;
}

bool IsASCII(const void* bytes, size_t length) {
  const auto* p = static_cast<const UInt8*>(bytes);
  return std::all_of(p, p + length, [](UInt8 b) { return b < 0x80; });
}

// UTF-8 is tried first because it rejects most other text, whereas MacRoman gives every byte a
// character and would accept anything. A lone 0x8E is not UTF-8 and so becomes é.
std::string UTF8OrMacRomanToUTF8(const std::string& bytes) {
  CFStringRef string = CreateString(bytes.data(), bytes.size(), kCFStringEncodingUTF8);
  if (string == nullptr) string = CreateString(bytes.data(), bytes.size(), kCFStringEncodingMacRoman);
  CFString holder(ThrowIfNil(string), true);
  return Utilities::CFStringToUTF8(holder.Get());
}

std::string MacRomanToUTF8(const std::string& bytes) {
  CFString holder(ThrowIfNil(CreateString(bytes.data(), bytes.size(), kCFStringEncodingMacRoman)), true);
  return Utilities::CFStringToUTF8(holder.Get());
}

std::string CFStringToUTF8String(CFStringRef string) {
  // Sized for the worst case plus the NUL that CFStringGetCString writes. The return statement
  // then cuts the spare room, and also anything after a NUL inside the text.
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
  std::string buffer(size_t(size), '\0');
  if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8)) return std::string();
  return std::string(buffer.c_str());
}

Whisper::MCFObject<CFStringRef> UTF8StringToCFString(const std::string& text) {
  CFStringRef string = CreateString(text.data(), text.size(), kCFStringEncodingUTF8);
  if (string == nullptr) ThrowWithReport(OSError(kTextConversionFailed));
  return CFString(string, true);
}

std::string UniCharsToString(const UniChar* units, size_t count) {
  CFString holder(ThrowIfNil(CFStringCreateWithCharacters(nullptr, units, CFIndex(count))), true);
  return Utilities::CFStringToUTF8(holder.Get());
}

void UniCharsToUTF8CString(UniCharCount count, const UniChar* units, char (&buffer)[256]) {
  buffer[0] = 0;
  CFStringRef string = CFStringCreateWithCharacters(nullptr, units, CFIndex(count));
  if (string == nullptr) return;
  // Text that needs more than 255 bytes fails here and gives an empty string, not a shortened one.
  if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) buffer[0] = 0;
  CFRelease(string);
}

OSStatus UTF8ToUniChars(const char* text, UniCharCount* count, UniChar (&units)[255]) {
  *count = 0;
  CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
  if (string == nullptr) return kTextConversionFailed;
  // Longer text is cut to the array's 255 units and still returns noErr. No terminator is written,
  // so callers must go by the count.
  CFIndex length = std::min<CFIndex>(CFStringGetLength(string), 255);
  CFStringGetCharacters(string, CFRangeMake(0, length), units);
  *count = UniCharCount(length);
  CFRelease(string);
  return noErr;
}

std::string UTF8ToUTF16String(const std::string& text) {
  CFString string = UTF8StringToCFString(text);
  CFIndex length = CFStringGetLength(string.Get());
  CFIndex used = 0;
  // With no buffer this call only measures: "ab" needs 4 bytes. The second call fills a string of
  // that size.
  CFStringGetBytes(string.Get(), CFRangeMake(0, length), kNativeUTF16, 0, false, nullptr, 0, &used);
  std::string out(size_t(used), '\0');
  CFStringGetBytes(string.Get(), CFRangeMake(0, length), kNativeUTF16, 0, false, reinterpret_cast<UInt8*>(out.data()),
                   used, &used);
  out.resize(size_t(used));
  return out;
}

std::string PascalToString(ConstStr255Param pascal) {
  return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

std::string PascalToUTF8String(ConstStr255Param pascal) { return UTF8OrMacRomanToUTF8(PascalToString(pascal)); }

void StringToPascal(const std::string& bytes, StringPtr pascal, size_t max_length) {
  // The limit counts bytes without the length byte, so the destination needs room for max_length +
  // 1 bytes, or 256 at most.
  size_t n = std::min({bytes.size(), max_length, size_t(255)});
  pascal[0] = UInt8(n);
  std::memcpy(pascal + 1, bytes.data(), n);
}

void PascalMacRomanToUTF8InPlace(StringPtr pascal, size_t capacity) {
  ConvertPascalInPlace(pascal, capacity, kCFStringEncodingMacRoman, kCFStringEncodingUTF8);
}

void PascalUTF8ToMacRomanInPlace(StringPtr pascal, size_t capacity) {
  ConvertPascalInPlace(pascal, capacity, kCFStringEncodingUTF8, kCFStringEncodingMacRoman);
}

void PascalToUTF8InPlace(StringPtr pascal, CFStringEncoding source, size_t capacity) {
  ConvertPascalInPlace(pascal, capacity, source, kCFStringEncodingUTF8);
}

std::string FourCharCodeToString(FourCharCode code) {
  // Sixteen bytes are enough: a MacRoman character takes at most three bytes in UTF-8, so four of
  // them and the length byte need 13.
  UInt8 pascal[16] = {4};
  if (code != C("????")) {
    pascal[1] = UInt8(code >> 24);
    pascal[2] = UInt8(code >> 16);
    pascal[3] = UInt8(code >> 8);
    pascal[4] = UInt8(code);
  }
  PascalMacRomanToUTF8InPlace(pascal, sizeof pascal);
  return PascalToString(pascal);
}

FourCharCode StringToFourCharCode(const std::string& text) {
  UInt8 pascal[256] = {};
  StringToPascal(text, pascal, 255);
  // Converted before the bytes are picked, since a code counts MacRoman bytes: é fills two bytes
  // in UTF-8 but only one of the four here. Whatever follows the fourth byte is ignored.
  PascalUTF8ToMacRomanInPlace(pascal, sizeof pascal);
  return FourCharCode(pascal[1]) << 24 | FourCharCode(pascal[2]) << 16 | FourCharCode(pascal[3]) << 8 | pascal[4];
}

EncodingList MakeEncodingList(CFStringEncoding first) { return EncodingList{first}; }

EncodingList MakeEncodingList(CFStringEncoding first, CFStringEncoding second) {
  EncodingList list = MakeEncodingList(first);
  AddEncoding(list, second);
  return list;
}

EncodingList MakeEncodingList(CFStringEncoding first, CFStringEncoding second, CFStringEncoding third) {
  EncodingList list = MakeEncodingList(first, second);
  AddEncoding(list, third);
  return list;
}

void AddEncoding(EncodingList& list, CFStringEncoding encoding) {
  // Appending at the end keeps the order of preference, and a repeated encoding keeps its earlier
  // place.
  if (std::find(list.begin(), list.end(), encoding) == list.end()) list.push_back(encoding);
}

std::optional<Whisper::MCFObject<CFStringRef>> DecodeWithFirstEncoding(const std::string& bytes,
                                                                       const EncodingList& list) {
  // The first encoding that accepts the bytes wins, so one that accepts anything, such as
  // MacRoman, hides those behind it. An empty list gives nullopt.
  for (CFStringEncoding encoding : list)
    if (CFStringRef string = CreateString(bytes.data(), bytes.size(), encoding)) return CFString(string, true);
  return std::nullopt;
}

std::optional<std::string> EncodeExactly(CFStringRef string, CFStringEncoding encoding) {
  CFIndex length = CFStringGetLength(string);
  CFIndex needed = 0;
  // Measures and checks in one call: with no loss byte, a character that the encoding lacks stops
  // the count short of the length. Nothing is replaced by a substitute.
  if (CFStringGetBytes(string, CFRangeMake(0, length), encoding, 0, false, nullptr, 0, &needed) != length)
    return std::nullopt;
  std::string bytes(size_t(needed), '\0');
  CFIndex used = 0;
  CFStringGetBytes(string, CFRangeMake(0, length), encoding, 0, false, reinterpret_cast<UInt8*>(bytes.data()), needed,
                   &used);
  bytes.resize(size_t(used));
  return bytes;
}

bool CanDecode(const std::string& bytes, const EncodingList& list) {
  return DecodeWithFirstEncoding(bytes, list).has_value();
}

EncodingList DecodableEncodings(const std::string& bytes, const EncodingList& candidates) {
  EncodingList found;
  // Each candidate is tried in a list of its own, because a shared list would stop at the first
  // success and say nothing about the rest.
  for (CFStringEncoding candidate : candidates)
    if (CanDecode(bytes, MakeEncodingList(candidate))) AddEncoding(found, candidate);
  return found;
}

namespace Utilities {

// The same message and advice serve whatever list and encoding are passed.
TextEncodingError::TextEncodingError(const EncodingList&, CFStringEncoding)
    : Error(
          Localize("some text could not be converted to the appropriate encoding",
                   "Text encoding failure error message"),
          Localize("Try choosing a different preferred encoding in the Miscellaneous pane of the Preferences, such as "
                   "Western (ISO Latin 1).",
                   "Text encoding failure error explanation")) {}

}  // namespace Utilities
