/*
 * Chooses the format and server name for each file of a put, and estimates its size.
 * ChooseUploadFormat takes the text or binary format by the file's type; format 9 hands the
 * decision to OutgoingTypeForFile, which weighs the preferences, the limits of the formats and the
 * file's resources. For that, the resource map is parsed straight from the bytes of the fork. The
 * chosen type then decides the connection mode and the extension of the remote name. Some
 * functions log a failure and fall back to a plain answer, while ChooseUploadFormat lets
 * exceptions reach its caller.
 */
#include "transfer/UploadFormats.h"
#include "transfer/FormatCodes.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "files/FileNameExtensions.h"
#include "files/FilesAndForks.h"
#include "files/types/StuffItSession.h"
#include "files/types/TypeRegistry.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/ServerFileNames.h"

#include <boost/format.hpp>

#include <cstring>
#include <set>
#include <vector>

namespace {

AbstractType Type(const char* identifier) { return LazyType(identifier).Resolve(); }

AbstractType FileType(const Utilities::FileRef& file) { return TypeForFile(file, LazyType("public.data")); }

// Reads count bytes, at most four, as one big-endian number. The range is not checked here, so
// callers compare the offset with the size of the bytes first.
UInt32 Big(const std::vector<UInt8>& bytes, size_t offset, size_t count) {
  UInt32 value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[offset + i];
  return value;
}

// The array of five takes exactly four characters and the terminator, so a shorter code needs its
// space, as in "STR ".
OSType Code(const char (&text)[5]) { return FOUR_CHAR_CODE(text); }

// The type's rule: whether a resource of this ID is significant; types
// without a rule are significant.
bool SignificantByRule(OSType type, SInt16 id) {
  static const std::set<OSType> icons = {Code("ICN#"), Code("badg"), Code("h8mk"), Code("ich#"), Code("ich4"),
                                         Code("ich8"), Code("icl4"), Code("icl8"), Code("icm#"), Code("icm4"),
                                         Code("icm8"), Code("icns"), Code("ics#"), Code("ics4"), Code("ics8"),
                                         Code("ih32"), Code("il32"), Code("is32"), Code("l8mk"), Code("s8mk")};
  // An icon counts unless it has this one ID: 'ICN#' 128 makes the fork worth keeping, 'ICN#'
  // -16455 does not.
  if (icons.count(type)) return id != -16455;
  if (type == Code("pnot")) return id != 0;
  if (type == Code("WPos") || type == Code("DPos")) return id != 128;
  if (type == Code("PAGE") || type == Code("STR#")) return id != 256;
  if (type == Code("ANPA")) return id != 10000;
  if (type == Code("STR ")) return id != -16396 && id != -16397 && id != 256;
  if (type == Code("TEXT")) return id != 128 && id != 256;
  return true;
}

// Must name the same types as SignificantByRule. For a type missing here, ResourceCensus normally
// answers true at once and never asks the rule.
bool HasRule(OSType type) {
  static const std::set<OSType> ruled = {
      Code("ICN#"), Code("badg"), Code("h8mk"), Code("ich#"), Code("ich4"), Code("ich8"), Code("icl4"),
      Code("icl8"), Code("icm#"), Code("icm4"), Code("icm8"), Code("icns"), Code("ics#"), Code("ics4"),
      Code("ics8"), Code("ih32"), Code("il32"), Code("is32"), Code("l8mk"), Code("s8mk"), Code("pnot"),
      Code("WPos"), Code("DPos"), Code("PAGE"), Code("STR#"), Code("ANPA"), Code("STR "), Code("TEXT")};
  return ruled.count(type) != 0;
}

// Resources of these types are passed over whatever their IDs, so a fork holding nothing else is
// not significant.
bool Ignored(OSType type) {
  static const std::set<OSType> ignored = {Code("8BIM"), Code("BBST"), Code("MPSR"), Code("MWBB"),
                                           Code("ckid"), Code("unit"), Code("usro"), Code("vers")};
  return ignored.count(type) != 0;
}

// The whole resource fork; throws OSError when it cannot be read.
std::vector<UInt8> ReadResourceFork(const FSSpec& spec, SInt64 size) {
  std::vector<UInt8> bytes(static_cast<size_t>(size));
  FSIORefNum ref = 0;
  OSErr status = openFork(&spec, true, fsRdPerm, &ref);
  if (status != noErr) ThrowWithReport(OSError(status));
  ByteCount count = bytes.size();
  status = readForkAt(ref, fsFromStart, 0, count, bytes.data(), &count);
  // The fork is closed before the status is looked at, so a failed read does not leave it open.
  closeFork(ref);
  if (status != noErr && status != eofErr) ThrowWithReport(OSError(status));
  // Fewer bytes than the catalog promised may have arrived. Cutting the vector to them makes the
  // range checks of the census work on what was really read.
  bytes.resize(count);
  return bytes;
}

// Walks the resource map: the fork header leads to the map, the map to its type list, and each
// type to its references. Returns true at the first resource worth keeping. A map that points
// outside the fork throws, which HasSignificantResources turns into false.
bool ResourceCensus(const FSSpec& spec, SInt64 size) {
  std::vector<UInt8> fork = ReadResourceFork(spec, size);
  auto fail = [] { ThrowWithReport(OSError(-199)); };  // mapReadErr: the map is damaged
  if (fork.size() < 16) fail();
  const size_t data_offset = Big(fork, 0, 4), map_offset = Big(fork, 4, 4);
  if (map_offset + 28 > fork.size()) fail();
  const size_t type_list = map_offset + Big(fork, map_offset + 24, 2);
  if (type_list + 2 > fork.size()) fail();
  // The map stores the number of types less one. An empty map stores 0xFFFF, and the mask turns
  // 65536 back into 0; without it the loop would look for 65536 types.
  const size_t type_count = (Big(fork, type_list, 2) + 1) & 0xFFFF;
  struct Ref {
    OSType type;
    SInt16 id;
    size_t data;
  };
  std::vector<Ref> refs;
  std::vector<OSType> types;
  for (size_t t = 0; t < type_count; ++t) {
    size_t entry = type_list + 2 + 8 * t;
    if (entry + 8 > fork.size()) fail();
    OSType type = Big(fork, entry, 4);
    // The number of references is stored less one as well, so a listed type has at least one.
    size_t count = Big(fork, entry + 4, 2) + 1;
    // The offset counts from the start of the type list, not from the start of the map.
    size_t list = type_list + Big(fork, entry + 6, 2);
    types.push_back(type);
    for (size_t r = 0; r < count; ++r) {
      size_t ref = list + 12 * r;
      if (ref + 12 > fork.size()) fail();
      // The ID is signed: 0xBFB9 is -16455. The data offset is the low 24 bits of its field; the
      // top byte holds the attributes and must be masked off.
      refs.push_back({type, SInt16(Big(fork, ref, 2)), data_offset + (Big(fork, ref + 4, 4) & 0xFFFFFF)});
    }
  }
  // A 'pnot' 0 names its preview, which is not significant either.
  OSType preview_type = 0;
  SInt16 preview_id = 0;
  bool has_preview = false;
  // Resource data starts with a 4-byte length, hence the 4 added to each offset. A 'pnot' whose 12
  // bytes do not lie inside the fork is passed over rather than treated as damage.
  for (const Ref& ref : refs)
    if (ref.type == Code("pnot") && ref.id == 0 && ref.data + 4 + 12 <= fork.size()) {
      preview_type = Big(fork, ref.data + 4 + 6, 4);
      preview_id = SInt16(Big(fork, ref.data + 4 + 10, 2));
      has_preview = true;
    }
  for (OSType type : types) {
    if (Ignored(type)) continue;
    // A type without a rule settles the answer, unless it is the preview's type, where the IDs
    // must be looked at. If 'pnot' 0 names 'PICT' 0, that picture alone does not count, but a
    // 'PICT' 128 beside it does.
    if (!HasRule(type) && !(has_preview && type == preview_type)) return true;
    for (const Ref& ref : refs) {
      if (ref.type != type) continue;
      if (has_preview && ref.type == preview_type && ref.id == preview_id) continue;
      if (SignificantByRule(ref.type, ref.id)) return true;
    }
  }
  return false;
}

bool FitsFormat(const FSSpec& spec, SInt16 format) {
  return upload_format_fits_forks(spec, format) && upload_format_fits_name(spec, format);
}

}  // namespace

