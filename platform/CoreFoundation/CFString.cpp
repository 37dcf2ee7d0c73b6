/*
 * Holds text as UTF-16 units in a reference-counted object and converts it to and from byte
 * encodings. Incoming bytes pass through Decode, which handles the Unicode forms, ASCII and
 * Latin-1 itself and hands other encodings to iconv if it has a name for them, otherwise to ICU.
 * Outgoing text goes through CFStringGetBytes, which tries a whole run first and falls back to
 * single characters; the C string and UTF-8 helpers are built on it. ICU converters are shared by
 * all strings and used only under converter_lock, while the strings' own contents have no lock.
 * Searching, comparing and editing work directly on the units, so lengths and ranges count units,
 * not characters.
 */
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/CoreFoundation/CFStringEncodingTable.h"
#include "platform/CoreFoundation/CFStringIconv.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

struct __CFString : QuoltCFObject {
  explicit __CFString(std::u16string text, bool is_mutable = false)
      : QuoltCFObject(CFStringGetTypeID()), chars(std::move(text)), mutable_(is_mutable) {}
  // Equality is unit by unit, with no normalization: U+00E9 and the pair U+0065 U+0301 differ.
  // Hash works on the same units, so equal strings hash alike. The cast is unchecked, so the other
  // object has to be a string too.
  bool Equals(const QuoltCFObject& other) const override {
    return chars == static_cast<const __CFString&>(other).chars;
  }
  CFHashCode Hash() const override { return std::hash<std::u16string>()(chars); }

  std::u16string chars;
  bool mutable_;
};

// The reference points into the string itself, so it lasts only as long as the string does and
// shows later edits to it.
const std::u16string& QuoltCFStringChars(CFStringRef str) { return str->chars; }

// The units are taken as they come; an unpaired surrogate is kept and only shows up when the
// string is encoded.
CFStringRef QuoltCFStringCreateUTF16(std::u16string chars) { return new __CFString(std::move(chars)); }

namespace {

// Runs ICU twice: the first call has no room and only measures, the second fills a buffer of
// exactly that size. The bytes C3 A9 measure as 1 unit and become U+00E9. Malformed input fails in
// the measuring call.
bool DecodeUTF8(const UInt8* bytes, CFIndex n, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8(nullptr, 0, &needed, reinterpret_cast<const char*>(bytes), int32_t(n), &status);
  // An overflow is the expected answer when measuring into no buffer, so it must not count as a
  // failure.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.resize(needed);
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), needed, &needed, reinterpret_cast<const char*>(bytes), int32_t(n), &status);
  // The buffer has no room for a terminating zero, which ICU reports as a warning rather than an
  // error.
  return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

bool DecodeUTF16(const UInt8* bytes, CFIndex n, bool big_endian, bool external, std::u16string& out) {
  // An odd number of bytes cannot be whole units.
  if (n % 2 != 0) return false;
  CFIndex start = 0;
  // A byte order mark overrides the caller's order and is dropped: FF FE 41 00 gives just U+0041.
  // Without external the same two bytes would be decoded as an ordinary unit.
  if (external && n >= 2) {
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
      big_endian = true;
      start = 2;
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
      big_endian = false;
      start = 2;
    }
  }
  out.clear();
  out.reserve((n - start) / 2);
  for (CFIndex i = start; i < n; i += 2)
    out.push_back(big_endian ? char16_t((bytes[i] << 8) | bytes[i + 1]) : char16_t((bytes[i + 1] << 8) | bytes[i]));
  return true;
}

