// The encoders of a put: raw data fork, text with converted line endings,
// MacBinary III and AppleSingle. Each call fills as much of the caller's
// buffer as it can and keeps its place in the upload record.
#include "core/NumberUtilities.h"
#include "core/Transcript.h"
#include "files/FilesAndForks.h"
#include "files/Launching.h"
#include "transfer/UploadDriver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr UInt8 CR = 0x0D, LF = 0x0A;
// The span is 35,064 days of 86,400 seconds: 96 years with 24 leap days.
constexpr UInt32 kMacToAppleSingleEpoch = 3029529600u;  // 1904 to 2000
// As a signed 32-bit number this is the lowest value, so no date that AppleSingleDate converts
// from the years near 2000 meets it.
constexpr UInt32 kAppleSingleNoDate = 0x80000000u;
// The longest comment the program's own MacBinary decoder reads back.
constexpr size_t kMacBinaryCommentLimit = 199;

// Stores the high byte first whatever the byte order of the machine, as the headers need: 0x1234
// becomes 12 34. The caller must leave room for two bytes.
void Put16(UInt8* p, UInt16 value) {
  p[0] = UInt8(value >> 8);
  p[1] = UInt8(value);
}

void Put32(UInt8* p, UInt32 value) {
  p[0] = UInt8(value >> 24);
  p[1] = UInt8(value >> 16);
  p[2] = UInt8(value >> 8);
  p[3] = UInt8(value);
}

// Closes the fork the record holds, if there is one; 0 means none is open. The reference is
// cleared even when closing fails, so a later call does not close the same fork twice.
OSErr CloseOpenFork(upload_rec* rec) {
  if (rec->fork == 0) return noErr;
  OSErr status = closeFork(rec->fork);
  rec->fork = 0;
  return status;
}

// Opens one fork of rec->spec for reading. The record takes the reference only on success, and a
// fork already held there is not closed first, so callers that change forks call CloseOpenFork
// before this.
OSErr OpenItemFork(upload_rec* rec, bool resource) {
  FSIORefNum ref = 0;
  OSErr status = openFork(&rec->spec, resource, fsRdPerm, &ref);
  if (status == noErr) rec->fork = ref;
  return status;
}

// Reads up to *count bytes (a multiple of 512 above 512 unless exact); the
// end of the fork is not an error.
OSErr ReadBlock(upload_rec* rec, UInt8* buffer, ByteCount* count, bool exact) {
  if (*count == 0) return noErr;
  OSErr status = alignReadSize512(rec->fork, count, buffer, exact);
  // Because the end is hidden here, the encoders ask isForkAtEnd after a read to learn whether
  // more follows.
  return status == eofErr ? OSErr(noErr) : status;
}

// What the MacBinary and AppleSingle headers need from the catalog, gathered once before the
// header is built. The dates are Mac OS seconds from 1904, with 0 for a date that was never set.
struct CatalogFacts {
  FInfo finder = {};
  FXInfo extended = {};
  UInt64 data_length = 0, rsrc_length = 0;
  UInt32 created = 0, modified = 0, backup = 0;
  bool copy_protected = false;
};

OSErr ReadCatalog(const FSSpec& spec, CatalogFacts* facts) {
  FSRef ref;
  OSErr status = FSpMakeFSRef(&spec, &ref);
  if (status != noErr) return status;
  FSCatalogInfo info = {};
  status = FSGetCatalogInfo(
      &ref,
      kFSCatInfoAllDates | kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes,
      &info, nullptr, nullptr, nullptr);
  if (status != noErr) return status;
  std::memcpy(&facts->finder, info.finderInfo, sizeof facts->finder);
  std::memcpy(&facts->extended, info.extFinderInfo, sizeof facts->extended);
  facts->data_length = info.dataLogicalSize;
  facts->rsrc_length = info.rsrcLogicalSize;
  // Only the low 32 bits of each date are kept, since the header fields are 32 bits wide.
  facts->created = info.createDate.lowSeconds;
  facts->modified = info.contentModDate.lowSeconds;
  facts->backup = info.backupDate.lowSeconds;
  facts->copy_protected = isCopyProtected(&spec);
  return noErr;
}

// A comment that cannot be read counts as no comment, so the file is still sent.
std::string Comment(const FSSpec& spec) {
  char comment[256] = {};
  if (getFinderComment(&spec, comment) != noErr) return {};
  return comment;
}

