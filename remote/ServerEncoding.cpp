#include "remote/ServerEncoding.h"

#include "core/CFObject.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "prefs/Preferences.h"

#include <algorithm>
#include <vector>

namespace {

using CFString = Whisper::MCFObject<CFStringRef>;

CFStringEncoding ServerEncoding() { return CFStringEncoding(PreferredEncoding.Get()); }

// The text is read as a C string, up to its first zero byte.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// What a transcript line can show of bytes that are not text.
std::string Printable(const std::string& bytes) { return UpToNul(bytes); }

std::optional<std::string> Decode(const std::string& bytes, CFStringEncoding encoding) {
  CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                               CFIndex(bytes.size()), encoding, false);
  if (string == nullptr) return std::nullopt;
  CFString holder(string, true);
  return CFStringToUTF8String(holder.Get());
}

// Windows-1252's characters for 0x80 to 0x9F; 0 where it has none (the byte
// then reads as the Latin-1 control of the same number).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Bytes that no encoding read: what servers on this kind of system write
// when they are not UTF-8 is nearly always Latin-1 or its Windows form.
// Every byte is a character, so this never fails.
std::string WesternToUTF8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    char32_t c = b;
    if (b >= 0x80 && b <= 0x9F && kWindows1252High[b - 0x80] != 0) c = kWindows1252High[b - 0x80];
    if (c < 0x80) {
      text += char(c);
    } else if (c < 0x800) {
      text += char(0xC0 | (c >> 6));
      text += char(0x80 | (c & 0x3F));
    } else {
      text += char(0xE0 | (c >> 12));
      text += char(0x80 | ((c >> 6) & 0x3F));
      text += char(0x80 | (c & 0x3F));
    }
  }
  return text;
}

}  // namespace

std::string UTF8ToPreferredEncoding(const std::string& text, CFStringEncoding encoding) {
  CFString string = UTF8StringToCFString(UpToNul(text));
  CFIndex length = CFStringGetLength(string.Get());
  std::vector<char> buffer(size_t(CFStringGetMaximumSizeForEncoding(length, encoding)) + 1);
  if (!CFStringGetCString(string.Get(), buffer.data(), CFIndex(buffer.size()), encoding)) {
    transcript_printf("UTF8ToPreferredEncoding failed converting %s to encoding %d\n", UpToNul(text).c_str(),
                      int(encoding));
    ThrowWithReport(OSError(kServerEncodingToFailed));
  }
  return std::string(buffer.data());
}

std::string EncodingOrWesternToUTF8(const std::string& bytes, CFStringEncoding encoding) {
  if (auto text = Decode(bytes, encoding)) return *text;
  return WesternToUTF8(bytes);
}

std::string EncodingToUTF8(const std::string& bytes, CFStringEncoding encoding) {
  if (auto text = Decode(bytes, encoding)) return *text;
  transcript_printf("EncodingToUTF8 failed converting %s from encoding %d\n", Printable(bytes).c_str(), int(encoding));
  ThrowWithReport(OSError(kServerEncodingFromFailed));
}

std::string UTF8ToServerEncoding(const std::string& text) { return UTF8ToPreferredEncoding(text, ServerEncoding()); }

std::string UTF8ToServerEncodingLenient(const std::string& text) {
  CFStringEncoding encoding = ServerEncoding();
  CFString string = UTF8StringToCFString(UpToNul(text));
  CFIndex length = CFStringGetLength(string.Get());
  std::vector<UInt8> buffer(size_t(CFStringGetMaximumSizeForEncoding(length, encoding)) + 1);
  CFIndex used = 0;
  CFStringGetBytes(string.Get(), CFRangeMake(0, length), encoding, '_', false, buffer.data(),
                   CFIndex(buffer.size() - 1), &used);
  std::string result(reinterpret_cast<const char*>(buffer.data()), size_t(used));
  return UpToNul(result);
}

std::string ServerBytesToUTF8(const std::string& bytes, CFStringEncoding encoding) {
  // Plain ASCII is valid UTF-8 that reads as itself: a long listing brings
  // one name per line, and going through a CFString for each cost more than
  // the parsing.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0 && c < 0x7F; })) return bytes;
  // A name that is valid UTF-8 is hardly ever meant as another encoding,
  // and nearly every server today sends UTF-8.
  if (IsCompleteUTF8(bytes.data(), bytes.size()))
    if (auto text = Decode(bytes, kCFStringEncodingUTF8)) return *text;
  return EncodingOrWesternToUTF8(bytes, encoding);
}

std::string ServerEncodingToUTF8(const std::string& bytes) { return ServerBytesToUTF8(bytes, ServerEncoding()); }

std::string CharactersMissingFromEncoding(const std::string& text, CFStringEncoding encoding) {
  std::string missing;
  for (size_t i = 0; i < text.size();) {
    // The length of the UTF-8 sequence that starts here.
    const UInt8 lead = UInt8(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    length = std::min(length, text.size() - i);
    const std::string character = text.substr(i, length);
    i += length;
    if (missing.find(character) != std::string::npos) continue;
    CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(character.data()),
                                                 CFIndex(character.size()), kCFStringEncodingUTF8, false);
    if (string == nullptr) continue;
    CFString holder(string, true);
    if (!EncodeExactly(holder.Get(), encoding)) missing += character;
  }
  return missing;
}

std::string PreferredEncodingToUTF8(const std::string& bytes) { return EncodingToUTF8(bytes, ServerEncoding()); }

std::string EscapedNameBytes(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
  }
  return text;
}
