// One download of a transfer window: the record the connection engine
// starts with dnld_init, feeds block by block with dnld_data and ends with
// dnld_finish (or dnld_abandon). The first bytes decide the format; the
// decoder of that format creates the local file in the destination folder
// and writes it. A file being written is marked partial (type 'Qtmp',
// creator 'QuLT') until it is finished.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"

#include <functional>
#include <string>

struct txstatus_rec;

enum : OSType { kPartialFileType = FOUR_CHAR_CODE("Qtmp"), kPartialFileCreator = FOUR_CHAR_CODE("QuLT") };
enum : OSType { kTypeNotKnown = 0xFFFFFFFF };

// Results of dnld_data besides 0 and 1.
enum : SInt16 {
  kDownloadMacHostEndedEarly = -21002,
  kDownloadMacBinaryIIEndedEarly = -21003,
  kDownloadBinHexCRC = -21004,
  kDownloadBinHexEndedEarly = -21005,
  kDownloadNothingBinHexOnly = -21006,
  kDownloadNothingWritten = -21007,
  kDownloadMacBinaryIEndedEarly = -21008,
  kDownloadAppleSingleEndedEarly = -21009,
  kDownloadMacBinaryIIIEndedEarly = -21012
};

constexpr size_t kDownloadHeaderSize = 128;

// The BinHex decoder's run-length state: the last byte put out, a 0x90 whose
// count has not come yet, and whether any byte has been put out.
struct rle_state {
  UInt8 previous = 0;
  UInt8 marker_pending = 0;
  UInt8 previous_valid = 0;
};

struct dnld_rec {
  char name[256] = {};
  FSSpec out_spec{};
  SInt64 out_data_size = 0;
  SInt64 out_rsrc_size = 0;
  FSSpec binhex_spec{};
  SInt64 binhex_data_size = 0;
  SInt64 binhex_rsrc_size = 0;
  SInt64 bytes_written = 0;
  SInt64 bytes_received = 0;
  UInt8 header[kDownloadHeaderSize] = {};
  SInt32 header_len = 0;
  SInt16 server_kind = 0;
  SInt16 format = 0;
  FSIORefNum out_ref = 0;
  SInt16 out_buf_len = 0;
  UInt8 out_buf[512] = {};
  FSIORefNum binhex_ref = 0;
  SInt16 binhex_buf_len = 0;
  UInt8 binhex_buf[512] = {};
  UInt8 out_fork_is_data = 0;
  UInt8 binhex_fork_is_data = 0;
  UInt8 first_block = 0;
  UInt8 binary = 0;
  UInt8 file_in_progress = 0;
  UInt8 have_folder = 0;
  SInt16 folder_vref = 0;
  SInt32 folder_dirid = 0;
  // Bytes kept between blocks: an incomplete line, a held-back CR.
  std::string* pending = nullptr;
  UInt8 binhex_as_text = 0;
  UInt8 binhex_only = 0;
  SInt32 line_carry = 0;
  // Characters per line of the BinHex run being read (0: none yet).
  SInt32 binhex_line_chars = 0;
  SInt32 state = 0;
  // BinHex decoding: decoded bytes not parsed yet, the run-length and 6-bit
  // states and the running CRC of the current part (the fork bytes still to
  // come and the header's Finder information are data_left, rsrc_left and
  // finfo below).
  std::string* binhex_bytes = nullptr;
  rle_state rle{};
  UInt8 sixbit_carry = 0;
  SInt32 sixbit_pending = 0;
  UInt16 crc = 0;
  OSType final_type = kTypeNotKnown;
  OSType final_creator = kPartialFileCreator;
  SInt64 server_mod_date = 0;
  UInt8 replace = 0;
  UInt8 open_after = 0;
  UInt8 auto_decode = 0;
  // The decoder has been given its last call.
  UInt8 decoder_told_last = 0;
  // ---- The MacBinary, AppleSingle and MacHost decoders ----
  SInt64 data_left = 0;  // fork bytes still expected (MacBinary)
  SInt64 rsrc_left = 0;
  UInt8 finfo[16] = {};    // Finder information as the stream has it (big-endian)
  SInt16 mb_data_pad = 0;  // padding still to skip after each fork
  SInt16 mb_rsrc_pad = 0;
  SInt16 mb_comment_left = 0;
  SInt16 mb_skip = 0;         // secondary header still to skip
  UInt32 mb_create_date = 0;  // local seconds since 1904
  UInt32 mb_mod_date = 0;
  UInt32 machost_word = 0;
  SInt32 machost_left = 0;  // bytes of the current fork still expected
  UInt8 machost_extended = 0;
  SInt16 as_entry = 0;  // index of the entry being read
  SInt16 as_count = 0;  // entries kept
  struct AppleSingleEntry {
    UInt32 kind, offset, length;
  } as_entries[8] = {};
  UInt32 as_offset = 0;     // bytes consumed from the start of the stream
  UInt32 as_end = 0;        // where the last entry, used or not, ends
  UInt8 as_name[256] = {};  // Pascal string
  UInt8 as_fxinfo[16] = {};
  UInt32 as_dates[3] = {};  // creation, modification, backup: seconds since 1904
  char as_comment[202] = {};
  UInt8 as_have_dates = 0;
  UInt8 as_have_finfo = 0;
  UInt8 as_have_name = 0;
  UInt8 as_have_comment = 0;
  UInt8 as_file_created = 0;
  txstatus_rec* status = nullptr;
};