// Turns each group of four bytes into one code point and stores it as one or two units. A leading
// byte order mark is not looked for; in matching order it stays in the text as U+FEFF.
bool DecodeUTF32(const UInt8* bytes, CFIndex n, bool big_endian, std::u16string& out) {
  if (n % 4 != 0) return false;
  out.clear();
  for (CFIndex i = 0; i < n; i += 4) {
    uint32_t c =
        big_endian
            ? (uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3])
            : (uint32_t(bytes[i + 3]) << 24 | uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i]);
    // Surrogate values and anything above 10FFFF are not characters in UTF-32, so the whole input
    // is refused. The out string may already hold the part before them, so callers must go by the
    // result.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // Above FFFF a character needs a surrogate pair: 1F600 becomes D83D DE00.
    if (c >= 0x10000) {
      out.push_back(char16_t(U16_LEAD(c)));
      out.push_back(char16_t(U16_TRAIL(c)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return true;
}

// One ICU converter per encoding, opened on first use. Converters are not
// thread-safe; a lock keeps each use whole.
std::mutex converter_lock;
// The caller must hold converter_lock, both for the map and for as long as it uses the converter
// returned. Null means that the encoding has no ICU name or could not be opened.
UConverter* ConverterFor(CFStringEncoding encoding) {
  struct Converters : std::map<CFStringEncoding, UConverter*> {
    ~Converters() {
      for (auto& [encoding, converter] : *this)
        if (converter != nullptr) ucnv_close(converter);
    }
  };
  static Converters converters;
  auto found = converters.find(encoding);
  if (found != converters.end()) return found->second;
  const char* name = QuoltICUNameForCFStringEncoding(encoding);
  UConverter* converter = nullptr;
  if (name != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    converter = ucnv_open(name, &status);
    if (U_FAILURE(status)) converter = nullptr;
    if (converter != nullptr) {
      status = U_ZERO_ERROR;
      // ICU would by default put a substitute in place of what it cannot convert. Stopping instead
      // turns this into an error, which the callers need to report failure or apply their own loss
      // byte.
      ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      status = U_ZERO_ERROR;
      ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
  }
  // A null is stored too, so an encoding that failed once is not tried again.
  converters[encoding] = converter;
  return converter;
}

bool DecodeICU(const UInt8* bytes, CFIndex n, CFStringEncoding encoding, std::u16string& out) {
  std::lock_guard<std::mutex> guard(converter_lock);
  UConverter* converter = ConverterFor(encoding);
  if (converter == nullptr) return false;
  // The converter is shared, so a shift state left by an earlier conversion must not leak into
  // this one.
  ucnv_reset(converter);
  // Room is guessed rather than measured: 10 bytes get 36 units. Output that did not fit would
  // come back as an error and fail the decoding.
  out.resize(size_t(n) * 2 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter, out.data(), int32_t(out.size()), reinterpret_cast<const char*>(bytes),
                                 int32_t(n), &status);
  if (U_FAILURE(status)) return false;
  out.resize(length);
  return true;
}

// Encodings whose bytes below 0x80 are ASCII, one byte to a character: plain
// text in them needs no converter (opening one pages in ICU's tables).
bool KeepsASCII(CFStringEncoding encoding) {
  return encoding == kCFStringEncodingMacRoman || encoding == kCFStringEncodingWindowsLatin1;
}

// Picks the decoder for an encoding. The external flag matters only for UTF-8 here; on false the
// contents of out are not to be used.
bool Decode(const UInt8* bytes, CFIndex n, CFStringEncoding encoding, bool external, std::u16string& out) {
  switch (encoding) {
    case kCFStringEncodingUTF8:
      // The mark EF BB BF is skipped only in external data; otherwise it decodes to U+FEFF at the
      // start of the text.
      if (external && n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        n -= 3;
      }
      return DecodeUTF8(bytes, n, out);
    // Plain UTF-16 is checked for a byte order mark whatever the caller's flag says, and is
    // big-endian when there is none. The two forms with a fixed order keep a mark as text.
    case kCFStringEncodingUTF16: return DecodeUTF16(bytes, n, true, true, out);
    case kCFStringEncodingUTF16BE: return DecodeUTF16(bytes, n, true, false, out);
    case kCFStringEncodingUTF16LE: return DecodeUTF16(bytes, n, false, false, out);
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE: return DecodeUTF32(bytes, n, true, out);
    case kCFStringEncodingUTF32LE: return DecodeUTF32(bytes, n, false, out);
    case kCFStringEncodingASCII:
      out.clear();
      for (CFIndex i = 0; i < n; ++i) {
        if (bytes[i] > 0x7F) return false;
        out.push_back(bytes[i]);
      }
      return true;
    // Latin-1 bytes have the same numbers as the first 256 code points, so widening each byte is
    // the whole conversion and cannot fail.
    case kCFStringEncodingISOLatin1: out.assign(bytes, bytes + n); return true;
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingWindowsLatin1:
      // One byte of 80 or above sends the whole text on to the converters below.
      if (std::all_of(bytes, bytes + n, [](UInt8 byte) { return byte < 0x80; })) {
        out.assign(bytes, bytes + n);
        return true;
      }
      [[fallthrough]];
    default:
      // Iconv goes first: an encoding it has a name for never reaches ICU, even if the iconv
      // conversion fails. The encoder makes the same choice, so both directions use one library.
      if (QuoltIconvNameForCFStringEncoding(encoding) != nullptr) return QuoltIconvDecode(bytes, n, encoding, out);
      return DecodeICU(bytes, n, encoding, out);
  }
}

// Bytes of one character (one or two UTF-16 units) in an encoding; false when
// the encoding has no such character.
bool EncodeChar(const char16_t* unit, int count, CFStringEncoding encoding, std::string& out) {
  out.clear();
  // A lone unit is taken as it is, so c may be half of a surrogate pair; the cases below decide
  // whether they accept that.
  UChar32 c = count == 2 ? U16_GET_SUPPLEMENTARY(unit[0], unit[1]) : unit[0];
  switch (encoding) {
    case kCFStringEncodingUTF8: {
      // Half a pair has no UTF-8 form, nor a UTF-32 one below. UTF-16 passes it through unchanged.
      if (count == 1 && U16_IS_SURROGATE(unit[0])) return false;
      char buffer[4];
      int32_t i = 0;
      UBool error = false;
      U8_APPEND(buffer, i, 4, c, error);
      if (error) return false;
      out.assign(buffer, i);
      return true;
    }
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
      for (int k = 0; k < count; ++k) {
        char hi = char(unit[k] >> 8), lo = char(unit[k] & 0xFF);
        // U+20AC is written AC 20 in little-endian order and 20 AC otherwise. Plain UTF-16 counts
        // as big-endian, matching the mark that CFStringGetBytes writes.
        if (encoding == kCFStringEncodingUTF16LE) {
          out.push_back(lo);
          out.push_back(hi);
        } else {
          out.push_back(hi);
          out.push_back(lo);
        }
      }
      return true;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE: {
      if (count == 1 && U16_IS_SURROGATE(unit[0])) return false;
      // Built in big-endian order, then reversed for the little-endian form.
      char b[4] = {char(c >> 24), char((c >> 16) & 0xFF), char((c >> 8) & 0xFF), char(c & 0xFF)};
      if (encoding == kCFStringEncodingUTF32LE) std::reverse(b, b + 4);
      out.assign(b, 4);
      return true;
    }
    case kCFStringEncodingASCII:
      if (c > 0x7F) return false;
      out.push_back(char(c));
      return true;
    case kCFStringEncodingISOLatin1:
      if (c > 0xFF) return false;
      out.push_back(char(c));
      return true;
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingWindowsLatin1:
      if (c < 0x80) {
        out.push_back(char(c));
        return true;
      }
      [[fallthrough]];
    default: {
      if (QuoltIconvNameForCFStringEncoding(encoding) != nullptr) return QuoltIconvEncode(unit, count, encoding, out);
      std::lock_guard<std::mutex> guard(converter_lock);
      UConverter* converter = ConverterFor(encoding);
      if (converter == nullptr) return false;
      ucnv_reset(converter);
      // This holds one character along with any mode switches around it; if more were needed, the
      // character would count as not convertible.
      char buffer[32];
      UErrorCode status = U_ZERO_ERROR;
      int32_t length =
          ucnv_fromUChars(converter, buffer, sizeof buffer, reinterpret_cast<const UChar*>(unit), count, &status);
      if (U_FAILURE(status)) return false;
      out.assign(buffer, length);
      return true;
    }
  }
}

// Lists the encodings that EncodeChar writes entirely by itself. CFStringGetBytes skips the
// whole-run attempt for them, as they carry no state from one character to the next.
bool IsConvertedWithoutICU(CFStringEncoding encoding) {
  switch (encoding) {
    case kCFStringEncodingUTF8:
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE:
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1: return true;
    default: return false;
  }
}

// Bytes of a whole run of units in an ICU (or iconv) encoding, converted in one pass so
// that stateful encodings (ISO-2022, HZ) switch modes only where needed;
// false when a character has no bytes there.
bool EncodeRunICU(const char16_t* units, CFIndex count, CFStringEncoding encoding, std::string& out) {
  if (KeepsASCII(encoding) && std::all_of(units, units + count, [](char16_t unit) { return unit < 0x80; })) {
    out.assign(units, units + count);
    return true;
  }
  if (QuoltIconvNameForCFStringEncoding(encoding) != nullptr) return QuoltIconvEncode(units, count, encoding, out);
  std::lock_guard<std::mutex> guard(converter_lock);
  UConverter* converter = ConverterFor(encoding);
  if (converter == nullptr) return false;
  ucnv_reset(converter);
  UErrorCode status = U_ZERO_ERROR;
  // Measures first, then converts into a string of exactly that size. A character without bytes in
  // the encoding already fails here.
  int32_t needed =
      ucnv_fromUChars(converter, nullptr, 0, reinterpret_cast<const UChar*>(units), int32_t(count), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.assign(size_t(needed), '\0');
  ucnv_reset(converter);
  status = U_ZERO_ERROR;
  ucnv_fromUChars(converter, out.data(), needed, reinterpret_cast<const UChar*>(units), int32_t(count), &status);
  return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

// The length comes from strlen, so the text ends at its first zero byte. ok tells a failed
// decoding from an empty string.
std::u16string FromCString(const char* c_str, CFStringEncoding encoding, bool& ok) {
  std::u16string out;
  ok = Decode(reinterpret_cast<const UInt8*>(c_str), CFIndex(std::strlen(c_str)), encoding, false, out);
  return out;
}

}  // namespace

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding) {
  switch (encoding) {
    case kCFStringEncodingUTF8:
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE:
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1: return true;
    default: {
      // For the other encodings the answer comes from the library that would do the conversion.
      // Asking ICU opens the converter and keeps it for later use.
      if (QuoltIconvNameForCFStringEncoding(encoding) != nullptr) return QuoltIconvAvailable(encoding);
      std::lock_guard<std::mutex> guard(converter_lock);
      return ConverterFor(encoding) != nullptr;
    }
  }
}

// The table is keyed by the bytes, not by the address, so equal literals share one object and may
// be compared by pointer. Entries are never removed.
CFStringRef __CFStringMakeConstantString(const char* c_str) {
  static std::mutex lock;
  // Never destroyed, so the constants stay reachable to the end.
  static auto* constant_table = new std::map<std::string, __CFString*>;
  auto& constants = *constant_table;
  std::lock_guard<std::mutex> guard(lock);
  auto found = constants.find(c_str);
  if (found != constants.end()) return found->second;
  bool ok = false;
  std::u16string chars = FromCString(c_str, kCFStringEncodingUTF8, ok);
  // Bytes that are not valid UTF-8 are read again as Mac Roman: a lone 8E is malformed UTF-8 but
  // is U+00E9 there.
  if (!ok) chars = FromCString(c_str, kCFStringEncodingMacRoman, ok);
  auto* str = new __CFString(chars);
  str->immortal = true;
  constants[c_str] = str;
  return str;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex num_bytes, CFStringEncoding encoding,
                                    Boolean is_external_representation) {
  // Null bytes are accepted with a count of zero and give an empty string.
  if (num_bytes < 0 || (bytes == nullptr && num_bytes > 0)) return nullptr;
  std::u16string chars;
  if (!Decode(bytes, num_bytes, encoding, is_external_representation, chars)) return nullptr;
  return new __CFString(std::move(chars));
}

// Gives null, not a partial string, when the text does not decode.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* c_str, CFStringEncoding encoding) {
  if (c_str == nullptr) return nullptr;
  bool ok = false;
  std::u16string chars = FromCString(c_str, encoding, ok);
  return ok ? new __CFString(std::move(chars)) : nullptr;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex num_chars) {
  if (num_chars < 0) return nullptr;
  return new __CFString(std::u16string(reinterpret_cast<const char16_t*>(chars), size_t(num_chars)));
}

// Copies the units into a new object, so later edits to a mutable source do not reach the copy.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) { return new __CFString(str->chars); }

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
  // In a string of 5 units, location 2 with length 3 is accepted and location 3 with length 3
  // gives null.
  if (range.location < 0 || range.length < 0 || size_t(range.location + range.length) > str->chars.size())
    return nullptr;
  return new __CFString(str->chars.substr(range.location, range.length));
}

// The capacity argument is ignored: the string grows as needed and has no upper limit.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) { return new __CFString(u"", true); }

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef str) {
  return new __CFString(str->chars, true);
}

