// MacBinary I, II and III downloads: the 128-byte header names the file and
// gives its Finder information, dates and fork lengths; the forks follow,
// each padded to a multiple of 128, then the Finder comment.
#include "core/NumberUtilities.h"
#include "remote/ServerFileNames.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"
#include "transfer/MacFileDecoding.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace macdecoding;

namespace {

// The decoder's place in the stream, kept in record->state between blocks. It is also part of a
// saved download, so new numbers would misread states saved earlier.
enum MacBinaryState : SInt32 { kHeader = 0, kDataFork = 1, kResourceFork = 2, kComment = 3 };

constexpr size_t kBlock = 128;

// The outer remainder turns a full block of padding into none: 300 bytes need 84 more, while 256
// need 0 and not 128.
SInt16 PaddingOf(UInt32 length) { return SInt16((kBlock - length % kBlock) % kBlock); }

// Widened to 64 bits before adding, so a length close to 4 GB does not wrap. 300 gives 384.
UInt64 Rounded(UInt32 length) { return (UInt64(length) + kBlock - 1) / kBlock * kBlock; }

// Reads the header, creates the file and opens its first fork.
OSErr StartFile(dnld_rec* record, const UInt8* h) {
  const bool version1 = record->format == kFormatMacBinaryI;
  const bool version3 = record->format == kFormatMacBinaryIII;
  // The secondary header fills whole blocks, whatever its own length says.
  const SInt16 secondary = version1 ? 0 : SInt16(Get16(h + 120));
  // The skip is rounded up to whole blocks, so 100 becomes 128. 0x7F80 is the largest multiple of
  // 128 an SInt16 can hold; without the cap, 32700 would round to 32768 and turn negative.
  record->mb_skip = secondary > 0 ? SInt16(std::min<UInt64>(Rounded(UInt32(secondary)), 0x7F80)) : 0;

  size_t name_length = h[1];
  if (name_length >= 128) return paramErr;  // no MacBinary header says so
  // The name field runs from offset 2 up to the file type at offset 65, which leaves 63 bytes.
  name_length = std::min<size_t>(name_length, 63);

  UInt8 finder_bytes[16];
  std::memcpy(finder_bytes, h + 65, 16);
  finder_bytes[9] = h[101];  // the flags' low byte lives apart
  FInfo finder = FinderInfoFromStream(finder_bytes);
  // The real type and creator wait in the record until FinishFile sets them. Until then the file
  // carries the partial type, which marks it as incomplete if the transfer stops.
  record->final_type = finder.fdType;
  record->final_creator = finder.fdCreator;
  finder.fdType = kPartialFileType;
  finder.fdCreator = kPartialFileCreator;

  const UInt32 data_length = Get32(h + 83), rsrc_length = Get32(h + 87);
  record->data_left = data_length;
  record->rsrc_left = rsrc_length;
  record->mb_data_pad = PaddingOf(data_length);
  record->mb_rsrc_pad = PaddingOf(rsrc_length);
  record->mb_create_date = Get32(h + 91);
  record->mb_mod_date = Get32(h + 95);
  const SInt16 comment = version1 ? 0 : SInt16(Get16(h + 99));
  record->mb_comment_left = comment > 0 ? comment : 0;

  // The script byte is read from version III headers only; for the others script 0 also lets UTF-8
  // names through.
  std::string name = HeaderNameToUTF8(h + 2, name_length, version3 ? h[106] : 0);
  // A header without a name leaves the remote item's.
  if (name.empty()) name = serverNameToLocalName(record->name, record->server_kind);
  OSErr status = CreateNamedOutput(record, name, "mac_binary_dnld");
  if (status != noErr) return status;
  record->file_in_progress = 1;

  FXInfo extended = {};
  if (version3) {
    extended.fdScript = SInt8(h[106]);
    extended.fdXFlags = SInt8(h[107]);
  }
  status = SetFinderFacts(record->out_spec, finder, version3 ? &extended : nullptr, record->mb_create_date,
                          record->mb_mod_date);
  if (status != noErr) return status;

  // An empty fork is passed over without being opened. With both forks empty the comment state
  // comes next, and a secondary header is then still waiting in mb_skip.
  if (record->data_left > 0) {
    record->state = kDataFork;
    return OpenOutFork(record, true);
  }
  if (record->rsrc_left > 0) {
    record->state = kResourceFork;
    return OpenOutFork(record, false);
  }
  record->state = kComment;
  return noErr;
}

// The file is whole: its real type and creator, its dates once more (the
// writing moved them), then post-processing.
OSErr FinishFile(dnld_rec* record, const UInt8* comment, size_t comment_length) {
  // The dates are set last, after the comment and the type. Any failure returns with
  // file_in_progress still 1; it is cleared before the file is handed on, and the comment state
  // then treats later bytes as surplus.
  const FSSpec file = record->out_spec;
  if (comment_length > 0) {
    OSErr status = SetComment(file, comment, comment_length);
    if (status != noErr) return status;
  }
  OSErr status = SetTypeAndCreator(file, record->final_type, record->final_creator);
  if (status == noErr) status = SetDates(file, record->mb_create_date, record->mb_mod_date);
  if (status != noErr) return status;
  record->file_in_progress = 0;
  dnld_hand_on_decoded(record, file);
  return noErr;
}

}  // namespace

