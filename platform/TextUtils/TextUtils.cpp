/*
 * Converts between C strings and length-prefixed Pascal strings; both directions go through
 * memmove, so source and destination may overlap.
 */
#include "platform/TextUtils/TextUtils.h"

#include <algorithm>
#include <cstring>

void c2pstrcpy(Str255 dst, const char* src) {
  size_t length = std::min<size_t>(std::strlen(src), 255);
  // The source may be the destination itself.
  std::memmove(dst + 1, src, length);
  dst[0] = UInt8(length);
}

void p2cstrcpy(char* dst, ConstStr255Param src) {
  size_t length = src[0];
  std::memmove(dst, src + 1, length);
  dst[length] = '\0';
}