// Counts units, so a character above FFFF counts as 2.
CFIndex CFStringGetLength(CFStringRef str) { return CFIndex(str->chars.size()); }

// An index outside the string throws std::out_of_range.
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) { return str->chars.at(size_t(idx)); }

// The buffer must hold range.length units and gets no terminator. A range that runs past the end
// copies only what exists; a location beyond the end throws.
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer) {
  std::u16string part = str->chars.substr(range.location, range.length);
  std::memcpy(buffer, part.data(), part.size() * sizeof(UniChar));
}

CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 loss_byte,
                         Boolean is_external_representation, UInt8* buffer, CFIndex max_buf_len,
                         CFIndex* used_buf_len) {
  const std::u16string& chars = str->chars;
  // The range is clipped to the string, so asking for too much is not an error.
  CFIndex end = std::min<CFIndex>(range.location + range.length, CFIndex(chars.size()));
  CFIndex used = 0;
  CFIndex i = std::max<CFIndex>(range.location, 0);
  std::string bytes;
  // Appends a piece whole or not at all, so a character's bytes are never split at the end of the
  // buffer. With a null buffer it only counts, and max_buf_len plays no part.
  auto emit = [&](const std::string& piece) {
    if (buffer != nullptr) {
      if (used + CFIndex(piece.size()) > max_buf_len) return false;
      std::memcpy(buffer + used, piece.data(), piece.size());
    }
    used += CFIndex(piece.size());
    return true;
  };
  // The mark counts in the bytes used but not in the units returned. If it does not fit, end is
  // pulled back to i and nothing is converted.
  if (is_external_representation) {
    if (encoding == kCFStringEncodingUTF16) {
      if (!emit(std::string("\xFE\xFF", 2))) end = i;
    } else if (encoding == kCFStringEncodingUTF8) {
      if (!emit(std::string("\xEF\xBB\xBF", 3))) end = i;
    }
  }
  // Whole runs first; character by character only when something does not
  // convert or fit, to find where to stop.
  if (i < end && !IsConvertedWithoutICU(encoding) && EncodeRunICU(&chars[i], end - i, encoding, bytes) && emit(bytes))
    i = end;
  // Stops at the first character that does not fit. U+0061 U+00E9 as UTF-8 into 2 bytes: the first
  // takes 1, the second needs 2 more, so the result is 1 unit and 1 byte used.
  while (i < end) {
    // A pair is joined only if both halves lie within the range; a range ending between them
    // leaves a lone surrogate.
    int count = (U16_IS_LEAD(chars[i]) && i + 1 < end && U16_IS_TRAIL(chars[i + 1])) ? 2 : 1;
    if (!EncodeChar(&chars[i], count, encoding, bytes)) {
      if (loss_byte == 0) break;
      // One loss byte stands for the whole character, so a surrogate pair becomes 1 byte while i
      // moves on by 2.
      bytes.assign(1, char(loss_byte));
    }
    if (!emit(bytes)) break;
    i += count;
  }
  if (used_buf_len != nullptr) *used_buf_len = used;
  // The result is the number of units dealt with. Callers compare it with the length they asked
  // for to see whether everything was converted.
  return i - std::max<CFIndex>(range.location, 0);
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex buffer_size, CFStringEncoding encoding) {
  if (buffer == nullptr || buffer_size <= 0) return false;
  CFIndex used = 0;
  CFIndex length = CFStringGetLength(str);
  // One byte is held back for the terminator, and a loss byte of 0 makes an unconvertible
  // character stop the conversion. U+00E9 as UTF-8 therefore needs a buffer of 3.
  CFIndex converted = CFStringGetBytes(str, CFRangeMake(0, length), encoding, 0, false,
                                       reinterpret_cast<UInt8*>(buffer), buffer_size - 1, &used);
  if (converted != length) {
    // On failure the buffer becomes an empty string, so a partial conversion is not left for the
    // caller to read.
    buffer[0] = 0;
    return false;
  }
  buffer[used] = 0;
  return true;
}

