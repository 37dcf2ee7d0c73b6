/*
 * Converts between decimal text and integers, words byte counts, addresses and ports as text, and
 * holds a CRC and a sort. The parsers all go through ParseMagnitude, which works on an unsigned
 * magnitude with a limit for each sign, and the signed callers then put the sign back. The digit
 * writers all go through DigitsToPascal, and formatByteCount reaches it through ThousandsText to
 * show the exact count beside the rounded one.
 */
#include "core/NumberUtilities.h"

#include "core/LocalizedText.h"
#include "core/SystemSettings.h"

#include <boost/format.hpp>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The magnitude of the number at *position, at most limit (the negative
// limit when a "-" came first).
UInt64 ParseMagnitude(const char* text, SInt16* position, bool take_minus, UInt64 positive_limit, UInt64 negative_limit,
                      bool* negative, bool* overflow) {
  // At most 32,767 bytes are scanned, so that the end index still fits the SInt16 it is stored in.
  size_t length = strnlen(text, INT16_MAX);
  size_t i = position != nullptr && *position > 0 ? size_t(*position) : 0;
  if (i > length) i = length;
  *negative = false;
  while (i < length && !IsDigit(text[i])) {
    // The minus ends the skipping even when no digit follows: "-x5" gives 0 and leaves the
    // position at 1, on the x.
    if (take_minus && text[i] == '-') {
      *negative = true;
      ++i;
      break;
    }
    ++i;
  }
  UInt64 limit = *negative ? negative_limit : positive_limit;
  UInt64 value = 0;
  bool too_large = false;
  for (; i < length && IsDigit(text[i]); ++i) {
    unsigned digit = unsigned(text[i] - '0');
    // Tested before multiplying, so value never wraps. With the limit 4,294,967,295 and value
    // 429,496,729, a digit 5 makes the right side 429,496,729 and is taken; a 6 makes it
    // 429,496,728 and is too large.
    if (too_large || value > (limit - digit) / 10) {
      // The loop still runs through the remaining digits, so the position ends after the whole
      // number and not inside it.
      too_large = true;
      value = limit;
    } else {
      value = value * 10 + digit;
    }
  }
  if (too_large && overflow != nullptr) *overflow = true;
  if (position != nullptr) *position = SInt16(i);
  return value;
}

// Collects the digits from the lowest up, then copies them backwards behind the length byte. The
// longest text is 20 digits, 6 separators and a sign, so 28 bytes of room in out are enough.
void DigitsToPascal(UInt64 value, char separator, bool negative, StringPtr out) {
  char reversed[40];
  size_t n = 0;
  int digits = 0;
  do {
    reversed[n++] = char('0' + value % 10);
    value /= 10;
    // The test for a remaining value keeps a separator from leading the number: 123 gets none,
    // 1234 gets one.
    if (++digits % 3 == 0 && value != 0 && separator != 0) reversed[n++] = separator;
  } while (value != 0);
  if (negative) reversed[n++] = '-';
  out[0] = UInt8(n);
  for (size_t i = 0; i < n; ++i) out[1 + i] = UInt8(reversed[n - 1 - i]);
}