// The sizes start at 0 and the result of getForkSizes is not looked at, so a file that cannot be
// measured is estimated as if both forks were empty.
SInt64 upload_size_estimate(const FSSpec& spec, SInt16 format) {
  SInt64 D = 0, R = 0;
  getForkSizes(&spec, &D, &R);
  const SInt64 N = spec.name[0];
  switch (format) {
    case 1:
    // Adds one fortieth to the data fork: 4000 bytes are estimated as 4100.
    case 2: return D + D / 40;
    case 3:
    // A 128-byte header and each fork rounded up to 128, the layout macbin_upload writes. A data
    // fork of 300 bytes alone gives 128 + 384 = 512. The comment is not counted.
    case 10: return 128 + (D + 127) / 128 * 128 + (R + 127) / 128 * 128;
    case 4:
    case 11:
    case 12:
    case 13:
    case 14: return D;
    case 5: {
      // Every 3 bytes become 4 characters, and every 64 characters take 66. With D 1000, R 0 and N
      // 10, n is 1036, which gives 1380 characters, 21 full lines, 1386 and in the end 1435. All
      // divisions round down.
      SInt64 n = D + R + N + 26;
      return (4 * (n / 3)) / 64 * 66 + 49;
    }
    case 6: return D + R + N + 136;
    default: return 0;
  }
}

