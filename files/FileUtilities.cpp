/*
 * Wraps the Mac File Manager's parameter-block calls in plain functions that take a volume, a
 * folder ID and a Pascal name, and builds larger jobs on them: comments, folder walks and
 * deletion, file copying, path conversion and Apple event descriptors. A name is normally copied
 * into a local buffer, placed in a parameter block and passed to one synchronous call, whose OSErr
 * comes back to the caller. The spec_ functions unpack an FSSpec and forward to the same routines
 * or to the matching FSp call. file_copy ties most of the pieces together: it resolves the
 * destination, tries a copy on the server, and otherwise fills a temporary file fork by fork and
 * renames it at the end. The one piece of lasting state here is the random generator behind the
 * temporary names.
 */
#include "files/FileUtilities.h"

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/Aliases.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

namespace {

constexpr SInt32 kDefaultCopyBuffer = 16384;
constexpr SInt32 kSmallCopyBuffer = 512;

// Gives the File Manager a writable copy, since ioNamePtr is not const and some calls write
// through it. A null name becomes the empty string, so callers that must tell null from empty test
// the original pointer themselves.
void CopyPascal(ConstStr255Param from, Str255 to) {
  if (from == nullptr) {
    to[0] = 0;
    return;
  }
  // The length byte travels with the text: a name of 3 characters copies 4 bytes. The length
  // cannot exceed 255, so the 256 bytes of a Str255 are enough.
  std::memcpy(to, from, size_t(from[0]) + 1);
}

// Opens one fork with access and deny modes. If the volume reports support for deny modes they are
// passed on as given; otherwise, or when the volume cannot be asked, the request is reduced to an
// ordinary permission. refNum is written only on success.
OSErr OpenDeny(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt16 denyModes, FSIORefNum* refNum,
               bool resource) {
  if (refNum == nullptr) return paramErr;
  GetVolParmsInfoBuffer parms;
  SInt32 size = sizeof parms;
  OSErr status = get_vol_parms(nullptr, vRefNum, &parms, &size);
  Str255 nameCopy;
  CopyPascal(name, nameCopy);
  HParamBlockRec pb;
  pb.ioVRefNum = vRefNum;
  pb.ioDirID = dirID;
  pb.ioNamePtr = nameCopy;
  if (status == noErr && has_open_deny(&parms)) {
    pb.ioDenyModes = denyModes;
    status = resource ? PBHOpenRFDenySync(&pb) : PBHOpenDenySync(&pb);
  } else {
    // Without deny-mode support, a request to write is checked against the volume lock first, so
    // the caller gets wPrErr or vLckdErr before any open is tried.
    if (denyModes & dmWr) {
      status = check_volume_lock(nullptr, vRefNum);
      if (status != noErr) return status;
    }
    // A mode of exactly 2 or 3 carries no deny bits and becomes fsRdWrShPerm. Any other value
    // keeps just its low two bits, which drops the deny part: 33 gives 1 and 50 gives 2.
    pb.ioPermssn = (denyModes == 2 || denyModes == 3) ? SInt8(fsRdWrShPerm) : SInt8(denyModes % 4);
    if (resource) {
      status = PBHOpenRFSync(&pb);
    } else {
      status = PBHOpenDFSync(&pb);
      // paramErr is taken to mean that the volume does not know the OpenDF call, so the older open
      // call is tried with the same block.
      if (status == paramErr) status = PBHOpenSync(&pb);
    }
  }
  if (status == noErr) *refNum = pb.ioRefNum;
  return status;
}

// A name for a file while it is being written; no item of the folder has it.
void TemporaryName(Str255 name) {
  // The generator is seeded once and shared by later calls. The number has at most 12 digits, so
  // with the 12-character prefix the name is at most 24 bytes and fits its length byte. Nothing
  // here looks in the folder: file_copy gets a free name by calling again whenever creation
  // reports dupFNErr.
  static std::mt19937_64 random{std::random_device{}()};
  std::string text = ".quolt-copy-" + std::to_string(random() % 1000000000000ull);
  name[0] = UInt8(text.size());
  std::memcpy(name + 1, text.data(), text.size());
}

}  // namespace

// ---- Parameter-block wrappers ----

OSErr get_vol_parms(ConstStr255Param volName, FSVolumeRefNum vRefNum, GetVolParmsInfoBuffer* volParmsInfo,
                    SInt32* infoSize) {
  // infoSize works both ways: it holds the buffer's capacity on entry and the number of bytes
  // returned on success. After an error it keeps the old value, so it must be set again before
  // each call.
  if (volParmsInfo == nullptr || infoSize == nullptr) return paramErr;
  Str255 nameCopy;
  CopyPascal(volName, nameCopy);
  HParamBlockRec pb;
  // Null must stay null here, because an empty string would be taken as a name instead of leaving
  // the choice to vRefNum.
  pb.ioNamePtr = volName != nullptr ? nameCopy : nullptr;
  pb.ioVRefNum = vRefNum;
  pb.ioBuffer = reinterpret_cast<Ptr>(volParmsInfo);
  pb.ioReqCount = *infoSize;
  OSErr status = PBHGetVolParmsSync(&pb);
  if (status == noErr) *infoSize = pb.ioActCount;
  return status;
}

OSErr create_file_minimal(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName) {
  Str255 nameCopy;
  CopyPascal(fileName, nameCopy);
  HParamBlockRec pb;
  pb.ioVRefNum = vRefNum;
  pb.ioDirID = dirID;
  pb.ioNamePtr = nameCopy;
  pb.ioFlVersNum = 0;
  return PBHCreateSync(&pb);
}

OSErr server_copy_file(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                       SInt32 dstDirID, ConstStr255Param dstPathname, ConstStr255Param copyName) {
  Str255 source, path, copy;
  CopyPascal(srcName, source);
  CopyPascal(dstPathname, path);
  CopyPascal(copyName, copy);
  HParamBlockRec pb;
  pb.ioVRefNum = srcVRefNum;
  pb.ioDirID = srcDirID;
  pb.ioNamePtr = source;
  pb.ioDstVRefNum = dstVRefNum;
  pb.ioNewDirID = dstDirID;
  // A null path means that dstDirID is itself the target folder, and a null copy name keeps the
  // source's name. Both must reach the call as null, not as empty strings.
  pb.ioNewName = dstPathname != nullptr ? path : nullptr;
  pb.ioCopyName = copyName != nullptr ? copy : nullptr;
  return PBHCopyFileSync(&pb);
}

