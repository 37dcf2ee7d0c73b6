// The file URL that a save dialog's reply names (see AppleEventFileURLs.h).
#pragma once

#include "platform/CoreFoundation/CFURL.h"
#include "platform/NavigationServices/Navigation.h"

// The reply's folder (its first item) with its save file name appended;
// the folder's error, or -4960 when no URL can be made, with a NULL result.
OSStatus FileURLFromNavReply(CFAllocatorRef allocator, const NavReplyRecord* reply, CFURLRef* url);
