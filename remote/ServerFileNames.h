// How a file's name changes between the local disk and a server: the name
// an upload gets on the server, the name a download gets on the disk, the
// percent-encoded form of names when the EncodedNames setting is on, and
// small rewrites of URL texts that shortcut lists and documents keep.
//
// Local names are Unicode names as UTF-8: "/" is an ordinary character there
// (the file layer stores it as ":") and ":" cannot occur. Server names are
// UTF-8 too inside the program, in which "/" separates path components.
#pragma once

#include "core/TextEncodings.h"
#include "platform/CoreFoundation/CoreFoundation.h"

#include <cstddef>
#include <string>

class RemoteItemSpec;

// The name an uploaded file gets on a server of the given type.
std::string localNameToServerName(const std::string& name, SInt32 serverType);
// The local name of a server item: its path stripped by server type,
// decoded, ":" as "/", and made a local name by localNameFromOutside.
std::string serverNameToLocalName(const std::string& name, SInt32 serverType);

// The one rule for a local name that comes from outside (a server's
// listing, a file's header, an archive's entry): not empty, not "." or "..",
// without control characters or bidirectional formatting characters (each
// becomes "_"), and at most 255 bytes (cut keeping its extension).
std::string localNameFromOutside(const std::string& name);

// The in-place forms work on a zero-terminated buffer of the given capacity;
// OSError bdNamErr (-37), with the buffer unchanged, when the result does not
// fit (a percent-encoded name can be three times as long).
void localNameToServerNameInPlace(char* name, size_t capacity, SInt32 serverType);
void serverNameToLocalNameInPlace(char* name, size_t capacity, SInt32 serverType);

// "/", "%", NUL and bytes of 128 and above (in the servers' encoding) as "%"
// and two lower-case hexadecimal digits.
std::string percentEncodeName(const std::string& name);
// Complete escapes (digits of either case) decoded, "%00" as "_"; any
// other "%" stays.
std::string percentDecodeName(const std::string& name);

// Whether the text parses as a remote item URL in that encoding; false for null.
bool canDecodeInEncoding(const char* url, CFStringEncoding encoding) noexcept;
// The URL read in that encoding and written back in UTF-8, password kept.
// These URL rewrites throw RemoteItemSpec::URLParseError for a text that is
// no URL, and OSError paramErr when the result does not fit; the buffer is
// then unchanged.
void reencodeURLInPlace(char* url, size_t capacity, CFStringEncoding encoding);
void reencodeURLInPlace(char* url, size_t capacity, const EncodingList& encodings);
void scrambleURLPasswordInPlace(char* url, size_t capacity);
void removeURLPasswordInPlace(char* url, size_t capacity);
void scrambleHighBytesInPlace(char* text);

// A remote item's URL, without password, as the program gives it out (the
// Info window, scripts and their recordings): in the encoding chosen for
// servers where its names have every character there and read back as
// themselves, else in UTF-8, which holds every name.
std::string URLInChosenEncoding(const RemoteItemSpec& spec);
// The same URL as a person reads it in a window: no ":" after the user name,
// which in a URL given out marks a password left out, and the path's names
// as they are, not percent-encoded.
std::string URLToShow(const RemoteItemSpec& spec);
// The encodings a URL handed in is read in, part by part: UTF-8 where its
// bytes are valid UTF-8, else the chosen encoding. Every URL that
// URLInChosenEncoding gives out reads back as its item.
EncodingList URLEncodingsToRead();

// The name cut to maximum bytes with its extension kept, as a Pascal string
// of at most maximum bytes (maximum at most 255). A name without extension,
// or whose extension leaves no room, is cut at the end instead.
void truncateNameKeepingExtension(StringPtr out, const char* name, size_t maximum);