OSErr get_volume_info(ConstStr255Param volName, FSVolumeRefNum vRefNum, HParmBlkPtr pb) {
  if (pb == nullptr) return paramErr;
  Str255 nameCopy;
  CopyPascal(volName, nameCopy);
  pb->ioNamePtr = volName != nullptr ? nameCopy : nullptr;
  pb->ioVRefNum = vRefNum;
  // An index of -1 makes the call look at the name together with the reference number; 0 makes it
  // use the reference number alone.
  pb->ioVolIndex = volName != nullptr ? SInt16(-1) : SInt16(0);
  OSErr status = PBHGetVInfoSync(pb);
  // The block belongs to the caller and outlives nameCopy, so the pointer is cleared rather than
  // left aimed at a dead stack buffer.
  pb->ioNamePtr = nullptr;
  return status;
}

OSErr get_volume_info_ext(ConstStr255Param volName, FSVolumeRefNum vRefNum, XVolumeParamPtr pb) {
  if (pb == nullptr) return paramErr;
  Str255 nameCopy;
  CopyPascal(volName, nameCopy);
  pb->ioNamePtr = volName != nullptr ? nameCopy : nullptr;
  pb->ioVRefNum = vRefNum;
  pb->ioVolIndex = volName != nullptr ? SInt16(-1) : SInt16(0);
  OSErr status = PBXGetVolInfoSync(pb);
  pb->ioNamePtr = nullptr;
  return status;
}

OSErr get_catalog_info(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, CInfoPBPtr pb) {
  if (pb == nullptr) return paramErr;
  Str255 nameCopy;
  CopyPascal(name, nameCopy);
  pb->ioNamePtr = nameCopy;
  pb->ioVRefNum = vRefNum;
  pb->ioDirID = dirID;
  // Without a name the folder itself is asked about.
  pb->ioFDirIndex = nameCopy[0] == 0 ? SInt16(-1) : SInt16(0);
  OSErr status = PBGetCatInfoSync(pb);
  // Cleared for the same reason as in get_volume_info. A caller that reuses the block for another
  // call, as copy_file_attributes does, has to set the name again.
  pb->ioNamePtr = nullptr;
  return status;
}

// count holds the bytes wanted on entry and the bytes really moved on return, even when the call
// fails. copy_fork_contents relies on that, because the last piece of a fork arrives together with
// eofErr.
OSErr read_uncached(FSIORefNum refNum, SInt32* count, void* buffer) {
  if (count == nullptr) return paramErr;
  ParamBlockRec pb;
  pb.ioRefNum = refNum;
  pb.ioBuffer = static_cast<Ptr>(buffer);
  pb.ioReqCount = *count;
  // Reading starts at the fork's current mark and moves it on, so repeated calls walk through the
  // fork without passing a position. The mask asks for the data to be kept out of the cache.
  pb.ioPosMode = fsAtMark | noCacheMask;
  OSErr status = PBReadSync(&pb);
  *count = pb.ioActCount;
  return status;
}

OSErr write_uncached(FSIORefNum refNum, SInt32* count, const void* buffer) {
  if (count == nullptr) return paramErr;
  ParamBlockRec pb;
  pb.ioRefNum = refNum;
  pb.ioBuffer = static_cast<Ptr>(const_cast<void*>(buffer));
  pb.ioReqCount = *count;
  pb.ioPosMode = fsAtMark | noCacheMask;
  OSErr status = PBWriteSync(&pb);
  *count = pb.ioActCount;
  return status;
}

OSErr get_open_file_location(FSIORefNum refNum, FSVolumeRefNum* vRefNum, SInt32* parID, StringPtr fileName) {
  FCBPBRec pb;
  pb.ioRefNum = refNum;
  pb.ioNamePtr = fileName;
  // Index 0 selects the open file by ioRefNum instead of by its place in the list of open files.
  // The name is written straight into fileName, which therefore needs the room of a full Str255.
  pb.ioFCBIndx = 0;
  OSErr status = PBGetFCBInfoSync(&pb);
  if (status == noErr) {
    if (vRefNum != nullptr) *vRefNum = pb.ioFCBVRefNum;
    if (parID != nullptr) *parID = pb.ioFCBParID;
  }
  return status;
}

OSErr get_fork_sizes(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt64* dataSize, SInt64* rsrcSize) {
  Str255 nameCopy;
  CopyPascal(name, nameCopy);
  HParamBlockRec pb;
  pb.ioVRefNum = vRefNum;
  pb.ioDirID = dirID;
  pb.ioNamePtr = nameCopy;
  OSErr status = PBHGetFInfoSync(&pb);
  if (status == noErr) {
    // These are logical lengths, the bytes in use, not the space allocated on disk.
    // check_free_space does its own rounding for that.
    if (dataSize != nullptr) *dataSize = pb.ioFlLgLen;
    if (rsrcSize != nullptr) *rsrcSize = pb.ioFlRLgLen;
  }
  return status;
}

OSErr has_forks(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, bool* hasDataFork, bool* hasResourceFork) {
  // Both sizes start at 0, so a failed lookup reports two absent forks. Only the returned status
  // tells that apart from a file that is really empty.
  SInt64 data = 0, rsrc = 0;
  OSErr status = get_fork_sizes(vRefNum, dirID, name, &data, &rsrc);
  if (hasDataFork != nullptr) *hasDataFork = data != 0;
  if (hasResourceFork != nullptr) *hasResourceFork = rsrc != 0;
  return status;
}

OSErr spec_make(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, FSSpec* spec) {
  OSErr status = FSMakeFSSpec(vRefNum, dirID, name, spec);
  // A parent ID of 0 is replaced by fsRtParID, the parent of a volume's root folder. This happens
  // only on noErr; a specification returned with fnfErr is left as it came.
  if (status == noErr && spec->parID == 0) spec->parID = fsRtParID;
  return status;
}

