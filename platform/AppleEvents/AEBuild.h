// Descriptors and Apple events as text, both ways: the notation that people
// type and read ("core\getd {----:obj {want:type(prop), form:prop,
// seld:type(pnam), from:null()}}").
//
//   value      42 (long), -1.5 (doub), "text" or “text” (TEXT), name (an
//              enumerator, the code padded with spaces), [a, b] (a list),
//              {key:value, ...} (a record), null()
//   cast       code(value): a number as shor, long, comp, magn, doub, sing
//              or bool; a text as TEXT, utf8, utxt, furl, or fsrf (the file
//              at that path, which must exist); a name as type, enum, keyw,
//              prop or abso; four numbers as qdrt ([top, left, bottom,
//              right]); «hex» or $hex$ as the bytes of any type; nothing as
//              a descriptor without data (true(), fals())
//   code {...} a record of that type (obj {...})
//   event      class\id {parameters}; an attribute's keyword may carry a
//              leading & ({&subj:null()})
//   codes      four characters: bare when they are letters, digits and
//              - _ * ? ! # % (shorter ones padded with spaces), else quoted
//              ('ab c', with \' \\ \xHH inside)
//   texts      "..." takes \" \\ \n \r \t and \xHH; “...” takes no escapes
//
// What the printer writes the parser reads back into the same descriptor.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

#include <string>

enum : OSErr { errAEBuildSyntaxError = -1740 };

// What was wrong, and where (a byte offset into the text).
typedef UInt32 AEBuildErrorCode;
enum : AEBuildErrorCode {
  aeBuildSyntaxNoErr = 0,
  aeBuildSyntaxBadToken = 1,        // a character that starts nothing
  aeBuildSyntaxBadEOF = 2,          // the text ends inside a value
  aeBuildSyntaxNoEOF = 3,           // more text after the whole value
  aeBuildSyntaxBadNegative = 4,     // a sign not followed by a number
  aeBuildSyntaxMissingQuote = 5,    // a quoted code not closed
  aeBuildSyntaxBadHex = 6,          // not a hexadecimal digit
  aeBuildSyntaxOddHex = 7,          // half a byte
  aeBuildSyntaxNoCloseHex = 8,      // «hex not closed
  aeBuildSyntaxUncoercedHex = 9,    // bytes without a type
  aeBuildSyntaxNoCloseString = 10,  // a text not closed
  aeBuildSyntaxBadDesc = 11,        // no value where one belongs
  aeBuildSyntaxBadData = 12,        // a value that cannot be made that type
  aeBuildSyntaxNoCloseParen = 13,
  aeBuildSyntaxNoCloseBracket = 14,
  aeBuildSyntaxNoCloseBrace = 15,
  aeBuildSyntaxNoKey = 16,    // a record item without its keyword
  aeBuildSyntaxNoColon = 17,  // a keyword not followed by ':'
  // Beyond the classic codes:
  aeBuildSyntaxBadCode = 100,       // a code of more than four characters
  aeBuildSyntaxTooDeep = 101,       // lists and records nest too deep
  aeBuildSyntaxTooLarge = 102,      // the descriptor passes the size limit
  aeBuildSyntaxNoSuchFile = 103,    // fsrf("path") of a file that is not there
  aeBuildSyntaxBadNumber = 104,     // a number out of its type's range
  aeBuildSyntaxDuplicateKey = 105,  // a keyword given twice in one record
  aeBuildSyntaxBadEscape = 106,     // \ followed by an unknown letter
  aeBuildSyntaxNoEventID = 107      // class\ without its event ID
};

struct AEBuildError {
  AEBuildErrorCode fError;
  UInt32 fErrorPos;
};

// No text makes a descriptor larger than this once flattened (AEFlatten.h)
// unless the caller names a larger limit.
constexpr Size kAEBuildDefaultMaxSize = 1 << 20;

// One value, the whole text. errAEBuildSyntaxError with *error filled, and
// a null result, for text that is not one.
OSStatus AEBuildDesc(AEDesc* dst, AEBuildError* error, const char* src);
OSStatus QuoltAEBuildDesc(const std::string& text, Size max_flattened_size, AEDesc* dst, AEBuildError* error);

// An Apple event: class\id, then its parameters' record if any. Where the
// class and the ID stood (byte offsets) go to *class_pos and *id_pos, so
// that a caller that does not know them can say where.
OSStatus QuoltAEBuildAppleEvent(const std::string& text, Size max_flattened_size, AppleEvent* result,
                                AEBuildError* error, UInt32* class_pos = nullptr, UInt32* id_pos = nullptr);

// The text of a descriptor; an Apple event with its class and ID prints as
// an event.
std::string QuoltAEPrintDesc(const AEDesc* desc);

// A four-character code as the notation writes it: bare or quoted.
std::string QuoltAEPrintCode(FourCharCode code);
