#include "NeighbourServices.h"

#include "CoreFoundation.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::function<void(const std::string&)>& TranscriptSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

bool IsValidUTF8(const std::string& text) {
  CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                          kCFStringEncodingUTF8, false);
  if (s == nullptr) return false;
  CFRelease(s);
  return true;
}

std::string MacRomanToUTF8(const std::string& text) {
  CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                          kCFStringEncodingMacRoman, false);
  if (s == nullptr) return std::string();
  std::vector<char> out(size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1);
  CFStringGetCString(s, out.data(), CFIndex(out.size()), kCFStringEncodingUTF8);
  CFRelease(s);
  return std::string(out.data());
}

}  // namespace

void transcript_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string text;
  if (n >= 0 && size_t(n) < sizeof small) {
    text.assign(small, size_t(n));
  } else if (n >= 0) {
    text.resize(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(n));
  }
  va_end(args);
  for (char& c : text)
    if (c == '\r') c = '\n';
  if (TranscriptSink()) TranscriptSink()(text);
}

void SetTranscriptSink(std::function<void(const std::string&)> sink) { TranscriptSink() = std::move(sink); }

// The servers' encoding is UTF-8 until the setting that chooses it exists.
std::string UTF8ToServerEncoding(const std::string& text) { return text; }

std::string ServerEncodingToUTF8(const std::string& text) {
  return IsValidUTF8(text) ? text : MacRomanToUTF8(text);
}

std::string PreferredEncodingToUTF8(const std::string& text) { return ServerEncodingToUTF8(text); }

size_t copyCStringBounded(char* destination, const char* source, size_t size) {
  size_t length = std::strlen(source);
  if (size == 0) return length;
  size_t n = length < size - 1 ? length : size - 1;
  // Back up over continuation bytes so no character is cut in two.
  if (n < length)
    while (n > 0 && (UInt8(source[n]) & 0xC0) == 0x80) --n;
  std::memcpy(destination, source, n);
  destination[n] = '\0';
  return length - n;
}

UInt32 StringPool::Intern(StringPool& pool, const std::string& text) {
  for (size_t i = 0; i < pool.strings_.size(); ++i)
    if (pool.strings_[i] == text) return UInt32(i + 1);
  pool.strings_.push_back(text);
  return UInt32(pool.strings_.size());
}

std::optional<std::string> StringPool::At(const StringPool& pool, UInt32 position) {
  if (position == 0 || position > pool.strings_.size()) return std::nullopt;
  return pool.strings_[position - 1];
}

StringPool& OwnerGroupNames() {
  static StringPool pool;
  return pool;
}

std::string currentDateTimeString() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%x %X", &local);
  return text;
}

UInt32 TickCount() {
  static const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - start;
  return UInt32(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 60 / 1000);
}

SInt32 RetryDelayPreference() { return 0; }

void init_item(item_rec* item) { *item = item_rec(); }

void append_item(item_list* list, const item_rec* item, UInt32) { list->push_back(*item); }
