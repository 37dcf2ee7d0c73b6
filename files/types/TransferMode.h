// How a file's bytes travel: as text, as binary, or as the file's type says.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>
#include <vector>

class TransferMode {
 public:
  TransferMode(std::string identifier, SInt32 code, OSType enumerator, UInt32 command);

  std::string GetIdentifier() const { return identifier_; }
  SInt32 GetCode() const { return code_; }
  OSType GetEnumeration() const { return enumerator_; }
  UInt32 GetCommand() const { return command_; }

  // Only the identifier counts: it is what stored definitions name.
  bool operator==(const TransferMode& other) const { return identifier_ == other.identifier_; }
  bool operator!=(const TransferMode& other) const { return !(*this == other); }

 private:
  std::string identifier_;
  SInt32 code_;
  OSType enumerator_;
  UInt32 command_;
};

// The four modes, built on first use (also during static initialisation).
const std::vector<TransferMode>& GetTransferModes();

// Each gives the first row that matches; a value of no row fails an assertion
// (which throws).
const TransferMode& WithIdentifier(const std::string& identifier);
const TransferMode& WithCode(SInt32 code);
// 'ctxt' counts as 'tTxt'.
const TransferMode& WithEnumeration(OSType enumerator);
const TransferMode& WithCommand(UInt32 command);

extern const TransferMode kAutomaticTransferMode;
extern const TransferMode kBinaryTransferMode;
extern const TransferMode kTextTransferMode;