OSErr spec_open_data_fork(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum) {
  return FSpOpenDF(spec, permission, refNum);
}
OSErr spec_open_resource_fork(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum) {
  return FSpOpenRF(spec, permission, refNum);
}
OSErr spec_delete(const FSSpec* spec) { return FSpDelete(spec); }
short spec_open_res_file(const FSSpec* spec, SInt8 permission) { return FSpOpenResFile(spec, permission); }
OSErr spec_get_finder_info(const FSSpec* spec, FInfo* info) { return FSpGetFInfo(spec, info); }

OSErr spec_get_fork_sizes(const FSSpec* spec, SInt64* dataSize, SInt64* rsrcSize) {
  if (spec == nullptr) return paramErr;
  return get_fork_sizes(spec->vRefNum, spec->parID, spec->name, dataSize, rsrcSize);
}

OSErr spec_get_folder_finder_info(const FSSpec* spec, DInfo* info) {
  if (spec == nullptr) return paramErr;
  return get_folder_finder_info(spec->vRefNum, spec->parID, spec->name, info);
}

// ---- Volume tests ----

bool has_open_deny(const GetVolParmsInfoBuffer* volParms) { return (volParms->vMAttrib >> bHasOpenDeny) & 1; }
bool has_copy_file(const GetVolParmsInfoBuffer* volParms) { return (volParms->vMAttrib >> bHasCopyFile) & 1; }
bool has_desktop_manager(const GetVolParmsInfoBuffer* volParms) { return (volParms->vMAttrib >> bHasDesktopMgr) & 1; }
// True when the user can see neither folders nor files but may still make changes. All three bits
// are masked and compared with two, so a folder that also forbids changes does not count as a drop
// box.
bool is_drop_box_access(SInt8 userAccess) {
  return (userAccess & (kioACUserNoSeeFolderMask | kioACUserNoSeeFilesMask | kioACUserNoMakeChangesMask)) ==
         (kioACUserNoSeeFolderMask | kioACUserNoSeeFilesMask);
}

OSErr real_volume_ref(ConstStr255Param volName, FSVolumeRefNum vRefNum, FSVolumeRefNum* realVRefNum) {
  HParamBlockRec pb;
  OSErr status = get_volume_info(volName, vRefNum, &pb);
  // The call writes the volume's own reference number back into the block, so an indirect one such
  // as 0 for the default volume turns into a number that names the volume itself.
  if (status == noErr && realVRefNum != nullptr) *realVRefNum = pb.ioVRefNum;
  return status;
}

OSErr check_volume_lock(ConstStr255Param volName, FSVolumeRefNum vRefNum) {
  HParamBlockRec pb;
  OSErr status = get_volume_info(volName, vRefNum, &pb);
  if (status != noErr) return status;
  // The hardware lock is tested first, so a volume with both locks reports wPrErr.
  if (pb.ioVAtrb & (1u << kHFSVolumeHardwareLockBit)) return wPrErr;
  if (pb.ioVAtrb & (1u << kHFSVolumeSoftwareLockBit)) return vLckdErr;
  return noErr;
}

// ---- Finder comments ----

OSErr open_desktop_database(ConstStr255Param volName, FSVolumeRefNum vRefNum, SInt16* dtRefNum, bool* newDTDatabase) {
  if (dtRefNum == nullptr || newDTDatabase == nullptr) return paramErr;
  GetVolParmsInfoBuffer parms;
  SInt32 size = sizeof parms;
  OSErr status = get_vol_parms(volName, vRefNum, &parms, &size);
  if (status != noErr) return status;
  // A volume without the Desktop Manager gives paramErr, which get_comment treats like any other
  // failed open by turning to the old desktop file.
  if (!has_desktop_manager(&parms)) return paramErr;
  Str255 nameCopy;
  CopyPascal(volName, nameCopy);
  DTPBRec pb;
  pb.ioNamePtr = volName != nullptr ? nameCopy : nullptr;
  pb.ioVRefNum = vRefNum;
  status = PBDTOpenInform(&pb);
  // The low bit of ioTagInfo is clear when the call has just created the database. If the volume
  // answers paramErr, PBDTGetPath is used instead; it cannot tell whether the database is new, so
  // false is reported. After any other error newDTDatabase is not written.
  if (status == noErr) {
    *newDTDatabase = (pb.ioTagInfo & 1) == 0;
  } else if (status == paramErr) {
    status = PBDTGetPath(&pb);
    *newDTDatabase = false;
  }
  if (status == noErr) *dtRefNum = pb.ioDTRefNum;
  return status;
}

OSErr set_comment(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, ConstStr255Param comment) {
  if (comment == nullptr) return paramErr;
  SInt16 dtRefNum;
  bool isNew;
  OSErr status = open_desktop_database(nullptr, vRefNum, &dtRefNum, &isNew);
  if (status != noErr) return status;
  Str255 nameCopy;
  CopyPascal(name, nameCopy);
  DTPBRec pb;
  pb.ioDTRefNum = dtRefNum;
  pb.ioNamePtr = nameCopy;
  pb.ioDirID = dirID;
  // The buffer field is not const because reading comments uses it too; for setting one, the text
  // is only read. It starts after the length byte, as the length is given separately.
  pb.ioDTBuffer = reinterpret_cast<Ptr>(const_cast<unsigned char*>(comment + 1));
  // A comment longer than kMaxCommentToWrite is cut to that length without an error.
  pb.ioDTReqCount = SInt32(std::min<size_t>(comment[0], kMaxCommentToWrite));
  return PBDTSetCommentSync(&pb);
}

OSErr get_comment(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, StringPtr comment) {
  if (comment == nullptr) return paramErr;
  // Set before anything can fail, so the caller holds a valid empty string whatever status comes
  // back.
  comment[0] = 0;
  SInt16 dtRefNum;
  bool isNew;
  // When the database cannot be opened, the cause is not passed on: unless the old desktop file
  // yields a comment, the caller sees afpItemNotFound.
  if (open_desktop_database(nullptr, vRefNum, &dtRefNum, &isNew) != noErr)
    return get_old_desktop_comment(vRefNum, dirID, name, comment) == noErr ? OSErr(noErr) : OSErr(afpItemNotFound);
  // A database created a moment ago holds no comments, so the answer is an empty string with
  // noErr.
  if (isNew) return noErr;
  Str255 nameCopy;
  CopyPascal(name, nameCopy);
  DTPBRec pb;
  pb.ioDTRefNum = dtRefNum;
  pb.ioNamePtr = nameCopy;
  pb.ioDirID = dirID;
  pb.ioDTBuffer = reinterpret_cast<Ptr>(comment + 1);
  // The text is read in behind the length byte, so 255 is the most that fits. The length byte is
  // filled in only on success and otherwise stays 0.
  pb.ioDTReqCount = 255;
  OSErr status = PBDTGetCommentSync(&pb);
  if (status == noErr) comment[0] = UInt8(pb.ioDTActCount);
  return status;
}

