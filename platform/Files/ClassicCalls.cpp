// The calls by volume, folder and name, FSSpecs, parameter blocks and the
// desktop database's comments.
#include "platform/Files/FilesInternal.h"

#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using namespace QuoltFiles;

OSErr SpecPath(const FSSpec* spec, std::string& path) {
  if (spec == nullptr) return paramErr;
  return ClassicPath(spec->vRefNum, spec->parID, spec->name, path);
}

// The one-entry cache of the folder listed by index, so that walking a
// folder item by item reads it once.
struct IndexedListing {
  std::string path;
  struct timespec modified = {0, 0};
  std::vector<std::string> names;
} indexed;

OSErr ItemAtIndex(const std::string& folder, SInt16 index, std::string& path) {
  struct stat info;
  OSErr status = Stat(folder, info);
  if (status != noErr) return status;
  if (!S_ISDIR(info.st_mode)) return dirNFErr;
  if (indexed.path != folder || indexed.modified.tv_sec != info.st_mtim.tv_sec ||
      indexed.modified.tv_nsec != info.st_mtim.tv_nsec) {
    status = ListFolder(folder, indexed.names);
    if (status != noErr) return status;
    indexed.path = folder;
    indexed.modified = info.st_mtim;
  }
  if (index < 1 || size_t(index) > indexed.names.size()) return fnfErr;
  path = Join(folder, indexed.names[size_t(index) - 1]);
  return noErr;
}

UInt32 Seconds1904(const UTCDateTime& date) { return date.lowSeconds; }

OSErr OpenByName(HParmBlkPtr pb, bool resource) {
  if (pb == nullptr) return paramErr;
  std::string path;
  OSErr status = ClassicPath(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, path);
  if (status == noErr) status = OpenFork(path, resource, pb->ioPermssn, &pb->ioRefNum);
  return pb->ioResult = status;
}

OSErr VolumeOfBlock(HParmBlkPtr pb, FSVolumeRefNum& volume) {
  if (pb->ioVolIndex > 0) {
    // Volumes are known as items on them are met, and every mounted one
    // once a listing of them starts; index them in that order.
    if (pb->ioVolIndex == 1) LearnMountedVolumes();
    volume = FSVolumeRefNum(-pb->ioVolIndex);
    return VolumeRoot(volume).empty() ? OSErr(nsvErr) : OSErr(noErr);
  }
  return VolumeFromName(pb->ioVolIndex < 0 ? pb->ioNamePtr : nullptr, pb->ioVRefNum, volume);
}

}  // namespace

OSErr FSMakeFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (spec == nullptr) return paramErr;
  std::string path;
  OSErr status = ClassicPath(vRefNum, dirID, fileName, path);
  if (status != noErr && status != fnfErr) return status;
  OSErr made = SpecForPath(path, spec);
  return made != noErr ? made : status;
}

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
  std::string path;
  OSErr status = SpecPath(source, path);
  if (status != noErr) return status;
  struct stat info;
  status = Stat(path, info);
  if (status == noErr) MakeRef(path, info, newRef);
  return status;
}

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum) {
  std::string path;
  OSErr status = SpecPath(spec, path);
  return status != noErr ? status : OpenFork(path, false, permission, refNum);
}

OSErr FSpOpenRF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum) {
  std::string path;
  OSErr status = SpecPath(spec, path);
  return status != noErr ? status : OpenFork(path, true, permission, refNum);
}

OSErr FSpDelete(const FSSpec* spec) {
  std::string path;
  OSErr status = SpecPath(spec, path);
  struct stat info;
  if (status == noErr) status = Stat(path, info);
  return status != noErr ? status : DeleteItem(path, info);
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) {
  if (fndrInfo == nullptr) return paramErr;
  std::string path;
  OSErr status = SpecPath(spec, path);
  struct stat info;
  if (status == noErr) status = Stat(path, info);
  if (status != noErr) return status;
  if (S_ISDIR(info.st_mode)) return fnfErr;
  FSCatalogInfo catalog;
  status = GetCatalogInfo(path, info, kFSCatInfoFinderInfo, &catalog);
  if (status == noErr) std::memcpy(fndrInfo, catalog.finderInfo, sizeof *fndrInfo);
  return status;
}

OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* fndrInfo) {
  if (fndrInfo == nullptr) return paramErr;
  std::string path;
  OSErr status = SpecPath(spec, path);
  struct stat info;
  if (status == noErr) status = Stat(path, info);
  if (status != noErr) return status;
  if (S_ISDIR(info.st_mode)) return fnfErr;
  FSCatalogInfo catalog;
  std::memcpy(catalog.finderInfo, fndrInfo, sizeof *fndrInfo);
  return SetCatalogInfo(path, info, kFSCatInfoFinderInfo, catalog);
}

OSErr PBHGetVolParmsSync(HParmBlkPtr pb) {
  if (pb == nullptr || pb->ioBuffer == nullptr || pb->ioReqCount < 0) return paramErr;
  FSVolumeRefNum volume;
  OSErr status = VolumeFromName(pb->ioNamePtr, pb->ioVRefNum, volume);
  if (status != noErr) return pb->ioResult = status;
  // Every volume is local here, keeps Finder comments, and offers neither
  // server copies nor deny modes.
  GetVolParmsInfoBuffer parms = {};
  parms.vMVersion = 3;
  parms.vMAttrib = SInt32(1) << bHasDesktopMgr;
  size_t size = std::min<size_t>(size_t(pb->ioReqCount), sizeof parms);
  std::memcpy(pb->ioBuffer, &parms, size);
  pb->ioActCount = SInt32(size);
  return pb->ioResult = noErr;
}

OSErr PBHGetVInfoSync(HParmBlkPtr pb) {
  if (pb == nullptr) return paramErr;
  FSVolumeRefNum volume;
  OSErr status = VolumeOfBlock(pb, volume);
  if (status != noErr) return pb->ioResult = status;
  struct statvfs space;
  if (statvfs(VolumeRoot(volume).c_str(), &space) != 0) return pb->ioResult = QuoltFileErrorFromErrno(errno);
  pb->ioVRefNum = volume;
  if (pb->ioNamePtr != nullptr) PascalFromDiskName(VolumeName(volume), pb->ioNamePtr);
  pb->ioVAtrb = (space.f_flag & ST_RDONLY) ? UInt16(1u << kHFSVolumeHardwareLockBit) : UInt16(0);
  pb->ioVAlBlkSiz = UInt32(space.f_frsize);
  pb->ioVTotalBytes = UInt64(space.f_blocks) * space.f_frsize;
  pb->ioVFreeBytes = UInt64(space.f_bavail) * space.f_frsize;
  return pb->ioResult = noErr;
}

OSErr PBXGetVolInfoSync(XVolumeParamPtr pb) { return PBHGetVInfoSync(pb); }

OSErr PBHCreateSync(HParmBlkPtr pb) {
  if (pb == nullptr) return paramErr;
  std::string path;
  OSErr status = ClassicPath(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, path);
  if (status == noErr) return pb->ioResult = dupFNErr;
  if (status != fnfErr) return pb->ioResult = status;
  return pb->ioResult = CreateFile(path);
}

OSErr PBHDeleteSync(HParmBlkPtr pb) {
  if (pb == nullptr) return paramErr;
  std::string path;
  OSErr status = ClassicPath(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, path);
  struct stat info;
  if (status == noErr) status = Stat(path, info);
  return pb->ioResult = status != noErr ? status : DeleteItem(path, info);
}

// Server copies, deny modes and access privileges belong to file servers;
// the volumes here say they lack them, and the calls answer as such volumes do.
OSErr PBHCopyFileSync(HParmBlkPtr pb) { return pb == nullptr ? OSErr(paramErr) : (pb->ioResult = paramErr); }
OSErr PBHOpenDenySync(HParmBlkPtr pb) { return pb == nullptr ? OSErr(paramErr) : (pb->ioResult = paramErr); }
OSErr PBHOpenRFDenySync(HParmBlkPtr pb) { return pb == nullptr ? OSErr(paramErr) : (pb->ioResult = paramErr); }
OSErr PBHGetDirAccessSync(HParmBlkPtr pb) { return pb == nullptr ? OSErr(paramErr) : (pb->ioResult = paramErr); }
// Locking has no counterpart an ordinary user may set here; nothing is ever locked.
OSErr PBHSetFLockSync(HParmBlkPtr pb) { return pb == nullptr ? OSErr(paramErr) : (pb->ioResult = paramErr); }

