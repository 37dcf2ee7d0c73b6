// Conversions through glibc's iconv for the encodings ICU has no converter
// for (QuoltIconvNameForCFStringEncoding names them).
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

#include <string>

// Whether iconv converts the encoding here.
bool QuoltIconvAvailable(CFStringEncoding encoding);
// The text of the bytes; false for bytes that are not text in the encoding.
bool QuoltIconvDecode(const UInt8* bytes, CFIndex count, CFStringEncoding encoding, std::u16string& out);
// The bytes of the units; false when a character has no exact bytes there.
bool QuoltIconvEncode(const char16_t* units, CFIndex count, CFStringEncoding encoding, std::string& out);
// The most bytes one UTF-16 unit can take in the encoding.
CFIndex QuoltIconvMaxBytesPerUnit(CFStringEncoding encoding);
