/*
 * Walks the items chosen for upload, hands them out one step at a time, and reads the bytes of the
 * current file in the form its format calls for. upload_setup copies the list; upload_next_item is
 * then called until it returns 0, and gives a file to send, a folder to enter or a folder to
 * leave. For a file, upload passes each block request to the reader of the format, and
 * upload_close_file and upload_delete_temporary tidy up before the next step. The upload_rec
 * carries everything between calls: the rest of the list, the place in the folder tree, the open
 * fork and the format. upload_start_single prepares one file without the walk.
 */
#include "transfer/UploadDriver.h"
#include "transfer/FormatCodes.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/HandleUtilities.h"
#include "core/Transcript.h"
#include "files/FileNameExtensions.h"
#include "files/FilesAndForks.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "transfer/PrePostProcessing.h"
#include "transfer/UploadFormats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr Size kSpecSize = Size(sizeof(FSSpec));
// A folder tree deeper than the walk's index array is refused.
constexpr SInt16 kUploadTooDeep = paramErr;

// The division drops an incomplete record at the end of the handle, and a null handle counts as
// empty.
size_t ItemCount(Handle items) { return items == nullptr ? 0 : size_t(GetHandleSize(items) / kSpecSize); }

void SetItemName(item_rec* item, const std::string& name) {
  std::memset(item->name, 0, sizeof item->name);
  std::memcpy(item->name, name.data(), std::min(name.size(), sizeof item->name - 1));
}

std::string PascalText(const Str255 name) { return std::string(reinterpret_cast<const char*>(name + 1), name[0]); }

// A walk never follows a link: it stays inside the items the user chose, as
// a get stays inside the server's folder. A chosen item that is itself a link
// to a folder is passed by too; one to a file goes to the files layer, which
// refuses to open it.
enum class LinkKind { none, to_file, to_folder };

