// Conversions between UTF-8 (the program's text), Mac Roman Pascal strings,
// UTF-16 and the encodings a user can choose for servers.
#pragma once

#include "core/CFObject.h"
#include "core/Errors.h"
#include "platform/CoreFoundation/CoreFoundation.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// ---- The table of encodings the user may choose -------------------------------

struct EncodingCode {
  CFStringEncoding encoding;
  FourCharCode code;
};
extern const EncodingCode EncodingCodeTable[43];

// The first row's code for the encoding, or 'eMRm'.
FourCharCode CodeForEncoding(CFStringEncoding encoding);
// The first row's encoding for the code, or Mac Roman.
CFStringEncoding EncodingForCode(FourCharCode code);
bool IsEncodingCode(FourCharCode code);
bool IsAvailableEncodingCode(FourCharCode code);
bool IsAvailableEncoding(CFStringEncoding encoding);

// Whether every multi-byte sequence is whole and not overlong, and the bytes
// end on a character boundary (an empty range is complete).
bool IsCompleteUTF8(const void* bytes, size_t length);
bool IsASCII(const void* bytes, size_t length);

// ---- General conversions --------------------------------------------------------

std::string UTF8OrMacRomanToUTF8(const std::string& bytes);
std::string MacRomanToUTF8(const std::string& bytes);
// The text up to the first U+0000.
std::string CFStringToUTF8String(CFStringRef string);
// Throws OSError -8757 when the text is not UTF-8.
Whisper::MCFObject<CFStringRef> UTF8StringToCFString(const std::string& text);
std::string UniCharsToString(const UniChar* units, size_t count);
// Fills a 256-byte buffer with the UTF-8 text of the units; the empty text
// when it needs more room.
void UniCharsToUTF8CString(UniCharCount count, const UniChar* units, char (&buffer)[256]);
// At most 255 units (an HFS Plus name); -8757 when the text is not UTF-8.
OSStatus UTF8ToUniChars(const char* text, UniCharCount* count, UniChar (&units)[255]);
// The UTF-16 units in the machine's byte order, without a byte-order mark.
std::string UTF8ToUTF16String(const std::string& text);

std::string PascalToString(ConstStr255Param pascal);
std::string PascalToUTF8String(ConstStr255Param pascal);
// Copies at most max_length bytes after a length byte holding the count;
// the destination holds max_length + 1 bytes.
void StringToPascal(const std::string& bytes, StringPtr pascal, size_t max_length);
// Re-encode a Pascal string within its capacity (which counts the length
// byte); OSError -8757 when a character is missing or the result does not fit.
void PascalMacRomanToUTF8InPlace(StringPtr pascal, size_t capacity);
void PascalUTF8ToMacRomanInPlace(StringPtr pascal, size_t capacity);
void PascalToUTF8InPlace(StringPtr pascal, CFStringEncoding source, size_t capacity);

std::string FourCharCodeToString(FourCharCode code);
// Throws OSError -8757 for a text that Mac Roman cannot hold.
FourCharCode StringToFourCharCode(const std::string& text);

// ---- Encoding lists ---------------------------------------------------------------

typedef std::vector<CFStringEncoding> EncodingList;

EncodingList MakeEncodingList(CFStringEncoding first);
EncodingList MakeEncodingList(CFStringEncoding first, CFStringEncoding second);
EncodingList MakeEncodingList(CFStringEncoding first, CFStringEncoding second, CFStringEncoding third);
void AddEncoding(EncodingList& list, CFStringEncoding encoding);
// The bytes read with the first encoding of the list that takes them all.
std::optional<Whisper::MCFObject<CFStringRef>> DecodeWithFirstEncoding(const std::string& bytes,
                                                                       const EncodingList& list);
// The string's bytes in the encoding, only when every character converts.
std::optional<std::string> EncodeExactly(CFStringRef string, CFStringEncoding encoding);
bool CanDecode(const std::string& bytes, const EncodingList& list);
EncodingList DecodableEncodings(const std::string& bytes, const EncodingList& candidates);

namespace Utilities {

// Text that could not be converted from or to the servers' encoding.
class TextEncodingError : public Error {
 public:
  TextEncodingError(const EncodingList& tried, CFStringEncoding target);
};

}  // namespace Utilities

QUOLT_ERROR_TYPE_CHAIN(Utilities::TextEncodingError, "!std::exception!!Error!!Utilities::TextEncodingError!!");
