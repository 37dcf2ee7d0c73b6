// Conversions between UTF-8, the program's text, and the one encoding that
// the user chose for servers (the PreferredEncoding setting): names, commands,
// replies and listings cross the protocol boundary through these.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

#include <string>

// The text in the servers' encoding; OSError -21019 (after a transcript line)
// when a character does not exist there.
std::string UTF8ToServerEncoding(const std::string& text);
// The text in the servers' encoding with "_" for each character it lacks.
std::string UTF8ToServerEncodingLenient(const std::string& text);
// Bytes from a server as text (ServerBytesToUTF8 with the servers' encoding).
std::string ServerEncodingToUTF8(const std::string& bytes);
// Bytes in the servers' encoding as text; OSError -21020 when they are not.
std::string PreferredEncodingToUTF8(const std::string& bytes);

// The same with a named encoding. Each failure first writes its line to the
// transcript.
std::string UTF8ToPreferredEncoding(const std::string& text, CFStringEncoding encoding);
// Bytes the encoding cannot read are read as Latin-1, with Windows-1252's
// characters for 0x80 to 0x9F; never an error.
std::string EncodingOrWesternToUTF8(const std::string& bytes, CFStringEncoding encoding);
std::string EncodingToUTF8(const std::string& bytes, CFStringEncoding encoding);

// Bytes from a server that may send UTF-8 without saying so: bytes that are
// valid UTF-8 are read as UTF-8, others in the encoding, failing that as
// Latin-1 (Windows-1252 for 0x80 to 0x9F). Never throws for bytes.
std::string ServerBytesToUTF8(const std::string& bytes, CFStringEncoding encoding);
// A name's bytes with every byte that is not plain printable ASCII, and
// the backslash, written as "\xHH": text that names those bytes alone (a
// listed name shown so when another name of its folder reads the same).
std::string EscapedNameBytes(const std::string& bytes);
// The characters of the text (UTF-8) that the encoding lacks, each once, in
// their order; empty when the whole text converts.
std::string CharactersMissingFromEncoding(const std::string& text, CFStringEncoding encoding);

enum : OSStatus {
  kServerEncodingToFailed = -21019,    // text that the encoding cannot hold
  kServerEncodingFromFailed = -21020,  // bytes that are not text of the encoding
};