// Asks the POSIX layer, lstat for the item itself and stat for what it leads to. An item whose
// path cannot be built or examined counts as no link, and a link whose target is gone counts as
// one to a file.
LinkKind LinkKindOf(const FSSpec& spec) {
  std::string path = QuoltPathForDirID(spec.vRefNum, spec.parID);
  if (path.empty()) return LinkKind::none;
  char name[256];
  // Where the file layer cannot name it, the disk name itself.
  std::string disk = getFSSpecUTF8Name(&spec, name) == noErr ? std::string(name) : PascalText(spec.name);
  // File Manager names may hold a slash where the POSIX name has a colon, so "a/b" is looked up as
  // "a:b". Without the swap the slash would be read as a folder boundary.
  std::replace(disk.begin(), disk.end(), '/', ':');
  path += "/" + disk;
  struct stat own, target;
  if (lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return LinkKind::none;
  return stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? LinkKind::to_folder : LinkKind::to_file;
}

bool IsLinkToFolder(const FSSpec& spec) { return LinkKindOf(spec) == LinkKind::to_folder; }
bool IsLink(const FSSpec& spec) { return LinkKindOf(spec) != LinkKind::none; }

// The format's choice, the archive when one is made, the size and the checks
// of one file; the item record gets the remote name and the size.
SInt16 PrepareFile(upload_rec* rec, const FSSpec& file, const std::string& local_name, item_rec* item, bool* binary,
                   bool* macbinary, FSSpec* send_spec) {
  // Code 3 marks a file and 1 a folder; upload_local_twin_exists relies on the same values.
  item->code = 3;
  if (isCopyProtected(&file)) return kUploadCopyProtected;
  FSSpec spec = file;
  try {
    UploadChoice choice = ChooseUploadFormat(file, local_name, rec->text_format, rec->binary_format,
                                             rec->prefer_macbinary, rec->prefer_applesingle, rec->server_type);
    rec->upload_format = choice.format;
    *binary = choice.binary;
    *macbinary = choice.macbinary;
    SetItemName(item, choice.remote_name);
    // An archive format sends a freshly made archive in place of the file. From here on spec names
    // the archive, so the size and the checks below are those of what is really sent.
    if (IsStuffItEngineFormatCode(choice.format)) {
      StuffItEnginePreProcessor archive(&file, 1, FormatCodeToStuffItEngineFormat(choice.format), choice.remote_name);
      archive.Process();
      spec = archive.GetResult();
      rec->spec_is_temporary = true;
    }
    rec->size_estimate = upload_size_estimate(spec, rec->upload_format);
    item->size = rec->size_estimate;
  } catch (...) {
    LogCurrentException();
    throw;
  }
  // Stored before the checks, so that upload_delete_temporary can still find the archive when one
  // of them refuses it.
  rec->spec = spec;
  *send_spec = spec;
  if (!upload_format_fits_forks(spec, rec->upload_format)) return kUploadForkTooLarge;
  SInt16 status = preflight_upload(rec);
  return status != noErr ? status : SInt16(1);
}

// pb keeps a pointer to name, so the caller supplies the buffer and must keep it for as long as it
// uses pb.
OSErr CatalogOf(const FSSpec& spec, CInfoPBRec* pb, Str255 name) {
  std::memcpy(name, spec.name, size_t(spec.name[0]) + 1);
  *pb = CInfoPBRec{};
  pb->ioNamePtr = name;
  pb->ioVRefNum = spec.vRefNum;
  pb->ioDirID = spec.parID;
  // Index 0 looks the item up by name in ioDirID. The walk below uses the two other forms: a
  // positive index for the nth child, and -1 for the folder ioDirID itself.
  pb->ioFDirIndex = 0;
  return PBGetCatInfoSync(pb);
}

bool IsFolder(const CInfoPBRec& pb) { return (pb.ioFlAttrib & kioFlAttribDirMask) != 0; }

bool IsInvisible(const CInfoPBRec& pb) {
  // Files and folders keep their Finder flags in different fields of the same record, so the kind
  // must be known before the flags are read.
  UInt16 flags = IsFolder(pb) ? pb.ioDrUsrWds.frFlags : pb.ioFlFndrInfo.fdFlags;
  return (flags & kIsInvisible) != 0;
}

SInt64 ModificationDate(const CInfoPBRec& pb) { return SInt64(IsFolder(pb) ? pb.ioDrMdDat : pb.ioFlMdDat); }

SInt16 EnterFolder(upload_rec* rec, const CInfoPBRec& pb, const std::string& name, item_rec* item, bool* enter_folder,
                   FSSpec* send_spec) {
  // Tested before depth is raised, since depth is the index into child_index. A folder chosen at
  // the top goes from depth -1 to 0.
  if (rec->depth + 1 >= kUploadMaxDepth) return kUploadTooDeep;
  item->code = 1;
  item->size = -1;
  item->mod_date = ModificationDate(pb);
  SetItemName(item, localNameToServerName(name, rec->server_type));
  *enter_folder = true;
  // current_item now stands for the inside of the folder: parID is the folder's own ID and the
  // name is empty. The walk lists the children of parID.
  rec->current_item.parID = pb.ioDrDirID;
  rec->current_item.name[0] = 0;
  rec->spec = rec->current_item;
  *send_spec = rec->current_item;
  rec->depth = SInt16(rec->depth + 1);
  // Children are numbered from 1 and upload_next_item adds one before it reads, so 0 leads to the
  // first child.
  rec->child_index[rec->depth] = 0;
  return 1;
}

}  // namespace

// Overwrites the record without releasing anything, so it is for a new record or one that has been
// through upload_free.
void upload_clear(upload_rec* rec) { *rec = upload_rec{}; }

// Closes the fork and drops the list, but leaves a temporary archive on disk;
// upload_delete_temporary has to be called for that.
void upload_free(upload_rec* rec) {
  upload_close_file(rec);
  if (rec->items != nullptr) {
    DisposeHandle(rec->items);
    rec->items = nullptr;
  }
}

