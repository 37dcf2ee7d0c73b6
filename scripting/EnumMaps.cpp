/*
 * Translates between the numeric codes of settings and the four-character enumerators that scripts
 * use, and for proxies and line endings also the menu commands. Formats, proxies and line endings
 * are looked up in constant tables where the first match wins; notification options and SOCKS
 * versions go through switches. Unknown input is not an error in these conversions but yields a
 * fallback value. The enumerator lists let a caller tell a known code from one that fell back, and
 * RefuseEnumerator words the refusal.
 */
#include "scripting/EnumMaps.h"

#include "core/LocalizedText.h"
#include "scripting/AEDescriptors.h"

#include <boost/format.hpp>

#include <cstdio>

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
  // Codes outside 1 to 14 read as 'Unkn'. It has no row in the table, so EnumToFormatCode turns it
  // into 0 and not into the code it came from.
  return FOUR_CHAR_CODE("Unkn");
}

SInt16 EnumToFormatCode(OSType enumerator) {
  for (const FormatName& format : kFormats)
    if (format.enumerator == enumerator) return format.code;
  return 0;
}

namespace {

// The proxy pop-up's commands begin with Mac Roman 0xB9 (a pi).
constexpr UInt32 PiCommand(const char (&rest)[4]) {
  // Each character passes through UInt8 so that a negative char cannot spread its sign into the
  // higher bytes. "HST" gives 0xB9485354; the fourth array element is only the terminator.
  return (UInt32(0xB9) << 24) | (UInt32(UInt8(rest[0])) << 16) | (UInt32(UInt8(rest[1])) << 8) | UInt8(rest[2]);
}

struct ProxyName {
  SInt16 type;
  OSType enumerator;
  UInt32 command;
};

constexpr ProxyName kProxies[] = {
    {1, FOUR_CHAR_CODE("PxSh"), PiCommand("HST")}, {2, FOUR_CHAR_CODE("PxUI"), PiCommand("L,U")},
    {3, FOUR_CHAR_CODE("PxOp"), PiCommand("OPN")}, {4, FOUR_CHAR_CODE("PxTr"), PiCommand("   ")},
    {5, FOUR_CHAR_CODE("PxUn"), PiCommand("U  ")}, {6, FOUR_CHAR_CODE("Pxfr"), PiCommand("P@H")},
    {7, FOUR_CHAR_CODE("Pxrr"), PiCommand("U@H")}, {8, FOUR_CHAR_CODE("Pxrf"), PiCommand("UPH")},
};
// ProxyRow uses this as a position too, taking element 4 for type 5, so the row of this type has
// to stay fifth in the table.
constexpr SInt16 kUnknownProxyType = 5;

const ProxyName& ProxyRow(SInt16 proxyType) {
  for (const ProxyName& row : kProxies)
    if (row.type == proxyType) return row;
  return kProxies[kUnknownProxyType - 1];
}

struct LineEndingName {
  SInt16 style;
  OSType enumerator;
  UInt32 command;
};

constexpr LineEndingName kLineEndings[] = {
    {1, FOUR_CHAR_CODE("eolM"), FOUR_CHAR_CODE("LEr ")},
    {2, FOUR_CHAR_CODE("eolU"), FOUR_CHAR_CODE("LEn ")},
    {3, FOUR_CHAR_CODE("eolD"), FOUR_CHAR_CODE("LErn")},
};

// An unknown style gets the first row, which is style 1, in line with the 1 that the reverse
// lookups return.
const LineEndingName& LineEndingRow(SInt16 style) {
  for (const LineEndingName& row : kLineEndings)
    if (row.style == style) return row;
  return kLineEndings[0];
}

}  // namespace

OSType ProxyTypeToEnum(SInt16 proxyType) { return ProxyRow(proxyType).enumerator; }

SInt16 EnumToProxyType(OSType enumerator) {
  for (const ProxyName& row : kProxies)
    if (row.enumerator == enumerator) return row.type;
  return kUnknownProxyType;
}

UInt32 ProxyTypeToCommand(SInt16 proxyType) { return ProxyRow(proxyType).command; }

OSType NotifyOptionToEnum(SInt32 option) {
  switch (option) {
    case 0: return FOUR_CHAR_CODE("NNon");
    case 3: return FOUR_CHAR_CODE("NSpk");
    case 4: return FOUR_CHAR_CODE("NSnd");
    // Options 1 and 2 and unknown values all land here, and the enumerator reads back as 1, so a 2
    // does not survive a round trip.
    default: return FOUR_CHAR_CODE("NBee");
  }
}

