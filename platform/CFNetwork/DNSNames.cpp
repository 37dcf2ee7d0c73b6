/*
 * Converts names between dotted text and the length-prefixed labels of DNS messages. ReadName
 * checks each position against the message before it reads there and follows compression pointers;
 * AppendWireName undoes the escapes and writes plain labels. Both count the closing zero byte
 * towards the same 255 byte limit.
 */
#include "platform/CFNetwork/DNSNames.h"

#include <cctype>

namespace DNSNames {

namespace {

constexpr size_t kLongestName = 255;

}  // namespace

int ReadName(const UInt8** cursor, const UInt8* msg, size_t len, std::string* out) {
  if (out != nullptr) out->clear();
  const UInt8* end = msg + len;
  const UInt8* p = *cursor;
  // The first pointer must lead before itself and every further one before
  // the target of the last: the jumps only go backwards, so reading ends.
  const UInt8* limit = p;
  bool jumped = false;
  size_t wire_length = 0;
  for (;;) {
    if (p < msg || p >= end) return kPastEnd;
    UInt8 length = *p;
    if (length == 0) {
      if (!jumped) *cursor = p + 1;
      return kNameRead;
    }
    if ((length & 0xC0) == 0xC0) {
      if (p + 1 >= end) return kPastEnd;
      // The low 14 bits are an offset from the message's start: C0 0C leads to byte 12.
      const UInt8* target = msg + (size_t(length & 0x3F) << 8 | p[1]);
      if (!jumped) {
        *cursor = p + 2;
        limit = p;
      }
      jumped = true;
      if (target >= limit) return kBadPointer;
      limit = target;
      p = target;
      continue;
    }
    if ((length & 0xC0) != 0) return kBadPointer;  // 64 to 191: no such label kind here
    if (size_t(end - p) <= length) return kPastEnd;
    // Counted across jumps too, so a name pieced together through pointers meets the same limit.
    wire_length += length + 1;
    if (wire_length + 1 > kLongestName) return kPastEnd;
    if (out != nullptr) {
      out->append(reinterpret_cast<const char*>(p + 1), length);
      out->push_back('.');
    }
    p += length + 1;
  }
}

bool AppendWireName(const std::string& name, std::string& wire) {
  std::string label;
  size_t total = 0;
  auto finish = [&]() {
    // 63 is the most a length byte can say, as its top two bits mark pointers.
    if (label.empty() || label.size() > 63) return false;
    total += label.size() + 1;
    if (total + 1 > kLongestName) return false;
    wire.push_back(char(label.size()));
    wire += label;
    label.clear();
    return true;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\\') {
      if (i + 3 < name.size() && std::isdigit(UInt8(name[i + 1])) && std::isdigit(UInt8(name[i + 2])) &&
          std::isdigit(UInt8(name[i + 3]))) {
        // Three digits are a decimal byte value: \032 gives a space.
        int value = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
        if (value > 255) return false;
        label.push_back(char(value));
        i += 3;
      } else if (i + 1 < name.size()) {
        label.push_back(name[++i]);
      } else {
        return false;
      }
    } else if (c == '.') {
      if (!finish()) return false;
    } else {
      label.push_back(c);
    }
  }
  // The final dot is optional, and an empty name becomes the lone zero byte of the root.
  if (!label.empty() && !finish()) return false;
  wire.push_back('\0');
  return true;
}

}  // namespace DNSNames
