// File URLs of File Manager references.
#pragma once

#include "platform/CoreFoundation/CFURL.h"
#include "platform/Files/Files.h"

// The file URL of the item; a folder's URL ends in "/". NULL when the
// reference no longer names its item.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef alloc, const FSRef* ref);
// The reference of the item that a file URL names; false when it names
// nothing on this machine.
Boolean CFURLGetFSRef(CFURLRef url, FSRef* ref);
