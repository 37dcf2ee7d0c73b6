/*
 * Works on plain bytes with two case folders and one search loop. The comparisons fold to lower
 * case and subtract, while the search folds to upper case and needs only equality. Both whole-text
 * finders run findTextInRange and differ in how they report the result. Appending is a bounded
 * copy begun at the buffer's NUL, so both cut UTF-8 text by the same rule.
 */
#include "core/StringUtilities.h"

#include "core/TextEncodings.h"

#include <cstdint>
#include <cstring>

namespace {

// Folded byte: ASCII lower case, or the signed value of a high byte.
int Folded(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return b + ('a' - 'A');
  return static_cast<signed char>(c);
}

char Upper(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') ? char(b - ('a' - 'A')) : c;
}

bool IsWordByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

}  // namespace

int compareCaseless(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = Folded(*a), y = Folded(*b);
    // Testing a alone is enough: once the folded bytes are equal, a NUL in a means a NUL in b.
    if (x != y || *a == 0) return x - y;
  }
}

int compareCaselessN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int x = Folded(a[i]), y = Folded(b[i]);
    if (x != y || a[i] == 0 || b[i] == 0) return x - y;
  }
  return 0;
}

size_t copyCStringBounded(char* destination, const char* source, size_t n) {
  if (n == 0) return std::strlen(source);
  size_t copied = 0;
  while (copied < n - 1 && source[copied] != 0) {
    destination[copied] = source[copied];
    ++copied;
  }
  destination[copied] = 0;
  // With n = 3, "aé" (3 bytes) first copies 'a' and 0xC3; the loop drops 0xC3, leaving "a" and a
  // result of 2. A source that is not whole UTF-8 is cut at the byte limit.
  if (source[copied] != 0 && IsCompleteUTF8(source, std::strlen(source))) {
    while (copied > 0 && !IsCompleteUTF8(destination, copied)) destination[--copied] = 0;
  }
  return std::strlen(source + copied);
}

size_t appendCStringBounded(char* buffer, const char* source, size_t n) {
  size_t length = strnlen(buffer, n);
  if (length >= n) return length;
  return length + copyCStringBounded(buffer + length, source, n - length);
}

void copyPString(StringPtr destination, ConstStr255Param source) {
  std::memmove(destination, source, size_t(source[0]) + 1);
}

ConstStringPtr evenAlignedPString(ConstStr255Param source) {
  if ((reinterpret_cast<uintptr_t>(source) & 1) == 0) return source;
  alignas(2) static unsigned char copy[256];
  copyPString(copy, source);
  return copy;
}

const char* optionalStringText(const std::optional<std::string>& text) { return text ? text->c_str() : ""; }

long findTextInRange(const char* pattern, const char* text, long start, long end, bool case_sensitive,
                     bool whole_word) {
  long pattern_length = long(std::strlen(pattern));
  long i = start < 0 ? 0 : start, k = 0;
  while (i < end && k < pattern_length) {
    if (k == 0 && whole_word && i > 0 && IsWordByte(text[i - 1])) {
      ++i;
      continue;
    }
    bool same = case_sensitive ? text[i] == pattern[k] : Upper(text[i]) == Upper(pattern[k]);
    if (same) {
      ++i;
      ++k;
    } else {
      // Goes back to one byte after the failed attempt's start, so overlapping starts are tried:
      // "aab" in "aaab" fails at i = 2, k = 2 and resumes at i = 1.
      i = i - k + 1;
      k = 0;
    }
    if (k >= pattern_length && whole_word && i < end && IsWordByte(text[i])) {
      i = i - k + 1;
      k = 0;
    }
  }
  // An empty pattern skips the loop and matches at the clamped start.
  return k >= pattern_length ? i - pattern_length : -1;
}

SInt16 findText(const char* pattern, const char* text, bool case_sensitive, bool whole_word) {
  long found = findTextInRange(pattern, text, 0, long(std::strlen(text)), case_sensitive, whole_word);
  return found > INT16_MAX ? SInt16(-1) : SInt16(found);
}

const char* findTextCaseless(const char* text, const char* pattern) {
  long found = findTextInRange(pattern, text, 0, long(std::strlen(text)), false, false);
  return found < 0 ? nullptr : text + found;
}

char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

int hexDigitValue(char c) {
  c = Upper(c);
  // 55 is 'A' - 10, so 'f' becomes 'F' (70) and gives 15. Other characters are not rejected.
  return c <= '9' ? c - '0' : c - 55;
}
