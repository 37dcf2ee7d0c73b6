// The upload driver: what a put needs between ticks. The command layer
// stores the local items with upload_setup; the state machine asks
// upload_next_item for the next thing to make on the server (a file, the
// entry into or the exit from a folder, or one archive of every item),
// sends each file's bytes through upload, and closes with
// upload_close_file. Every step answers 1 (an item is ready, or more
// bytes follow), 0 (nothing left, or these are the last bytes) or a failure.
#pragma once

#include "net/ItemRecords.h"
#include "platform/Files/Files.h"

#include <cstddef>
#include <string>

enum : SInt16 {
  kUploadCopyProtected = -21010,  // the file has the copy-protect attribute
  kUploadForkTooLarge = -21021,   // a fork is too large for the format
  kUploadUnreachable = -32768,    // a format or step the routine does not handle
  // The caller's buffer cannot hold the smallest unit the encoder must
  // write in one piece (a CR LF pair, a 128-byte MacBinary block, the
  // AppleSingle header, the comment).
  kUploadBufferTooSmall = paramErr,
  // Several items in a format that is not an archive.
  kUploadSeveralItemsNotArchive = paramErr
};

// The walk goes no deeper than this many folder levels.
constexpr int kUploadMaxDepth = 128;

struct upload_rec {
  SInt16 upload_format = 0;
  SInt64 size_estimate = 0;
  Handle items = nullptr;  // FSSpec records, consumed from the end
  SInt16 upload_state = 0;
  FSSpec spec = {};          // the file whose bytes are sent
  FSSpec current_item = {};  // where the walk is; its parID is the folder walked
  UInt32 left_folder = 0;
  SInt16 text_format = 0;
  SInt16 binary_format = 0;
  FSIORefNum fork = 0;
  SInt16 child_index[kUploadMaxDepth] = {};
  SInt16 depth = -1;
  bool store_unique = false;
  bool prefer_macbinary = false;
  bool prefer_applesingle = false;
  SInt16 newline_style = 0;  // 0 none, 1 CR, 2 LF, 3 CR LF
  SInt32 server_type = 0;
  UInt8 text_carry[4096] = {};
  SInt16 text_carry_count = 0;
  UInt32 data_remaining = 0, rsrc_remaining = 0;
  SInt16 data_padding = 0, rsrc_padding = 0;
  char comment[256] = {};
  // Whether the file being sent is a temporary archive made for this put.
  bool spec_is_temporary = false;
  // BinHex: bits of the last byte not yet written, how many (0, 2, 4, 6),
  // characters on the current line, the CRC of the part being read.
  UInt8 binhex_bits = 0;
  SInt16 binhex_phase = 0;
  SInt16 binhex_line_fill = 0;
  UInt16 binhex_crc = 0;
};

void upload_clear(upload_rec* rec);
void upload_free(upload_rec* rec);
OSErr upload_setup(upload_rec* rec, Handle items, SInt16 text_format, SInt16 binary_format, bool prefer_macbinary,
                   bool prefer_applesingle, bool store_unique, SInt16 newline_style, SInt32 server_type);
SInt16 upload_next_item(upload_rec* rec, item_rec* item, bool* enter_folder, bool* binary, bool* macbinary,
                        bool* store_unique, FSSpec* send_spec);
SInt16 upload_start_single(upload_rec* rec, FSSpec* spec, item_rec* item, bool* binary, bool* macbinary, SInt16 format,
                           bool prefer_macbinary, bool prefer_applesingle, bool store_unique, SInt16 newline_style,
                           SInt32 server_type);
// One block of the item's bytes: *length is the capacity on the way in and
// the count placed in the buffer on the way out.
SInt16 upload(upload_rec* rec, UInt8* buffer, UInt64* length);
SInt16 preflight_upload(upload_rec* rec);
// Resuming a raw put: the data fork goes on from offset.
SInt16 upload_skip(upload_rec* rec, SInt64 offset);
void upload_close_file(upload_rec* rec);
// Leaves the folder that upload_next_item has just entered without its
// items, as if it had not been entered: the walk goes on after it.
OSErr upload_skip_entered_folder(upload_rec* rec);
// Deletes the temporary archive that was sent in place of the items, with
// its temporary folder; nothing for an ordinary file.
void upload_delete_temporary(upload_rec* rec);
bool upload_local_twin_exists(upload_rec* rec, const item_rec* item, SInt32 server_type, bool in_left_folder);

// What a put of count items in binary format may do: several items go only
// as one archive (the format's own check, before anything is archived).
SInt16 upload_list_format_status(size_t count, SInt16 binary_format);

// The line endings of text sent on a connection: CR LF for FTP's text mode;
// for SFTP the preference SFTPUploadTextEOLStyle, whose 0 means the
// NewLineStyle preference.
SInt16 upload_newline_style(bool sftp);

// The encoders (the driver's upload step chooses one by format).
SInt16 binary_upload(upload_rec* rec, UInt8* buffer, UInt64* length);
SInt16 binary_upload_skip(upload_rec* rec, SInt64 offset);
SInt16 text_upload(upload_rec* rec, UInt8* buffer, UInt64* length);
SInt16 macbin_upload(upload_rec* rec, UInt8* buffer, UInt64* length);
SInt16 appsingle_upload(upload_rec* rec, UInt8* buffer, UInt64* length);
SInt16 binhex_upload(upload_rec* rec, UInt8* buffer, UInt64* length);
// A file's name as BinHex carries it: Mac OS Roman, each character Mac OS
// Roman lacks written as its nearest plain letters, at most 63 bytes.
std::string binhex_mac_name(const std::string& utf8);
