// The BinHex 4.0 encoder of a put: a header with the file's name and Finder
// information, the data fork and the resource fork, each followed by its
// CRC, the byte 0x90 escaped, written six bits a character in lines of 64.
// Each call fills the caller's buffer with one part (the header, or one
// piece of a fork) and keeps its bit and line position in the upload record.
#include "core/NumberUtilities.h"
#include "core/TextEncodings.h"
#include "files/FilesAndForks.h"
#include "transfer/UploadDriver.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Indexed by a six-bit value, 0 to 63, so the order of the characters is the encoding itself.
constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr char kPreamble[] = "(This file must be converted with BinHex 4.0)\r\n\r\n";
constexpr size_t kPreambleLength = sizeof kPreamble - 1;
constexpr UInt8 kRunMarker = 0x90;
constexpr int kLineChars = 64;
constexpr size_t kLongestName = 63;
// The header (a 63-byte name, every byte escaped) with its preamble and
// line ends needs well under this.
constexpr UInt64 kSmallestCapacity = 512;

// High byte first, whatever the byte order of the machine; Put32 builds on this with the high half
// first.
void Put16(std::vector<UInt8>& out, UInt16 value) {
  out.push_back(UInt8(value >> 8));
  out.push_back(UInt8(value));
}

void Put32(std::vector<UInt8>& out, UInt32 value) {
  Put16(out, UInt16(value >> 16));
  Put16(out, UInt16(value));
}

// Gives nothing when the text has no exact MacRoman form, which lets binhex_mac_name fall back for
// that one character instead of losing the whole name.
std::optional<std::string> MacRoman(const std::string& utf8) {
  try {
    return EncodeExactly(UTF8StringToCFString(utf8).Get(), kCFStringEncodingMacRoman);
  } catch (...) {
    return std::nullopt;
  }
}

// The nearest plain letters of a character (an accented letter without its
// accent, another script in Latin letters), or nothing.
std::string Transliterated(const icu::UnicodeString& character) {
  // Built once, on first use. If ICU cannot make it, the null stays for the life of the process
  // and characters outside MacRoman become underscores.
  static const std::unique_ptr<icu::Transliterator> to_latin = [] {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, error));
    return U_SUCCESS(error) ? std::move(made) : nullptr;
  }();
  if (to_latin == nullptr) return {};
  icu::UnicodeString text(character);
  to_latin->transliterate(text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

OSErr Finish(upload_rec* rec) {
  if (rec->fork == 0) return noErr;
  OSErr status = closeFork(rec->fork);
  // Cleared even when closing fails, so that the same fork is never closed twice.
  rec->fork = 0;
  return status;
}

}  // namespace

// Converts one character at a time: exact MacRoman first, then its plain letters, then an
// underscore. A Polish "ł", which MacRoman lacks, becomes "l".
std::string binhex_mac_name(const std::string& utf8) {
  std::string out;
  const icu::UnicodeString name = icu::UnicodeString::fromUTF8(utf8);
  for (int32_t i = 0; i < name.length();) {
    // Steps by code point, so a surrogate pair stays one character.
    const int32_t next = name.moveIndex32(i, 1);
    const icu::UnicodeString character(name, i, next - i);
    i = next;
    std::string bytes;
    character.toUTF8String(bytes);
    std::string roman;
    if (std::optional<std::string> exact = MacRoman(bytes)) {
      roman.swap(*exact);
    } else {
      for (char c : Transliterated(character)) {
        std::optional<std::string> plain = MacRoman(std::string(1, c));
        if (plain && !plain->empty() && UInt8(c) >= 0x20) roman.append(plain->data(), plain->size());
      }
      if (roman.empty()) roman.push_back('_');
    }
    // Stops at the first character that does not fit whole: with 62 bytes held, a two-letter
    // replacement ends the name at 62.
    if (out.size() + roman.size() > kLongestName) break;
    out.append(roman.data(), roman.size());
  }
  return out;
}

