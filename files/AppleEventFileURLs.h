// Files named in Apple events (file references, aliases, file
// specifications, file URLs, URL text, object specifiers of files) as file
// URLs. Each returns a status (0 for success) and never throws; on failure
// the URL out-value is NULL and no descriptor is left behind.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/CoreFoundation/CFURL.h"
#include "platform/Files/Files.h"

// A 'furl' descriptor of the URL's escaped UTF-8 text.
OSStatus AEDescFromFileURL(CFURLRef url, AEDesc* result);
// The URL of a 'furl', 'TEXT', 'STXT' or 'utxt' descriptor; text that is not
// a valid URL is escaped and tried once more.
OSStatus FileURLFromAEDesc(CFAllocatorRef allocator, const AEDesc* desc, CFURLRef* url);
OSStatus FileURLFromAEParam(CFAllocatorRef allocator, const AERecord* record, AEKeyword keyword, CFURLRef* url);
// The URL of a file specification whose item need not exist; a name ending
// in ":" is a folder, a name with colons a partial path.
OSStatus FileURLForNewFSSpec(CFAllocatorRef allocator, const FSSpec* spec, CFURLRef* url);
// An Apple event coercion handler into 'furl'; the wanted type and the
// reference constant are not looked at.
OSErr CoerceToFileURL(const AEDesc* desc, DescType toType, SRefCon refcon, AEDesc* result);
