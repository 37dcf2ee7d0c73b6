/*
 * Makes UUIDs from random bytes or from text and gives them back as text or as a plain struct. The
 * 16 bytes are kept in the order in which the text writes them, so parsing and printing need no
 * byte swapping. Both ways of making one fill a new object before handing it out.
 */
#include "platform/CoreFoundation/CFRuntime.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <random>

struct __CFUUID : QuoltCFObject {
  __CFUUID() : QuoltCFObject(CFUUIDGetTypeID()) {}
  bool Equals(const QuoltCFObject& other) const override {
    return std::memcmp(bytes, static_cast<const __CFUUID&>(other).bytes, 16) == 0;
  }
  // Equal UUIDs share their leading bytes, so they hash alike, as Equals requires.
  CFHashCode Hash() const override {
    CFHashCode h;
    std::memcpy(&h, bytes, sizeof h);
    return h;
  }
  UInt8 bytes[16] = {};
};

CFUUIDRef CFUUIDCreate(CFAllocatorRef) {
  auto* uuid = new __CFUUID;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A short read counts as failure, and the fallback then overwrites all 16 bytes.
  bool filled = fd >= 0 && read(fd, uuid->bytes, 16) == 16;
  if (fd >= 0) close(fd);
  if (!filled) {
    std::random_device device;
    for (auto& b : uuid->bytes) b = UInt8(device());
  }
  // Keeps the low four bits: 0xAB becomes 0x4B.
  uuid->bytes[6] = UInt8((uuid->bytes[6] & 0x0F) | 0x40);  // version 4, random
  // Sets the top two bits to binary 10, the standard variant: 0xFF becomes 0xBF.
  uuid->bytes[8] = UInt8((uuid->bytes[8] & 0x3F) | 0x80);
  return uuid;
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef str) {
  std::string text = QuoltCFStringToUTF8(str);
  auto* uuid = new __CFUUID;
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '-') continue;
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // The count is tested before the write, so a 33rd digit never lands past bytes[15].
    if (v < 0 || n >= 32) {
      delete uuid;
      return nullptr;
    }
    // Even digits fill the high half: "4B" gives 0x40, then 0x4B. This needs the bytes to start at
    // zero.
    uuid->bytes[n / 2] = UInt8(uuid->bytes[n / 2] | (n % 2 == 0 ? v << 4 : v));
    ++n;
  }
  if (n != 32) {
    delete uuid;
    return nullptr;
  }
  return uuid;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
  // 32 digits, 4 dashes and the terminator.
  char text[37];
  const UInt8* b = uuid->bytes;
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  CFUUIDBytes out;
  std::memcpy(&out, uuid->bytes, 16);
  return out;
}