// What the driver asks of the layers above it.
struct DownloadHooks {
  // A finished file goes on to post-processing (opening, expanding); name is
  // the remote item's name, empty for a file decoded out of a text.
  std::function<void(const FSSpec& file, const std::string& name, bool auto_decode, bool open_after)> downloaded;
  // Brings the application forward before a download that has no folder fails.
  std::function<void()> bring_forward;
};
DownloadHooks SetDownloadHooks(DownloadHooks hooks);

// A finished file's data is started on its way to the disk at once, and
// made to reach it in batches, in the background: when a command ends, half
// a second after a file finished, and when 256 files wait
// (dnld_start_flushing_finished_files). dnld_flush_finished_files waits:
// every file finished so far is on the disk when it returns. It is called
// before resume records are written and at quit, so that no written record
// counts on a file the disk may not have yet. A file the disk failed to
// keep is told in the transcript.
void dnld_flush_finished_files();
void dnld_start_flushing_finished_files();

void dnld_clear(dnld_rec* record);
void dnld_init(dnld_rec* record, const char* name, txstatus_rec* status, bool binary, bool binhex_only, bool replace,
               SInt16 vref, SInt32 dirid, SInt32 server_kind, bool open_after, bool auto_decode);
// remote_date: the remote file's modification time (local seconds since
// 1904) when the connection knows it, else 0 (or negative).
SInt16 dnld_data(dnld_rec* record, const UInt8* bytes, SInt32 count, SInt64 remote_date, bool last);
void dnld_finish(dnld_rec* record, bool abandon, bool completed);
void dnld_abandon(dnld_rec* record);
SInt16 dnld_get_fsspec(const dnld_rec* record, FSSpec* spec);

// ---- For the decoders ----
// Creates the output file in the destination folder from the item's name
// (by the server's naming rules, never outside the folder), marked partial,
// and opens its data fork. function names the decoder in the check that a
// folder is required.
OSErr dnld_create_output(dnld_rec* record, const char* function);
// Creates a file of the given UTF-8 name (a name from an encoded header)
// in the destination folder, marked partial, by the files layer's rules:
// never outside the folder, never through a link. A name the disk refuses
// (empty, a dot name) is made harmless rather than refused.
OSErr dnld_create_named(dnld_rec* record, const std::string& name, const char* function, FSSpec* spec);
// A file a decoder finished goes on to post-processing; name is empty for a
// file whose name came from its encoding.
void dnld_hand_on(const FSSpec& spec, const std::string& name, bool auto_decode, bool open_after);
// Writes through out_buf; flush on the last write.
OSErr dnld_write_out(dnld_rec* record, const UInt8* bytes, size_t count, bool flush);
// The finishing of a plain (binary or text) download: Finder information,
// the server's date, the volume flushed, post-processing.
void dnld_finish_plain_file(dnld_rec* record);
// The end of a file that a decoder finished itself: the folder told, the
// file flushed and handed to post-processing without a name, never opened.
void dnld_hand_on_decoded(dnld_rec* record, const FSSpec& file);
// The header tests of the automatic detection.
bool is_macbinary_header(const UInt8* header, size_t available, bool whole);
bool is_macbinary3_header(const UInt8* header, size_t available, bool whole);
bool is_applesingle_header(const UInt8* header, size_t available);
bool is_machost_header(const UInt8* header, size_t available);

SInt16 mac_binary_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count, bool last);
SInt16 appsingle_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count);
SInt16 mac_host_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count);

SInt16 binary_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count, bool last);
SInt16 text_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count, bool last);
SInt16 write_text(dnld_rec* record, const UInt8* bytes, size_t count);
// Whether a line (its length counting its line end, if any) is BinHex data.
// continuing: a run has begun, whose lines have run_chars characters (the
// first line's length without its end); a line of the run may be shorter
// only when it closes the data with ':'. Not continuing: the line must start
// with ':'; a first line is accepted at any common width (48 to 80
// characters), or shorter when it is the whole of a small file (closed by
// ':').
// BinHex: decodes runs of BinHex lines found in a text into the files they
// encode. 1: the file is not complete yet, 0: complete, negative: failure.
SInt16 de_binhex(dnld_rec* record, const UInt8* bytes, size_t count);
// Whether a BinHex file was begun and not finished (its header or forks cut).
bool binhex_incomplete(const dnld_rec* record);
// Decodes BinHex characters in place; *count becomes the bytes produced.
void binhex_decode_chars(dnld_rec* record, UInt8* bytes, size_t* count);
// Appends the run-length expansion of the bytes to out.
void binhex_rle_expand(rle_state* state, const UInt8* bytes, size_t count, std::string& out);
bool is_binhex_line(const UInt8* line, SInt32 length, bool continuing, SInt32 run_chars);
