// Base64 with the standard alphabet and "=" padding, no line breaks.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>

enum : OSStatus { kBase64BufferTooSmall = -30200, kBase64Malformed = paramErr };

// Encodes length bytes into destination, which holds capacity bytes; stores
// the number of characters in written. -30200 (and nothing written) when the
// destination is too small. No terminating zero.
OSStatus base64Encode(const void* source, size_t length, size_t capacity, char* destination, size_t* written);

// Decodes length characters into destination, which must hold length / 4 * 3
// bytes. The text comes from servers, so it is checked whole before anything
// is written: a length that is not a multiple of four, a character outside
// the alphabet or padding anywhere but at the end gives -50 and nothing.
OSStatus base64Decode(const char* source, size_t length, void* destination, size_t* written);
