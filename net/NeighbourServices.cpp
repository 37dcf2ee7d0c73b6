#include "NeighbourServices.h"

#include "Errors.h"
#include "Preferences.h"
#include "StreamTranscript.h"
#include "TextEncodings.h"

#include <cstring>
#include <vector>

namespace {

enum : OSStatus { kToEncodingFailed = -21019, kFromEncodingFailed = -21020 };

std::string UTF8ToPreferredEncoding(const std::string& text, CFStringEncoding encoding) {
  // The text ends at its first zero byte, as a C string does.
  Whisper::MCFObject<CFStringRef> string = UTF8StringToCFString(std::string(text.c_str()));
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string.Get()), encoding) + 1;
  std::vector<char> buffer(size_t(size), '\0');
  if (!CFStringGetCString(string.Get(), buffer.data(), size, encoding)) {
    transcript_printf("UTF8ToPreferredEncoding failed converting %s to encoding %d\n", text.c_str(), int(encoding));
    ThrowWithReport(OSError(kToEncodingFailed));
  }
  return std::string(buffer.data());
}

CFStringRef CreateFromBytes(const std::string& bytes, CFStringEncoding encoding) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()),
                                 encoding, false);
}

std::string ReadInEncoding(const std::string& bytes, CFStringEncoding encoding, bool mac_roman_too,
                           const char* name) {
  CFStringRef string = CreateFromBytes(bytes, encoding);
  if (string == nullptr && mac_roman_too) string = CreateFromBytes(bytes, kCFStringEncodingMacRoman);
  if (string == nullptr) {
    transcript_printf("%s failed converting %s from encoding %d\n", name, bytes.c_str(), int(encoding));
    ThrowWithReport(OSError(kFromEncodingFailed));
  }
  Whisper::MCFObject<CFStringRef> holder(string, true);
  return CFStringToUTF8String(holder.Get());
}

}  // namespace

std::string UTF8ToServerEncoding(const std::string& text) {
  return UTF8ToPreferredEncoding(text, PreferredEncoding.Get());
}

std::string ServerEncodingToUTF8(const std::string& bytes) {
  return ReadInEncoding(bytes, PreferredEncoding.Get(), true, "EncodingOrMacRomanToUTF8");
}

std::string PreferredEncodingToUTF8(const std::string& bytes) {
  return ReadInEncoding(bytes, PreferredEncoding.Get(), false, "EncodingToUTF8");
}

StringPool& OwnerGroupNames() {
  static StringPool pool;
  if (pool.strings == nullptr && !StringPool::Create(pool)) ThrowWithReport(OSError(memFullErr));
  return pool;
}

Size item_record_size(const void*, Size available) {
  return available >= Size(sizeof(item_rec)) ? Size(sizeof(item_rec)) : 0;
}

void init_item(item_rec* item) {
  std::memset(item, 0, sizeof *item);
  item->size = -1;
  item->kind = -1;
}

OSErr append_item(RecordList* list, const item_rec* item, UInt32) {
  return recordListAppend(list, item, nullptr) < 0 ? OSErr(memFullErr) : OSErr(noErr);
}