// A date of AppleSingle: seconds from 2000, signed; 0 (never) stays "no date".
UInt32 AppleSingleDate(UInt32 mac_date) {
  // The unsigned subtraction wraps, which gives the signed value the format wants: one second
  // before 2000 is 3029529599, and the result 0xFFFFFFFF reads as -1.
  return mac_date == 0 ? kAppleSingleNoDate : mac_date - kMacToAppleSingleEpoch;
}

// Writes 16 bytes field by field rather than copying the struct, so that the result is big-endian
// on every machine. PutExtendedInfo fills the 16 bytes that follow in the AppleSingle entry.
void PutFinderInfo(UInt8* p, const FInfo& finder) {
  Put32(p, finder.fdType);
  Put32(p + 4, finder.fdCreator);
  Put16(p + 8, finder.fdFlags);
  Put16(p + 10, UInt16(finder.fdLocation.v));
  Put16(p + 12, UInt16(finder.fdLocation.h));
  Put16(p + 14, UInt16(finder.fdFldr));
}

void PutExtendedInfo(UInt8* p, const FXInfo& extended) {
  Put16(p, UInt16(extended.fdIconID));
  for (int i = 0; i < 3; ++i) Put16(p + 2 + 2 * i, UInt16(extended.fdReserved[i]));
  p[8] = UInt8(extended.fdScript);
  p[9] = UInt8(extended.fdXFlags);
  Put16(p + 10, UInt16(extended.fdComment));
  Put32(p + 12, UInt32(extended.fdPutAway));
}

// Cuts a comment to limit bytes without splitting a UTF-8 character.
std::string CutComment(std::string comment, size_t limit) {
  if (comment.size() <= limit) return comment;
  // comment[end] is the first byte to be dropped. While it continues a character, the cut moves
  // back to that character's start: with limit 199 and a two-byte character at 198 and 199, the
  // result has 198 bytes.
  size_t end = limit;
  while (end > 0 && (UInt8(comment[end]) & 0xC0) == 0x80) --end;
  comment.resize(end);
  return comment;
}

}  // namespace

// Sends the data fork as it is. The first call opens the fork and goes straight on to read, so it
// already returns bytes. The fork stays open after the last block; closing it is left to the
// caller. text_upload also comes here when no line ending is to be converted.
SInt16 binary_upload(upload_rec* rec, UInt8* buffer, UInt64* length) {
  switch (rec->upload_state) {
    case 0: {
      OSErr status = OpenItemFork(rec, false);
      if (status != noErr) {
        *length = 0;
        return status;
      }
      rec->upload_state = 1;
      [[fallthrough]];
    }
    case 1: {
      // An empty buffer is not an error and says nothing about the end, so the answer is that more
      // may follow.
      if (*length == 0) return 1;
      ByteCount count = ByteCount(*length);
      OSErr status = ReadBlock(rec, buffer, &count, false);
      if (status != noErr) {
        *length = 0;
        return status;
      }
      *length = count;
      // The end is tested after the read, so the last bytes and the 0 come in the same call.
      return isForkAtEnd(rec->fork) ? 0 : 1;
    }
    default:
      transcript_printf("binary_upload() upload_state == %d, UNREACHABLE_ERR\n", rec->upload_state);
      *length = 0;
      return kUploadUnreachable;
  }
}

// Opens the data fork if no step has done so and moves to the offset. It leaves upload_state at 1,
// so the next binary_upload reads on from there instead of opening the fork again at its start.
SInt16 binary_upload_skip(upload_rec* rec, SInt64 offset) {
  switch (rec->upload_state) {
    case 0: {
      OSErr status = OpenItemFork(rec, false);
      if (status != noErr) return status;
      rec->upload_state = 1;
      [[fallthrough]];
    }
    case 1: return setForkPosition(rec->fork, fsFromMark, offset);
    default:
      transcript_printf("binary_upload_skip() upload_state == %d, UNREACHABLE_ERR\n", rec->upload_state);
      return kUploadUnreachable;
  }
}