// Tells whether a block looks like a MacBinary header, from bytes that must be zero, a name of 1
// to 31 bytes without a zero in it, the checksum and the comment length. With whole set, both
// padded forks must be present too: a 300-byte data fork and no resource fork need 128 + 384 = 512
// bytes.
bool is_macbinary_header(const UInt8* h, size_t available, bool whole) {
  if (available < kBlock) return false;
  if (h[0] != 0 || h[74] != 0 || h[126] != 0 || h[127] != 0) return false;
  const UInt8 name_length = h[1];
  if (name_length < 1 || name_length > 31) return false;
  if (std::memchr(h + 2, 0, name_length) != nullptr) return false;
  const UInt16 stored_crc = Get16(h + 124);
  if (stored_crc != 0 && stored_crc != crc16Update(h, 124, 0)) return false;
  const SInt16 comment = SInt16(Get16(h + 99));
  if (comment < 0 || comment > 199) return false;
  if (whole && available < kBlock + Rounded(Get32(h + 83)) + Rounded(Get32(h + 87))) return false;
  return true;
}

// The length is tested first, so the signature at offset 102 is read only from a full block.
bool is_macbinary3_header(const UInt8* h, size_t available, bool whole) {
  return available >= kBlock && std::memcmp(h + 102, "mBIN", 4) == 0 && is_macbinary_header(h, available, whole);
}

// Decodes one block of the stream and returns 1 when it wants more, 0 when the file is finished,
// or an error. Each pass of the loop handles one state and goes on to the next while bytes last;
// the counters in the record let a fork, a gap or the padding span several calls.
SInt16 mac_binary_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count, bool last) {
  std::string& pending = *record->pending;
  std::string joined;
  const UInt8* p = bytes;
  size_t left = size_t(count);
  // Held-back bytes go in front of the new ones in a separate string, so keep can rewrite pending
  // while p still points into valid memory.
  if (!pending.empty()) {
    joined.swap(pending);
    joined.append(reinterpret_cast<const char*>(bytes), size_t(count));
    p = reinterpret_cast<const UInt8*>(joined.data());
    left = joined.size();
  }
  auto keep = [&] {
    pending.assign(reinterpret_cast<const char*>(p), left);
    return SInt16(1);
  };
  auto skip = [&](SInt16* still) {
    const size_t n = std::min(left, size_t(*still));
    p += n;
    left -= n;
    *still = SInt16(*still - SInt16(n));
  };

  for (;;) {
    switch (record->state) {
      case kHeader: {
        if (left < kBlock) return keep();
        OSErr status = StartFile(record, p);
        p += kBlock;
        left -= kBlock;
        if (status != noErr) return status;
        break;
      }
      case kDataFork:
      case kResourceFork: {
        const bool data = record->state == kDataFork;
        skip(&record->mb_skip);
        if (record->mb_skip > 0) return keep();
        SInt64& fork_left = data ? record->data_left : record->rsrc_left;
        SInt16& padding = data ? record->mb_data_pad : record->mb_rsrc_pad;
        if (fork_left > 0) {
          // With a 300-byte data fork and blocks of 200, the first call writes 200 and returns.
          // The second writes 100, skips 84 bytes of padding and leaves 16 for the resource fork.
          const size_t n = size_t(std::min<SInt64>(SInt64(left), fork_left));
          OSErr status = dnld_write_out(record, p, n, false);
          if (status != noErr) return status;
          p += n;
          left -= n;
          fork_left -= SInt64(n);
          if (fork_left > 0) return keep();
        }
        skip(&padding);
        if (padding > 0) {
          // The last fork of a stream may end unpadded.
          const bool nothing_after = (!data || record->rsrc_left == 0) && record->mb_comment_left == 0;
          if (!(last && left == 0 && nothing_after)) return keep();
          padding = 0;
        }
        // Closing writes out the buffer, which both forks share, so it has to come before the
        // resource fork is opened.
        OSErr status = CloseOutFork(record);
        if (status != noErr) return status;
        if (data && record->rsrc_left > 0) {
          status = OpenOutFork(record, false);
          if (status != noErr) return status;
          record->state = kResourceFork;
        } else {
          record->state = kComment;
        }
        break;
      }
      case kComment: {
        if (record->file_in_progress) {
          // There is something left to skip here only if both forks were empty, as the fork states
          // use it up otherwise.
          skip(&record->mb_skip);
          if (record->mb_skip > 0) return keep();
          // The comment is set only whole: a stream cut inside it is cut short.
          const size_t comment = size_t(record->mb_comment_left);
          if (left < comment) return keep();
          OSErr status = FinishFile(record, p, comment);
          record->mb_comment_left = 0;
          if (status != noErr) return status;
        }
        // What follows the file is not part of it.
        pending.clear();
        return 0;
      }
      default: return paramErr;
    }
  }
}
