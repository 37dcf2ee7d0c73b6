// MacHost downloads: a signature, Finder information, the name, both forks
// with their lengths, in the extended variant the dates, attribute and
// version bytes and the comment, and the trailer "EOF", after which nothing
// may come.
#include "remote/ServerFileNames.h"
#include "transfer/Download.h"
#include "transfer/MacFileDecoding.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace macdecoding;

namespace {

// The states follow the order of the stream, and the current one is kept in record->state between
// calls and in a saved download. kExtendedInfo takes no bytes: it only closes the resource fork,
// and kTrailer reads the dates, the comment and the end mark together.
enum MacHostState : SInt32 {
  kHeader = 0,
  kName = 1,
  kDataLength = 2,
  kDataFork = 3,
  kResourceLength = 4,
  kResourceFork = 5,
  kExtendedInfo = 6,
  kTrailer = 7,
  kDone = 8
};

// Four bytes of signature, a four-byte word and 16 bytes of Finder information.
constexpr size_t kHeaderSize = 24;
constexpr size_t kMaxNameBytes = 31;

}  // namespace

// The first byte tells the variants apart: 0xFE has the dates and comment, 0xFF does not.
bool is_machost_header(const UInt8* h, size_t available) {
  return available >= 4 && (h[0] == 0xFE || h[0] == 0xFF) && std::memcmp(h + 1, "Mac", 3) == 0;
}

// Takes one block and returns 1 for more, 0 when the file is complete, or an error. New bytes are
// added to pending, and pos marks how far they are used up; a state that lacks bytes leaves pos at
// its start and is tried again on the next call.
SInt16 mac_host_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count) {
  // After the end an empty block is still fine, but a single further byte makes the download fail.
  if (record->state == kDone) return count > 0 ? SInt16(kDownloadMacHostEndedEarly) : SInt16(0);
  std::string& pending = *record->pending;
  pending.append(reinterpret_cast<const char*>(bytes), size_t(count));
  size_t pos = 0;
  auto available = [&] { return pending.size() - pos; };
  auto at = [&] { return reinterpret_cast<const UInt8*>(pending.data()) + pos; };
  auto keep = [&] {
    pending.erase(0, pos);
    return SInt16(1);
  };

  for (;;) {
    switch (record->state) {
      case kHeader:
        if (available() < kHeaderSize) return keep();
        record->machost_extended = at()[0] == 0xFE ? 1 : 0;
        record->machost_word = Get32(at() + 4);
        // The Finder information is kept raw until the trailer has been checked, and applied only
        // after both forks are written.
        std::memcpy(record->finfo, at() + 8, 16);
        record->file_in_progress = 1;
        pos += kHeaderSize;
        record->state = kName;
        break;
      case kName: {
        if (available() < 1) return keep();
        const size_t length = at()[0];
        if (length >= 128) return kDownloadMacHostEndedEarly;
        if (available() < 1 + length) return keep();
        // At most 31 bytes of the name are used, but all of them are passed over below: a length
        // of 40 moves pos by 41, which keeps the fork length behind it in place.
        std::string name = HeaderNameToUTF8(at() + 1, std::min(length, kMaxNameBytes), 0);
        if (name.empty()) name = serverNameToLocalName(record->name, record->server_kind);
        pos += 1 + length;
        OSErr status = CreateNamedOutput(record, name, "mac_host_dnld");
        if (status == noErr) status = OpenOutFork(record, true);
        if (status != noErr) return status;
        record->state = kDataLength;
        break;
      }
      case kDataLength:
      case kResourceLength: {
        if (available() < 4) return keep();
        const SInt32 length = SInt32(Get32(at()));
        // A length of 2 GB or more reads as negative and is refused.
        if (length < 0) return kDownloadMacHostEndedEarly;
        pos += 4;
        record->machost_left = length;
        // The data fork stays open until the resource fork's length has arrived. It is closed here
        // first, since both forks go through the same out_ref and buffer.
        if (record->state == kResourceLength) {
          OSErr status = CloseOutFork(record);
          if (status == noErr) status = OpenOutFork(record, false);
          if (status != noErr) return status;
        }
        record->state = record->state == kDataLength ? kDataFork : kResourceFork;
        break;
      }
      case kDataFork:
      case kResourceFork: {
        // An empty fork writes 0 bytes and moves on at once. With 1000 bytes to go and 600 at
        // hand, 600 are written and 400 wait for later blocks.
        const size_t n = std::min<size_t>(available(), size_t(record->machost_left));
        OSErr status = dnld_write_out(record, at(), n, false);
        if (status != noErr) return status;
        pos += n;
        record->machost_left -= SInt32(n);
        if (record->machost_left > 0) return keep();
        record->state = record->state == kDataFork ? kResourceLength : kExtendedInfo;
        break;
      }
      case kExtendedInfo: {
        // The last buffered bytes must be out before the trailer state sets the dates, or writing
        // them would change the modification date again.
        OSErr status = CloseOutFork(record);
        if (status != noErr) return status;
        record->state = kTrailer;
        break;
      }
      case kTrailer: {
        // The extended variant: dates, attribute and version bytes, comment.
        const size_t info = record->machost_extended ? 10 : 0;
        size_t comment = 0;
        if (record->machost_extended) {
          // The comment's length byte follows the ten bytes of dates, attributes and version, so
          // 11 bytes are needed to read it.
          if (available() < info + 1) return keep();
          comment = at()[info];
        }
        // A 5-byte comment puts the end mark at 10 + 1 + 5 = 16, and 19 bytes must be there. The
        // plain variant needs just the 3 of the mark.
        const size_t before_trailer = info + (record->machost_extended ? 1 + comment : 0);
        if (available() < before_trailer + 3) return keep();
        const UInt8* p = at();
        // Nothing may follow the trailer.
        if (std::memcmp(p + before_trailer, "EOF", 3) != 0 || available() > before_trailer + 3)
          return kDownloadMacHostEndedEarly;
        const FSSpec file = record->out_spec;
        const UInt32 created = record->machost_extended ? Get32(p) : 0;
        const UInt32 modified = record->machost_extended ? Get32(p + 4) : 0;
        // The attribute and version bytes have no counterpart here.
        OSErr status = SetFinderFacts(file, FinderInfoFromStream(record->finfo), nullptr, created, modified);
        if (status == noErr && comment > 0) status = SetComment(file, p + info + 1, comment);
        if (status != noErr) return status;
        record->file_in_progress = 0;
        record->state = kDone;
        // The comment is read straight out of pending through p, so pending is emptied only after
        // SetComment.
        pending.clear();
        dnld_hand_on_decoded(record, file);
        return 0;
      }
      default: return paramErr;
    }
  }
}
