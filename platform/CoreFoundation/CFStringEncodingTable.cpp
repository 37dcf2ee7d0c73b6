#include "platform/CoreFoundation/CFStringEncodingTable.h"

namespace {

struct EncodingName {
  CFStringEncoding encoding;
  const char* converter;
};

// Encodings that the program converts through ICU. UTF-8, UTF-16, UTF-32,
// ASCII and Latin-1 are converted without it.
constexpr EncodingName kEncodingNames[] = {
    {kCFStringEncodingMacRoman, "macintosh"},
    {kCFStringEncodingWindowsLatin1, "windows-1252"},
    {kCFStringEncodingNextStepLatin, nullptr},
    {0x0202, "ISO-8859-2"},
    {0x0203, "ISO-8859-3"},
    {0x0204, "ISO-8859-4"},
    {0x0205, "ISO-8859-5"},
    {0x0206, "ISO-8859-6"},
    {0x0207, "ISO-8859-7"},
    {0x0208, "ISO-8859-8"},
    {0x0209, "ISO-8859-9"},
    {0x020A, "ISO-8859-10"},
    {0x020B, "ISO-8859-11"},
    {0x020D, "ISO-8859-13"},
    {0x020E, "ISO-8859-14"},
    {0x020F, "ISO-8859-15"},
    {0x0501, "windows-1250"},
    {0x0502, "windows-1251"},
    {0x0503, "windows-1253"},
    {0x0504, "windows-1254"},
    {0x0505, "windows-1255"},
    {0x0506, "windows-1256"},
    {0x0507, "windows-1257"},
    {0x0508, "windows-1258"},
    {0x0007, "x-mac-cyrillic"},
    {0x001D, "x-mac-centraleurroman"},
    {0x041D, "windows-874"},  // DOS Thai
    {0x0422, "windows-949"},  // DOS Korean
    {0x0423, "windows-950"},  // DOS Traditional Chinese
    {0x0820, "ISO-2022-JP"},
    {0x0840, "ISO-2022-KR"},
    {0x0A01, "Shift_JIS"},
    {0x0920, "EUC-JP"},
    {0x0930, "EUC-CN"},  // GB 2312
    {0x0940, "EUC-KR"},
    {0x0A02, "KOI8-R"},
    {0x0A08, "KOI8-U"},
    {0x0A03, "Big5"},
    {0x0A06, "Big5-HKSCS"},  // a later edition of HKSCS, a superset of 1999's
    {0x0A05, "HZ"},
    {0x0632, "GB18030"},
    // No ICU converter: Mac Korean (0x0003) and Shift-JIS X0213 (0x0628).
};

// ICU's tables lack these; glibc's iconv has them.
constexpr EncodingName kIconvNames[] = {
    {0x0628, "SHIFT_JISX0213"},
};

}  // namespace

const char* QuoltICUNameForCFStringEncoding(CFStringEncoding encoding) {
  for (const EncodingName& entry : kEncodingNames)
    if (entry.encoding == encoding) return entry.converter;
  return nullptr;
}

const char* QuoltIconvNameForCFStringEncoding(CFStringEncoding encoding) {
  for (const EncodingName& entry : kIconvNames)
    if (entry.encoding == encoding) return entry.converter;
  return nullptr;
}