// Works on its own copy, so the walk can shrink the list while the caller's handle stays as it
// was. The caller must not pass rec->items itself, because the old list is disposed of before the
// new one is read.
OSErr upload_setup(upload_rec* rec, Handle items, SInt16 text_format, SInt16 binary_format, bool prefer_macbinary,
                   bool prefer_applesingle, bool store_unique, SInt16 newline_style, SInt32 server_type) {
  if (rec->items != nullptr) DisposeHandle(rec->items);
  rec->items = nullptr;
  const Size size = items == nullptr ? 0 : GetHandleSize(items);
  Handle copy = nullptr;
  OSErr status = allocateHandle(&copy, size);
  if (status != noErr) return status;
  if (size > 0) std::memcpy(*copy, *items, size_t(size));
  rec->items = copy;
  // Depth -1 means the walk stands in the chosen list and not inside a folder.
  rec->depth = -1;
  rec->text_format = text_format;
  rec->binary_format = binary_format;
  rec->prefer_macbinary = prefer_macbinary;
  rec->prefer_applesingle = prefer_applesingle;
  rec->store_unique = store_unique;
  rec->newline_style = newline_style;
  rec->server_type = server_type;
  rec->spec_is_temporary = false;
  return noErr;
}

// Returns 1 when a step is ready, 0 when nothing is left, and otherwise an error; a failure while
// an archive is made leaves as an exception. A folder gives two steps, both with code 1 and size
// -1: the entry with *enter_folder true, and after its contents the exit with it false.
SInt16 upload_next_item(upload_rec* rec, item_rec* item, bool* enter_folder, bool* binary, bool* macbinary,
                        bool* store_unique, FSSpec* send_spec) {
  rec->upload_state = 0;
  *store_unique = rec->store_unique;
  send_spec->name[0] = 0;
  *enter_folder = false;
  size_t count = ItemCount(rec->items);

  // Everything as one archive.
  if (IsArchiveFormatCode(rec->binary_format) && count > 0) {
    rec->upload_format = rec->binary_format;
    *binary = true;
    *macbinary = false;
    FSSpec* specs = reinterpret_cast<FSSpec*>(*rec->items);
    // The plain walk takes items from the end of the list. Reversing them gives the archive the
    // order in which the walk would have sent them.
    std::reverse(specs, specs + count);
    FSSpec spec;
    try {
      std::string base = localNameToServerName(ArchiveBaseNameForHandle(rec->items), rec->server_type);
      std::string name =
          UploadRemoteName(base, FormatCodeToAbstractType(rec->upload_format), LazyType("public.data").Resolve());
      HLock(rec->items);
      StuffItEnginePreProcessor archive(specs, UInt32(count), FormatCodeToStuffItEngineFormat(rec->upload_format),
                                        name);
      archive.Process();
      HUnlock(rec->items);
      spec = archive.GetResult();
      rec->spec_is_temporary = true;
      rec->size_estimate = upload_size_estimate(spec, rec->upload_format);
      *item = item_rec{};
      SetItemName(item, name);
      item->code = 3;
      item->size = rec->size_estimate;
      getLocalDateTime(&item->mod_date);
    } catch (...) {
      HUnlock(rec->items);
      LogCurrentException();
      throw;
    }
    rec->spec = spec;
    *send_spec = spec;
    // With the list empty and the depth still -1, the next call finds nothing and returns 0.
    SetHandleSize(rec->items, 0);
    if (!upload_format_fits_forks(spec, rec->upload_format)) return kUploadForkTooLarge;
    SInt16 status = preflight_upload(rec);
    return status != noErr ? status : SInt16(1);
  }

  if (rec->depth < 0) {
    for (;;) {
      if (count == 0) return 0;
      FSSpec spec;
      // The last item is taken and cut off the list before it is examined, so one that fails or is
      // passed over does not come up again. Of three items, the third goes first and two remain.
      std::memcpy(&spec, *rec->items + (count - 1) * sizeof(FSSpec), sizeof spec);
      SetHandleSize(rec->items, Size((count - 1) * sizeof(FSSpec)));
      --count;
      char utf8[256];
      OSErr status = getFSSpecUTF8Name(&spec, utf8);
      if (status != noErr) return status;
      *item = item_rec{};
      SetItemName(item, utf8);
      CInfoPBRec pb;
      Str255 name;
      status = CatalogOf(spec, &pb, name);
      if (status != noErr) return status;
      if (IsInvisible(pb) || IsLinkToFolder(spec)) continue;
      rec->current_item = spec;
      if (IsFolder(pb)) return EnterFolder(rec, pb, utf8, item, enter_folder, send_spec);
      item->mod_date = ModificationDate(pb);
      return PrepareFile(rec, spec, utf8, item, binary, macbinary, send_spec);
    }
  }

  for (;;) {
    // Advanced before the read, so that a child skipped by continue below, or one that fails, is
    // not offered a second time.
    rec->child_index[rec->depth] = SInt16(rec->child_index[rec->depth] + 1);
    Str255 name = {0};
    CInfoPBRec pb;
    pb.ioNamePtr = name;
    pb.ioVRefNum = rec->current_item.vRefNum;
    pb.ioDirID = rec->current_item.parID;
    pb.ioFDirIndex = rec->child_index[rec->depth];
    OSErr status = PBGetCatInfoSync(&pb);
    *item = item_rec{};
    // An index past the last child gives fnfErr, which here is the normal end of a folder and not
    // a failure.
    if (status == fnfErr) {
      // The folder is finished: its exit, then back in its parent.
      Str255 own = {0};
      CInfoPBRec folder;
      folder.ioNamePtr = own;
      folder.ioVRefNum = rec->current_item.vRefNum;
      folder.ioDirID = rec->current_item.parID;
      folder.ioFDirIndex = -1;
      status = PBGetCatInfoSync(&folder);
      if (status != noErr) return status;
      item->code = 1;
      item->size = -1;
      item->mod_date = ModificationDate(folder);
      SetItemName(item, localNameToServerName(PascalText(own), rec->server_type));
      *enter_folder = false;
      // Kept because parID moves to the parent on the next line, while upload_local_twin_exists
      // may still be asked about the folder just left.
      rec->left_folder = UInt32(rec->current_item.parID);
      rec->current_item.parID = folder.ioDrParID;
      std::memcpy(rec->current_item.name, own, size_t(own[0]) + 1);
      // On leaving a chosen folder the depth falls back to -1, and the next call returns to the
      // list.
      rec->depth = SInt16(rec->depth - 1);
      return 1;
    }
    if (status != noErr) return status;
    FSSpec child;
    child.vRefNum = rec->current_item.vRefNum;
    child.parID = rec->current_item.parID;
    std::memcpy(child.name, name, size_t(name[0]) + 1);
    if (IsInvisible(pb) || IsLink(child)) continue;
    std::string utf8 = PascalText(name);
    // The preference affects only files met inside a folder. A dot file the user chose directly is
    // sent, and a folder is not stopped by this test.
    if (!IsFolder(pb) && !utf8.empty() && utf8[0] == '.' && DontUploadDotFiles.Get()) continue;
    if (IsFolder(pb)) {
      // child has the same parID as its siblings, so if EnterFolder refuses for depth, the next
      // call still goes on in the same folder.
      rec->current_item = child;
      return EnterFolder(rec, pb, utf8, item, enter_folder, send_spec);
    }
    item->mod_date = ModificationDate(pb);
    return PrepareFile(rec, child, utf8, item, binary, macbinary, send_spec);
  }
}

