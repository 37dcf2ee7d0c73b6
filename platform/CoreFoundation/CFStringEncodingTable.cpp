#include "CFStringEncodingTable.h"

namespace {

struct EncodingName {
  CFStringEncoding encoding;
  const char* icu_name;
};

// Encodings that the program converts through ICU. UTF-8, UTF-16, UTF-32,
// ASCII and Latin-1 are converted without it.
constexpr EncodingName kEncodingNames[] = {
    {kCFStringEncodingMacRoman, "macintosh"},
    {kCFStringEncodingWindowsLatin1, "windows-1252"},
    {kCFStringEncodingNextStepLatin, nullptr},
    {0x0202, "ISO-8859-2"},
    {0x0205, "ISO-8859-5"},
    {0x0207, "ISO-8859-7"},
    {0x0209, "ISO-8859-9"},
    {0x020F, "ISO-8859-15"},
    {0x0501, "windows-1250"},
    {0x0502, "windows-1251"},
    {0x0A01, "Shift_JIS"},
    {0x0920, "EUC-JP"},
    {0x0930, "EUC-CN"},    // GB 2312
    {0x0940, "EUC-KR"},
    {0x0A02, "KOI8-R"},
    {0x0A03, "Big5"},
    {0x0632, "GB18030"},
};

}  // namespace

const char* QuoltICUNameForCFStringEncoding(CFStringEncoding encoding) {
  for (const EncodingName& entry : kEncodingNames)
    if (entry.encoding == encoding) return entry.icu_name;
  return nullptr;
}
