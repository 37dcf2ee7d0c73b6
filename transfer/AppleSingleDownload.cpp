// AppleSingle downloads (versions 1 and 2): a header lists entries by kind,
// offset and length; the forks, name, comment, dates and Finder information
// among them make the file, every other entry is skipped. Entries are read
// in the order of their offsets.
#include "core/StringUtilities.h"
#include "remote/ServerFileNames.h"
#include "transfer/Download.h"
#include "transfer/MacFileDecoding.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace macdecoding;

namespace {

// Decodes an AppleSingle stream that arrives in pieces, as a state machine whose whole position
// lives in the download record. appsingle_dnld appends each piece to record->pending and loops:
// the header state has ReadEntries check and sort the entry table, kNextEntry skips to the next
// entry and picks its state, and that state consumes the bytes and comes back to kNextEntry.
// CreateFile runs at the first fork that has bytes, or else from FinishFile, which sets the Finder
// facts once the stream is used up. as_offset is the stream position of the next unread byte, so
// it must move together with pos.
enum AppleSingleState : SInt32 {
  kHeader = 0,
  kNextEntry = 1,
  kName = 2,
  kFinderInfo = 3,
  kDates = 4,
  kComment = 5,
  kResourceFork = 7,
  kDataFork = 8,
  kDone = 9
};

enum : UInt32 {
  kEntryData = 1,
  kEntryResource = 2,
  kEntryName = 3,
  kEntryComment = 4,
  kEntryFileInfo = 7,  // version 1: dates since 1904 and attributes
  kEntryDates = 8,     // version 2: dates since 2000
  kEntryFinderInfo = 9
};

// The 16-bit entry count is the last field, at offset 24; each table entry after it is three
// 32-bit numbers.
constexpr size_t kHeaderSize = 26;
constexpr size_t kEntrySize = 12;
constexpr size_t kMaxNameBytes = 31;
constexpr size_t kMaxCommentBytes = 200;
// 96 years with 24 leap days are 35064 days, times 86400 seconds.
constexpr UInt32 kMacToAppleSingleEpoch = 3029529600u;  // 1904 to 2000
constexpr UInt32 kAppleSingleNoDate = 0x80000000u;

// ReadEntries leaves entries of other kinds out of the table but still counts them in as_end, so
// their bytes are skipped.
bool Used(UInt32 kind) {
  switch (kind) {
    case kEntryData:
    case kEntryResource:
    case kEntryName:
    case kEntryComment:
    case kEntryFileInfo:
    case kEntryDates:
    case kEntryFinderInfo: return true;
    default: return false;
  }
}

// Bytes an entry of this kind must have before it can be read.
size_t Needed(const dnld_rec::AppleSingleEntry& entry) {
  switch (entry.kind) {
    // A 40-byte name is read as 31 bytes; kNextEntry then passes over the other 9 as a gap. Forks
    // need 0 because they are written as they come.
    case kEntryName: return std::min<size_t>(entry.length, kMaxNameBytes);
    case kEntryComment: return std::min<size_t>(entry.length, kMaxCommentBytes);
    case kEntryFinderInfo: return 32;
    case kEntryFileInfo:
    case kEntryDates: return 16;
    default: return 0;
  }
}

// Takes the used entries of the header, sorted by offset; refuses entries
// that no sane stream has and that would leave the reading without an end.
bool ReadEntries(dnld_rec* record, const UInt8* header, size_t entries) {
  // With three entries the data can start at 26 + 36 = 62 at the earliest.
  const UInt32 data_start = UInt32(kHeaderSize + kEntrySize * entries);
  record->as_count = 0;
  record->as_end = data_start;
  for (size_t i = 0; i < entries; ++i) {
    const UInt8* e = header + kHeaderSize + kEntrySize * i;
    dnld_rec::AppleSingleEntry entry = {Get32(e), Get32(e + 4), Get32(e + 8)};
    // The sum is taken in 64 bits; once it passes, offset + length can be computed in 32 bits
    // everywhere else without wrapping.
    if (UInt64(entry.offset) + entry.length > 0xFFFFFFFFu) return false;
    if (entry.length > 0 && entry.offset < data_start) return false;
    record->as_end = std::max(record->as_end, entry.offset + entry.length);
    if (!Used(entry.kind)) continue;
    if (record->as_count == SInt16(std::size(record->as_entries))) return false;
    // These kinds are read at a fixed size, so a shorter entry would have the reading run into
    // whatever follows it.
    if ((entry.kind == kEntryFinderInfo || entry.kind == kEntryFileInfo || entry.kind == kEntryDates) &&
        entry.length < Needed(entry))
      return false;
    record->as_entries[record->as_count++] = entry;
  }
  auto* first = record->as_entries;
  std::stable_sort(first, first + record->as_count, [](const auto& a, const auto& b) { return a.offset < b.offset; });
  // Overlapping entries would have the reading go back in the stream.
  UInt32 end = data_start;
  // After an entry at 62 of length 10, end is 72, and an entry with data at 70 is refused. Empty
  // entries take no bytes and may lie anywhere.
  for (SInt16 i = 0; i < record->as_count; ++i) {
    if (first[i].length == 0) continue;
    if (first[i].offset < end) return false;
    end = first[i].offset + first[i].length;
  }
  return true;
}

// The unsigned addition wraps, which makes dates before 2000 come out right: 0xFFFFFFFF, one
// second before, becomes 3029529599. A missing date becomes 0.
UInt32 DateOf(const UInt8* p, bool since_2000) {
  const UInt32 stored = Get32(p);
  if (!since_2000) return stored;
  return stored == kAppleSingleNoDate ? 0 : stored + kMacToAppleSingleEpoch;
}

OSErr CreateFile(dnld_rec* record) {
  std::string name;
  if (record->as_have_name)
    name = HeaderNameToUTF8(record->as_name + 1, record->as_name[0], record->as_have_finfo ? record->as_fxinfo[8] : 0);
  // Without a name entry the file is named after the remote item.
  if (name.empty()) name = std::string(reinterpret_cast<const char*>(record->as_name + 1), record->as_name[0]);
  // as_have_name is tested again because the raw copy above fills name from as_name even when no
  // name entry was read.
  if (!record->as_have_name || name.empty()) {
    char cut[kMaxNameBytes + 1];
    copyCStringBounded(cut, record->name, sizeof cut);
    name = serverNameToLocalName(cut, record->server_kind);
  }
  OSErr status = CreateNamedOutput(record, name, "appsingle_dnld");
  // The flag keeps the second fork and FinishFile from creating the file again.
  if (status == noErr) record->as_file_created = 1;
  return status;
}

OSErr FinishFile(dnld_rec* record) {
  if (!record->as_file_created) {
    // A file whose forks are both empty is a file all the same.
    OSErr status = CreateFile(record);
    if (status != noErr) return status;
  }
  const FSSpec file = record->out_spec;
  // Without Finder information nothing says what the file is: it loses the
  // mark of a partial file all the same.
  FInfo finder = {};
  FXInfo extended = {};
  if (record->as_have_finfo) {
    finder = PlacedFinderInfoFromStream(record->finfo);
    extended = ExtendedInfoFromStream(record->as_fxinfo);
  }
  const UInt32 modified = record->as_have_dates ? record->as_dates[1] : 0;
  OSErr status = SetFinderFacts(file, finder, record->as_have_finfo ? &extended : nullptr,
                                record->as_have_dates ? record->as_dates[0] : 0, modified);
  if (status != noErr) return status;
  // as_comment must be longer than kMaxCommentBytes, so that a terminator is left for strlen after
  // a comment of full length.
  if (record->as_have_comment && record->as_comment[0] != 0) {
    status = SetComment(file, reinterpret_cast<const UInt8*>(record->as_comment), std::strlen(record->as_comment));
    if (status != noErr) return status;
  }
  // Cleared only after every step above has succeeded; an early return leaves the file marked as
  // in progress.
  record->file_in_progress = 0;
  dnld_hand_on_decoded(record, file);
  return noErr;
}

}  // namespace

