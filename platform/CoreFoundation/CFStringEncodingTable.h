// Which converter serves each Core Foundation string encoding: ICU's, or
// glibc's iconv where ICU has none.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

// The ICU converter name for an encoding, or null when none serves it here.
const char* QuoltICUNameForCFStringEncoding(CFStringEncoding encoding);
// The iconv name for an encoding that ICU has no converter for, or null.
const char* QuoltIconvNameForCFStringEncoding(CFStringEncoding encoding);
