// Property lists in XML and binary form, read and written with libplist.
#include "platform/CoreFoundation/CFRuntime.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Nesting deeper than this is refused rather than followed: the bytes come
// from files that anybody may have edited.
constexpr int kMaxDepth = 512;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistDeleter>;

CFTypeRef FromNode(plist_t node, int depth);

CFTypeRef DictionaryFromNode(plist_t node, int depth) {
  CFMutableDictionaryRef dict =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  bool ok = true;
  while (ok && iter != nullptr) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, iter, &key, &value);
    if (key == nullptr) break;
    CFStringRef cf_key = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    std::free(key);
    CFTypeRef cf_value = value != nullptr ? FromNode(value, depth + 1) : nullptr;
    if (cf_key != nullptr && cf_value != nullptr)
      CFDictionarySetValue(dict, cf_key, cf_value);
    else
      ok = false;
    if (cf_key != nullptr) CFRelease(cf_key);
    if (cf_value != nullptr) CFRelease(cf_value);
  }
  std::free(iter);
  if (!ok) {
    CFRelease(dict);
    return nullptr;
  }
  return dict;
}

CFTypeRef FromNode(plist_t node, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
      // libplist keeps every integer in 64 bits; negative ones as their
      // two's complement.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      int64_t signed_value = int64_t(value);
      return CFNumberCreate(nullptr, kCFNumberSInt64Type, &signed_value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
    }
    case PLIST_STRING: {
      // Read by pointer and length: libplist's copying getter asserts on a
      // string that holds a NUL, which no text of ours may hold anyway.
      uint64_t length = 0;
      const char* value = plist_get_string_ptr(node, &length);
      if (value == nullptr || length > uint64_t(std::numeric_limits<CFIndex>::max()) ||
          std::memchr(value, 0, size_t(length)) != nullptr)
        return nullptr;
      return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(value), CFIndex(length),
                                     kCFStringEncodingUTF8, false);
    }
    case PLIST_DATA: {
      char* value = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &value, &length);
      CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value), CFIndex(length));
      std::free(value);
      return data;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return CFDateCreate(nullptr, double(sec) + double(usec) / 1e6);
    }
    case PLIST_ARRAY: {
      CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
      uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) {
        CFTypeRef value = FromNode(plist_array_get_item(node, i), depth + 1);
        if (value == nullptr) {
          CFRelease(array);
          return nullptr;
        }
        CFArrayAppendValue(array, value);
        CFRelease(value);
      }
      return array;
    }
    case PLIST_DICT: return DictionaryFromNode(node, depth);
    default: return nullptr;  // keys and uids stand in no list of ours
  }
}

// A new node for a value; null when the value is no property list.
plist_t ToNode(CFTypeRef value, int depth) {
  if (value == nullptr || depth > kMaxDepth) return nullptr;
  CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) {
    std::string text = QuoltCFStringToUTF8(static_cast<CFStringRef>(value));
    return plist_new_string(text.c_str());
  }
  if (type == CFBooleanGetTypeID()) return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
  if (type == CFNumberGetTypeID()) {
    auto number = static_cast<CFNumberRef>(value);
    if (CFNumberIsFloatType(number)) {
      double real = 0;
      CFNumberGetValue(number, kCFNumberDoubleType, &real);
      return plist_new_real(real);
    }
    int64_t integer = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &integer);
    return plist_new_uint(uint64_t(integer));
  }
  if (type == CFDataGetTypeID()) {
    auto data = static_cast<CFDataRef>(value);
    return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), uint64_t(CFDataGetLength(data)));
  }
  if (type == CFDateGetTypeID()) {
    double at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(value));
    if (!(at >= std::numeric_limits<int32_t>::min() && at <= std::numeric_limits<int32_t>::max())) return nullptr;
    double sec = std::floor(at);
    return plist_new_date(int32_t(sec), int32_t(std::lround((at - sec) * 1e6)) % 1000000);
  }
  if (type == CFArrayGetTypeID()) {
    auto array = static_cast<CFArrayRef>(value);
    PlistHolder node(plist_new_array());
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      plist_t item = ToNode(CFArrayGetValueAtIndex(array, i), depth + 1);
      if (item == nullptr) return nullptr;
      plist_array_append_item(node.get(), item);
    }
    return node.release();
  }
  if (type == CFDictionaryGetTypeID()) {
    auto dict = static_cast<CFDictionaryRef>(value);
    CFIndex count = CFDictionaryGetCount(dict);
    std::unique_ptr<const void*[]> keys(new const void*[size_t(count) + 1]);
    std::unique_ptr<const void*[]> values(new const void*[size_t(count) + 1]);
    CFDictionaryGetKeysAndValues(dict, keys.get(), values.get());
    PlistHolder node(plist_new_dict());
    for (CFIndex i = 0; i < count; ++i) {
      if (keys[i] == nullptr || CFGetTypeID(keys[i]) != CFStringGetTypeID()) return nullptr;
      plist_t item = ToNode(values[i], depth + 1);
      if (item == nullptr) return nullptr;
      std::string key = QuoltCFStringToUTF8(static_cast<CFStringRef>(keys[i]));
      plist_dict_set_item(node.get(), key.c_str(), item);
    }
    return node.release();
  }
  return nullptr;
}