// On entry length holds the buffer's capacity, on return the bytes written, 0 on failure. Returns
// 1 while more calls are needed, 0 after the closing colon, otherwise an error. upload_state picks
// the part: 0 header, 1 data fork, 2 resource fork.
SInt16 binhex_upload(upload_rec* rec, UInt8* buffer, UInt64* length) {
  const UInt64 capacity = *length;
  *length = 0;
  if (capacity < kSmallestCapacity) return kUploadBufferTooSmall;
  const SInt16 entry_step = rec->upload_state;
  std::vector<UInt8> raw;
  bool finished = false;
  try {
    raw.reserve(size_t(capacity / 2));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }

  if (entry_step == 0) {
    rec->binhex_bits = 0;
    rec->binhex_phase = 0;
    rec->binhex_line_fill = 0;
    FSRef ref;
    OSErr status = FSpMakeFSRef(&rec->spec, &ref);
    FSCatalogInfo info = {};
    if (status == noErr)
      status = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info, nullptr,
                                nullptr, nullptr);
    if (status != noErr) return status;
    FInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    const std::string name = binhex_mac_name(PascalToString(rec->spec.name));
    raw.push_back(UInt8(name.size()));
    raw.insert(raw.end(), name.begin(), name.end());
    raw.push_back(0);
    Put32(raw, finder.fdType);
    Put32(raw, finder.fdCreator);
    // Clears bits 0, 8 and 9 of the Finder flags: 0x2101 is sent as 0x2000.
    Put16(raw, UInt16(finder.fdFlags & 0xFCFE));
    Put32(raw, UInt32(info.dataLogicalSize));
    Put32(raw, UInt32(info.rsrcLogicalSize));
    // Covers everything from the name's length byte to the fork lengths, before any escaping.
    Put16(raw, crc16Update(raw.data(), raw.size(), 0));
    FSIORefNum fork = 0;
    status = openFork(&rec->spec, false, fsRdPerm, &fork);
    if (status != noErr) return status;
    rec->fork = fork;
    rec->binhex_crc = 0;
    rec->upload_state = 1;
  } else if (entry_step == 1 || entry_step == 2) {
    // A quarter of the capacity leaves room for the worst case: escaping can double the bytes,
    // six-bit coding adds a third, and CRCs, padding and line ends follow. A capacity of 512 reads
    // at most 126 bytes, which give fewer than 400 characters.
    ByteCount count = ByteCount(capacity / 4 - 2);
    raw.resize(count);
    OSErr status = alignReadSize512(rec->fork, &count, raw.data(), false);
    if (status != noErr && status != eofErr) return status;
    raw.resize(count);
    // Runs on the unescaped bytes and continues from the previous call's value, since a fork may
    // take many calls.
    rec->binhex_crc = crc16Update(raw.data(), raw.size(), rec->binhex_crc);
    if (status == eofErr || isForkAtEnd(rec->fork)) {
      Put16(raw, rec->binhex_crc);
      // The record holds one fork at a time, so the data fork is closed before the resource fork
      // is opened.
      status = Finish(rec);
      if (status != noErr) return status;
      if (entry_step == 1) {
        FSIORefNum fork = 0;
        status = openFork(&rec->spec, true, fsRdPerm, &fork);
        if (status == eofErr) {
          // No resource fork at all: an empty one.
          Put16(raw, 0);
          finished = true;
        } else if (status != noErr) {
          return status;
        } else {
          rec->fork = fork;
          rec->binhex_crc = 0;
          rec->upload_state = 2;
        }
      } else {
        finished = true;
      }
    }
  } else {
    return kUploadUnreachable;
  }

  // Characters of this call, before the line breaks.
  std::string chars;
  // An escaped byte is 16 bits, under three characters; the 8 covers the colons and leftover bits.
  chars.reserve(raw.size() * 3 + 8);
  if (entry_step == 0) chars += ':';
  auto emit = [&](UInt8 value) { chars += kAlphabet[value & 0x3F]; };
  // binhex_phase counts the bits left over from earlier bytes: 0, 2 or 4. The bytes 0x4D 0x61 0x63
  // give the values 19, 22, 5 and 35, written "6@&M".
  auto take = [&](UInt8 byte) {
    switch (rec->binhex_phase) {
      case 0:
        emit(byte >> 2);
        rec->binhex_bits = UInt8(byte & 0x03);
        rec->binhex_phase = 2;
        break;
      case 2:
        emit(UInt8(rec->binhex_bits << 4 | byte >> 4));
        rec->binhex_bits = UInt8(byte & 0x0F);
        rec->binhex_phase = 4;
        break;
      default:
        emit(UInt8(rec->binhex_bits << 2 | byte >> 6));
        emit(byte & 0x3F);
        rec->binhex_bits = 0;
        rec->binhex_phase = 0;
        break;
    }
  };
  for (UInt8 byte : raw) {
    take(byte);
    // A zero after the marker means a literal 0x90. Runs are not compressed, so the marker has no
    // other use here, and the zero is in no CRC.
    if (byte == kRunMarker) take(0);
  }
  if (finished) {
    // Leftover bits are padded with zeros on the right to a full character; this happens only at
    // the very end, as earlier calls pass them on in the record.
    if (rec->binhex_phase == 2) emit(UInt8(rec->binhex_bits << 4));
    if (rec->binhex_phase == 4) emit(UInt8(rec->binhex_bits << 2));
    rec->binhex_phase = 0;
    chars += ':';
  }

  UInt8* out = buffer;
  if (entry_step == 0) {
    // Copied directly, so it does not count towards the line length: the first line of 64 starts
    // at the opening colon.
    std::memcpy(out, kPreamble, kPreambleLength);
    out += kPreambleLength;
  }
  for (char c : chars) {
    *out++ = UInt8(c);
    // The count survives between calls, so a line begun in one buffer is finished in the next.
    if (++rec->binhex_line_fill == kLineChars) {
      *out++ = '\r';
      *out++ = '\n';
      rec->binhex_line_fill = 0;
    }
  }
  // The closing ':' ends its line, unless it filled the line already.
  if (finished && rec->binhex_line_fill != 0) {
    *out++ = '\r';
    *out++ = '\n';
    rec->binhex_line_fill = 0;
  }
  *length = UInt64(out - buffer);
  return finished ? 0 : 1;
}