// Treats CR, LF and CR LF alike as one line end and writes the chosen style. A CR that ends a
// block may be half of a pair, so it waits in text_carry until the next call shows the byte after
// it.
SInt16 text_upload(upload_rec* rec, UInt8* buffer, UInt64* length) {
  if (rec->newline_style == 0) return binary_upload(rec, buffer, length);
  switch (rec->upload_state) {
    case 0: {
      OSErr status = OpenItemFork(rec, false);
      if (status != noErr) {
        *length = 0;
        return status;
      }
      rec->text_carry_count = 0;
      rec->upload_state = 1;
      [[fallthrough]];
    }
    case 1: break;
    default:
      transcript_printf("text_upload() upload_state == %d, UNREACHABLE_ERR\n", rec->upload_state);
      *length = 0;
      return kUploadUnreachable;
  }
  // The capacity is saved and *length cleared at once, so every early return below reports no
  // bytes.
  const UInt64 capacity = *length;
  *length = 0;
  if (capacity == 0) return 1;
  const size_t carry = size_t(rec->text_carry_count);
  // Every byte may become two with CR LF, and a carried CR too.
  UInt64 room = rec->newline_style == 3 ? capacity / 2 : capacity;
  // At least one new byte must be read beside the carried CR. With CR LF, a capacity of 4 gives
  // room for 2, so one carried CR leaves one byte to read; a capacity of 2 would leave none.
  if (room <= carry) return kUploadBufferTooSmall;
  ByteCount n = ByteCount(room - carry);
  std::vector<UInt8> block;
  try {
    block.resize(carry + n);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  // The carried CR goes in front of the new bytes, so the loops below see a pair split between two
  // calls as neighbours.
  if (carry > 0) std::memcpy(block.data(), rec->text_carry, carry);
  OSErr status = ReadBlock(rec, block.data() + carry, &n, false);
  if (status != noErr) return status;
  const bool eof = isForkAtEnd(rec->fork);
  const size_t total = carry + n;
  // The carry is now part of block. It is given up only after the read succeeded, so a failed read
  // does not lose it.
  rec->text_carry_count = 0;
  UInt8* out = buffer;
  if (rec->newline_style == 3) {
    for (size_t i = 0; i < total; ++i) {
      UInt8 b = block[i];
      // Only a lone LF gets a CR put before it. An LF that follows a CR is copied, as that CR was
      // copied too: "a LF b CR LF" becomes "a CR LF b CR LF".
      if (b == LF && (i == 0 || block[i - 1] != CR)) {
        *out++ = CR;
        *out++ = LF;
      } else if (b == CR && i + 1 == total) {
        // At the end of the fork nothing can follow, so the CR is a whole line end. Otherwise it
        // is held back, and a call that read only this CR returns 1 with no bytes.
        if (eof) {
          *out++ = CR;
          *out++ = LF;
        } else {
          rec->text_carry[0] = CR;
          rec->text_carry_count = 1;
        }
      } else if (b == CR && block[i + 1] != LF) {
        *out++ = CR;
        *out++ = LF;
      } else {
        *out++ = b;
      }
    }
  } else {
    const UInt8 nl = rec->newline_style == 1 ? CR : LF;
    for (size_t i = 0; i < total; ++i) {
      UInt8 b = block[i];
      if (b == CR && i + 1 < total && block[i + 1] == LF) {
        *out++ = nl;
        // Steps over the LF of the pair; without this one line end would be written as two.
        ++i;
      } else if (b == CR && i + 1 == total && !eof) {
        rec->text_carry[0] = CR;
        rec->text_carry_count = 1;
      } else if (b == CR || b == LF) {
        *out++ = nl;
      } else {
        *out++ = b;
      }
    }
  }
  *length = UInt64(out - buffer);
  return eof ? 0 : 1;
}

// Sends the 128-byte header, the data fork, the resource fork and the comment, in upload_state 0
// to 3. Each fork is padded with zeros to a multiple of 128, so the next part begins on a block
// boundary. A return of 1 may be followed by a last call that has no bytes.
SInt16 macbin_upload(upload_rec* rec, UInt8* buffer, UInt64* length) {
  const UInt64 capacity = *length;
  *length = 0;
  switch (rec->upload_state) {
    case 0: {
      // A block of 128 bytes (header or fork end with its padding) must fit.
      if (capacity < 128) return kUploadBufferTooSmall;
      CatalogFacts facts;
      OSErr status = ReadCatalog(rec->spec, &facts);
      if (status != noErr) return status;
      std::string comment = CutComment(Comment(rec->spec), kMacBinaryCommentLimit);
      // State 3 finds the length with strlen, so the zeros after the text are needed.
      std::memset(rec->comment, 0, sizeof rec->comment);
      std::memcpy(rec->comment, comment.data(), comment.size());
      UInt8* h = buffer;
      std::memset(h, 0, 128);
      // The name field ends at byte 64, just before the file type at 65, which leaves 63 bytes
      // after the length byte.
      size_t name_length = std::min<size_t>(rec->spec.name[0], 63);
      h[1] = UInt8(name_length);
      std::memcpy(h + 2, rec->spec.name + 1, name_length);
      Put32(h + 65, facts.finder.fdType);
      Put32(h + 69, facts.finder.fdCreator);
      // The Finder flags are split: the high byte goes here and the low byte to 101.
      h[73] = UInt8(facts.finder.fdFlags >> 8);
      Put16(h + 75, UInt16(facts.finder.fdLocation.v));
      Put16(h + 77, UInt16(facts.finder.fdLocation.h));
      Put16(h + 79, UInt16(facts.finder.fdFldr));
      h[81] = facts.copy_protected ? 1 : 0;
      Put32(h + 83, UInt32(facts.data_length));
      Put32(h + 87, UInt32(facts.rsrc_length));
      Put32(h + 91, facts.created);
      Put32(h + 95, facts.modified);
      Put16(h + 99, UInt16(comment.size()));
      h[101] = UInt8(facts.finder.fdFlags);
      std::memcpy(h + 102, "mBIN", 4);
      h[106] = UInt8(facts.extended.fdScript);
      h[107] = UInt8(facts.extended.fdXFlags);
      h[122] = 130;  // written as MacBinary III
      h[123] = 129;  // readable by MacBinary II readers
      // The checksum covers bytes 0 to 123, so every field before it must be filled in by now.
      Put16(h + 124, crc16Update(h, 124, 0));
      rec->data_remaining = UInt32(facts.data_length);
      rec->rsrc_remaining = UInt32(facts.rsrc_length);
      // A fork of 300 bytes is 44 past a boundary and needs 84 more to reach 384. The outer
      // remainder turns 128 into 0 for a fork that already ends on a boundary.
      rec->data_padding = SInt16((128 - facts.data_length % 128) % 128);
      rec->rsrc_padding = SInt16((128 - facts.rsrc_length % 128) % 128);
      status = OpenItemFork(rec, false);
      if (status != noErr) return status;
      *length = 128;
      rec->upload_state = 1;
      return 1;
    }
    case 1:
    case 2: {
      if (capacity < 128) return kUploadBufferTooSmall;
      const bool data = rec->upload_state == 1;
      // A reference, so that the count kept in the record goes down with each block.
      UInt32& remaining = data ? rec->data_remaining : rec->rsrc_remaining;
      const SInt16 padding = data ? rec->data_padding : rec->rsrc_padding;
      UInt64 n = capacity;
      bool exact = false;
      if (remaining <= capacity) {
        n = remaining;
        exact = true;
        // The fork's end and its padding must leave together. If only the end fits, one byte is
        // kept back for the next call: with capacity 500, 450 bytes left and padding 62, at most
        // 449 are read now. The minimum capacity of 128 covers one byte with 127 of padding, so
        // remaining is at least 2 here and the subtraction cannot wrap.
        if (capacity < UInt64(remaining) + UInt64(padding)) {
          n = remaining - 1;
          exact = false;
        }
      }
      ByteCount count = ByteCount(n);
      OSErr status = ReadBlock(rec, buffer, &count, exact);
      if (!isForkAtEnd(rec->fork)) {
        if (status != noErr) return status;
        remaining -= UInt32(count);
        *length = count;
        return 1;
      }
      remaining = 0;
      std::memset(buffer + count, 0, size_t(padding));
      *length = count + UInt64(padding);
      // The record holds one fork at a time, so the data fork is closed before the resource fork
      // is opened.
      status = CloseOpenFork(rec);
      if (status != noErr) return status;
      if (data) {
        status = OpenItemFork(rec, true);
        // eofErr on opening means there is no resource fork, and the comment comes next.
        if (status == eofErr) {
          rec->upload_state = 3;
        } else if (status != noErr) {
          return status;
        } else {
          rec->upload_state = 2;
        }
      } else {
        rec->upload_state = 3;
      }
      return 1;
    }
    case 3: {
      size_t comment_length = std::strlen(rec->comment);
      if (comment_length == 0) return 0;
      if (capacity < comment_length) return kUploadBufferTooSmall;
      std::memcpy(buffer, rec->comment, comment_length);
      *length = comment_length;
      // Once cleared, a further call finds no comment and returns 0 with no bytes instead of
      // sending it twice.
      std::memset(rec->comment, 0, sizeof rec->comment);
      return 0;
    }
    default:
      transcript_printf("macbin_upload() upload_state == %d, UNREACHABLE_ERR\n", rec->upload_state);
      return kUploadUnreachable;
  }
}

// Sends one header block holding the name, Finder information, dates and comment, then the
// resource fork, then the data fork, with no padding between them. The header states both fork
// lengths before either fork is read.
SInt16 appsingle_upload(upload_rec* rec, UInt8* buffer, UInt64* length) {
  const UInt64 capacity = *length;
  *length = 0;
  switch (rec->upload_state) {
    case 0: {
      CatalogFacts facts;
      OSErr status = ReadCatalog(rec->spec, &facts);
      if (status != noErr) return status;
      std::string comment = Comment(rec->spec);
      // The fixed 146 bytes are 26 of header, six entries of 12, 32 of Finder information and 16
      // of dates; the name and comment add N and C.
      const UInt32 N = rec->spec.name[0], C = UInt32(comment.size());
      // The whole header goes in one block.
      if (capacity < 146 + N + C) return kUploadBufferTooSmall;
      UInt8* h = buffer;
      std::memset(h, 0, 146 + N + C);
      Put32(h, 0x00051600);
      Put32(h + 4, 0x00020000);
      Put16(h + 24, 6);
      // Each row is an entry ID, an offset from the start of the file and a length. With N 5, C 10
      // and a resource fork of 300 bytes, the name is at 98, Finder information at 103, dates at
      // 135, comment at 151, resource fork at 161 and data fork at 461.
      const UInt32 entries[6][3] = {
          {3, 98, N},
          {9, 98 + N, 32},
          {8, 130 + N, 16},
          {4, 146 + N, C},
          {2, 146 + N + C, UInt32(facts.rsrc_length)},
          {1, 146 + N + C + UInt32(facts.rsrc_length), UInt32(facts.data_length)},
      };
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j) Put32(h + 26 + 12 * i + 4 * j, entries[i][j]);
      std::memcpy(h + 98, rec->spec.name + 1, N);
      PutFinderInfo(h + 98 + N, facts.finder);
      PutExtendedInfo(h + 114 + N, facts.extended);
      Put32(h + 130 + N, AppleSingleDate(facts.created));
      Put32(h + 134 + N, AppleSingleDate(facts.modified));
      Put32(h + 138 + N, AppleSingleDate(facts.backup));
      Put32(h + 142 + N, 0);
      std::memcpy(h + 146 + N, comment.data(), C);
      *length = 146 + N + C;
      status = OpenItemFork(rec, true);
      // A missing resource fork is accepted only if the header gave its length as 0. Otherwise the
      // offsets already written would promise bytes that never come.
      if (status == eofErr && facts.rsrc_length == 0) {
        status = OpenItemFork(rec, false);
        if (status != noErr) return status;
        rec->upload_state = 2;
      } else if (status != noErr) {
        return status;
      } else {
        rec->upload_state = 1;
      }
      return 1;
    }
    case 1:
    case 2: {
      ByteCount count = ByteCount(capacity);
      OSErr status = ReadBlock(rec, buffer, &count, false);
      if (!isForkAtEnd(rec->fork)) {
        if (status != noErr) return status;
        *length = count;
        return 1;
      }
      *length = count;
      status = CloseOpenFork(rec);
      // The data fork is the last part, so a clean close gives noErr, which is also the 0 that
      // ends the upload.
      if (rec->upload_state == 2) return status;
      if (status != noErr) return status;
      // The resource fork's last bytes are already in the buffer. The data fork is opened now and
      // read from the next call on, even if it is empty.
      status = OpenItemFork(rec, false);
      if (status != noErr) return status;
      rec->upload_state = 2;
      return 1;
    }
    default:
      transcript_printf("appsingle_upload() upload_state == %d, UNREACHABLE_ERR\n", rec->upload_state);
      return kUploadUnreachable;
  }
}
