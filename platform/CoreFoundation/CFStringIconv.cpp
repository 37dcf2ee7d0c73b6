#include "platform/CoreFoundation/CFStringIconv.h"
#include "platform/CoreFoundation/CFStringEncodingTable.h"

#include <iconv.h>

#include <map>
#include <mutex>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One pair of descriptors per encoding, opened on first use; a descriptor
// keeps state between calls, so a lock keeps each use whole.
struct Descriptors {
  iconv_t decode = kNoConverter;
  iconv_t encode = kNoConverter;
};

std::mutex iconv_lock;

Descriptors* DescriptorsFor(CFStringEncoding encoding) {
  struct Table : std::map<CFStringEncoding, Descriptors> {
    ~Table() {
      for (auto& [encoding, pair] : *this) {
        if (pair.decode != kNoConverter) iconv_close(pair.decode);
        if (pair.encode != kNoConverter) iconv_close(pair.encode);
      }
    }
  };
  static Table table;
  auto found = table.find(encoding);
  if (found == table.end()) {
    Descriptors pair;
    if (const char* name = QuoltIconvNameForCFStringEncoding(encoding)) {
      pair.decode = iconv_open("UTF-16LE", name);
      pair.encode = iconv_open(name, "UTF-16LE");
      if (pair.decode == kNoConverter || pair.encode == kNoConverter) {
        if (pair.decode != kNoConverter) iconv_close(pair.decode);
        if (pair.encode != kNoConverter) iconv_close(pair.encode);
        pair = Descriptors{};
      }
    }
    found = table.emplace(encoding, pair).first;
  }
  return found->second.decode == kNoConverter ? nullptr : &found->second;
}

// All of the input through the descriptor, its pending state flushed; false
// for input it refuses or cuts short.
bool Run(iconv_t descriptor, const std::string& input, std::string& output) {
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  output.assign(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char* out = output.data();
  size_t out_left = output.size();
  if (iconv(descriptor, &in, &in_left, &out, &out_left) == size_t(-1) || in_left != 0) return false;
  if (iconv(descriptor, nullptr, nullptr, &out, &out_left) == size_t(-1)) return false;
  output.resize(output.size() - out_left);
  return true;
}

// The lead bytes of Shift-JIS's two-byte characters.
bool IsLeadByte(UInt8 byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

}  // namespace

bool QuoltIconvAvailable(CFStringEncoding encoding) {
  std::lock_guard<std::mutex> guard(iconv_lock);
  return DescriptorsFor(encoding) != nullptr;
}

// The bytes below 0x80 are read as ASCII, as the program's other Shift-JIS
// reads them: iconv's JIS X 0201 reading would turn every "\" and "~" of a
// file name into a yen sign and an overline. So the text is taken one
// character at a time, and only the others go through iconv.
bool QuoltIconvDecode(const UInt8* bytes, CFIndex count, CFStringEncoding encoding, std::u16string& out) {
  std::lock_guard<std::mutex> guard(iconv_lock);
  Descriptors* pair = DescriptorsFor(encoding);
  if (pair == nullptr) return false;
  out.clear();
  std::string utf16;
  for (CFIndex i = 0; i < count;) {
    if (bytes[i] < 0x80) {
      out.push_back(char16_t(bytes[i++]));
      continue;
    }
    const CFIndex length = IsLeadByte(bytes[i]) ? 2 : 1;
    if (i + length > count) return false;
    if (!Run(pair->decode, std::string(reinterpret_cast<const char*>(bytes + i), size_t(length)), utf16)) return false;
    for (size_t k = 0; k + 1 < utf16.size(); k += 2)
      out.push_back(char16_t(UInt8(utf16[k]) | UInt8(utf16[k + 1]) << 8));
    i += length;
  }
  return true;
}

bool QuoltIconvEncode(const char16_t* units, CFIndex count, CFStringEncoding encoding, std::string& out) {
  std::string utf16;
  utf16.reserve(size_t(count) * 2);
  for (CFIndex i = 0; i < count; ++i) {
    // iconv writes these as "\" and "~", which read back as themselves.
    if (units[i] == u'\u00A5' || units[i] == u'\u203E') return false;
    utf16.push_back(char(units[i] & 0xFF));
    utf16.push_back(char(units[i] >> 8));
  }
  std::lock_guard<std::mutex> guard(iconv_lock);
  Descriptors* pair = DescriptorsFor(encoding);
  return pair != nullptr && Run(pair->encode, utf16, out);
}

CFIndex QuoltIconvMaxBytesPerUnit(CFStringEncoding) { return 2; }
