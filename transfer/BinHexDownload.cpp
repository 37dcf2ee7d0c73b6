// BinHex 4.0 inside text downloads: the runs of lines the text decoder finds
// become the files they encode (name, type, creator, flags, both forks),
// each part checked by its CRC. All state lives in the download record, so
// the lines may come in any pieces and the state can be saved for resuming.
#include "core/NumberUtilities.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "files/FilesAndForks.h"
#include "transfer/Download.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr UInt8 kRunMarker = 0x90;
// Fork lengths and flags after the name: version, type, creator, flags,
// data length, resource length, CRC.
constexpr size_t kHeaderAfterName = 1 + 4 + 4 + 2 + 4 + 4 + 2;
constexpr size_t kLongestName = 31;

struct SixBitTable {
  UInt8 value[256];
  constexpr SixBitTable() : value() {
    const char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    for (int i = 0; i < 256; ++i) value[i] = 0xFF;
    for (int i = 0; i < 64; ++i) value[UInt8(alphabet[i])] = UInt8(i);
  }
};
constexpr SixBitTable kSixBit;

UInt32 Get32(const UInt8* p) { return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3]; }
UInt16 Get16(const UInt8* p) { return UInt16(p[0] << 8 | p[1]); }

bool IsLineEnd(UInt8 c) { return c == '\r' || c == '\n'; }

// A line that begins a BinHex file: ':' and then data (a lone ':' closes one).
bool StartsFile(const UInt8* bytes, size_t count) {
  return count > 2 && bytes[0] == ':' && kSixBit.value[bytes[1]] < 64;
}

void ResetDecoder(dnld_rec* record) {
  record->state = 0;
  record->sixbit_carry = 0;
  record->sixbit_pending = 0;
  record->crc = 0;
  record->rle = rle_state();
  record->binhex_bytes->clear();
}

OSErr WriteFork(dnld_rec* record, const UInt8* bytes, size_t count, bool flush) {
  ByteCount taken = count;
  OSErr status =
      bufferedForkWrite(record->binhex_ref, &record->binhex_buf_len, record->binhex_buf, &taken, bytes, flush);
  if (status == noErr) record->bytes_written += SInt64(count);
  return status;
}

OSErr CloseFork(dnld_rec* record) {
  ByteCount none = 0;
  OSErr status =
      bufferedForkWrite(record->binhex_ref, &record->binhex_buf_len, record->binhex_buf, &none, nullptr, true);
  OSErr closed = closeFork(record->binhex_ref);
  record->binhex_ref = 0;
  record->binhex_buf_len = 0;
  return status != noErr ? status : closed;
}

OSErr OpenFork(dnld_rec* record, bool data) {
  FSIORefNum ref = 0;
  OSErr status = openFork(&record->binhex_spec, !data, fsWrPerm, &ref);
  if (status != noErr) return status;
  record->binhex_ref = ref;
  record->binhex_buf_len = 0;
  record->binhex_fork_is_data = data ? 1 : 0;
  return noErr;
}

// The whole header is there (name, information, fork lengths, CRC): it is
// checked before any file is made.
SInt16 ParseHeader(dnld_rec* record, const UInt8* bytes, size_t available, size_t* used) {
  const size_t name_length = bytes[0];
  if (name_length >= 128) {
    transcript_printf("Binhex name length is %u\n", unsigned(name_length));
    return kDownloadBinHexCRC;
  }
  const size_t size = 1 + name_length + kHeaderAfterName;
  if (available < size) return 1;
  const UInt8* info = bytes + 1 + name_length + 1;
  const UInt16 computed = crc16Update(bytes, size - 2, 0);
  const UInt16 stored = Get16(bytes + size - 2);
  if (computed != stored) {
    transcript_printf("Binhex header CRC is %x, should be %x\n", computed, stored);
    return kDownloadBinHexCRC;
  }
  const SInt64 data_length = SInt32(Get32(info + 10));
  const SInt64 rsrc_length = SInt32(Get32(info + 14));
  if (data_length < 0 || rsrc_length < 0) {
    transcript_printf("Binhex fork lengths are %lld and %lld\n", static_cast<long long>(data_length),
                      static_cast<long long>(rsrc_length));
    return kDownloadBinHexCRC;
  }
  std::string name =
      MacRomanToUTF8(std::string(reinterpret_cast<const char*>(bytes + 1), std::min(name_length, kLongestName)));
  // Type, creator and flags as the stream has them (big-endian); the
  // desktop's own flags are not taken over, nor a place in a window.
  std::memset(record->finfo, 0, sizeof record->finfo);
  std::memcpy(record->finfo, info, 10);
  record->finfo[8] &= 0xFC;
  record->finfo[9] &= 0xFE;
  OSErr status = dnld_create_named(record, name, "de_binhex", &record->binhex_spec);
  if (status != noErr) return status;
  record->file_in_progress = 1;
  record->state = 1;
  record->data_left = data_length;
  record->rsrc_left = rsrc_length;
  record->crc = 0;
  *used = size;
  status = OpenFork(record, true);
  if (status != noErr) return status;
  record->state = 2;
  return 1;
}