OSErr PBHRstFLockSync(HParmBlkPtr pb) {
  if (pb == nullptr) return paramErr;
  std::string path;
  return pb->ioResult = ClassicPath(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, path);
}

OSErr PBHGetFInfoSync(HParmBlkPtr pb) {
  if (pb == nullptr) return paramErr;
  std::string path;
  OSErr status = pb->ioFDirIndex > 0 ? OSErr(noErr) : ClassicPath(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, path);
  if (pb->ioFDirIndex > 0) {
    std::string folder;
    Str255 empty = {0};
    status = ClassicPath(pb->ioVRefNum, pb->ioDirID, empty, folder);
    if (status == noErr) status = ItemAtIndex(folder, pb->ioFDirIndex, path);
    if (status == noErr) PascalFromDiskName(LeafName(path), pb->ioNamePtr);
  }
  struct stat info;
  if (status == noErr) status = Stat(path, info);
  if (status == noErr && S_ISDIR(info.st_mode)) status = fnfErr;
  FSCatalogInfo catalog;
  if (status == noErr)
    status = GetCatalogInfo(path, info, kFSCatInfoFinderInfo | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &catalog);
  if (status != noErr) return pb->ioResult = status;
  std::memcpy(&pb->ioFlFndrInfo, catalog.finderInfo, sizeof pb->ioFlFndrInfo);
  pb->ioFlAttrib = 0;
  pb->ioFlLgLen = SInt64(catalog.dataLogicalSize);
  pb->ioFlRLgLen = SInt64(catalog.rsrcLogicalSize);
  return pb->ioResult = noErr;
}

OSErr PBHOpenDFSync(HParmBlkPtr pb) { return OpenByName(pb, false); }
OSErr PBHOpenSync(HParmBlkPtr pb) { return OpenByName(pb, false); }
OSErr PBHOpenRFSync(HParmBlkPtr pb) { return OpenByName(pb, true); }

OSErr PBGetCatInfoSync(CInfoPBPtr pb) {
  if (pb == nullptr) return paramErr;
  std::string path;
  OSErr status;
  Str255 empty = {0};
  if (pb->ioFDirIndex > 0) {
    std::string folder;
    status = ClassicPath(pb->ioVRefNum, pb->ioDirID, empty, folder);
    if (status == noErr) status = ItemAtIndex(folder, pb->ioFDirIndex, path);
  } else {
    bool itself = pb->ioFDirIndex < 0 || pb->ioNamePtr == nullptr || pb->ioNamePtr[0] == 0;
    status = ClassicPath(pb->ioVRefNum, pb->ioDirID, itself ? empty : pb->ioNamePtr, path);
  }
  struct stat info;
  if (status == noErr) status = Stat(path, info);
  FSCatalogInfo catalog;
  if (status == noErr)
    status = GetCatalogInfo(path, info,
                            kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoNodeID | kFSCatInfoUserPrivs |
                                kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoFinderInfo |
                                kFSCatInfoFinderXInfo | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes | kFSCatInfoValence,
                            &catalog);
  if (status != noErr) return pb->ioResult = status;
  if (pb->ioFDirIndex != 0 && pb->ioNamePtr != nullptr) PascalFromDiskName(LeafName(path), pb->ioNamePtr);
  bool folder = S_ISDIR(info.st_mode);
  pb->ioVRefNum = VolumeFor(path, info);
  pb->ioFlAttrib = folder ? kioFlAttribDirMask : 0;
  pb->ioACUser = SInt8(catalog.userPrivileges);
  if (folder) {
    std::memcpy(&pb->ioDrUsrWds, catalog.finderInfo, 16);
    std::memcpy(&pb->ioDrFndrInfo, catalog.extFinderInfo, 16);
    pb->ioDrDirID = SInt32(catalog.nodeID);
    pb->ioDrParID = SInt32(catalog.parentDirID);
    pb->ioDrNmFls = UInt16(std::min<UInt32>(catalog.valence, 65535));
    pb->ioDrCrDat = Seconds1904(catalog.createDate);
    pb->ioDrMdDat = Seconds1904(catalog.contentModDate);
  } else {
    std::memcpy(&pb->ioFlFndrInfo, catalog.finderInfo, 16);
    std::memcpy(&pb->ioFlXFndrInfo, catalog.extFinderInfo, 16);
    pb->ioFlParID = SInt32(catalog.parentDirID);
    pb->ioFlLgLen = SInt64(catalog.dataLogicalSize);
    pb->ioFlRLgLen = SInt64(catalog.rsrcLogicalSize);
    pb->ioFlCrDat = Seconds1904(catalog.createDate);
    pb->ioFlMdDat = Seconds1904(catalog.contentModDate);
  }
  return pb->ioResult = noErr;
}

