// The formats a transfer is carried out in, as one small number, and its
// conversions to the Format menu's commands, the file type registry's kinds,
// the archive engine's format names and the status line's suffix.
#pragma once

#include "files/types/FileTypes.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <string>

typedef SInt16 format_code;

enum : format_code {
  kFormatNone = 0,
  kFormatText = 1,
  kFormatText2 = 2,  // downloads treat it as text
  kFormatMacBinaryIII = 3,
  kFormatBinary = 4,
  kFormatBinHex = 5,
  kFormatAppleSingle = 6,
  kFormatMacHost = 7,
  kFormatMacBinaryI = 8,
  kFormatAutomatic = 9,
  kFormatMacBinaryII = 10,
  kFormatStuffItX = 11,
  kFormatGzip = 12,
  kFormatZip = 13,
  kFormatTarGz = 14
};

// The Format menu's commands: 0xC4 ('ƒ' in Mac OS Roman) and three letters.
enum : UInt32 {
  kFormatCommandText = 0xC4545854,
  kFormatCommandMacBinary = 0xC44D424E,
  kFormatCommandBinary = 0xC442494E,
  kFormatCommandBinHex = 0xC4485158,
  kFormatCommandAppleSingle = 0xC4415053,
  kFormatCommandAutomatic = 0xC4415554,
  kFormatCommandStuffItX = 0xC4535458,
  kFormatCommandGzip = 0xC4475A50,
  kFormatCommandZip = 0xC45A4950,
  kFormatCommandTarGz = 0xC4545247
};

UInt32 FormatCodeToCommand(SInt32 code);
// Not a round trip: the text and MacBinary variants come back as 1 and 3,
// and an unknown command as binary (4), never "none".
SInt32 CommandToFormatCode(UInt32 command);
bool IsArchiveFormatCode(SInt32 code);
bool IsStuffItEngineFormatCode(SInt32 code);
// The registry's kind of a format; automatic (9) has none (an assertion).
AbstractType FormatCodeToAbstractType(SInt32 code);
SInt32 AbstractTypeToFormatCode(const AbstractType& type);
// "sitx", "gz", "zip", "targz"; any other code is an assertion.
std::string FormatCodeToStuffItEngineFormat(SInt32 code);
// " as text file", " as binary data", ...; empty for 0, and for 9 or an
// unknown code after a check report.
std::string format_suffix_text(SInt32 code);