// Only formats 3, 5, 6 and 10 are limited. Each fork must stay below 2 GB: 2147483647 bytes fit,
// one more does not. Sizes that cannot be read count as fitting.
bool upload_format_fits_forks(const FSSpec& spec, SInt16 format) {
  if (format != 3 && format != 5 && format != 6 && format != 10) return true;
  SInt64 D = 0, R = 0;
  if (getForkSizes(&spec, &D, &R) != noErr) return true;
  return D < (SInt64(1) << 31) && R < (SInt64(1) << 31);
}

bool upload_format_fits_name(const FSSpec& spec, SInt16 format) {
  if (format != 3 && format != 5 && format != 6 && format != 10) return true;
  // The limit is on the bytes of the string, so a character stored in several bytes uses up more
  // than one.
  return Utilities::FileRef(spec, false).GetName().size() <= 31;
}

bool HasSignificantResources(const Utilities::FileRef& file) {
  try {
    SInt64 D = 0, R = 0;
    const FSSpec& spec = file.GetFSSpec();
    OSErr status = getForkSizes(&spec, &D, &R);
    if (status != noErr) ThrowWithReport(OSError(status));
    // Without a resource fork there is nothing to read, and the census would take an empty fork
    // for a damaged one.
    if (R == 0) return false;
    return ResourceCensus(spec, R);
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

// The order decides: the MacBinary preference wins over AppleSingle, and both win over the type's
// own rule. A preference is passed over if the file does not fit its format, so asking for
// MacBinary does not guarantee it.
AbstractType OutgoingTypeForFile(const Utilities::FileRef& file, bool prefer_macbinary, bool prefer_applesingle) {
  const FSSpec& spec = file.GetFSSpec();
  if (prefer_macbinary && FitsFormat(spec, 3)) return Type("com.apple.macbinary-archive");
  if (prefer_applesingle && FitsFormat(spec, 6)) return Type("com.tallowin.applesingle");
  AbstractType outgoing = FileType(file).GetOutgoingType();
  if (outgoing.GetIdentifier() != "com.tallowin.resource-preserving") return outgoing;
  // The census reads the whole resource fork, so it runs only for types whose rule depends on the
  // answer.
  if (!HasSignificantResources(file)) return Type("public.data");
  // StuffIt X is not made here: the engine's branch is taken only when it
  // makes that format.
  if (StuffItSession::CanArchive("sitx")) return Type("com.allume.stuffit-archive");
  // Reached when no StuffIt archive can be made. A file that does not fit MacBinary either goes as
  // plain data, without its resource fork.
  if (FitsFormat(spec, 3)) return Type("com.apple.macbinary-archive");
  return Type("public.data");
}

// *format is set to 4 before anything can throw, so the caller gets a usable format even after a
// failure, which only the log shows.
void UploadFormatForFile(const FSSpec& spec, bool prefer_macbinary, bool prefer_applesingle, SInt16* format) {
  *format = 4;
  try {
    *format = AbstractTypeToFormatCode(
        OutgoingTypeForFile(Utilities::FileRef(spec, false), prefer_macbinary, prefer_applesingle));
  } catch (...) {
    LogCurrentException();
  }
}

// The first case that matches decides. The two text cases are reached only if the sent type has no
// preferred extension of its own, since the first case takes the others. If no case matches, the
// name stays as it is and *extension becomes empty.
std::string UploadRemoteNameAndExtension(const std::string& local_name, const AbstractType& send_type,
                                         const AbstractType& file_type, std::string* extension) {
  const bool send_appends = send_type.GetAppendOutgoingExtension();
  const std::string send_extension = send_appends ? send_type.GetPreferredExtension() : std::string();
  const AbstractType text = Type("public.text");
  const bool send_is_text = send_type.GetIdentifier() == "public.text";
  std::string result = local_name, added;
  if (send_appends && !send_extension.empty()) {
    added = send_extension;
    result = AppendExtension(local_name, added);
  } else if (send_is_text && send_appends && file_type.ConformsTo(text) && GetExtension(local_name).empty()) {
    added = file_type.GetPreferredExtension();
    // A text type without an extension of its own borrows the one of plain text.
    if (added.empty()) added = Type("public.plain-text").GetPreferredExtension();
    result = ReplaceExtension(local_name, added);
  } else if (send_is_text && send_appends && !file_type.ConformsTo(text)) {
    // The file is not text but goes as text, so its old extension gives way to that of plain text.
    added = Type("public.plain-text").GetPreferredExtension();
    result = ReplaceExtension(local_name, added);
  } else if (send_type.GetIdentifier() == "public.data" && file_type.GetAppendOutgoingExtension() &&
             !file_type.GetPreferredExtension().empty() && GetExtension(local_name).empty()) {
    // Raw data says nothing about its content, so a name without an extension gets the one of the
    // file's own type. A name that already has one is left alone.
    added = file_type.GetPreferredExtension();
    result = AppendExtension(local_name, added);
  }
  if (extension != nullptr) *extension = added;
  return result;
}

std::string UploadRemoteName(const std::string& local_name, const AbstractType& send_type,
                             const AbstractType& file_type) {
  return UploadRemoteNameAndExtension(local_name, send_type, file_type, nullptr);
}

// Returns an empty name for a null handle or one smaller than a single record.
std::string ArchiveBaseNameForHandle(Handle items) {
  const size_t count = items == nullptr ? 0 : size_t(GetHandleSize(items)) / sizeof(FSSpec);
  if (count == 0) return {};
  FSSpec first;
  // Works on a copy, because the block of a handle may move when later calls allocate memory.
  std::memcpy(&first, *items, sizeof first);
  std::string name = Utilities::FileRef(first, false).GetName();
  // One item lends its name unchanged. Several items named after "Notes" give "Notes etc", or its
  // translation.
  if (count == 1) return name;
  return (boost::format(Localize("%1% etc",
                                 "Default base name for uploaded archive of multiple items; %1% == name "
                                 "of first item")) %
          name)
      .str();
}

UploadChoice ChooseUploadFormat(const FSSpec& spec, const std::string& local_name, SInt16 text_format,
                                SInt16 binary_format, bool prefer_macbinary, bool prefer_applesingle,
                                SInt32 server_type) {
  UploadChoice choice;
  Utilities::FileRef file(spec, false);
  const AbstractType file_type = FileType(file);
  choice.format = binary_format;
  // Text files take text_format and everything else binary_format; either may be 9.
  if (file_type.ConformsTo(Type("public.text"))) choice.format = text_format;
  AbstractType send;
  if (choice.format == 9) {
    send = OutgoingTypeForFile(file, prefer_macbinary, prefer_applesingle);
    // The code is replaced by the one of the type found, so format and send agree from here on and
    // the caller does not get 9 back unless the type itself maps to it.
    choice.format = AbstractTypeToFormatCode(send);
  } else {
    send = FormatCodeToAbstractType(choice.format);
  }
  // Both flags follow the type that is sent, not that of the file: a text file wrapped in
  // MacBinary travels as binary.
  choice.binary = !send.ConformsTo(Type("public.text"));
  choice.macbinary = send.ConformsTo(Type("com.apple.macbinary-archive"));
  // For the StuffIt formats the file's own type is hidden, so it cannot add its extension to the
  // name of an archive.
  const AbstractType named = IsStuffItEngineFormatCode(choice.format) ? Type("public.data") : file_type;
  // The name is converted for the server before any extension is added, so the length check below
  // sees the full result.
  choice.remote_name = UploadRemoteName(localNameToServerName(local_name, server_type), send, named);
  // A cut name would be another file on the server, and an escaped name
  // (up to three times its length) would no longer decode: refused instead.
  if (choice.remote_name.size() > 511) ThrowWithReport(OSError(bdNamErr));
  return choice;
}
