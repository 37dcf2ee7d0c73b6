/*
 * Keeps one fixed table of transfer modes and looks up its rows by identifier, code, enumerator or
 * command. Each lookup hands a predicate to FindMode, which scans the table in order and returns a
 * reference into it, so callers share the rows and free nothing. The constants at the end are
 * copies made through the same lookup.
 */
#include "files/types/TransferMode.h"

#include "core/Assertions.h"

#include <algorithm>

TransferMode::TransferMode(std::string identifier, SInt32 code, OSType enumerator, UInt32 command)
    : identifier_(std::move(identifier)), code_(code), enumerator_(enumerator), command_(command) {}

const std::vector<TransferMode>& GetTransferModes() {
  // A function-local static: lookups made by other modules' static
  // initialisers find the table built.
  static const std::vector<TransferMode> modes{
      TransferMode("Automatic", 1, FOUR_CHAR_CODE("tAut"), FOUR_CHAR_CODE("tAUT")),
      TransferMode("Text", 2, FOUR_CHAR_CODE("tTxt"), FOUR_CHAR_CODE("tTXT")),
      TransferMode("Binary", 3, FOUR_CHAR_CODE("tBin"), FOUR_CHAR_CODE("tBIN")),
      // Kept apart from "Automatic" so that settings of the old release
      // read back as what they were.
      TransferMode("AutomaticFromQuolt4", 0, FOUR_CHAR_CODE("tAut"), FOUR_CHAR_CODE("tAUT")),
  };
  return modes;
}

namespace {

// The first match wins, so row order matters: 'tAut' stands in the first and the last row, and
// WithEnumeration('tAut') gives "Automatic" with code 1. The last row is reached only by its
// identifier or by code 0.
template <class Match>
const TransferMode& FindMode(Match match, const char* function) {
  const auto& modes = GetTransferModes();
  auto found = std::find_if(modes.begin(), modes.end(), match);
  if (!(found != GetTransferModes().end()))
    ThrowAssertionError("found != GetTransferModes().end()", "TransferMode", function, __LINE__);
  return *found;
}

}  // namespace

const TransferMode& WithIdentifier(const std::string& identifier) {
  return FindMode([&](const TransferMode& m) { return m.GetIdentifier() == identifier; }, "WithIdentifier");
}

const TransferMode& WithCode(SInt32 code) {
  return FindMode([&](const TransferMode& m) { return m.GetCode() == code; }, "WithCode");
}

const TransferMode& WithEnumeration(OSType enumerator) {
  // No row holds 'ctxt', so without this swap it would fail the assertion.
  if (enumerator == FOUR_CHAR_CODE("ctxt")) enumerator = FOUR_CHAR_CODE("tTxt");
  return FindMode([&](const TransferMode& m) { return m.GetEnumeration() == enumerator; }, "WithEnumeration");
}

const TransferMode& WithCommand(UInt32 command) {
  return FindMode([&](const TransferMode& m) { return m.GetCommand() == command; }, "WithCommand");
}

const TransferMode kAutomaticTransferMode = WithIdentifier("Automatic");
const TransferMode kBinaryTransferMode = WithIdentifier("Binary");
const TransferMode kTextTransferMode = WithIdentifier("Text");