OSErr get_comment_id(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt16* commentID) {
  if (commentID == nullptr) return paramErr;
  CInfoPBRec pb;
  OSErr status = get_catalog_info(vRefNum, dirID, name, &pb);
  // Files and folders keep their Finder data in different fields of the same block, so the
  // directory bit has to decide which one is read.
  if (status == noErr)
    *commentID = (pb.ioFlAttrib & kioFlAttribDirMask) ? pb.ioDrFndrInfo.frComment : pb.ioFlXFndrInfo.fdComment;
  return status;
}

OSErr get_old_desktop_comment(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, StringPtr comment) {
  if (comment == nullptr) return paramErr;
  SInt16 commentID = 0;
  if (get_comment_id(vRefNum, dirID, name, &commentID) != noErr || commentID == 0) return afpItemNotFound;
  // The old desktop file is a Finder file of the root folder.
  for (SInt16 index = 1;; ++index) {
    Str255 found;
    CInfoPBRec pb;
    pb.ioNamePtr = found;
    pb.ioVRefNum = vRefNum;
    pb.ioDirID = fsRtDirID;
    pb.ioFDirIndex = index;
    if (PBGetCatInfoSync(&pb) != noErr) return afpItemNotFound;
    if (!(pb.ioFlAttrib & kioFlAttribDirMask) && pb.ioFlFndrInfo.fdType == FOUR_CHAR_CODE("FNDR") &&
        pb.ioFlFndrInfo.fdCreator == FOUR_CHAR_CODE("ERIK"))
      break;
  }
  // Its 'FCMT' resources need the Resource Manager's reading of resource forks.
  return afpItemNotFound;
}

OSErr copy_comment(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                   SInt32 dstDirID, ConstStr255Param dstName) {
  Str255 comment;
  OSErr status = get_comment(srcVRefNum, srcDirID, srcName, comment);
  // An empty comment is not written, so a comment the destination already has stays in place.
  if (status == noErr && comment[0] > 0) status = set_comment(dstVRefNum, dstDirID, dstName, comment);
  return status;
}

// ---- Folder operations ----

OSErr get_directory_id(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt32* theDirID,
                       bool* isDirectory) {
  if (theDirID == nullptr || isDirectory == nullptr) return paramErr;
  CInfoPBRec pb;
  // For a folder the result is its own ID, for a file the ID of the folder holding it. A null or
  // empty name asks about dirID itself, so the same ID comes back with isDirectory true.
  OSErr status = get_catalog_info(vRefNum, dirID, name, &pb);
  if (status != noErr) return status;
  *isDirectory = (pb.ioFlAttrib & kioFlAttribDirMask) != 0;
  *theDirID = *isDirectory ? pb.ioDrDirID : pb.ioFlParID;
  return noErr;
}

OSErr get_folder_finder_info(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, DInfo* info) {
  if (info == nullptr) return paramErr;
  CInfoPBRec pb;
  OSErr status = get_catalog_info(vRefNum, dirID, name, &pb);
  if (status != noErr) return status;
  // A file carries no folder information in these fields, so it is refused with dirNFErr and info
  // is left alone.
  if (!(pb.ioFlAttrib & kioFlAttribDirMask)) return dirNFErr;
  *info = pb.ioDrUsrWds;
  return noErr;
}

OSErr get_destination_folder(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt32* theDirID,
                             bool* isDirectory, bool* isDropBox) {
  if (theDirID == nullptr || isDirectory == nullptr || isDropBox == nullptr) return paramErr;
  CInfoPBRec pb;
  // One catalog lookup answers all three questions. The access byte is considered only for
  // folders, so a file is never reported as a drop box.
  OSErr status = get_catalog_info(vRefNum, dirID, name, &pb);
  if (status != noErr) return status;
  *isDirectory = (pb.ioFlAttrib & kioFlAttribDirMask) != 0;
  *theDirID = *isDirectory ? pb.ioDrDirID : pb.ioFlParID;
  *isDropBox = *isDirectory && is_drop_box_access(pb.ioACUser);
  return noErr;
}

OSErr name_from_path(ConstStr255Param pathname, StringPtr name) {
  if (pathname == nullptr || name == nullptr) return paramErr;
  // The path is copied before name is cleared, so both parameters may point to the same buffer.
  // After an error name is empty.
  std::string path(reinterpret_cast<const char*>(pathname + 1), pathname[0]);
  name[0] = 0;
  bool trailing = !path.empty() && path.back() == ':';
  if (trailing) path.pop_back();
  // Nothing left, a path ending in "::", or a volume name alone names no file.
  if (path.empty() || path.back() == ':' || (trailing && path.find(':') == std::string::npos)) return notAFileErr;
  // The part after the last colon is the result: "HD:Docs:Memo" gives "Memo", "HD:Docs:" gives
  // "Docs", and "Memo" gives itself. "HD:" was turned away above because only a volume name was
  // left.
  std::string leaf = path.substr(path.rfind(':') == std::string::npos ? 0 : path.rfind(':') + 1);
  name[0] = UInt8(leaf.size());
  std::memcpy(name + 1, leaf.data(), leaf.size());
  return noErr;
}

