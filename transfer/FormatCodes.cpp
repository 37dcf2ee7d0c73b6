/*
 * Turns a transfer's format number into the menu command, registry kind, archive engine name and
 * status suffix that go with it, and turns commands and kinds back into numbers. Commands and
 * suffixes come from one table indexed by the number itself; the other conversions are switches or
 * a search. Several numbers share a command or a kind, so the way back gives one representative of
 * each group. Commands and kinds without a match become binary.
 */
#include "transfer/FormatCodes.h"

#include "core/Assertions.h"
#include "core/LocalizedText.h"

namespace {

// A row's position is its key: a row inserted or moved shifts the command and suffix of the codes
// behind it, and kLastFormat has to stay the index of the last row.
struct FormatRow {
  UInt32 command;
  const char* suffix;
};

// Indexed by format code, 0 to 14.
constexpr FormatRow kFormats[] = {
    {kFormatCommandBinary, ""},
    {kFormatCommandText, " as text file"},
    {kFormatCommandText, " as text file"},
    {kFormatCommandMacBinary, " as MacBinary"},
    {kFormatCommandBinary, " as binary data"},
    {kFormatCommandBinHex, " as BinHex"},
    {kFormatCommandAppleSingle, " as AppleSingle"},
    {kFormatCommandMacBinary, " as MacHost"},
    {kFormatCommandMacBinary, " as MacBinary"},
    {kFormatCommandAutomatic, ""},
    {kFormatCommandMacBinary, " as MacBinary"},
    {kFormatCommandStuffItX, " as StuffIt X Archive"},
    {kFormatCommandGzip, " as Gzip"},
    {kFormatCommandZip, " as Zip Archive"},
    {kFormatCommandTarGz, " as Gzipped Tar Archive"},
};
constexpr SInt32 kLastFormat = kFormatTarGz;

}  // namespace

// The range test keeps negative codes and codes above 14 out of the table. Code 10 gives the
// MacBinary command, which CommandToFormatCode turns into 3.
UInt32 FormatCodeToCommand(SInt32 code) {
  if (code < 0 || code > kLastFormat) return kFormatCommandBinary;
  return kFormats[code].command;
}

SInt32 CommandToFormatCode(UInt32 command) {
  switch (command) {
    case kFormatCommandText: return kFormatText;
    case kFormatCommandMacBinary: return kFormatMacBinaryIII;
    case kFormatCommandBinary: return kFormatBinary;
    case kFormatCommandBinHex: return kFormatBinHex;
    case kFormatCommandAppleSingle: return kFormatAppleSingle;
    case kFormatCommandAutomatic: return kFormatAutomatic;
    case kFormatCommandStuffItX: return kFormatStuffItX;
    case kFormatCommandGzip: return kFormatGzip;
    case kFormatCommandZip: return kFormatZip;
    case kFormatCommandTarGz: return kFormatTarGz;
    default: return kFormatBinary;
  }
}

bool IsArchiveFormatCode(SInt32 code) { return code == kFormatStuffItX || code == kFormatZip || code == kFormatTarGz; }

// The range test relies on codes 11 to 14 being consecutive. Gzip counts here but not in
// IsArchiveFormatCode, since it compresses a single stream instead of packing several files.
bool IsStuffItEngineFormatCode(SInt32 code) { return code >= kFormatStuffItX && code <= kFormatTarGz; }

AbstractType FormatCodeToAbstractType(SInt32 inFormatCode) {
  QUOLT_ASSERT(inFormatCode != 9);
  WellKnownTypeHandles& types = WellKnownTypes();
  switch (inFormatCode) {
    case kFormatText: return types.text.Resolve();
    case kFormatMacBinaryIII: return types.macbinary.Resolve();
    case kFormatBinHex: return types.binhex.Resolve();
    case kFormatAppleSingle: return types.applesingle.Resolve();
    case kFormatStuffItX: return types.stuffit.Resolve();
    case kFormatGzip: return types.gzip.Resolve();
    case kFormatZip: return types.zip.Resolve();
    case kFormatTarGz: return types.gzip_tar.Resolve();
    // Codes 0, 2, 7, 8 and 10 end here together with binary, although FormatCodeToCommand gives
    // them text or MacBinary commands in part.
    default: return types.data.Resolve();
  }
}

SInt32 AbstractTypeToFormatCode(const AbstractType& type) {
  WellKnownTypeHandles& types = WellKnownTypes();
  const std::pair<const LazyType*, SInt32> order[] = {
      {&types.text, kFormatText},     {&types.macbinary, kFormatMacBinaryIII}, {&types.applesingle, kFormatAppleSingle},
      {&types.binhex, kFormatBinHex}, {&types.stuffit, kFormatStuffItX},       {&types.gzip, kFormatGzip},
      {&types.zip, kFormatZip},       {&types.gzip_tar, kFormatTarGz},
  };
  const std::string identifier = type.GetIdentifier();
  // Identifiers must be equal, so a kind that merely conforms to one of these comes out as binary.
  for (const auto& [kind, code] : order)
    if (kind->GetIdentifier() == identifier) return code;
  return kFormatBinary;
}

std::string FormatCodeToStuffItEngineFormat(SInt32 code) {
  switch (code) {
    case kFormatStuffItX: return "sitx";
    case kFormatGzip: return "gz";
    case kFormatZip: return "zip";
    case kFormatTarGz: return "targz";
    default: QUOLT_ASSERT(false);
  }
}

std::string format_suffix_text(SInt32 code) {
  // None is tested first so that it gives an empty suffix without the report that automatic and
  // out-of-range codes cause.
  if (code == kFormatNone) return std::string();
  if (code < 0 || code == kFormatAutomatic || code > kLastFormat) {
    InlineAssertReport("txstatus", 478);
    return std::string();
  }
  return Localize(kFormats[code].suffix, "Transfer Window: status format string");
}
