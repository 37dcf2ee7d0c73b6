#include "scripting/EnumMaps.h"

namespace {

struct FormatName {
  SInt16 code;
  OSType enumerator;
};

// The first entry of a code is the enumerator it reads as; 'ctxt' and 'RawD'
// are accepted on the way in only.
constexpr FormatName kFormats[] = {
    {1, FOUR_CHAR_CODE("Text")},  {1, FOUR_CHAR_CODE("ctxt")},  {2, FOUR_CHAR_CODE("WTxt")},
    {3, FOUR_CHAR_CODE("MBn3")},  {4, FOUR_CHAR_CODE("tBin")},  {4, FOUR_CHAR_CODE("RawD")},
    {5, FOUR_CHAR_CODE("BHex")},  {6, FOUR_CHAR_CODE("ApSg")},  {7, FOUR_CHAR_CODE("MHst")},
    {8, FOUR_CHAR_CODE("MBn1")},  {9, FOUR_CHAR_CODE("tAut")},  {10, FOUR_CHAR_CODE("MBn2")},
    {11, FOUR_CHAR_CODE("StfX")}, {12, FOUR_CHAR_CODE("Gzip")}, {13, FOUR_CHAR_CODE("ZipF")},
    {14, FOUR_CHAR_CODE("TarG")},
};

}  // namespace

OSType FormatCodeToEnum(SInt16 formatCode) {
  for (const FormatName& format : kFormats)
    if (format.code == formatCode) return format.enumerator;
  return FOUR_CHAR_CODE("Unkn");
}

SInt16 EnumToFormatCode(OSType enumerator) {
  for (const FormatName& format : kFormats)
    if (format.enumerator == enumerator) return format.code;
  return 0;
}