// Empties a folder depth first but keeps the folder itself. It stops at the first item that cannot
// be deleted, and what was removed before that stays removed.
OSErr delete_directory_contents(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name) {
  SInt32 folderID;
  bool isDirectory;
  OSErr status = get_directory_id(vRefNum, dirID, name, &folderID, &isDirectory);
  if (status != noErr) return status;
  if (!isDirectory) return dirNFErr;
  for (;;) {
    Str255 item;
    CInfoPBRec pb;
    pb.ioNamePtr = item;
    pb.ioVRefNum = vRefNum;
    pb.ioDirID = folderID;
    // The index stays at 1 because each deletion moves the remaining items up; counting on would
    // skip every other item. The loop ends when there is no first item, and returning on errors
    // keeps it from meeting the same item forever.
    pb.ioFDirIndex = 1;
    status = PBGetCatInfoSync(&pb);
    if (status == fnfErr) return noErr;
    if (status != noErr) return status;
    if (pb.ioFlAttrib & kioFlAttribDirMask) {
      // A folder must be empty before it can be deleted. The null name makes the call work on the
      // folder with this ID.
      status = delete_directory_contents(vRefNum, pb.ioDrDirID, nullptr);
      if (status != noErr) return status;
    }
    HParamBlockRec del;
    del.ioVRefNum = vRefNum;
    del.ioDirID = folderID;
    del.ioNamePtr = item;
    status = PBHDeleteSync(&del);
    if (status == fLckdErr) {
      // A locked item is unlocked and tried once more. The result of unlocking is not looked at,
      // since the second deletion shows whether it helped.
      PBHRstFLockSync(&del);
      status = PBHDeleteSync(&del);
    }
    if (status != noErr) return status;
  }
}

OSErr delete_directory(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name) {
  OSErr status = delete_directory_contents(vRefNum, dirID, name);
  if (status != noErr) return status;
  Str255 nameCopy;
  CopyPascal(name, nameCopy);
  HParamBlockRec pb;
  pb.ioVRefNum = vRefNum;
  pb.ioDirID = dirID;
  pb.ioNamePtr = nameCopy;
  status = PBHDeleteSync(&pb);
  if (status == fLckdErr) {
    PBHRstFLockSync(&pb);
    status = PBHDeleteSync(&pb);
  }
  return status;
}

namespace {

// Visits one folder's items by index and goes down into subfolders, handing each item to the
// filter before its contents. level counts from 0 and maxLevels of 0 means no limit: with 1 only
// the starting folder is listed, with 2 its direct subfolders as well. quit is one flag shared by
// the whole recursion, so setting it at any depth ends every level.
OSErr IterateLevel(FSVolumeRefNum vRefNum, SInt32 folderID, UInt16 level, UInt16 maxLevels, IterateFilterProcPtr filter,
                   void* data, bool& quit) {
  for (SInt16 index = 1; !quit; ++index) {
    Str255 item;
    CInfoPBRec pb;
    pb.ioNamePtr = item;
    pb.ioVRefNum = vRefNum;
    pb.ioDirID = folderID;
    pb.ioFDirIndex = index;
    OSErr status = PBGetCatInfoSync(&pb);
    // fnfErr marks the end of the folder. A folder the user may not look into is treated as empty,
    // so the rest of the walk goes on.
    if (status == fnfErr || status == afpAccessDenied) return noErr;
    if (status != noErr) return status;
    // The attributes and folder ID are read again after the filter returns, so a filter must leave
    // them intact. It should not delete or add items in the folder either, because the positions
    // would shift and the index would skip or repeat some.
    filter(&pb, &quit, data);
    if (!quit && (pb.ioFlAttrib & kioFlAttribDirMask) && (maxLevels == 0 || level + 1 < maxLevels)) {
      status = IterateLevel(vRefNum, pb.ioDrDirID, UInt16(level + 1), maxLevels, filter, data, quit);
      if (status != noErr) return status;
    }
  }
  return noErr;
}

}  // namespace

OSErr iterate_directory(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, UInt16 maxLevels,
                        IterateFilterProcPtr iterateFilter, void* yourDataPtr) {
  if (iterateFilter == nullptr) return paramErr;
  SInt32 folderID;
  bool isDirectory;
  OSErr status = get_directory_id(vRefNum, dirID, name, &folderID, &isDirectory);
  if (status != noErr) return status;
  if (!isDirectory) return dirNFErr;
  CInfoPBRec volume;
  if ((status = get_catalog_info(vRefNum, folderID, nullptr, &volume)) != noErr) return status;
  bool quit = false;
  // A walk stopped by the filter also ends with noErr; a caller that needs to know must record it
  // through yourDataPtr.
  return IterateLevel(volume.ioVRefNum, folderID, 0, maxLevels, iterateFilter, yourDataPtr, quit);
}

OSErr spec_iterate_directory(const FSSpec* spec, UInt16 maxLevels, IterateFilterProcPtr iterateFilter,
                             void* yourDataPtr) {
  if (spec == nullptr) return paramErr;
  return iterate_directory(spec->vRefNum, spec->parID, spec->name, maxLevels, iterateFilter, yourDataPtr);
}

// ---- Opening and copying ----

OSErr open_data_fork_deny(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt16 denyModes,
                          FSIORefNum* refNum) {
  return OpenDeny(vRefNum, dirID, name, denyModes, refNum, false);
}

OSErr open_resource_fork_deny(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, SInt16 denyModes,
                              FSIORefNum* refNum) {
  return OpenDeny(vRefNum, dirID, name, denyModes, refNum, true);
}

OSErr copy_fork_contents(FSIORefNum srcRefNum, FSIORefNum dstRefNum, void* copyBufferPtr, SInt32 copyBufferSize) {
  if (copyBufferPtr == nullptr || copyBufferSize <= 0) return paramErr;
  SInt64 size = 0;
  OSErr status = GetEOF(srcRefNum, &size);
  // Giving the destination its full size first makes a lack of space show up before any data
  // moves, and cuts off any excess if it was longer. Both marks are then put back to the start,
  // since the loop reads and writes wherever they stand.
  if (status == noErr) status = SetEOF(dstRefNum, size);
  if (status == noErr) status = SetFPos(srcRefNum, fsFromStart, 0);
  if (status == noErr) status = SetFPos(dstRefNum, fsFromStart, 0);
  if (status != noErr) return status;
  // Whole 512-byte blocks move uncached.
  SInt32 piece = copyBufferSize >= 512 ? copyBufferSize / 512 * 512 : copyBufferSize;
  OSErr readStatus = noErr, writeStatus = noErr;
  while (readStatus == noErr && writeStatus == noErr) {
    // count is set afresh each time because the calls overwrite it. A buffer of 1300 bytes moves
    // 1024 at a time, while one of 300 bytes is used whole.
    SInt32 count = piece;
    readStatus = read_uncached(srcRefNum, &count, copyBufferPtr);
    // The bytes read are written even if the read ended with an error. With 16384-byte pieces, a
    // fork of 40000 bytes takes two full reads and then one of 7232 with eofErr; skipping that
    // write would lose the tail.
    if (count > 0) writeStatus = write_uncached(dstRefNum, &count, copyBufferPtr);
  }
  // A write error takes precedence over a read error, and eofErr is the normal way for the loop to
  // end.
  if (writeStatus != noErr) return writeStatus;
  return readStatus == eofErr ? OSErr(noErr) : readStatus;
}