SInt32 EnumToNotifyOption(OSType enumerator) {
  switch (enumerator) {
    case FOUR_CHAR_CODE("NNon"): return 0;
    case FOUR_CHAR_CODE("NSpk"): return 3;
    case FOUR_CHAR_CODE("NSnd"): return 4;
    default: return 1;
  }
}

OSType SocksVersionToEnum(UInt16 version) {
  switch (version) {
    case 1024: return FOUR_CHAR_CODE("Sk40");
    case 1280: return FOUR_CHAR_CODE("Sk50");
    // Any other version reads as 'Sk43', which converts back to 1072 whatever the number was.
    default: return FOUR_CHAR_CODE("Sk43");
  }
}

UInt16 EnumToSocksVersion(OSType enumerator) {
  switch (enumerator) {
    case FOUR_CHAR_CODE("Sk40"): return 1024;
    case FOUR_CHAR_CODE("Sk50"): return 1280;
    default: return 1072;
  }
}

OSType LineEndingToEnum(SInt16 style) { return LineEndingRow(style).enumerator; }

SInt16 EnumToLineEnding(OSType enumerator) {
  for (const LineEndingName& row : kLineEndings)
    if (row.enumerator == enumerator) return row.style;
  return 1;
}

UInt32 LineEndingToCommand(SInt16 style) { return LineEndingRow(style).command; }

SInt16 CommandToLineEnding(UInt32 command) {
  for (const LineEndingName& row : kLineEndings)
    if (row.command == command) return row.style;
  return 1;
}

std::vector<OSType> ProxyTypeEnumerators() {
  std::vector<OSType> codes;
  for (const ProxyName& row : kProxies) codes.push_back(row.enumerator);
  return codes;
}

std::vector<OSType> NotifyOptionEnumerators() {
  return {FOUR_CHAR_CODE("NNon"), FOUR_CHAR_CODE("NBee"), FOUR_CHAR_CODE("NSpk"), FOUR_CHAR_CODE("NSnd")};
}

std::vector<OSType> SocksVersionEnumerators() {
  return {FOUR_CHAR_CODE("Sk40"), FOUR_CHAR_CODE("Sk43"), FOUR_CHAR_CODE("Sk50")};
}

std::vector<OSType> LineEndingEnumerators() {
  std::vector<OSType> codes;
  for (const LineEndingName& row : kLineEndings) codes.push_back(row.enumerator);
  return codes;
}

std::vector<OSType> TransferFormatEnumerators() {
  std::vector<OSType> codes;
  // Going by code lists each format once under its first enumerator, which leaves out 'ctxt' and
  // 'RawD'. The bound has to follow the highest code in the table.
  for (SInt16 code = 1; code <= 14; ++code) codes.push_back(FormatCodeToEnum(code));
  return codes;
}

std::string CodeText(OSType code) {
  std::string text;
  // Takes the bytes from the highest down, so 0x54657874 reads as "Text".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xFF);
    // Bytes that do not print are written as the notation's escapes would.
    if (c >= 0x20 && c < 0x7F) {
      text += c;
    } else {
      char escaped[5];
      // Without the UInt8 step a signed char such as 0xB9 would widen to FFFFFFB9. The buffer
      // holds a backslash, an x, two digits and the terminator.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(UInt8(c)));
      text += escaped;
    }
  }
  return text;
}

OSErr RefuseEnumerator(const std::string& what, OSType given, const std::vector<OSType>& taken, OSErr status) {
  std::string list;
  for (size_t i = 0; i < taken.size(); ++i) {
    // Commas separate the codes except before the last: three codes read "Sk40, Sk43 or Sk50", and
    // a single one has no separator.
    if (i > 0) list += i + 1 == taken.size() ? Localize(" or ", "Script error: before the last of the codes") : ", ";
    list += CodeText(taken[i]);
  }
  // The numbered placeholders let a translation put the three parts in another order.
  NoteEventFailure((boost::format(Localize("%1% takes %2%; %3% is not one of them.",
                                           "Script error; %1% = the setting or parameter, %2% = its codes, %3% = "
                                           "the code given")) %
                    what % list % CodeText(given))
                       .str());
  // The status comes back unchanged, so a caller can report and return in one statement.
  return status;
}
