// Records of downloads that stopped short, so that they can go on later,
// also after a restart. A record travels as a blob: the tag 'RST5', the
// record's 228-byte image, then length-prefixed parts (the URL, the aliases
// of the local files, the decoder's saved state). The blobs are kept in the
// preference dictionary "ResumeDownloadRecords", keyed by the decimal text
// of a small non-zero number.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/Files.h"

#include <string>
#include <vector>

// The creation and modification dates of a local file, in local seconds;
// false when it cannot be read.
bool local_file_dates(const FSSpec& spec, SInt64* created, SInt64* modified);

constexpr size_t kResumeRecordSize = 228;
constexpr OSErr kResumeBlobErr = -21017;  // not a resume record blob

struct ResumeRecord {
  ResumeRecord* next = nullptr;  // the chain of a loaded list
  std::string url;               // the remote file, without its password
  std::vector<UInt8> decoder_state;
  FSSpec partial;  // the file being written
  SInt64 created = 0;
  SInt64 modified = 0;
  FSSpec second;  // the download's second file; an empty name for none
  UInt64 bytes_done = 0;
  UInt64 saved_at = 0;
  UInt64 total = 0;
  SInt16 format = 0;
  SInt16 key = 0;  // of the record's stored entry; 0 for none
  UInt8 connection_kind = 0;
  UInt8 encrypted = 0;
  UInt8 binary_xfer = 0;
  UInt8 macbin_xfer = 0;
  UInt8 binhex = 0;
  UInt8 in_progress = 0;
  UInt8 cleared = 0;
};

// The 228-byte image of the record (the link and handle fields zero) and
// back; the image's file locations are only hints, the aliases rule.
void resume_record_image(const ResumeRecord& record, UInt8 image[kResumeRecordSize]);
void resume_record_from_image(const UInt8 image[kResumeRecordSize], ResumeRecord* record);

// Appends the blob to out. Fails when a local file cannot be named by an
// alias (it must exist).
OSErr flatten_resume_record(const ResumeRecord& record, Handle out);
// The record of a blob, its files found again through their aliases.
// kResumeBlobErr for a wrong tag or record length, or parts that run past
// the blob's end; an alias's own error when its file cannot be found.
OSErr unflatten_resume_record(Handle blob, ResumeRecord* record);

// The stored dictionary (a new reference), or null when there is none.
CFDictionaryRef resume_records_read();
// Sets the stored dictionary and writes the preferences file, or, while
// writes are held (below), marks the store as not yet written.
void resume_records_write(CFDictionaryRef records);
// Holding writes: a download of many small files stores and removes a record
// for each file; each write of the preferences file costs a whole file, so
// while held they are written together by resume_records_flush: at the end
// of a command, at quit, and at the latest kResumeWriteDelay seconds after
// the first change not yet written, so that a crash loses only records that
// young. Reads see every change at once. before_write, when given, runs
// before each such write (the engine marks the partial files the written
// records name); due, when given, is asked when the delay has passed and may
// put the write off by another delay (no record is that old yet: the files
// of a run of small files come and go before it).
constexpr double kResumeWriteDelay = 2.0;
void resume_records_hold_writes(bool hold, void (*before_write)() = nullptr, bool (*due)() = nullptr);
// Writes the preferences file when a change of the store waits; true when
// nothing is left waiting.
bool resume_records_flush();
// Whether a change waits to be written.
bool resume_records_write_pending();
// The valid records, newest visited first, for the caller to free with
// dispose_resume_record_chain; entries that are no longer valid (the blob,
// the partial file gone, older than recorded or no longer a partial
// download's file) are removed from the store.
ResumeRecord* resume_records_load();
void dispose_resume_record_chain(ResumeRecord* head);
// Stores the blob under key; 0 asks for a fresh key. The key used comes
// back in *used_key.
OSErr resume_record_store(Handle blob, SInt16 key, SInt16* used_key);
void resume_record_remove(SInt16 key);