OSErr copy_file_attributes(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName,
                           FSVolumeRefNum dstVRefNum, SInt32 dstDirID, ConstStr255Param dstName, bool copyLock) {
  CInfoPBRec pb;
  OSErr status = get_catalog_info(srcVRefNum, srcDirID, srcName, &pb);
  if (status != noErr) return status;
  bool folder = (pb.ioFlAttrib & kioFlAttribDirMask) != 0;
  // Read now because the block is about to be reused for the destination.
  bool locked = (pb.ioFlAttrib & kioFlAttribLockedMask) != 0;
  // With kHasBeenInited clear, the Finder treats the copy as an item it has not yet dealt with
  // instead of trusting the source's state.
  if (folder)
    pb.ioDrUsrWds.frFlags &= UInt16(~kHasBeenInited);
  else
    pb.ioFlFndrInfo.fdFlags &= UInt16(~kHasBeenInited);
  Str255 nameCopy;
  CopyPascal(dstName, nameCopy);
  // The lookup cleared the name and left the source's values in the block, so name, volume and
  // folder are all set again before the rest is written to the destination.
  pb.ioNamePtr = nameCopy;
  pb.ioVRefNum = dstVRefNum;
  pb.ioDirID = dstDirID;
  status = PBSetCatInfoSync(&pb);
  // The lock comes last, because a locked item would resist the changes before it. A folder that
  // cannot be locked does not make the copy fail.
  if (status == noErr && copyLock && locked) {
    HParamBlockRec lock;
    lock.ioVRefNum = dstVRefNum;
    lock.ioDirID = dstDirID;
    lock.ioNamePtr = nameCopy;
    status = PBHSetFLockSync(&lock);
    if (folder) status = noErr;
  }
  return status;
}

OSErr check_free_space(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                       bool* spaceOK) {
  if (spaceOK == nullptr) return paramErr;
  SInt64 data = 0, rsrc = 0;
  OSErr status = get_fork_sizes(srcVRefNum, srcDirID, srcName, &data, &rsrc);
  XVolumeParam pb;
  if (status == noErr) status = get_volume_info_ext(nullptr, dstVRefNum, &pb);
  if (status != noErr) return status;
  // Sizes are counted in 512-byte blocks here. An allocation size of 4096 gives 8 blocks; the
  // minimum of 1 prevents a division by zero if the volume reports 0.
  UInt64 blocksPerAllocation = std::max<UInt64>(1, (pb.ioVAlBlkSiz + 511) / 512);
  auto blocks = [&](SInt64 bytes) {
    // Each fork is rounded up on its own, as each takes whole allocation blocks. With 8 blocks per
    // allocation, 5000 bytes become 10 blocks and then 16; an empty fork needs none.
    UInt64 b = (UInt64(bytes) + 511) / 512;
    return (b + blocksPerAllocation - 1) / blocksPerAllocation * blocksPerAllocation;
  };
  *spaceOK = blocks(data) + blocks(rsrc) <= pb.ioVFreeBytes / 512;
  return noErr;
}

