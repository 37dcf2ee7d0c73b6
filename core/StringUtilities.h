// Byte-string helpers of the older modules: case-insensitive comparison,
// bounded copies that keep UTF-8 characters whole, and text search. Only
// bytes 0 to 127 are letters, digits or blanks, and only they change case.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>
#include <optional>
#include <string>

// Difference of the first differing case-folded bytes (a minus b); bytes of
// 128 or more compare as signed values, below every ASCII byte.
int compareCaseless(const char* a, const char* b);
int compareCaselessN(const char* a, const char* b, size_t n);

// Copies at most n - 1 bytes and a NUL (n >= 1); a cut UTF-8 source loses its
// last partial character too. Returns the number of source bytes left out.
size_t copyCStringBounded(char* destination, const char* source, size_t n);
// Appends within a buffer of capacity n; returns the length that was there
// plus the number of source bytes left out.
size_t appendCStringBounded(char* buffer, const char* source, size_t n);

void copyPString(StringPtr destination, ConstStr255Param source);
// The string at an even address: itself, or a copy in one shared buffer
// that the next call overwrites.
ConstStringPtr evenAlignedPString(ConstStr255Param source);
const char* optionalStringText(const std::optional<std::string>& text);

// The index of the first match in [start, end), or -1. With whole_word a
// match must start and end at word boundaries (letters and digits).
long findTextInRange(const char* pattern, const char* text, long start, long end, bool case_sensitive, bool whole_word);
// The same over the whole text, as a 16-bit index (-1 also when the match
// lies beyond what 16 bits can address).
SInt16 findText(const char* pattern, const char* text, bool case_sensitive, bool whole_word);
const char* findTextCaseless(const char* text, const char* pattern);

char hexDigit(unsigned value);
int hexDigitValue(char c);
