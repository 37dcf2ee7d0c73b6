// Decimal parsing and formatting, friendly byte counts, IPv4 texts, the
// CRC-16 of MacBinary and BinHex, and a quicksort of 8-byte records.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>
#include <string>

// Decimal parsers. They start at *position (0 without one), skip bytes up to
// the first digit (the signed forms also take a "-" found on the way), take
// the digits, and store the index after them in *position. A text without
// digits gives 0. Positions are 16-bit, so at most 32,767 bytes are read.
// A value too large for the type does not wrap: the result is the type's
// limit and *overflow (when given) is set, so a field from a server can be
// refused; *overflow is left alone otherwise.
UInt32 parseUnsigned(const char* text, SInt16* position = nullptr, bool* overflow = nullptr);
SInt32 parseSigned(const char* text, SInt16* position = nullptr, bool* overflow = nullptr);
UInt64 parseUnsigned64(const char* text, SInt16* position = nullptr, bool* overflow = nullptr);
SInt64 parseSigned64(const char* text, SInt16* position = nullptr, bool* overflow = nullptr);

// Decimal digits into a Pascal string.
void formatUnsigned64(UInt64 value, StringPtr out);
// With the thousands separator of the international settings: 1,234,567.
void formatWithThousands(UInt64 value, StringPtr out);
// A negative value is written with a minus sign: -1,234.
void formatWithThousands32(SInt32 value, StringPtr out);

// "1.0 KB (1,024 bytes)" and "1.0 KB": counts in powers of 1,024.
std::string formatByteCount(UInt64 count);
std::string formatByteCountShort(UInt64 count);

// "%u.%u.%u.%u" of an address whose first byte is in the high bits.
void formatIPv4(UInt32 address, char* buffer, size_t capacity);
// The FTP PORT argument "h1,h2,h3,h4,p1,p2".
void formatPortArgument(char* buffer, size_t capacity, UInt32 address, UInt16 port);

// CRC-16/XMODEM (polynomial 0x1021, no reflection, no final XOR) continued
// from crc over the bytes.
UInt16 crc16Update(const void* bytes, size_t count, UInt16 crc);

// Two words whose key is the 64-bit number first:second.
struct PairRecord {
  UInt32 first;
  UInt32 second;
};
// Sorts records [first, end) by key, ascending; equal keys in no set order.
void quickSortPairs(PairRecord* records, long first, long end);
