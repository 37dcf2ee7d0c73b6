// Which ICU converter serves each Core Foundation string encoding.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

// The ICU converter name for an encoding, or null when none serves it here.
const char* QuoltICUNameForCFStringEncoding(CFStringEncoding encoding);