// For use right after a folder was entered. The parent's child_index is untouched, so the walk
// goes on with the folder's next sibling. When the catalog call fails, the record is left as it
// was.
OSErr upload_skip_entered_folder(upload_rec* rec) {
  if (rec->depth < 0) return paramErr;
  // Back in the parent, as the folder's exit leaves the walk, but with no
  // exit to make on the server.
  Str255 own = {0};
  CInfoPBRec folder;
  folder.ioNamePtr = own;
  folder.ioVRefNum = rec->current_item.vRefNum;
  folder.ioDirID = rec->current_item.parID;
  folder.ioFDirIndex = -1;
  OSErr status = PBGetCatInfoSync(&folder);
  if (status != noErr) return status;
  rec->current_item.parID = folder.ioDrParID;
  std::memcpy(rec->current_item.name, own, size_t(own[0]) + 1);
  rec->depth = SInt16(rec->depth - 1);
  return noErr;
}

// Returns 0 on success, unlike upload_next_item, where 0 means the end. When an archive is made,
// it takes its name from item->name and *spec is changed to point at it.
SInt16 upload_start_single(upload_rec* rec, FSSpec* spec, item_rec* item, bool* binary, bool* macbinary, SInt16 format,
                           bool prefer_macbinary, bool prefer_applesingle, bool store_unique, SInt16 newline_style,
                           SInt32 server_type) {
  if (isCopyProtected(spec)) return kUploadCopyProtected;
  rec->upload_state = 0;
  rec->spec = *spec;
  rec->current_item = *spec;
  rec->fork = 0;
  rec->upload_format = format;
  rec->prefer_macbinary = prefer_macbinary;
  rec->prefer_applesingle = prefer_applesingle;
  rec->store_unique = store_unique;
  rec->newline_style = newline_style;
  rec->server_type = server_type;
  rec->spec_is_temporary = false;
  // Format 9 has no case in the switches below, so UploadFormatForFile must put a real one in its
  // place before upload_format is used.
  if (format == 9) UploadFormatForFile(*spec, prefer_macbinary, prefer_applesingle, &rec->upload_format);
  if (IsStuffItEngineFormatCode(rec->upload_format)) {
    StuffItEnginePreProcessor archive(spec, 1, FormatCodeToStuffItEngineFormat(rec->upload_format), item->name);
    archive.Process();
    rec->spec = archive.GetResult();
    rec->spec_is_temporary = true;
    *spec = rec->spec;
  }
  rec->size_estimate = upload_size_estimate(rec->spec, rec->upload_format);
  switch (rec->upload_format) {
    case 1:
    case 2:
    case 5: *binary = false, *macbinary = false; break;
    case 3:
    case 10: *binary = true, *macbinary = true; break;
    case 4:
    case 6:
    case 11:
    case 12:
    case 13:
    case 14: *binary = true, *macbinary = false; break;
    // A format not listed leaves both flags as the caller had them; preflight_upload then refuses
    // it.
    default: break;
  }
  SInt16 status = preflight_upload(rec);
  if (status != noErr) return status;
  return upload_format_fits_forks(rec->spec, rec->upload_format) ? SInt16(0) : SInt16(kUploadForkTooLarge);
}