// The text is stored as UTF-16, so there is no byte form to point to. Callers must be ready for
// null and use CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef, CFStringEncoding) { return nullptr; }

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  switch (encoding) {
    // Three bytes are enough for any single unit, and a surrogate pair needs 4 where 6 are
    // allowed. These sizes leave out a byte order mark and a terminator.
    case kCFStringEncodingUTF8: return length * 3;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: return length * 2;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE: return length * 4;
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1: return length;
    default: {
      if (QuoltIconvNameForCFStringEncoding(encoding) != nullptr) return length * QuoltIconvMaxBytesPerUnit(encoding);
      std::lock_guard<std::mutex> guard(converter_lock);
      UConverter* converter = ConverterFor(encoding);
      return length * (converter != nullptr ? ucnv_getMaxCharSize(converter) : 4);
    }
  }
}

namespace {

std::u16string Folded(const std::u16string& s) {
  // Full case folding can lengthen the text, turning U+00DF into two letters, but by no more than
  // three units for one.
  std::u16string out(s.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      u_strFoldCase(out.data(), int32_t(out.size()), s.data(), int32_t(s.size()), U_FOLD_CASE_DEFAULT, &status);
  out.resize(U_SUCCESS(status) ? length : 0);
  // If folding fails, the text is compared as it was.
  return U_SUCCESS(status) ? out : s;
}

// Runs of decimal digits compare by their value.
int CompareNumerically(const std::u16string& a, const std::u16string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (u_isdigit(a[i]) && u_isdigit(b[j])) {
      // Leading zeros are skipped, so 007 and 7 count as equal and the comparison goes on after
      // both.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == u'0') ++si;
      while (sj < b.size() && b[sj] == u'0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && u_isdigit(a[ei])) ++ei;
      while (ej < b.size() && u_isdigit(b[ej])) ++ej;
      // Without leading zeros the longer run is the larger number: 10 beats 9. Runs of equal
      // length can then be compared unit by unit, and no number is too long since none is
      // computed.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // One string is used up and everything so far was equal, so the one with text left over is the
  // greater.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
  // Works on copies, since folding must not change the strings being compared. Folding comes
  // before the numeric comparison, so both options can be combined. The order is that of the unit
  // values, not of a language: Z comes before a.
  std::u16string x = a->chars, y = b->chars;
  if (options & kCFCompareCaseInsensitive) {
    x = Folded(x);
    y = Folded(y);
  }
  int c = (options & kCFCompareNumerically) ? CompareNumerically(x, y) : x.compare(y);
  return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix) {
  return str->chars.compare(0, prefix->chars.size(), prefix->chars) == 0 && str->chars.size() >= prefix->chars.size();
}

Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix) {
  const auto& s = str->chars;
  const auto& x = suffix->chars;
  // The size test has to come first: with a longer suffix the subtraction would wrap round and
  // compare would throw.
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// Anchored looks only at the start, or only at the end when combined with backwards. In abcab, ab
// is found at 0 going forwards and at 3 going backwards.
CFRange CFStringFind(CFStringRef str, CFStringRef find, CFOptionFlags options) {
  std::u16string s = str->chars, x = find->chars;
  if (options & kCFCompareCaseInsensitive) {
    // Folding can change lengths; only simple case folding keeps positions.
    for (auto& c : s) c = char16_t(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    // Folding one unit to one unit keeps the positions valid for the original string, but it finds
    // less than CFStringCompare treats as equal: U+00DF does not match ss here.
    for (auto& c : x) c = char16_t(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  size_t at;
  if (options & kCFCompareAnchored) {
    if (options & kCFCompareBackwards)
      at = (s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0) ? s.size() - x.size()
                                                                                      : std::u16string::npos;
    else
      at = s.compare(0, x.size(), x) == 0 && s.size() >= x.size() ? 0 : std::u16string::npos;
  } else {
    at = (options & kCFCompareBackwards) ? s.rfind(x) : s.find(x);
  }
  // Searching for an empty string counts as not found, although the library search would report a
  // position.
  if (at == std::u16string::npos || x.empty()) return CFRangeMake(kCFNotFound, 0);
  return CFRangeMake(CFIndex(at), CFIndex(x.size()));
}

void CFStringAppend(CFMutableStringRef str, CFStringRef appended) { str->chars += appended->chars; }

void CFStringAppendCharacters(CFMutableStringRef str, const UniChar* chars, CFIndex num_chars) {
  str->chars.append(reinterpret_cast<const char16_t*>(chars), size_t(num_chars));
}

void CFStringAppendCString(CFMutableStringRef str, const char* c_str, CFStringEncoding encoding) {
  bool ok = false;
  std::u16string chars = FromCString(c_str, encoding, ok);
  // Text that does not decode leaves the string as it was, and the caller is not told.
  if (ok) str->chars += chars;
}

// A length past the end deletes up to the end; a location past the end throws.
void CFStringDelete(CFMutableStringRef str, CFRange range) { str->chars.erase(range.location, range.length); }

// Replaces the entire contents, not occurrences of something within them.
void CFStringReplaceAll(CFMutableStringRef str, CFStringRef replacement) { str->chars = replacement->chars; }

void CFStringLowercase(CFMutableStringRef str, CFLocaleRef) {
  if (str->chars.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  const auto* source = reinterpret_cast<const UChar*>(str->chars.data());
  // Measures first, because lowercasing can change the length. The locale argument is ignored, so
  // every caller gets the same mapping.
  int32_t length = u_strToLower(nullptr, 0, source, int32_t(str->chars.size()), "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return;
  std::u16string lowered(size_t(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(reinterpret_cast<UChar*>(lowered.data()), length, source, int32_t(str->chars.size()), "", &status);
  // The new text is moved in only after success, so a failure leaves the string unchanged.
  if (U_SUCCESS(status)) str->chars = std::move(lowered);
}

std::string QuoltCFStringToUTF8(CFStringRef str) {
  CFIndex length = CFStringGetLength(str);
  CFIndex used = 0;
  // Both passes must use the same range, encoding and loss byte: the first, without a buffer,
  // gives the exact size the second fills. With no loss byte, both stop at an unpaired surrogate
  // and the result holds the text before it.
  CFStringGetBytes(str, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used);
  std::string out(size_t(used), '\0');
  CFStringGetBytes(str, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(out.data()),
                   used, &used);
  out.resize(size_t(used));
  return out;
}
