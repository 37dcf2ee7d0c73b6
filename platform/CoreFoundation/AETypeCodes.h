// Apple event codes that both the event toolkit and the descriptors use.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

enum : OSStatus { errAECoercionFail = -1700 };
enum : UInt32 { typeChar = FOUR_CHAR_CODE("TEXT") };
