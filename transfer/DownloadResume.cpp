/*
 * Turns a running download into a blob of bytes and later brings a record back to the same point
 * of the same files. dnld_save_state pushes buffered bytes into the open forks, measures the
 * files, then writes a fixed image of the record's plain fields, a reference to each file and the
 * decoder's variable-length buffers. dnld_restore_state reads these in the same order into a
 * separate record, cuts the files back to the measured sizes and replaces the caller's record only
 * when every step worked. dnld_start_over takes the other way: it deletes the files and begins the
 * same download anew.
 */
#include "transfer/DownloadResume.h"

#include "files/Alias.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "net/ResumeRecords.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"

#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace {

// The image carries no field names, only offsets, so this tag is what ties a blob to the layout
// below. A field that moves or changes width needs a new tag; otherwise a blob stored earlier
// would pass the check and be read at the wrong places.
constexpr FourCharCode kStateTag = FOUR_CHAR_CODE("DSS9");
constexpr FourCharCode kBytesTag = FOUR_CHAR_CODE("OTP1");
constexpr FourCharCode kRunLengthTag = FOUR_CHAR_CODE("RLE1");
constexpr UInt32 kRunLengthVersion = 3;
// The record image: the record's bytes 4 to 2347 in their stored layout.
constexpr UInt32 kImageSize = 2344;
// Offsets below count from the start of the record, but the image begins at record byte 4, so each
// access subtracts this. The field at 330 lies at image byte 326, and the last record byte, 2347,
// at 2343.
constexpr size_t kImageStart = 4;
// One length byte and up to 63 characters. With the 6 bytes of volume and folder before them a
// specification takes 70 bytes: the one at 260 ends at 329, and the next field starts at 330.
constexpr size_t kSpecNameBytes = 64;

// ---- The image's fields, at their offsets in the record ----

class Image {
 public:
  explicit Image(UInt8* bytes) : bytes_(bytes) {}
  void Put(size_t offset, UInt64 value, int width) {
    // Big-endian, whatever the machine's own order: Put(582, 0x0102, 2) stores 01 at image byte
    // 578 and 02 at 579. Bits above the width are dropped. Nothing checks the bounds, so offset
    // plus width must stay within 2348.
    for (int i = width - 1; i >= 0; --i) bytes_[offset - kImageStart + size_t(width - 1 - i)] = UInt8(value >> (8 * i));
  }
  void PutBytes(size_t offset, const void* from, size_t count) {
    std::memcpy(bytes_ + offset - kImageStart, from, count);
  }
  UInt8* At(size_t offset) { return bytes_ + offset - kImageStart; }

 private:
  UInt8* bytes_;
};

// The reading side of Image. Like it, this checks no bounds: the caller must have made sure that
// all 2344 bytes are there.
class ImageReader {
 public:
  explicit ImageReader(const UInt8* bytes) : bytes_(bytes) {}
  UInt64 Get(size_t offset, int width) const {
    UInt64 value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | bytes_[offset - kImageStart + size_t(i)];
    return value;
  }
  SInt64 Signed(size_t offset, int width) const {
    const UInt64 value = Get(offset, width);
    const int shift = 64 - 8 * width;
    // Moves the stored sign bit to the top and shifts back, which copies it downwards. Two bytes
    // FF FE give 0xFFFE, shifted left by 48 and back: -2, where Get alone would give 65534.
    return SInt64(value << shift) >> shift;
  }
  const UInt8* At(size_t offset) const { return bytes_ + offset - kImageStart; }

 private:
  const UInt8* bytes_;
};

// A file specification in the image: volume, folder, the first bytes of the
// name. The file itself is named by its reference after the image.
void PutSpec(Image& image, size_t offset, const FSSpec& spec) {
  image.Put(offset, UInt16(spec.vRefNum), 2);
  image.Put(offset + 2, UInt32(spec.parID), 4);
  // Cutting a long name here costs a restore nothing: GetImage leaves both specifications empty,
  // and GetReference fills them from the references after the image.
  const size_t length = std::min<size_t>(spec.name[0], kSpecNameBytes - 1);
  image.At(offset + 6)[0] = UInt8(length);
  std::memcpy(image.At(offset + 7), spec.name + 1, length);
}

