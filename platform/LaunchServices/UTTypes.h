// Uniform Type Identifiers and the kind strings of Launch Services, answered
// from the freedesktop shared MIME database (through QMimeDatabase).
//
// Well-known identifiers map to MIME types by a table; another MIME type of
// the database is named "org.freedesktop.mime.<media>.<subtype>". A tag that
// nothing declares gets a made-up "dyn." identifier that carries the tag.
// The functions have C linkage so that callers can look them up by name.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/Files.h"
#include "platform/LaunchServices/LaunchServices.h"

#include <string>
#include <utility>
#include <vector>

extern "C" {

extern const CFStringRef kUTTagClassFilenameExtension;  // "public.filename-extension"
extern const CFStringRef kUTTagClassOSType;             // "com.apple.ostype"
extern const CFStringRef kUTTagClassMIMEType;           // "public.mime-type"

// The preferred identifier for a tag, conforming to the given identifier
// when one is given; a "dyn." identifier when no declared type fits.
CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef tag_class, CFStringRef tag, CFStringRef conforming_to);
CFStringRef UTCreateStringForOSType(OSType type);
OSType UTGetOSTypeFromString(CFStringRef string);
// "UTTypeIdentifier", "UTTypeConformsTo" (array) and "UTTypeTagSpecification"
// (dictionary of tag class to array of tags); null when undeclared.
CFDictionaryRef UTTypeCopyDeclaration(CFStringRef identifier);
CFStringRef UTTypeCopyPreferredTagWithClass(CFStringRef identifier, CFStringRef tag_class);
CFStringRef UTTypeCopyDescription(CFStringRef identifier);
Boolean UTTypeConformsTo(CFStringRef identifier, CFStringRef conforms_to);

}  // extern "C"

// The kind of a file or folder as the desktop names it ("folder",
// "JPEG image"); a file is known by its name here.
OSStatus LSCopyKindStringForRef(const FSRef* ref, CFStringRef* kind);

// The MIME type of the known identifier that lists a classic file type
// code; empty when none does.
std::string QuoltMIMETypeForOSType(OSType type);

// Keeps this unit in a program that only looks its functions up by name.
void QuoltUTTypesLinked();

// Every classic file type code that a known identifier lists, with that
// identifier's MIME type.
std::vector<std::pair<OSType, std::string>> QuoltOSTypesWithMIMETypes();