// Copies a file into an existing folder. dstPathname must lead to a folder, copyName of null keeps
// the source's name, and an item already bearing the final name gives dupFNErr in the local copy.
// A null copyBufferPtr makes the function allocate its own buffer and ignore copyBufferSize.
OSErr file_copy(FSVolumeRefNum srcVRefNum, SInt32 srcDirID, ConstStr255Param srcName, FSVolumeRefNum dstVRefNum,
                SInt32 dstDirID, ConstStr255Param dstPathname, ConstStr255Param copyName, void* copyBufferPtr,
                SInt32 copyBufferSize, bool preflight) {
  OSErr status;
  if (preflight) {
    bool fits = false;
    status = check_free_space(srcVRefNum, srcDirID, srcName, dstVRefNum, &fits);
    if (status != noErr) return status;
    if (!fits) return dskFulErr;
  }
  SInt32 folderID;
  bool isDirectory, isDropBox;
  status = get_destination_folder(dstVRefNum, dstDirID, dstPathname, &folderID, &isDirectory, &isDropBox);
  if (status != noErr) return status;
  if (!isDirectory) return dirNFErr;
  FSVolumeRefNum realVolume;
  status = real_volume_ref(nullptr, dstVRefNum, &realVolume);
  if (status != noErr) return status;

  // A copy on the server itself, when both sides are one file server.
  GetVolParmsInfoBuffer source, destination;
  SInt32 size = sizeof source;
  status = get_vol_parms(nullptr, srcVRefNum, &source, &size);
  // paramErr means the source volume cannot describe itself; that rules out the server copy but
  // not the ordinary one below.
  if (status != noErr && status != paramErr) return status;
  if (status == noErr && has_copy_file(&source)) {
    size = sizeof destination;
    status = get_vol_parms(nullptr, realVolume, &destination, &size);
    if (status != noErr) return status;
    if (destination.vMServerAdr == source.vMServerAdr) {
      // folderID already names the resolved folder, so no destination path is passed.
      status = server_copy_file(srcVRefNum, srcDirID, srcName, realVolume, folderID, nullptr, copyName);
      if (status == noErr) {
        Str255 leaf;
        // The attributes need the name the copy ended up with: copyName if given, else the last
        // part of srcName, which may be a path. Their result is ignored, as the file itself has
        // been copied.
        if (copyName != nullptr)
          CopyPascal(copyName, leaf);
        else
          name_from_path(srcName, leaf);
        copy_file_attributes(srcVRefNum, srcDirID, srcName, realVolume, folderID, leaf, true);
        return noErr;
      }
      // diffVolErr means the server will not copy between these two volumes, so the work continues
      // as a local copy. Any other error is final.
      if (status != diffVolErr) return status;
    }
  }

  // Owns the buffer only when the caller gave none, and frees it on every way out. The allocation
  // returns null instead of throwing, which allows a second attempt with 512 bytes before
  // memFullErr.
  std::unique_ptr<char[]> ownBuffer;
  if (copyBufferPtr == nullptr) {
    copyBufferSize = kDefaultCopyBuffer;
    ownBuffer.reset(new (std::nothrow) char[size_t(copyBufferSize)]);
    if (!ownBuffer) {
      copyBufferSize = kSmallCopyBuffer;
      ownBuffer.reset(new (std::nothrow) char[size_t(copyBufferSize)]);
    }
    if (!ownBuffer) return memFullErr;
    copyBufferPtr = ownBuffer.get();
  }

  FSIORefNum srcData = 0, dstData = 0, srcRsrc = 0, dstRsrc = 0;
  Str255 finalName, temporary;
  bool created = false;
  // Ends a failed copy: open forks are closed first, then the temporary file is deleted, but only
  // if this call created it. A reference number of 0 means not open, which is why each one is
  // reset to 0 after closing; otherwise it would be closed twice.
  auto fail = [&](OSErr error) {
    for (FSIORefNum refNum : {srcData, dstData, srcRsrc, dstRsrc})
      if (refNum != 0) FSClose(refNum);
    if (created) {
      HParamBlockRec del;
      del.ioVRefNum = realVolume;
      del.ioDirID = folderID;
      del.ioNamePtr = temporary;
      PBHDeleteSync(&del);
    }
    return error;
  };

  // Other writers are shut out while the data fork is read. The open file also supplies the final
  // name when copyName is null, which works even if srcName is a path.
  status = open_data_fork_deny(srcVRefNum, srcDirID, srcName, dmRdDenyWr | dmRd, &srcData);
  if (status != noErr) return fail(status);
  if (copyName != nullptr) {
    CopyPascal(copyName, finalName);
  } else if ((status = get_open_file_location(srcData, nullptr, nullptr, finalName)) != noErr) {
    return fail(status);
  }
  // The copy is made under a name of its own and only gets the wanted one when whole.
  CInfoPBRec existing;
  // Checked before any data moves, so a name clash costs no copying.
  if (get_catalog_info(realVolume, folderID, finalName, &existing) == noErr) return fail(dupFNErr);
  do {
    TemporaryName(temporary);
    status = create_file_minimal(realVolume, folderID, temporary);
  } while (status == dupFNErr);
  if (status != noErr) return fail(status);
  created = true;
  // In a drop box the user cannot see the file again, so its attributes are set as soon as it
  // exists. The lock is left out at this point because the forks still have to be opened for
  // writing.
  if (isDropBox) copy_file_attributes(srcVRefNum, srcDirID, srcName, realVolume, folderID, temporary, false);
  // The result is ignored: a comment that cannot be copied does not stop the file copy.
  copy_comment(srcVRefNum, srcDirID, srcName, realVolume, folderID, temporary);
  bool hasData = false, hasRsrc = false;
  if ((status = has_forks(srcVRefNum, srcDirID, srcName, &hasData, &hasRsrc)) != noErr) return fail(status);
  // Every destination fork that is needed is opened before the first byte is written, so a refusal
  // comes early. An absent fork is not opened, and its reference number stays 0.
  if (hasData && (status = open_data_fork_deny(realVolume, folderID, temporary, dmWrDenyRd | dmWrDenyWr | dmWr,
                                               &dstData)) != noErr)
    return fail(status);
  if (hasRsrc && (status = open_resource_fork_deny(realVolume, folderID, temporary, dmWrDenyRd | dmWrDenyWr | dmWr,
                                                   &dstRsrc)) != noErr)
    return fail(status);
  if (hasData && (status = copy_fork_contents(srcData, dstData, copyBufferPtr, copyBufferSize)) != noErr)
    return fail(status);
  FSClose(srcData);
  srcData = 0;
  if (dstData != 0) {
    // Closing the destination can report a write that failed late, so its status counts. The
    // source was only read, and its closing status is ignored.
    status = FSClose(dstData);
    dstData = 0;
    if (status != noErr) return fail(status);
  }
  if (hasRsrc) {
    if ((status = open_resource_fork_deny(srcVRefNum, srcDirID, srcName, dmRdDenyWr | dmRd, &srcRsrc)) != noErr ||
        (status = copy_fork_contents(srcRsrc, dstRsrc, copyBufferPtr, copyBufferSize)) != noErr)
      return fail(status);
    FSClose(srcRsrc);
    srcRsrc = 0;
    status = FSClose(dstRsrc);
    dstRsrc = 0;
    if (status != noErr) return fail(status);
  }
  // Done after the last write, since writing changes the modification date that is to be carried
  // over.
  copy_file_attributes(srcVRefNum, srcDirID, srcName, realVolume, folderID, temporary, true);
  FSSpec made;
  FSRef madeRef;
  HFSUniStr255 wanted;
  // Renaming needs an FSRef and a Unicode name, so the specification is converted first. All forks
  // are closed by now; if a step fails, fail only has the temporary file to delete.
  if ((status = FSMakeFSSpec(realVolume, folderID, temporary, &made)) != noErr ||
      (status = FSpMakeFSRef(&made, &madeRef)) != noErr ||
      (status = pascal_to_unicode_name(finalName, &wanted)) != noErr ||
      (status = FSRenameUnicode(&madeRef, wanted.length, wanted.unicode, kTextEncodingUnknown, nullptr)) != noErr)
    return fail(status);
  return noErr;
}

OSErr spec_copy_file(const FSSpec* srcSpec, const FSSpec* dstSpec, ConstStr255Param copyName, void* copyBufferPtr,
                     SInt32 copyBufferSize, bool preflight) {
  if (srcSpec == nullptr || dstSpec == nullptr) return paramErr;
  return file_copy(srcSpec->vRefNum, srcSpec->parID, srcSpec->name, dstSpec->vRefNum, dstSpec->parID, dstSpec->name,
                   copyName, copyBufferPtr, copyBufferSize, preflight);
}

// ---- Full paths, Unicode names and stdio streams ----

