/*
 * Converts between bytes and Base64 text, three bytes to four characters, with '=' filling up the
 * last group. The encoder checks the room it is given; the decoder checks the whole text before it
 * writes a byte.
 */
#include "core/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

OSStatus base64Encode(const void* source, size_t length, size_t capacity, char* destination, size_t* written) {
  // Only whole groups of four count: a capacity of 7 holds one group, so 3 bytes fit and 4 do not.
  // No terminating zero is written.
  if ((capacity / 4) * 3 < length) return kBase64BufferTooSmall;
  const auto* in = static_cast<const unsigned char*>(source);
  char* out = destination;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    *out++ = kAlphabet[b2 & 63];
  }
  // Two bytes left give three characters and one '=': "Ma" becomes "TWE=". One byte left gives two
  // and two: "M" becomes "TQ==".
  if (length - i == 2) {
    unsigned b0 = in[i], b1 = in[i + 1];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = kAlphabet[(b1 & 15) << 2];
    *out++ = '=';
  } else if (length - i == 1) {
    unsigned b0 = in[i];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[(b0 & 3) << 4];
    *out++ = '=';
    *out++ = '=';
  }
  *written = size_t(out - destination);
  return noErr;
}

// The destination needs room for length / 4 * 3 bytes less the padding. Empty text is valid and
// yields 0 bytes; on an error *written is left alone.
OSStatus base64Decode(const char* source, size_t length, void* destination, size_t* written) {
  if (length % 4 != 0) return kBase64Malformed;
  size_t padding = 0;
  if (length >= 4) {
    if (source[length - 1] == '=') padding = source[length - 2] == '=' ? 2 : 1;
  }
  // At most two trailing '=' count as padding, so one anywhere else fails here, and the loop below
  // never meets a value of -1.
  for (size_t i = 0; i < length - padding; ++i)
    if (Value(source[i]) < 0) return kBase64Malformed;
  auto* out = static_cast<unsigned char*>(destination);
  size_t n = 0;
  for (size_t i = 0; i < length; i += 4) {
    int c0 = Value(source[i]), c1 = Value(source[i + 1]);
    int c2 = i + 2 < length - padding ? Value(source[i + 2]) : 0;
    int c3 = i + 3 < length - padding ? Value(source[i + 3]) : 0;
    // "TWE=" has the values 19, 22 and 4: 19 << 2 | 22 >> 4 is 77 ('M'), and the low eight bits of
    // 22 << 4 | 4 >> 2 are 97 ('a').
    out[n++] = static_cast<unsigned char>((c0 << 2) | (c1 >> 4));
    if (i + 2 < length - padding) out[n++] = static_cast<unsigned char>((c1 << 4) | (c2 >> 2));
    if (i + 3 < length - padding) out[n++] = static_cast<unsigned char>((c2 << 6) | c3);
  }
  *written = n;
  return noErr;
}
