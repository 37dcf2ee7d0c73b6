// URLs, as far as the program uses them: file URLs made from and turned into
// paths, URL text checked and escaped by the rules of RFC 3986.
//
// A URL is kept as its escaped text. Text with characters that a URL cannot
// hold (a space, a character outside ASCII, a "%" without two hex digits)
// gives no URL; CFURLCreateStringByAddingPercentEscapes makes such text fit.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

typedef const struct __CFURL* CFURLRef;

enum : OSStatus { coreFoundationUnknownErr = -4960 };

CFTypeID CFURLGetTypeID();

// The encoding that names on disk and old-style text use here: UTF-8.
CFStringEncoding CFStringGetSystemEncoding();

// Relative URLs against a base are not made here: a base gives NULL.
CFURLRef CFURLCreateWithString(CFAllocatorRef alloc, CFStringRef url_string, CFURLRef base_url);
CFURLRef CFURLCreateWithBytes(CFAllocatorRef alloc, const UInt8* url_bytes, CFIndex length, CFStringEncoding encoding,
                              CFURLRef base_url);
// The URL's text in the encoding; it is always escaped, so escape_whitespace
// changes nothing.
CFDataRef CFURLCreateData(CFAllocatorRef alloc, CFURLRef url, CFStringEncoding encoding, Boolean escape_whitespace);
// A file URL of a path ("file:///a%20b"); a folder's URL ends in "/".
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex length,
                                                 Boolean is_directory);
// The path component is escaped (a "/" in it too) and added to the path.
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url, CFStringRef component,
                                               Boolean is_directory);
// Escapes every character that a URL cannot hold, as bytes of the encoding;
// characters in legal_to_escape are escaped too, those in leave_unescaped
// never. NULL sets are the defaults (nothing more, nothing less).
CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef alloc, CFStringRef original,
                                                    CFStringRef leave_unescaped, CFStringRef legal_to_escape,
                                                    CFStringEncoding encoding);
// Owned by the URL.
CFStringRef CFURLGetString(CFURLRef url);
// The unescaped path of a file URL on this machine (no host, or
// "localhost"), without a trailing "/"; false for other URLs, a path holding
// NUL, or a buffer too small.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolve_against_base, UInt8* buffer,
                                         CFIndex max_buf_len);
Boolean CFURLHasDirectoryPath(CFURLRef url);

// ---- Resources of bundles ----

// The file URLs (CFURLs) of the resources whose names end in "." + type, in
// the bundle's folder and then its English.lproj, each in name order; only
// subfolder null is looked in. The caller releases the array.
CFArrayRef CFBundleCopyResourceURLsOfType(CFBundleRef bundle, CFStringRef type, CFStringRef subfolder);