OSErr location_from_full_path(SInt16 fullPathLength, const void* fullPath, FSSpec* spec) {
  // Accepts both path styles: a leading slash means a POSIX path, anything else a colon-separated
  // one starting with a volume name. fnfErr comes back with a usable specification, so a caller
  // can create the file; most other failures clear the specification and become nsvErr.
  if (fullPath == nullptr || spec == nullptr || fullPathLength <= 0) return paramErr;
  std::string path(static_cast<const char*>(fullPath), size_t(fullPathLength));
  OSErr status;
  if (path[0] == '/') {
    // "/a/b" splits into "/a" and "b". For "/b" the last slash is at 0, and the minimum length of
    // 1 keeps the folder as "/" instead of an empty string.
    std::string folder = path.substr(0, std::max<size_t>(1, path.rfind('/')));
    std::string leaf = path.substr(path.rfind('/') + 1);
    FSRef folderRef;
    FSCatalogInfo info;
    status = FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &folderRef, nullptr);
    if (status == noErr)
      status = FSGetCatalogInfo(&folderRef, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
    if (status != noErr || leaf.size() > 255) {
      *spec = FSSpec();
      return nsvErr;
    }
    Str255 name;
    name[0] = UInt8(leaf.size());
    // A colon separates folders in the specification's name, and the two layers exchange the
    // characters: what is ":" in a POSIX name is "/" here.
    std::replace(leaf.begin(), leaf.end(), ':', '/');
    std::memcpy(name + 1, leaf.data(), leaf.size());
    status = FSMakeFSSpec(info.volume, SInt32(info.nodeID == 0 ? UInt32(fsRtDirID) : info.nodeID), name, spec);
  } else {
    // The path must fit a Pascal string, whose length byte ends at 255. This return leaves spec
    // untouched.
    if (path.size() > 255) return bdNamErr;
    Str255 name;
    name[0] = UInt8(path.size());
    std::memcpy(name + 1, path.data(), path.size());
    status = FSMakeFSSpec(0, 0, name, spec);
  }
  if (status != noErr && status != fnfErr) {
    *spec = FSSpec();
    return nsvErr;
  }
  return status;
}

// Used both to read Pascal names as text and as the encoding hint for files created by spec_fopen,
// so the two stay in agreement.
TextEncoding system_text_encoding() { return kCFStringEncodingUTF8; }

OSErr pascal_to_unicode_name(ConstStr255Param pascalName, HFSUniStr255* unicodeName) {
  if (pascalName == nullptr || unicodeName == nullptr) return paramErr;
  // Returns null when the bytes are not valid UTF-8. The conversion below then takes them one by
  // one, so a byte 0x8E becomes the unit 0x008E and the function still succeeds.
  CFStringRef text = CFStringCreateWithBytes(nullptr, pascalName + 1, pascalName[0], system_text_encoding(), false);
  if (text != nullptr && CFStringGetLength(text) <= 255) {
    unicodeName->length = UInt16(CFStringGetLength(text));
    CFStringGetCharacters(text, CFRangeMake(0, unicodeName->length), unicodeName->unicode);
  } else {
    // Bytes that are not text in the system encoding keep their values.
    unicodeName->length = pascalName[0];
    for (UInt16 i = 0; i < unicodeName->length; ++i) unicodeName->unicode[i] = pascalName[i + 1];
  }
  // CFRelease must not be given null, which text is after a failed conversion.
  if (text != nullptr) CFRelease(text);
  return noErr;
}

FILE* ref_fopen(const FSRef* ref, const char* mode) {
  if (ref == nullptr || mode == nullptr) return nullptr;
  UInt8 path[2048];
  // A path that does not fit the 2048 bytes makes this call fail, and the caller gets null just as
  // for a file that cannot be opened.
  if (FSRefMakePath(ref, path, sizeof path) != noErr) return nullptr;
  return std::fopen(reinterpret_cast<const char*>(path), mode);
}

FILE* spec_fopen(const FSSpec* spec, const char* mode) {
  // strchr also finds the terminating zero of "rwa", so an empty mode would pass that test; the
  // last condition catches it.
  if (spec == nullptr || mode == nullptr || std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0') return nullptr;
  FSRef ref;
  OSErr status = FSpMakeFSRef(spec, &ref);
  // An FSRef can only refer to an existing file, so for writing or appending a missing file is
  // created before it is opened. A mode starting with "r", including "r+", gives null instead.
  if (status == fnfErr && (mode[0] == 'w' || mode[0] == 'a')) {
    FSSpec folder;
    FSRef folderRef;
    HFSUniStr255 name;
    // With a null name the specification describes the parent folder itself, which is where the
    // new file goes.
    if (FSMakeFSSpec(spec->vRefNum, spec->parID, nullptr, &folder) != noErr ||
        FSpMakeFSRef(&folder, &folderRef) != noErr || pascal_to_unicode_name(spec->name, &name) != noErr)
      return nullptr;
    FSCatalogInfo info = {};
    info.textEncodingHint = system_text_encoding();
    status = FSCreateFileUnicode(&folderRef, name.length, name.unicode, kFSCatInfoTextEncoding, &info, &ref, nullptr);
  }
  return status == noErr ? ref_fopen(&ref, mode) : nullptr;
}

OSErr make_alias_descriptor(const FSSpec* spec, AEDesc* result) {
  if (spec == nullptr || result == nullptr) return paramErr;
  // Initialized before anything can fail, so the caller may dispose of the descriptor after an
  // error as well.
  AEInitializeDesc(result);
  FSRef ref;
  OSErr status = FSpMakeFSRef(spec, &ref);
  if (status != noErr) return status;
  AliasHandle alias = nullptr;
  status = FSNewAlias(nullptr, &ref, &alias);
  if (status != noErr) return status;
  if (alias == nullptr) return paramErr;
  // The descriptor gets its own copy of the alias data, so the handle is disposed of whether or
  // not this succeeded. On success the caller owns the descriptor.
  status = AECreateDesc(typeAlias, *alias, GetHandleSize(alias), result);
  DisposeHandle(alias);
  return status;
}

OSErr make_file_object_specifier(const FSSpec* spec, AEDesc* container, AEDesc* result) {
  if (container == nullptr || result == nullptr) return paramErr;
  AEInitializeDesc(result);
  AEDesc alias;
  OSErr status = make_alias_descriptor(spec, &alias);
  if (status != noErr) return status;
  // The false argument keeps the call from disposing of its inputs: container stays with the
  // caller, and the alias is released here in either case.
  status = CreateObjSpecifier(typeAlias, container, formAbsolutePosition, &alias, false, result);
  AEDisposeDesc(&alias);
  return status;
}
