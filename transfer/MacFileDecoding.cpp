/*
 * Gives the Mac format decoders their common steps for writing a file and for reading Finder
 * fields out of a stream. A decoder first creates the file, which fills out_spec, then opens,
 * writes and closes one fork at a time, since the record has a single out_ref and a single buffer.
 * Finder information, dates and comment are set by file and not through the open fork. Errors come
 * back as status codes, except that a missing destination folder throws.
 */
#include "transfer/MacFileDecoding.h"

#include "core/Assertions.h"
#include "core/TextEncodings.h"
#include "files/FilesAndForks.h"
#include "files/Launching.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "remote/ServerFileNames.h"

#include <cstring>

namespace macdecoding {

namespace {

// Mac script codes 1 to 32 are the system's Mac encodings of the same number.
constexpr UInt8 kLastMacScript = 32;

// The length is measured after the conversion, because a Mac OS Roman byte such as an accented
// letter grows to two or more bytes in UTF-8.
std::string CommentText(const UInt8* bytes, size_t length) {
  std::string text = UTF8OrMacRomanToUTF8(std::string(reinterpret_cast<const char*>(bytes), length));
  // A comment holds at most 200 bytes, cut on a character boundary.
  constexpr size_t kLimit = 200;
  if (text.size() > kLimit) {
    // The byte at end is the first one dropped. If a two-byte character sits at 199 and 200, byte
    // 200 is a continuation byte, so end moves to 199 and the whole character goes.
    size_t end = kLimit;
    while (end > 0 && (UInt8(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text;
}

}  // namespace

std::string HeaderNameToUTF8(const UInt8* bytes, size_t length, UInt8 script) {
  const std::string raw(reinterpret_cast<const char*>(bytes), length);
  if (script == 0 || script > kLastMacScript || !CFStringIsEncodingAvailable(CFStringEncoding(script)))
    return UTF8OrMacRomanToUTF8(raw);
  CFStringRef text = CFStringCreateWithBytes(nullptr, bytes, CFIndex(length), CFStringEncoding(script), false);
  // The bytes may not be valid text in the script the header claims; Mac OS Roman gives every byte
  // a character, so a name still comes out.
  if (text == nullptr) return MacRomanToUTF8(raw);
  std::string utf8 = CFStringToUTF8String(text);
  CFRelease(text);
  return utf8;
}

OSErr CreateNamedOutput(dnld_rec* record, const std::string& name, const char* function) {
  if (!record->have_folder) ThrowAssertionError("false", "Download.cpp", function, __LINE__);
  // A header's name is as foreign as a server's.
  const std::string local = localNameFromOutside(name);
  OSErr status = createFileUnicode(record->folder_vref, record->folder_dirid, local.c_str(), kPartialFileCreator,
                                   kPartialFileType, record->replace != 0, &record->out_spec);
  if (status != noErr) {
    // The record must not go on naming a file that was not created.
    record->out_spec.name[0] = 0;
    return status;
  }
  record->bytes_written = 1;
  return noErr;
}

// openFork is told whether it is the resource fork, hence the negation. The buffer starts empty,
// so nothing left from an earlier fork ends up in this one.
OSErr OpenOutFork(dnld_rec* record, bool data) {
  OSErr status = openFork(&record->out_spec, !data, fsWrPerm, &record->out_ref);
  if (status != noErr) {
    record->out_ref = 0;
    return status;
  }
  record->out_fork_is_data = data ? 1 : 0;
  record->out_buf_len = 0;
  return noErr;
}

// Does nothing when no fork is open. A write of zero bytes with the last argument true empties the
// buffer; the fork is closed even if that fails, and the write's error is the one returned.
OSErr CloseOutFork(dnld_rec* record) {
  if (record->out_ref == 0) return noErr;
  ByteCount none = 0;
  OSErr status = bufferedForkWrite(record->out_ref, &record->out_buf_len, record->out_buf, &none, nullptr, true);
  OSErr closed = closeFork(record->out_ref);
  record->out_ref = 0;
  record->out_buf_len = 0;
  return status != noErr ? status : closed;
}

FInfo FinderInfoFromStream(const UInt8* bytes) {
  FInfo finder = {};
  finder.fdType = Get32(bytes);
  finder.fdCreator = Get32(bytes + 4);
  // The mask clears bits 0, 8 and 9: flags of 0x2100 become 0x2000.
  finder.fdFlags = UInt16(Get16(bytes + 8) & kFinderFlagsKept);
  return finder;
}

FInfo PlacedFinderInfoFromStream(const UInt8* bytes) {
  FInfo finder = FinderInfoFromStream(bytes);
  // The stream gives the vertical coordinate before the horizontal one.
  finder.fdLocation.v = SInt16(Get16(bytes + 10));
  finder.fdLocation.h = SInt16(Get16(bytes + 12));
  finder.fdFldr = SInt16(Get16(bytes + 14));
  return finder;
}

FXInfo ExtendedInfoFromStream(const UInt8* bytes) {
  FXInfo extended = {};
  extended.fdIconID = SInt16(Get16(bytes));
  for (int i = 0; i < 3; ++i) extended.fdReserved[i] = SInt16(Get16(bytes + 2 + 2 * i));
  extended.fdScript = SInt8(bytes[8]);
  extended.fdXFlags = SInt8(bytes[9]);
  extended.fdComment = SInt16(Get16(bytes + 10));
  extended.fdPutAway = SInt32(Get32(bytes + 12));
  return extended;
}

OSErr SetFinderFacts(const FSSpec& file, const FInfo& finder, const FXInfo* extended, UInt32 created, UInt32 modified) {
  FSRef ref;
  OSErr status = FSpMakeFSRef(&file, &ref);
  if (status != noErr) return status;
  FSCatalogInfo info = {};
  FSCatalogInfoBitmap which = kFSCatInfoFinderInfo;
  // The extended information is read and written only when given, so a file whose format has none
  // keeps what it had.
  if (extended != nullptr) which |= kFSCatInfoFinderXInfo;
  status = FSGetCatalogInfo(&ref, which, &info, nullptr, nullptr, nullptr);
  if (status != noErr) return status;
  std::memcpy(info.finderInfo, &finder, sizeof finder);
  if (extended != nullptr) std::memcpy(info.extFinderInfo, extended, sizeof *extended);
  status = FSSetCatalogInfo(&ref, which, &info);
  if (status != noErr) return status;
  return SetDates(file, created, modified);
}

// Reads the Finder information first and changes two fields, which keeps the flags that
// SetFinderFacts stored earlier.
OSErr SetTypeAndCreator(const FSSpec& file, OSType type, OSType creator) {
  FInfo finder;
  OSErr status = FSpGetFInfo(&file, &finder);
  if (status != noErr) return status;
  finder.fdType = type;
  finder.fdCreator = creator;
  return FSpSetFInfo(&file, &finder);
}

OSErr SetDates(const FSSpec& file, UInt32 created, UInt32 modified) {
  // The modification date decides for both: at 0 the stream is taken to have no dates, and the
  // creation date is not set either.
  if (modified == 0) return noErr;
  FSRef ref;
  OSErr status = FSpMakeFSRef(&file, &ref);
  if (status != noErr) return status;
  // Stream dates count as the catalog's do, the way this program's own
  // uploads write them; Linux keeps no creation date that can be set.
  FSCatalogInfo catalog = {};
  // The stream's 32-bit seconds fill the low part of the date, with the high part and the fraction
  // at 0.
  catalog.createDate = UTCDateTime{0, created, 0};
  catalog.contentModDate = UTCDateTime{0, modified, 0};
  return FSSetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &catalog);
}

OSErr SetComment(const FSSpec& file, const UInt8* bytes, size_t length) {
  return setFinderComment(&file, CommentText(bytes, length).c_str());
}

}  // namespace macdecoding