void PutImage(const dnld_rec& r, UInt8* bytes) {
  // Offsets that no field uses, such as 1628 to 1639, and the tail of a short file name must read
  // as zero rather than as whatever the memory held.
  std::memset(bytes, 0, kImageSize);
  Image image(bytes);
  std::memcpy(image.At(4), r.name, sizeof r.name);
  image.At(4)[255] = 0;
  PutSpec(image, 260, r.out_spec);
  image.Put(330, UInt64(r.out_data_size), 8);
  image.Put(338, UInt64(r.out_rsrc_size), 8);
  PutSpec(image, 346, r.binhex_spec);
  image.Put(416, UInt64(r.binhex_data_size), 8);
  image.Put(424, UInt64(r.binhex_rsrc_size), 8);
  image.Put(432, UInt64(r.bytes_written), 8);
  image.Put(440, UInt64(r.bytes_received), 8);
  image.PutBytes(448, r.header, sizeof r.header);
  image.Put(576, UInt32(r.header_len), 4);
  image.Put(580, UInt16(r.server_kind), 2);
  image.Put(582, UInt16(r.format), 2);
  // Fork references mean nothing in another run: only whether one was open.
  image.Put(584, r.out_ref != 0 ? 1 : 0, 2);
  image.Put(586, UInt16(r.out_buf_len), 2);
  image.PutBytes(588, r.out_buf, sizeof r.out_buf);
  image.Put(1100, r.binhex_ref != 0 ? 1 : 0, 2);
  image.Put(1102, UInt16(r.binhex_buf_len), 2);
  image.PutBytes(1104, r.binhex_buf, sizeof r.binhex_buf);
  image.Put(1616, r.out_fork_is_data, 1);
  image.Put(1617, r.binhex_fork_is_data, 1);
  image.Put(1618, r.first_block, 1);
  image.Put(1619, r.binary, 1);
  image.Put(1620, r.file_in_progress, 1);
  image.Put(1621, r.have_folder, 1);
  image.Put(1622, UInt16(r.folder_vref), 2);
  image.Put(1624, UInt32(r.folder_dirid), 4);
  // 1628, 1632, 1636: the three buffers, stored after the image.
  image.Put(1640, r.binhex_as_text, 1);
  image.Put(1641, r.binhex_only, 1);
  image.Put(1642, r.sixbit_carry, 1);
  image.Put(1644, UInt32(r.sixbit_pending), 4);
  image.Put(1648, UInt32(r.line_carry), 4);
  image.Put(1652, UInt32(r.state), 4);
  image.Put(1656, UInt64(r.data_left), 8);
  image.Put(1664, UInt64(r.rsrc_left), 8);
  image.PutBytes(1672, r.finfo, sizeof r.finfo);
  image.Put(1688, r.final_type, 4);
  image.Put(1692, r.final_creator, 4);
  image.Put(1696, UInt64(r.server_mod_date), 8);
  image.Put(1704, r.replace, 1);
  image.Put(1705, r.open_after, 1);
  image.Put(1706, r.auto_decode, 1);
  image.Put(1708, r.crc, 2);
  // The text decoder's own: the width of the BinHex run's lines, and
  // whether the decoder was told of the end.
  image.Put(1710, UInt32(r.binhex_line_chars), 4);
  image.Put(1714, r.decoder_told_last, 1);
  // The MacBinary, MacHost and AppleSingle decoders' own.
  image.Put(1716, r.as_end, 4);
  image.Put(1726, r.machost_word, 4);
  image.Put(1730, UInt32(r.machost_left), 4);
  image.Put(1734, r.machost_extended, 1);
  image.Put(1736, UInt16(r.mb_data_pad), 2);
  image.Put(1738, UInt16(r.mb_rsrc_pad), 2);
  image.Put(1740, UInt16(r.mb_comment_left), 2);
  image.Put(1742, UInt16(r.mb_skip), 2);
  image.Put(1744, r.mb_create_date, 4);
  image.Put(1748, r.mb_mod_date, 4);
  image.Put(1752, UInt16(r.as_entry), 2);
  image.Put(1754, UInt16(r.as_count), 2);
  // Twelve bytes an entry: entry 7 takes 1840 to 1851, right before as_offset at 1852. From there
  // the fields follow without a gap (name to 2111, Finder information to 2127, dates to 2139,
  // comment to 2341), so none of these arrays can grow without moving its successors.
  for (size_t i = 0; i < 8; ++i) {
    image.Put(1756 + 12 * i, r.as_entries[i].kind, 4);
    image.Put(1760 + 12 * i, r.as_entries[i].offset, 4);
    image.Put(1764 + 12 * i, r.as_entries[i].length, 4);
  }
  image.Put(1852, r.as_offset, 4);
  image.PutBytes(1856, r.as_name, sizeof r.as_name);
  image.PutBytes(2112, r.as_fxinfo, sizeof r.as_fxinfo);
  for (size_t i = 0; i < 3; ++i) image.Put(2128 + 4 * i, r.as_dates[i], 4);
  image.PutBytes(2140, r.as_comment, sizeof r.as_comment);
  image.Put(2342, r.as_have_dates, 1);
  image.Put(2343, r.as_have_finfo, 1);
  image.Put(2344, r.as_have_name, 1);
  image.Put(2345, r.as_have_comment, 1);
  image.Put(2346, r.as_file_created, 1);
}