std::string PascalText(const unsigned char* pascal) {
  return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

std::string ThousandsText(UInt64 value) {
  unsigned char text[64];
  formatWithThousands(value, text);
  return PascalText(text);
}

constexpr double kMB = 1048576.0, kGB = 1073741824.0;

// Entry i is the CRC of the single byte i, started from 0. For i = 1 the bit reaches the top after
// seven shifts; the eighth drops it and XORs in the polynomial, giving 0x1021.
constexpr std::array<UInt16, 256> MakeCRCTable() {
  std::array<UInt16, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    UInt16 crc = UInt16(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = UInt16((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<UInt16, 256> kCRCTable = MakeCRCTable();

UInt64 Key(const PairRecord& r) { return UInt64(r.first) << 32 | r.second; }

std::minstd_rand& PivotSource() {
  static std::minstd_rand source;
  return source;
}

}  // namespace

UInt32 parseUnsigned(const char* text, SInt16* position, bool* overflow) {
  bool negative;
  return UInt32(ParseMagnitude(text, position, false, UINT32_MAX, 0, &negative, overflow));
}

SInt32 parseSigned(const char* text, SInt16* position, bool* overflow) {
  bool negative;
  // The negative side reaches one further, to 2,147,483,648, and the negation runs in 64 bits,
  // where that value fits.
  UInt64 magnitude = ParseMagnitude(text, position, true, INT32_MAX, UInt64(INT32_MAX) + 1, &negative, overflow);
  return negative ? SInt32(-SInt64(magnitude)) : SInt32(magnitude);
}

UInt64 parseUnsigned64(const char* text, SInt16* position, bool* overflow) {
  bool negative;
  return ParseMagnitude(text, position, false, UINT64_MAX, 0, &negative, overflow);
}

SInt64 parseSigned64(const char* text, SInt16* position, bool* overflow) {
  bool negative;
  UInt64 magnitude = ParseMagnitude(text, position, true, INT64_MAX, UInt64(INT64_MAX) + 1, &negative, overflow);
  if (!negative) return SInt64(magnitude);
  // The magnitude 2^63 does not fit in SInt64, so the lowest value is returned without a negation.
  return magnitude == UInt64(INT64_MAX) + 1 ? INT64_MIN : -SInt64(magnitude);
}

void formatUnsigned64(UInt64 value, StringPtr out) { DigitsToPascal(value, 0, false, out); }

void formatWithThousands(UInt64 value, StringPtr out) {
  DigitsToPascal(value, InternationalSettings.thousandsSeparator, false, out);
}

void formatWithThousands32(SInt32 value, StringPtr out) {
  UInt64 magnitude = value < 0 ? UInt64(-SInt64(value)) : UInt64(value);
  DigitsToPascal(magnitude, InternationalSettings.thousandsSeparator, value < 0, out);
}

std::string formatByteCount(UInt64 count) {
  double bytes = double(count);
  std::string total = ThousandsText(count);
  // The unit is chosen before rounding, and rounding does not move a count up: 1,048,575 is below
  // 1 MB and shows as 1024.0 KB.
  if (count >= 10ull * 1073741824ull)
    return (boost::format(
                Localize("%.1f GB (%s bytes)",
                         "Friendly byte count format for byte counts >= 10GB; %1% = count in GB, %2% = total count")) %
            (bytes / kGB) % total)
        .str();
  if (count >= 1073741824ull)
    return (boost::format(
                Localize("%.2f GB (%s bytes)",
                         "Friendly byte count format for byte counts >= 1GB; %1% = count in GB, %2% = total count")) %
            (bytes / kGB) % total)
        .str();
  if (count >= 1048576ull)
    return (boost::format(
                Localize("%.1f MB (%s bytes)",
                         "Friendly byte count format for byte counts >= 1MB; %1% = count in MB, %2% = total count")) %
            (bytes / kMB) % total)
        .str();
  if (count >= 1024ull)
    return (boost::format(
                Localize("%.1f KB (%s bytes)",
                         "Friendly byte count format for byte counts >= 1KB; %1% = count in KB, %2% = total count")) %
            (bytes * 0.0009765625) % total)
        .str();
  if (count == 1)
    return (boost::format(
                Localize("%s byte", "Friendly byte count format for a count of one byte; %1% = total count")) %
            total)
        .str();
  return (boost::format(Localize("%s bytes", "Friendly byte count format for byte counts < 1KB; %1% = total count")) %
          total)
      .str();
}

std::string formatByteCountShort(UInt64 count) {
  double bytes = double(count);
  if (count >= 10ull * 1073741824ull)
    return (boost::format(
                Localize("%.1f GB", "Short friendly byte count format for byte counts >= 10GB; %1% = count in GB")) %
            (bytes / kGB))
        .str();
  if (count >= 1073741824ull)
    return (boost::format(
                Localize("%.2f GB", "Short friendly byte count format for byte counts >= 1GB; %1% = count in GB")) %
            (bytes / kGB))
        .str();
  if (count >= 1048576ull)
    return (boost::format(
                Localize("%.1f MB", "Short friendly byte count format for byte counts >= 1MB; %1% = count in MB")) %
            (bytes / kMB))
        .str();
  if (count >= 1024ull)
    return (boost::format(
                Localize("%.1f KB", "Short friendly byte count format for byte counts >= 1KB; %1% = count in KB")) %
            (bytes * 0.0009765625))
        .str();
  if (count == 1)
    return (boost::format(
                Localize("%s byte", "Short friendly byte count format for a count of one byte; %1% = count in bytes")) %
            count)
        .str();
  return (boost::format(
              Localize("%s bytes", "Short friendly byte count format for byte counts  < 1KB; %1% = count in bytes")) %
          count)
      .str();
}

void formatIPv4(UInt32 address, char* buffer, size_t capacity) {
  std::snprintf(buffer, capacity, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
}

// The port is split into its high and low bytes: 5001 is 19 * 256 + 137 and ends the text with
// 19,137.
void formatPortArgument(char* buffer, size_t capacity, UInt32 address, UInt16 port) {
  std::snprintf(buffer, capacity, "%d,%d,%d,%d,%d,%d", int(address >> 24), int((address >> 16) & 0xFF),
                int((address >> 8) & 0xFF), int(address & 0xFF), int(port >> 8), int(port & 0xFF));
}

// The CRC's top byte, XORed with the next input byte, picks a table entry that stands for eight
// single-bit steps. Passing the result in again continues the sum, so data fed in pieces gives the
// same value as in one go.
UInt16 crc16Update(const void* bytes, size_t count, UInt16 crc) {
  const auto* p = static_cast<const UInt8*>(bytes);
  for (size_t i = 0; i < count; ++i) crc = UInt16((crc << 8) ^ kCRCTable[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

void quickSortPairs(PairRecord* records, long first, long end) {
  long lo = first;
  while (end - lo >= 2) {
    std::uniform_int_distribution<long> pick(0, end - lo - 1);
    std::swap(records[lo], records[lo + pick(PivotSource())]);
    UInt64 pivot = Key(records[lo]);
    long i = lo + 1, j = end - 1;
    // Both scans stop at keys equal to the pivot, which spreads duplicates over the two sides
    // instead of piling them on one. A random pivot likewise keeps sorted input from being the
    // slow case.
    for (;;) {
      while (i <= j && Key(records[i]) < pivot) ++i;
      while (j >= i && Key(records[j]) > pivot) --j;
      if (i >= j) break;
      std::swap(records[i], records[j]);
      ++i;
      --j;
    }
    // records[j] is not above the pivot and nothing after j is below it, so this swap puts the
    // pivot in its final place.
    std::swap(records[lo], records[j]);
    if (j == lo) {
      ++lo;
      continue;
    }
    // Recurse into the smaller side, loop on the larger.
    if (j - lo < end - j - 1) {
      // The smaller side is less than half the range, so the depth stays near log2 of the count:
      // about 20 for a million records.
      quickSortPairs(records, lo, j);
      lo = j + 1;
    } else {
      quickSortPairs(records, j + 1, end);
      end = j;
    }
  }
}