SInt16 upload(upload_rec* rec, UInt8* buffer, UInt64* length) {
  switch (rec->upload_format) {
    case 1:
    case 2: return text_upload(rec, buffer, length);
    case 3:
    case 10: return macbin_upload(rec, buffer, length);
    case 4:
    case 11:
    case 12:
    case 13:
    case 14: return binary_upload(rec, buffer, length);
    case 6: return appsingle_upload(rec, buffer, length);
    case 5: return binhex_upload(rec, buffer, length);
    // preflight_upload accepts exactly the formats handled here, so a new format must be added to
    // both switches.
    default:
      transcript_printf("upload() upload_format == %d, UNREACHABLE_ERR\n", rec->upload_format);
      *length = 0;
      return kUploadUnreachable;
  }
}

// Opens and closes each fork the format will read, so that an unreadable file is found before the
// transfer begins. The reference is local and rec->fork stays untouched.
SInt16 preflight_upload(upload_rec* rec) {
  auto open_and_close = [&](bool resource) -> OSErr {
    FSIORefNum ref = 0;
    OSErr status = openFork(&rec->spec, resource, fsRdPerm, &ref);
    // eofErr from a resource fork is taken to mean that the file has none, which is no obstacle.
    // From the data fork it remains an error.
    if (status != noErr) return resource && status == eofErr ? OSErr(noErr) : status;
    return closeFork(ref);
  };
  switch (rec->upload_format) {
    case 1:
    case 2:
    case 4:
    case 11:
    case 12:
    case 13:
    case 14: return open_and_close(false);
    case 3:
    case 5:
    case 6:
    case 10: {
      OSErr status = open_and_close(false);
      return status != noErr ? status : open_and_close(true);
    }
    default:
      transcript_printf("preflight_upload() upload_format == %d, UNREACHABLE_ERR\n", rec->upload_format);
      return kUploadUnreachable;
  }
}

