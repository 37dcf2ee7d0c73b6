// Text utilities of the old platform: C and Pascal string copies.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// Copies a C string into a Pascal string, cut at 255 bytes.
void c2pstrcpy(Str255 dst, const char* src);
// Copies a Pascal string into a C string; dst has room for 256 bytes.
void p2cstrcpy(char* dst, ConstStr255Param src);