OSErr PBSetCatInfoSync(CInfoPBPtr pb) {
  if (pb == nullptr) return paramErr;
  std::string path;
  OSErr status = ClassicPath(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, path);
  struct stat info;
  if (status == noErr) status = Stat(path, info);
  if (status != noErr) return pb->ioResult = status;
  bool folder = S_ISDIR(info.st_mode);
  FSCatalogInfo catalog = {};
  std::memcpy(catalog.finderInfo, folder ? static_cast<const void*>(&pb->ioDrUsrWds) : &pb->ioFlFndrInfo, 16);
  std::memcpy(catalog.extFinderInfo, folder ? static_cast<const void*>(&pb->ioDrFndrInfo) : &pb->ioFlXFndrInfo, 16);
  UInt32 modified = folder ? pb->ioDrMdDat : pb->ioFlMdDat;
  catalog.contentModDate = UTCDateTime{0, modified, 0};
  FSCatalogInfoBitmap which = kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo |
                              (modified != 0 ? FSCatalogInfoBitmap(kFSCatInfoContentMod) : FSCatalogInfoBitmap(0));
  return pb->ioResult = SetCatalogInfo(path, info, which, catalog);
}

OSErr PBDTOpenInform(DTPBPtr pb) {
  if (pb == nullptr) return paramErr;
  FSVolumeRefNum volume;
  OSErr status = VolumeFromName(pb->ioNamePtr, pb->ioVRefNum, volume);
  if (status != noErr) return pb->ioResult = status;
  // The comments live in sidecars, which exist as long as the items do.
  pb->ioDTRefNum = volume;
  pb->ioTagInfo = 1;
  return pb->ioResult = noErr;
}

OSErr PBDTGetPath(DTPBPtr pb) {
  OSErr status = PBDTOpenInform(pb);
  if (pb != nullptr) pb->ioTagInfo = 0;
  return status;
}

OSErr PBDTSetCommentSync(DTPBPtr pb) {
  if (pb == nullptr || pb->ioDTReqCount < 0 || (pb->ioDTBuffer == nullptr && pb->ioDTReqCount > 0)) return paramErr;
  std::string path;
  OSErr status = ClassicPath(pb->ioDTRefNum, pb->ioDirID, pb->ioNamePtr, path);
  AppleDouble::Sidecar sidecar;
  if (status == noErr) status = AppleDouble::Read(path, sidecar);
  if (status != noErr) return pb->ioResult = status;
  sidecar.comment = std::string(pb->ioDTBuffer, size_t(std::min<SInt32>(pb->ioDTReqCount, 255)));
  return pb->ioResult = AppleDouble::Write(path, sidecar);
}

OSErr PBDTGetCommentSync(DTPBPtr pb) {
  if (pb == nullptr || pb->ioDTBuffer == nullptr || pb->ioDTReqCount < 0) return paramErr;
  pb->ioDTActCount = 0;
  std::string path;
  OSErr status = ClassicPath(pb->ioDTRefNum, pb->ioDirID, pb->ioNamePtr, path);
  AppleDouble::Sidecar sidecar;
  if (status == noErr) status = AppleDouble::Read(path, sidecar);
  if (status != noErr) return pb->ioResult = status;
  if (!sidecar.comment || sidecar.comment->empty()) return pb->ioResult = afpItemNotFound;
  size_t size = std::min<size_t>(sidecar.comment->size(), size_t(pb->ioDTReqCount));
  std::memcpy(pb->ioDTBuffer, sidecar.comment->data(), size);
  pb->ioDTActCount = SInt32(size);
  return pb->ioResult = noErr;
}
