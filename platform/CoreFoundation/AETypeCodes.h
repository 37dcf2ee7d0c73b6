// Apple event codes that both the event toolkit and the descriptors use.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

enum : OSStatus { errAECoercionFail = -1700 };
enum : UInt32 {
  typeChar = FOUR_CHAR_CODE("TEXT"),
  typeUnicodeText = FOUR_CHAR_CODE("utxt"),
  typeType = FOUR_CHAR_CODE("type"),
  typeSInt32 = FOUR_CHAR_CODE("long"),
};
