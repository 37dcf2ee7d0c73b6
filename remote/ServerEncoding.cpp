#include "remote/ServerEncoding.h"

#include "core/CFObject.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "prefs/Preferences.h"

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

std::string EncodingOrMacRomanToUTF8(const std::string& bytes, CFStringEncoding encoding) {
  if (auto text = Decode(bytes, encoding)) return *text;
  if (auto text = Decode(bytes, kCFStringEncodingMacRoman)) return *text;
  transcript_printf("EncodingOrMacRomanToUTF8 failed converting %s from encoding %d\n", Printable(bytes).c_str(),
                    int(encoding));
  ThrowWithReport(OSError(kServerEncodingFromFailed));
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

std::string ServerEncodingToUTF8(const std::string& bytes) { return EncodingOrMacRomanToUTF8(bytes, ServerEncoding()); }

std::string PreferredEncodingToUTF8(const std::string& bytes) { return EncodingToUTF8(bytes, ServerEncoding()); }