// The formats a download's decoders are chosen by.
bool IsDownloadFormat(SInt16 format) {
  switch (format) {
    case kFormatText:
    case kFormatText2:
    case kFormatMacBinaryIII:
    case kFormatBinary:
    case kFormatBinHex:
    case kFormatAppleSingle:
    case kFormatMacHost:
    case kFormatMacBinaryI:
    case kFormatMacBinaryII: return true;
    default: return false;
  }
}

// Takes the image into a record; false for values no download can have.
bool GetImage(const UInt8* bytes, dnld_rec& r) {
  // Each offset and width must match its line in PutImage. Values are taken as stored and judged
  // together at the end, so after a false result r holds unchecked data and must be dropped. The
  // folder fields are not taken, because dnld_restore_state fills them from the caller's record.
  const ImageReader image(bytes);
  std::memcpy(r.name, image.At(4), sizeof r.name);
  r.name[sizeof r.name - 1] = 0;
  r.out_spec = FSSpec();
  r.binhex_spec = FSSpec();
  r.out_data_size = image.Signed(330, 8);
  r.out_rsrc_size = image.Signed(338, 8);
  r.binhex_data_size = image.Signed(416, 8);
  r.binhex_rsrc_size = image.Signed(424, 8);
  r.bytes_written = image.Signed(432, 8);
  r.bytes_received = image.Signed(440, 8);
  std::memcpy(r.header, image.At(448), sizeof r.header);
  r.header_len = SInt32(image.Signed(576, 4));
  r.server_kind = SInt16(image.Signed(580, 2));
  r.format = SInt16(image.Signed(582, 2));
  r.out_ref = image.Get(584, 2) != 0 ? 1 : 0;  // reopened by the caller
  r.out_buf_len = SInt16(image.Signed(586, 2));
  std::memcpy(r.out_buf, image.At(588), sizeof r.out_buf);
  r.binhex_ref = image.Get(1100, 2) != 0 ? 1 : 0;
  r.binhex_buf_len = SInt16(image.Signed(1102, 2));
  std::memcpy(r.binhex_buf, image.At(1104), sizeof r.binhex_buf);
  r.out_fork_is_data = UInt8(image.Get(1616, 1));
  r.binhex_fork_is_data = UInt8(image.Get(1617, 1));
  r.first_block = UInt8(image.Get(1618, 1));
  r.binary = UInt8(image.Get(1619, 1));
  r.file_in_progress = UInt8(image.Get(1620, 1));
  r.binhex_as_text = UInt8(image.Get(1640, 1));
  r.binhex_only = UInt8(image.Get(1641, 1));
  r.sixbit_carry = UInt8(image.Get(1642, 1));
  r.sixbit_pending = SInt32(image.Signed(1644, 4));
  r.line_carry = SInt32(image.Signed(1648, 4));
  r.state = SInt32(image.Signed(1652, 4));
  r.data_left = image.Signed(1656, 8);
  r.rsrc_left = image.Signed(1664, 8);
  std::memcpy(r.finfo, image.At(1672), sizeof r.finfo);
  r.final_type = OSType(image.Get(1688, 4));
  r.final_creator = OSType(image.Get(1692, 4));
  r.server_mod_date = image.Signed(1696, 8);
  r.replace = image.Get(1704, 1) != 0 ? 1 : 0;
  r.open_after = image.Get(1705, 1) != 0 ? 1 : 0;
  r.auto_decode = image.Get(1706, 1) != 0 ? 1 : 0;
  r.crc = UInt16(image.Get(1708, 2));
  r.binhex_line_chars = SInt32(image.Signed(1710, 4));
  r.decoder_told_last = image.Get(1714, 1) != 0 ? 1 : 0;
  r.as_end = UInt32(image.Get(1716, 4));
  r.machost_word = UInt32(image.Get(1726, 4));
  r.machost_left = SInt32(image.Signed(1730, 4));
  r.machost_extended = image.Get(1734, 1) != 0 ? 1 : 0;
  r.mb_data_pad = SInt16(image.Signed(1736, 2));
  r.mb_rsrc_pad = SInt16(image.Signed(1738, 2));
  r.mb_comment_left = SInt16(image.Signed(1740, 2));
  r.mb_skip = SInt16(image.Signed(1742, 2));
  r.mb_create_date = UInt32(image.Get(1744, 4));
  r.mb_mod_date = UInt32(image.Get(1748, 4));
  r.as_entry = SInt16(image.Signed(1752, 2));
  r.as_count = SInt16(image.Signed(1754, 2));
  for (size_t i = 0; i < 8; ++i) {
    r.as_entries[i].kind = UInt32(image.Get(1756 + 12 * i, 4));
    r.as_entries[i].offset = UInt32(image.Get(1760 + 12 * i, 4));
    r.as_entries[i].length = UInt32(image.Get(1764 + 12 * i, 4));
  }
  r.as_offset = UInt32(image.Get(1852, 4));
  std::memcpy(r.as_name, image.At(1856), sizeof r.as_name);
  std::memcpy(r.as_fxinfo, image.At(2112), sizeof r.as_fxinfo);
  for (size_t i = 0; i < 3; ++i) r.as_dates[i] = UInt32(image.Get(2128 + 4 * i, 4));
  std::memcpy(r.as_comment, image.At(2140), sizeof r.as_comment);
  r.as_comment[sizeof r.as_comment - 1] = 0;
  r.as_have_dates = image.Get(2342, 1) != 0 ? 1 : 0;
  r.as_have_finfo = image.Get(2343, 1) != 0 ? 1 : 0;
  r.as_have_name = image.Get(2344, 1) != 0 ? 1 : 0;
  r.as_have_comment = image.Get(2345, 1) != 0 ? 1 : 0;
  r.as_file_created = image.Get(2346, 1) != 0 ? 1 : 0;

  // These lengths count bytes in fixed arrays. 512 means a full buffer and is accepted; 513 or a
  // negative length would point outside it.
  const bool buffers = r.out_buf_len >= 0 && r.out_buf_len <= SInt16(sizeof r.out_buf) && r.binhex_buf_len >= 0 &&
                       r.binhex_buf_len <= SInt16(sizeof r.binhex_buf);
  const bool header = r.header_len >= 0 && r.header_len <= SInt32(sizeof r.header);
  // Each BinHex character brings 6 bits and each byte takes 8, so the bits left over run 6, 4, 2,
  // 0 (6, then 12 - 8, 10 - 8, 8 - 8). An odd count or one above 6 cannot come from decoding.
  const bool decoder = r.sixbit_pending >= 0 && r.sixbit_pending <= 6 && r.sixbit_pending % 2 == 0 &&
                       r.line_carry >= 0 && r.binhex_line_chars >= 0 && r.binhex_line_chars <= 1024 && r.state >= 0 &&
                       r.data_left >= 0 && r.rsrc_left >= 0;
  const bool sizes = r.out_data_size >= 0 && r.out_rsrc_size >= 0 && r.binhex_data_size >= 0 &&
                     r.binhex_rsrc_size >= 0 && r.bytes_written >= 0 && r.bytes_received >= 0;
  // MacBinary pads a fork to a multiple of 128 bytes, so a pad is at most 127: a fork of 300 bytes
  // is followed by 84. as_count may not pass 8, the size of as_entries.
  const bool mac = r.machost_left >= 0 && r.mb_data_pad >= 0 && r.mb_data_pad < 128 && r.mb_rsrc_pad >= 0 &&
                   r.mb_rsrc_pad < 128 && r.mb_comment_left >= 0 && r.mb_skip >= 0 && r.as_count >= 0 &&
                   r.as_count <= 8 && r.as_entry >= 0 && r.as_entry <= r.as_count &&
                   // Between entries an index past the last is the end; inside one it names one.
                   (r.format != kFormatAppleSingle || r.state <= 1 || r.state >= 9 || r.as_entry < r.as_count);
  // A record still waiting for its first block is refused because dnld_save_state never stores
  // one: its format would not be decided yet.
  return buffers && header && decoder && sizes && mac && r.first_block == 0 && IsDownloadFormat(r.format);
}