// Takes fork bytes; when the fork is complete and its CRC is there, checks it.
SInt16 ParseFork(dnld_rec* record, const UInt8* bytes, size_t available, size_t* used) {
  const bool data = record->state == 2;
  SInt64& left = data ? record->data_left : record->rsrc_left;
  const size_t n = size_t(std::min<SInt64>(SInt64(available), left));
  if (n > 0) {
    OSErr status = WriteFork(record, bytes, n, SInt64(n) == left);
    if (status != noErr) return status;
    left -= SInt64(n);
    record->crc = crc16Update(bytes, n, record->crc);
    *used += n;
  }
  if (left != 0 || available - n < 2) return 1;
  const UInt16 stored = Get16(bytes + n);
  *used += 2;
  if (stored != record->crc) {
    transcript_printf(
        data ? "Binhex data fork CRC is %x, should be %x\n" : "Binhex rsrc fork CRC is %x, should be %x\n", record->crc,
        stored);
    return kDownloadBinHexCRC;
  }
  record->crc = 0;
  OSErr status = CloseFork(record);
  if (status != noErr) return status;
  if (data) {
    status = OpenFork(record, false);
    if (status != noErr) return status;
    record->state = 3;
    return 1;
  }
  FInfo info;
  status = FSpGetFInfo(&record->binhex_spec, &info);
  if (status != noErr) return status;
  info.fdType = Get32(record->finfo);
  info.fdCreator = Get32(record->finfo + 4);
  info.fdFlags = Get16(record->finfo + 8);
  status = FSpSetFInfo(&record->binhex_spec, &info);
  if (status != noErr) return status;
  notifyFolderChanged(record->binhex_spec.vRefNum, record->binhex_spec.parID);
  record->state = 4;
  record->file_in_progress = 0;
  dnld_hand_on(record->binhex_spec, std::string(), record->auto_decode != 0, false);
  return 0;
}

SInt16 Parse(dnld_rec* record) {
  std::string& pending = *record->binhex_bytes;
  const auto* bytes = reinterpret_cast<const UInt8*>(pending.data());
  size_t used = 0;
  SInt16 result = 1;
  while (result == 1 && used < pending.size()) {
    const size_t before = used;
    switch (record->state) {
      case 0: {
        size_t header = 0;
        result = ParseHeader(record, bytes + used, pending.size() - used, &header);
        used += header;
        break;
      }
      case 2:
      case 3: result = ParseFork(record, bytes + used, pending.size() - used, &used); break;
      case 4: used = pending.size(); break;
      default: return kDownloadBinHexCRC;  // only a damaged saved state gets here
    }
    if (result == 1 && used == before) break;  // waiting for more bytes
  }
  pending.erase(0, used);
  if (result < 0) return result;
  return record->state == 4 ? 0 : 1;
}

SInt16 DecodeLines(dnld_rec* record, const UInt8* bytes, size_t count) {
  if (StartsFile(bytes, count)) {
    // The previous file must be complete: one cut short is never taken for
    // the start of the next.
    if (binhex_incomplete(record)) {
      transcript_printf("Binhex file ends before its end, state %d\n", int(record->state));
      return kDownloadBinHexCRC;
    }
    ResetDecoder(record);
  }
  std::string values(reinterpret_cast<const char*>(bytes), count);
  size_t n = count;
  binhex_decode_chars(record, reinterpret_cast<UInt8*>(values.data()), &n);
  binhex_rle_expand(&record->rle, reinterpret_cast<const UInt8*>(values.data()), n, *record->binhex_bytes);
  // After a finished file nothing but another file's start is read.
  if (record->state == 4) {
    record->binhex_bytes->clear();
    return 0;
  }
  return Parse(record);
}

}  // namespace

bool binhex_incomplete(const dnld_rec* record) {
  if (record->file_in_progress) return true;
  if (record->state == 4) return false;
  return record->state != 0 || (record->binhex_bytes != nullptr && !record->binhex_bytes->empty()) ||
         record->sixbit_pending != 0 || record->rle.previous_valid;
}

void binhex_decode_chars(dnld_rec* record, UInt8* bytes, size_t* count) {
  size_t out = 0;
  UInt8 carry = record->sixbit_carry;
  SInt32 pending = record->sixbit_pending;
  for (size_t i = 0; i < *count; ++i) {
    const UInt8 v = kSixBit.value[bytes[i]];
    if (v >= 64) continue;
    switch (pending) {
      case 6:
        bytes[out++] = UInt8((carry & 0xFC) | (v >> 4));
        carry = UInt8(v << 4);
        pending = 4;
        break;
      case 4:
        bytes[out++] = UInt8((carry & 0xF0) | (v >> 2));
        carry = UInt8(v << 6);
        pending = 2;
        break;
      case 2:
        bytes[out++] = UInt8((carry & 0xC0) | v);
        pending = 0;
        break;
      default:
        carry = UInt8(v << 2);
        pending = 6;
        break;
    }
  }
  record->sixbit_carry = carry;
  record->sixbit_pending = pending;
  *count = out;
}

void binhex_rle_expand(rle_state* state, const UInt8* bytes, size_t count, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    const UInt8 c = bytes[i];
    if (state->marker_pending) {
      state->marker_pending = 0;
      if (c == 0) {
        out.push_back(char(kRunMarker));
        state->previous = kRunMarker;
        state->previous_valid = 1;
        continue;
      }
      if (state->previous_valid) {
        out.append(size_t(c) - 1, char(state->previous));
        continue;
      }
      // A count with nothing before it is an ordinary byte.
    } else if (c == kRunMarker) {
      state->marker_pending = 1;
      continue;
    }
    out.push_back(char(c));
    state->previous = c;
    state->previous_valid = 1;
  }
}

SInt16 de_binhex(dnld_rec* record, const UInt8* bytes, size_t count) {
  if (record->binhex_as_text) return write_text(record, bytes, count);
  // Each line that begins a file starts its own piece, so that a file
  // following another with no text between them is decoded as well.
  SInt16 result = record->state == 4 && !binhex_incomplete(record) ? 0 : 1;
  size_t at = 0;
  while (at < count) {
    size_t next = at + 1;
    while (next < count && !(IsLineEnd(bytes[next - 1]) && StartsFile(bytes + next, count - next))) ++next;
    result = DecodeLines(record, bytes + at, next - at);
    if (result < 0) return result;
    at = next;
  }
  return result;
}