// Version 1 must also name its home file system, padded with spaces to 16 bytes; version 2 is
// accepted whatever those bytes hold. The decoder does not test these fields again.
bool is_applesingle_header(const UInt8* h, size_t available) {
  if (available < 24 || Get32(h) != 0x00051600) return false;
  const UInt32 version = Get32(h + 4);
  if (version == 0x00020000) return true;
  return version == 0x00010000 && std::memcmp(h + 8, "Macintosh       ", 16) == 0;
}

// Returns 1 while more bytes are needed, 0 when the file is finished, and an error code otherwise.
// After the end an empty call still gives 0, but further bytes are an error.
SInt16 appsingle_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count) {
  if (record->state == kDone) return count > 0 ? SInt16(kDownloadAppleSingleEndedEarly) : SInt16(0);
  std::string& pending = *record->pending;
  pending.append(reinterpret_cast<const char*>(bytes), size_t(count));
  size_t pos = 0;
  auto available = [&] { return pending.size() - pos; };
  auto at = [&] { return reinterpret_cast<const UInt8*>(pending.data()) + pos; };
  // Drops what was consumed, so that at the next call pending begins at as_offset again.
  auto keep = [&] {
    pending.erase(0, pos);
    return SInt16(1);
  };
  auto next_entry = [&] {
    ++record->as_entry;
    record->state = kNextEntry;
  };

  for (;;) {
    switch (record->state) {
      case kHeader: {
        if (available() < kHeaderSize) return keep();
        const SInt16 entries = SInt16(Get16(at() + 24));
        if (entries < 0) return kDownloadAppleSingleEndedEarly;
        const size_t header_size = kHeaderSize + kEntrySize * size_t(entries);
        // Nothing has been consumed or changed yet, so the next call simply reads the header from
        // its start again.
        if (available() < header_size) return keep();
        record->file_in_progress = 1;
        record->as_file_created = record->as_have_name = record->as_have_finfo = record->as_have_dates = 0;
        record->as_have_comment = 0;
        if (!ReadEntries(record, at(), size_t(entries))) return kDownloadAppleSingleEndedEarly;
        pos += header_size;
        record->as_offset = UInt32(header_size);
        record->as_entry = 0;
        record->state = kNextEntry;
        break;
      }
      case kNextEntry: {
        if (record->as_entry >= record->as_count) {
          // Entries this program does not use may still follow.
          if (record->as_offset < record->as_end) {
            // With as_offset 100, as_end 150 and 30 bytes at hand, as_offset becomes 130 and the
            // call asks for more.
            const size_t n = std::min<size_t>(available(), record->as_end - record->as_offset);
            pos += n;
            record->as_offset += UInt32(n);
            if (record->as_offset < record->as_end) return keep();
          }
          // Nothing may follow the last entry.
          if (available() > 0) return kDownloadAppleSingleEndedEarly;
          OSErr status = FinishFile(record);
          if (status != noErr) return status;
          record->state = kDone;
          pending.clear();
          return 0;
        }
        const auto& entry = record->as_entries[record->as_entry];
        // Covers padding, unused entries and the cut-off rest of a long name or comment. The break
        // returns to this state until the offset is reached.
        if (record->as_offset < entry.offset) {
          const size_t n = std::min<size_t>(available(), entry.offset - record->as_offset);
          if (n == 0) return keep();
          pos += n;
          record->as_offset += UInt32(n);
          break;
        }
        switch (entry.kind) {
          case kEntryData:
          case kEntryResource: {
            // An empty fork is never opened, and does not cause the file to be created.
            if (entry.length == 0) {
              next_entry();
              break;
            }
            if (!record->as_file_created) {
              OSErr status = CreateFile(record);
              if (status != noErr) return status;
            }
            const bool data = entry.kind == kEntryData;
            OSErr status = OpenOutFork(record, data);
            if (status != noErr) return status;
            record->state = data ? kDataFork : kResourceFork;
            break;
          }
          case kEntryName: record->state = kName; break;
          case kEntryComment: record->state = kComment; break;
          case kEntryFileInfo:
          case kEntryDates: record->state = kDates; break;
          default: record->state = kFinderInfo; break;
        }
        break;
      }
      case kName:
      case kFinderInfo:
      case kDates:
      case kComment: {
        const auto& entry = record->as_entries[record->as_entry];
        const size_t need = Needed(entry);
        // These entries are taken whole or not at all; an empty name or comment needs 0 bytes and
        // passes at once.
        if (available() < need) return keep();
        const UInt8* p = at();
        switch (record->state) {
          case kName:
            // A name entry after the file was made comes too late to name it.
            record->as_name[0] = UInt8(need);
            // as_name is a length byte followed by the characters. An empty name still counts as
            // read, and CreateFile then falls back to the remote name.
            std::memcpy(record->as_name + 1, p, need);
            record->as_have_name = 1;
            break;
          case kFinderInfo:
            std::memcpy(record->finfo, p, 16);
            std::memcpy(record->as_fxinfo, p + 16, 16);
            record->as_have_finfo = 1;
            break;
          case kDates:
            // Both date kinds share this state, so the entry's kind chooses the epoch. The fourth
            // number is consumed but not kept.
            for (int i = 0; i < 3; ++i) record->as_dates[i] = DateOf(p + 4 * i, entry.kind == kEntryDates);
            record->as_have_dates = 1;
            break;
          default:
            std::memset(record->as_comment, 0, sizeof record->as_comment);
            std::memcpy(record->as_comment, p, need);
            record->as_have_comment = 1;
            break;
        }
        pos += need;
        record->as_offset += UInt32(need);
        next_entry();
        break;
      }
      case kResourceFork:
      case kDataFork: {
        const auto& entry = record->as_entries[record->as_entry];
        // Worked out from the stream position, so no separate counter is needed: for an entry at
        // 100 of length 5000, as_offset 1124 leaves 3976.
        const UInt32 remaining = entry.offset + entry.length - record->as_offset;
        const size_t n = std::min<size_t>(available(), remaining);
        OSErr status = dnld_write_out(record, at(), n, false);
        if (status != noErr) return status;
        pos += n;
        record->as_offset += UInt32(n);
        // The fork stays open between calls and is closed only when its last byte has been
        // written.
        if (n < remaining) return keep();
        status = CloseOutFork(record);
        if (status != noErr) return status;
        next_entry();
        break;
      }
      // Reached only by a state outside the enum, such as 6; kDone is answered before the loop.
      default: return paramErr;
    }
  }
}