// ---- The blob after the image ----

void Put(std::vector<UInt8>& out, UInt64 value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(UInt8(value >> (8 * i)));
}

// Tag, length, bytes: GetBuffer expects exactly this order. The tag lets a reader that has lost
// its place notice it before it believes a length.
void PutBuffer(std::vector<UInt8>& out, const std::string& bytes) {
  Put(out, kBytesTag, 4);
  Put(out, bytes.size(), 4);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads a blob from preferences: every length is checked against what is
// left before it is used.
class Reader {
 public:
  explicit Reader(const std::vector<UInt8>& bytes) : bytes_(bytes) {}
  // at_ never passes the end, so the subtraction cannot wrap. Comparing with what is left, rather
  // than adding count to at_, keeps a huge stored length from overflowing the sum.
  bool Has(size_t count) const { return bytes_.size() - at_ >= count; }
  bool Get(UInt64* value, int width) {
    if (!Has(size_t(width))) return false;
    *value = 0;
    for (int i = 0; i < width; ++i) *value = *value << 8 | bytes_[at_++];
    return true;
  }
  // Hands out a pointer into the vector instead of a copy, so it holds only while the caller's
  // vector lives and is not changed.
  bool Take(size_t count, const UInt8** where) {
    if (!Has(count)) return false;
    *where = bytes_.data() + at_;
    at_ += count;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const std::vector<UInt8>& bytes_;
  size_t at_ = 0;
};

bool GetBuffer(Reader& reader, std::string* bytes) {
  UInt64 tag = 0, length = 0;
  const UInt8* where = nullptr;
  // The order of the tests matters: each one runs only if those before it succeeded, so the length
  // is never used unless its tag was right. bytes stays unchanged on failure.
  if (!reader.Get(&tag, 4) || tag != kBytesTag || !reader.Get(&length, 4) || !reader.Take(size_t(length), &where))
    return false;
  bytes->assign(reinterpret_cast<const char*>(where), size_t(length));
  return true;
}

// Writes a length and an alias record. A specification without a name becomes the length 0, which
// GetReference turns back into an empty one, so both references are present in every complete
// blob. Exceptions from the alias classes end here as fnfErr.
OSErr PutReference(std::vector<UInt8>& out, const FSSpec& spec) {
  if (spec.name[0] == 0) {
    Put(out, 0, 4);
    return noErr;
  }
  try {
    const std::vector<UInt8> record = Utilities::Alias(Utilities::FileRef(spec, false)).Record();
    Put(out, record.size(), 4);
    out.insert(out.end(), record.begin(), record.end());
    return noErr;
  } catch (const std::exception&) {
    return fnfErr;
  }
}

// A reference read back: the file it names now, or the reason it names none.
OSErr GetReference(Reader& reader, FSSpec* spec) {
  UInt64 length = 0;
  const UInt8* where = nullptr;
  // Two kinds of failure are kept apart: a blob too short for its own length is not a state of
  // ours, while a sound reference whose file cannot be found gives fnfErr.
  if (!reader.Get(&length, 4) || !reader.Take(size_t(length), &where)) return kDownloadStateNotOurs;
  *spec = FSSpec();
  if (length == 0) return noErr;
  try {
    std::optional<Utilities::FileRef> file = Utilities::Alias::FromRecord(where, size_t(length)).Resolve();
    if (!file) return fnfErr;
    *spec = file->GetFSSpec();
    return spec->name[0] != 0 ? OSErr(noErr) : OSErr(fnfErr);
  } catch (const std::exception&) {
    return fnfErr;
  }
}

// The fork's bytes reach its file (a resource fork is kept in memory while
// it is open), so that the sizes read from the file are the record's.
OSErr Flush(FSIORefNum ref, SInt16* length, UInt8* buffer) {
  if (ref == 0) return noErr;
  ByteCount none = 0;
  // A write of no bytes with the flush flag set: only what already waits in the buffer goes out.
  // It must come before FSFlushFork, which cannot know of bytes still held in the record.
  OSErr status = bufferedForkWrite(ref, length, buffer, &none, nullptr, true);
  return status != noErr ? status : FSFlushFork(ref);
}

OSErr Sizes(const FSSpec& spec, SInt64* data, SInt64* rsrc) {
  *data = *rsrc = 0;
  // No file counts as two empty forks, so the caller need not ask which of its two files exist.
  if (spec.name[0] == 0) return noErr;
  return getForkSizes(&spec, data, rsrc);
}

// Opens the fork that was open, cut back to its saved size, at its end. A
// fork shorter than its saved size lost bytes the state counts on.
OSErr Reopen(const FSSpec& spec, bool data, SInt64 saved, FSIORefNum* ref) {
  *ref = 0;
  if (spec.name[0] == 0) return kDownloadStateNotOurs;
  FSIORefNum opened = 0;
  OSErr status = openFork(&spec, !data, fsWrPerm, &opened);
  if (status != noErr) return status;
  SInt64 size = 0;
  status = getForkSize(opened, &size);
  // This test must come before the resize, which would otherwise lengthen a short fork and hide
  // the loss. With 4096 saved, a fork of 5000 bytes is cut to 4096 and written on from there; one
  // of 3000 gives eofErr.
  if (status == noErr && size < saved) status = eofErr;
  if (status == noErr) status = setForkSize(opened, fsFromStart, saved);
  if (status == noErr) status = setForkPosition(opened, fsFromStart, saved);
  if (status == noErr) status = FSFlushFork(opened);
  if (status != noErr) {
    closeFork(opened);
    return status;
  }
  *ref = opened;
  return noErr;
}

// A fork that was closed when the state was saved still loses what came
// after: the sizes are the cut points.
OSErr CutClosed(const FSSpec& spec, SInt64 data, SInt64 rsrc) {
  if (spec.name[0] == 0) return noErr;
  for (bool is_data : {true, false}) {
    FSIORefNum ref = 0;
    OSErr status = Reopen(spec, is_data, is_data ? data : rsrc, &ref);
    // With a saved size of 0 the length test in Reopen cannot fail, so eofErr here comes from the
    // file calls themselves. There is nothing to cut, and the restore goes on.
    if (status == eofErr && !is_data && rsrc == 0) continue;  // no resource fork yet
    if (status != noErr) return status;
    closeFork(ref);
  }
  return noErr;
}

}  // namespace

// Can be called in the middle of a download, but it does change the record: buffered bytes are
// written out and the four size fields refreshed. It refuses while the format is undecided, while
// no file exists, or when the record has no buffers. Use out only after noErr, since a later
// failure leaves it half filled.
OSErr dnld_save_state(dnld_rec* record, DownloadResumeState* out) {
  if (record->first_block || (record->out_spec.name[0] == 0 && record->binhex_spec.name[0] == 0) ||
      record->pending == nullptr || record->binhex_bytes == nullptr)
    return kDownloadNotResumable;
  // Flushing has to precede measuring. The sizes become the cut points of a restore, and a size
  // read while bytes still sat in out_buf would be too small for the state saved with it.
  OSErr status = Flush(record->out_ref, &record->out_buf_len, record->out_buf);
  if (status == noErr) status = Flush(record->binhex_ref, &record->binhex_buf_len, record->binhex_buf);
  if (status == noErr) status = Sizes(record->out_spec, &record->out_data_size, &record->out_rsrc_size);
  if (status == noErr) status = Sizes(record->binhex_spec, &record->binhex_data_size, &record->binhex_rsrc_size);
  if (status != noErr) return status;

  *out = DownloadResumeState();
  std::vector<UInt8>& blob = out->state;
  Put(blob, kStateTag, 4);
  Put(blob, kImageSize, 4);
  blob.resize(blob.size() + kImageSize);
  // The address is taken after the resize, which may move the vector's storage. The 8 skips the
  // tag and the size written before the image.
  PutImage(*record, blob.data() + 8);
  status = PutReference(blob, record->out_spec);
  if (status == noErr) status = PutReference(blob, record->binhex_spec);
  if (status != noErr) return status;
  PutBuffer(blob, *record->pending);
  Put(blob, kRunLengthTag, 4);
  Put(blob, kRunLengthVersion, 4);
  blob.push_back(record->rle.previous);
  blob.push_back(record->rle.marker_pending);
  blob.push_back(record->rle.previous_valid);
  PutBuffer(blob, *record->binhex_bytes);

  out->format = record->format;
  out->bytes_done = UInt64(record->bytes_received);
  // The text or plain file comes first if there is one, otherwise the decoded BinHex file.
  // dnld_restore_state chooses by the same rule when it compares its partial argument, so the two
  // must change together.
  const bool text_named = record->out_spec.name[0] != 0;
  out->partial = text_named ? record->out_spec : record->binhex_spec;
  if (text_named) out->second = record->binhex_spec;
  if (!local_file_dates(out->partial, &out->created, &out->modified)) return fnfErr;
  return noErr;
}

// Works in three stages: read and check the blob, reopen and cut the files, then replace the
// record. On any failure the caller's record keeps its old contents and buffers. offset is the
// stream position from which the remaining bytes will be fed.
OSErr dnld_restore_state(dnld_rec* record, const FSSpec& partial, UInt64 offset, const std::vector<UInt8>& state) {
  Reader reader(state);
  UInt64 tag = 0, size = 0;
  const UInt8* image = nullptr;
  if (!reader.Get(&tag, 4) || tag != kStateTag || !reader.Get(&size, 4) || size != kImageSize ||
      !reader.Take(kImageSize, &image))
    return kDownloadStateNotOurs;

  // Everything is read into a copy; the record changes only when all of it
  // was good.
  dnld_rec restored;
  if (!GetImage(image, restored)) return kDownloadStateNotOurs;
  OSErr status = GetReference(reader, &restored.out_spec);
  if (status == noErr) status = GetReference(reader, &restored.binhex_spec);
  if (status != noErr) return status;
  std::string pending, binhex_bytes;
  UInt64 version = 0;
  const UInt8* run = nullptr;
  // AtEnd makes surplus bytes an error as well: a blob must be used up exactly. Any new part has
  // to be read here in the place where dnld_save_state writes it.
  if (!GetBuffer(reader, &pending) || !reader.Get(&tag, 4) || tag != kRunLengthTag || !reader.Get(&version, 4) ||
      version != kRunLengthVersion || !reader.Take(3, &run) || !GetBuffer(reader, &binhex_bytes) || !reader.AtEnd())
    return paramErr;
  restored.rle.previous = run[0];
  restored.rle.marker_pending = run[1] != 0 ? 1 : 0;
  restored.rle.previous_valid = run[2] != 0 ? 1 : 0;

  // The decoder's state fits just one stream position. If the state counts 70000 bytes received,
  // only an offset of 70000 is accepted; any other would repeat or skip bytes in the middle of the
  // decoding.
  const FSSpec& first = restored.out_spec.name[0] != 0 ? restored.out_spec : restored.binhex_spec;
  if (first.name[0] == 0 || !equalFSSpecs(&first, &partial) || UInt64(restored.bytes_received) != offset)
    return kDownloadNotResumable;

  // Kept apart from restored.out_ref and restored.binhex_ref, which at this point hold only the
  // saved 0 or 1 for "was open" and must not be used as fork references.
  FSIORefNum out_ref = 0, binhex_ref = 0;
  if (restored.out_ref != 0) {
    status = Reopen(restored.out_spec, restored.out_fork_is_data != 0,
                    restored.out_fork_is_data ? restored.out_data_size : restored.out_rsrc_size, &out_ref);
  } else {
    status = CutClosed(restored.out_spec, restored.out_data_size, restored.out_rsrc_size);
  }
  if (status == noErr && restored.binhex_ref != 0) {
    status = Reopen(restored.binhex_spec, restored.binhex_fork_is_data != 0,
                    restored.binhex_fork_is_data ? restored.binhex_data_size : restored.binhex_rsrc_size, &binhex_ref);
  } else if (status == noErr && restored.file_in_progress) {
    // The closed forks of the BinHex file are cut only while that file was still in progress;
    // otherwise the file is left as it is.
    status = CutClosed(restored.binhex_spec, restored.binhex_data_size, restored.binhex_rsrc_size);
  }
  if (status != noErr) {
    // Only the first fork can be open here. If the second Reopen failed, it has closed its own
    // fork and left binhex_ref at 0.
    if (out_ref != 0) closeFork(out_ref);
    return status;
  }

  // From here on no step returns an error, so the old buffers can go. The record holds plain
  // pointers without a destructor: the assignment below passes the two new strings to the caller's
  // record, and restored must not free them.
  delete record->pending;
  delete record->binhex_bytes;
  // The window's status line, and the folder this download was started
  // into, stay the record's own.
  restored.status = record->status;
  restored.folder_vref = record->folder_vref;
  restored.folder_dirid = record->folder_dirid;
  restored.have_folder = record->have_folder;
  restored.out_ref = out_ref;
  restored.binhex_ref = binhex_ref;
  restored.pending = new std::string(std::move(pending));
  restored.binhex_bytes = new std::string(std::move(binhex_bytes));
  *record = restored;
  if (record->status != nullptr) txstatus_set_format(record->status, record->format);
  return noErr;
}

OSErr dnld_start_over(dnld_rec* record) {
  if (record->pending == nullptr || record->binhex_bytes == nullptr) return kDownloadNotResumable;
  // The files go, and the download begins again as dnld_init began it: the
  // first bytes decide the format anew.
  const dnld_rec before = *record;
  // Ending the record comes first, and the names and settings are then read from the copy. The
  // copy is shallow: its buffer pointers belong to the record and must not be followed after this
  // call.
  dnld_finish(record, true, false);
  for (const FSSpec* spec : {&before.out_spec, &before.binhex_spec})
    if (spec->name[0] != 0) FSpDelete(spec);
  dnld_init(record, before.name, before.status, before.binary != 0, before.binhex_only != 0, before.replace != 0,
            before.folder_vref, before.folder_dirid, before.server_kind, before.open_after != 0,
            before.auto_decode != 0);
  return noErr;
}

SInt64 dnld_state_remote_date(const std::vector<UInt8>& state) {
  // 2352 bytes cover the tag, the size and the whole image, so the unchecked reads below stay
  // inside the vector. The result 0 also stands for an unknown date, as in dnld_data.
  if (state.size() < 8 + kImageSize) return 0;
  const ImageReader header(state.data());
  // The reader subtracts 4 from every offset, so kImageStart reads byte 0 of the blob, the tag,
  // and kImageStart + 4 reads the size. The second reader starts after these 8 bytes, which puts
  // the date at blob byte 8 + 1692 = 1700.
  if (header.Get(kImageStart, 4) != kStateTag || header.Get(kImageStart + 4, 4) != kImageSize) return 0;
  return ImageReader(state.data() + 8).Signed(1696, 8);
}