bool HasPrefix(const UInt8* bytes, CFIndex length, const char* prefix) {
  for (CFIndex i = 0; prefix[i] != '\0'; ++i)
    if (i >= length || bytes[i] != UInt8(prefix[i])) return false;
  return true;
}

uint64_t BigEndian(const UInt8* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Whether a binary property list has a string (a key or a value) with a NUL
// in it, or one whose length this check cannot read. libplist cuts such an
// ASCII string short, and aborts the program on such a UTF-16 one as it
// reads a key or a string, so these lists are refused before libplist reads
// them. Every object libplist can reach is listed in the offset table; a
// string that does not fit in the bytes is left to libplist to refuse.
bool BinaryListHasStringWithNUL(const UInt8* bytes, size_t length) {
  constexpr size_t kTrailerSize = 32;
  if (length < 8 + kTrailerSize) return false;
  const UInt8* trailer = bytes + length - kTrailerSize;
  size_t offset_size = trailer[6];
  uint64_t count = BigEndian(trailer + 8, 8);
  uint64_t table = BigEndian(trailer + 24, 8);
  size_t body_end = length - kTrailerSize;
  if (offset_size == 0 || offset_size > 8 || table < 8 || table > body_end) return false;
  count = std::min<uint64_t>(count, (body_end - table) / offset_size);
  std::vector<uint64_t> offsets;
  offsets.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = BigEndian(bytes + table + i * offset_size, offset_size);
    if (at < length) offsets.push_back(at);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  // Strings may overlap; each byte is looked at once per kind (ASCII, and
  // UTF-16 at even and at odd offsets), so crafted overlaps cost nothing.
  size_t ascii_done = 0;
  size_t utf16_done[2] = {0, 0};
  for (uint64_t at : offsets) {
    UInt8 marker = bytes[at];
    int kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) continue;
    size_t start = size_t(at) + 1;
    uint64_t units = marker & 0x0F;
    if (units == 0x0F) {
      // libplist reads lengths of 16 and 32 bytes too: any length that is
      // not checked here could hide a NUL, so the list is refused.
      if (start >= length || bytes[start] >> 4 != 0x1) return true;
      size_t size = size_t(1) << (bytes[start] & 0x0F);
      if (size > 8 || length - start - 1 < size) return true;
      units = BigEndian(bytes + start + 1, size);
      start += 1 + size;
    }
    size_t unit_size = kind == 0x6 ? 2 : 1;
    if (units > (length - start) / unit_size) continue;
    size_t end = start + size_t(units) * unit_size;
    if (kind == 0x5) {
      size_t from = std::max(start, ascii_done);
      if (from < end && std::memchr(bytes + from, 0, end - from) != nullptr) return true;
      ascii_done = std::max(ascii_done, end);
    } else {
      size_t& done = utf16_done[start % 2];
      for (size_t i = std::max(start, done); i + 1 < end; i += 2)
        if (bytes[i] == 0 && bytes[i + 1] == 0) return true;
      done = std::max(done, end);
    }
  }
  return false;
}

}  // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
  if (error != nullptr) *error = nullptr;
  if (data == nullptr) return nullptr;
  CFIndex length = CFDataGetLength(data);
  if (length <= 0 || length > CFIndex(std::numeric_limits<uint32_t>::max())) return nullptr;
  const UInt8* bytes = CFDataGetBytePtr(data);
  if (HasPrefix(bytes, length, "bplist") && BinaryListHasStringWithNUL(bytes, size_t(length))) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes), uint32_t(length), &root);
  if (root == nullptr) return nullptr;
  PlistHolder holder(root);
  CFTypeRef result = FromNode(root, 0);
  if (result != nullptr && format != nullptr)
    *format = HasPrefix(bytes, length, "bplist00") ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
  return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef plist, CFPropertyListFormat format, CFOptionFlags,
                                   CFErrorRef* error) {
  if (error != nullptr) *error = nullptr;
  if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) return nullptr;
  plist_t node = ToNode(plist, 0);
  if (node == nullptr) return nullptr;
  PlistHolder holder(node);
  char* out = nullptr;
  uint32_t length = 0;
  if (format == kCFPropertyListXMLFormat_v1_0)
    plist_to_xml(node, &out, &length);
  else
    plist_to_bin(node, &out, &length);
  if (out == nullptr) return nullptr;
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out), CFIndex(length));
  std::free(out);
  return data;
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
  if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) return false;
  plist_t node = ToNode(plist, 0);
  if (node == nullptr) return false;
  plist_free(node);
  return true;
}