SInt16 upload_skip(upload_rec* rec, SInt64 offset) {
  // Only format 4 can start at an offset. The archive formats 11 to 14 are refused, although
  // upload reads them with binary_upload as well.
  if (rec->upload_format != 4) return kUploadUnreachable;
  return binary_upload_skip(rec, offset);
}

void upload_close_file(upload_rec* rec) {
  if (rec->fork == 0) return;
  closeFork(rec->fork);
  rec->fork = 0;
}

// Call it before moving on to the next item: upload_next_item replaces rec->spec without clearing
// the flag, and the deletion goes by whatever rec->spec names. The fork is closed first, and a
// second call does nothing.
void upload_delete_temporary(upload_rec* rec) {
  if (!rec->spec_is_temporary) return;
  upload_close_file(rec);
  deleteTemporaryItem(&rec->spec);
  rec->spec_is_temporary = false;
}

bool upload_local_twin_exists(upload_rec* rec, const item_rec* item, SInt32 server_type, bool in_left_folder) {
  const SInt32 folder = in_left_folder ? SInt32(rec->left_folder) : rec->current_item.parID;
  const FSVolumeRefNum volume = rec->current_item.vRefNum;
  std::string name(item->name, strnlen(item->name, 256));
  name = serverNameToLocalName(name, server_type);
  auto twin = [&](const std::string& local) {
    SInt32 found;
    FSSpec spec;
    // Code 1 looks only for a folder and code 3 only for a file; an item with another code matches
    // either.
    if (item->code != 3 && folderExistsUnicode(volume, folder, local.c_str(), &found)) return true;
    if (item->code != 1 && fileExistsUnicode(volume, folder, local.c_str(), &spec)) return true;
    return false;
  };
  if (twin(name)) return true;
  // A server name may carry a .bin ending that the local file lacks, so "photo.bin" is also looked
  // for as "photo".
  if (GetExtension(name) == "bin") return twin(RemoveExtension(name));
  return false;
}

SInt16 upload_list_format_status(size_t count, SInt16 binary_format) {
  // Two items with a plain format are refused; with an archive format any number passes, since
  // they become one file.
  return count > 1 && !IsArchiveFormatCode(binary_format) ? SInt16(kUploadSeveralItemsNotArchive) : SInt16(0);
}

// Without SFTP the answer is fixed at 3. With it, the SFTP preference counts if it is 1 to 3, then
// the general one, then 2: settings of 0 and 1 give 1, and 0 and 0 give 2.
SInt16 upload_newline_style(bool sftp) {
  if (!sftp) return 3;
  SInt16 style = SFTPUploadTextEOLStyle.Get();
  if (style >= 1 && style <= 3) return style;
  style = NewLineStyle.Get();
  return style >= 1 && style <= 3 ? style : SInt16(2);
}
