// The part of the File Manager that Quolt calls, on POSIX.
//
// A file's data fork is the file itself. Its resource fork, Finder
// information and Finder comment live in an AppleDouble sidecar "._name"
// beside it (see AppleDouble.h), made only when there is something to keep;
// the sidecar is moved, copied and deleted with its file and never shows in
// listings. Names on disk are UTF-8; a "/" in a Mac name is a ":" on disk, as
// on other systems that show HFS names through POSIX.
//
// An FSRef holds the item's absolute path with its device and inode, checked
// on every use. Directory IDs and volume reference numbers are small numbers
// handed out on demand: 2 is the root of every volume, as on HFS.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstdint>
#include <string>

typedef SInt16 FSVolumeRefNum;
typedef SInt16 FSIORefNum;
typedef UInt32 FSCatalogInfoBitmap;
typedef UInt32 TextEncoding;
typedef struct OpaqueFSIterator* FSIterator;
typedef UInt32 FSIteratorFlags;
typedef UInt32 FSAllocationFlags;

enum : OSErr {
  dirFulErr = -33,
  dskFulErr = -34,
  nsvErr = -35,
  ioErr = -36,
  bdNamErr = -37,
  fnOpnErr = -38,
  eofErr = -39,
  posErr = -40,
  tmfoErr = -42,
  wPrErr = -44,
  fLckdErr = -45,
  vLckdErr = -46,
  fBsyErr = -47,
  dupFNErr = -48,
  opWrErr = -49,
  rfNumErr = -51,
  permErr = -54,
  wrPermErr = -61,
  dirNFErr = -120,
  notAFileErr = -1302,
  diffVolErr = -1303,
  errFSBadFSRef = -1401,
  errFSBadForkName = -1402,
  errFSBadBuffer = -1403,
  errFSBadForkRef = -1404,
  errFSBadInfoBitmap = -1405,
  errFSMissingCatInfo = -1406,
  errFSNotAFolder = -1407,
  errFSBadItemCount = -1409,
  errFSRefsDifferent = -1420,
  errFSForkExists = -1421,
  errFSBadIteratorFlags = -1422,
  errFSIteratorNotFound = -1423,
  errFSNoMoreItems = -1417,
  errFSNameTooLong = -1411,
  afpAccessDenied = -5000,
  afpItemNotFound = -5012
};

// Path-holding reference to an existing file or folder.
struct FSRef {
  std::string path;
  UInt64 device = 0;
  UInt64 inode = 0;
};

// A file named by volume, parent folder and name; the name is a Pascal string
// of up to 255 bytes of UTF-8 (longer than on HFS, to hold any Linux name).
struct FSSpec {
  FSVolumeRefNum vRefNum = 0;
  SInt32 parID = 0;
  Str255 name = {0};
};

struct UTCDateTime {
  UInt16 highSeconds;
  UInt32 lowSeconds;
  UInt16 fraction;
};

struct FSPermissionInfo {
  UInt32 userID;
  UInt32 groupID;
  UInt8 reserved1;
  UInt8 userAccess;
  UInt16 mode;
  UInt32 reserved2;
};

// Finder information, in this machine's byte order (the sidecar keeps it
// big-endian).
struct FileInfo {
  OSType fileType;
  OSType fileCreator;
  UInt16 finderFlags;
  Point location;
  UInt16 reservedField;
};
struct FolderInfo {
  Rect windowBounds;
  UInt16 finderFlags;
  Point location;
  UInt16 reservedField;
};
struct FInfo {
  OSType fdType;
  OSType fdCreator;
  UInt16 fdFlags;
  Point fdLocation;
  SInt16 fdFldr;
};
struct DInfo {
  Rect frRect;
  UInt16 frFlags;
  Point frLocation;
  SInt16 frView;
};
struct FXInfo {
  SInt16 fdIconID;
  SInt16 fdReserved[3];
  SInt8 fdScript;
  SInt8 fdXFlags;
  SInt16 fdComment;
  SInt32 fdPutAway;
};
struct DXInfo {
  Point frScroll;
  SInt32 frOpenChain;
  SInt8 frScript;
  SInt8 frXFlags;
  SInt16 frComment;
  SInt32 frPutAway;
};

struct FSCatalogInfo {
  UInt16 nodeFlags;
  FSVolumeRefNum volume;
  UInt32 parentDirID;
  UInt32 nodeID;
  UInt8 sharingFlags;
  UInt8 userPrivileges;
  UInt8 reserved1;
  UInt8 reserved2;
  UTCDateTime createDate;
  UTCDateTime contentModDate;
  UTCDateTime attributeModDate;
  UTCDateTime accessDate;
  UTCDateTime backupDate;
  FSPermissionInfo permissions;
  UInt8 finderInfo[16];
  UInt8 extFinderInfo[16];
  UInt64 dataLogicalSize;
  UInt64 dataPhysicalSize;
  UInt64 rsrcLogicalSize;
  UInt64 rsrcPhysicalSize;
  UInt32 valence;
  TextEncoding textEncodingHint;
};

enum : FSCatalogInfoBitmap {
  kFSCatInfoNone = 0,
  kFSCatInfoTextEncoding = 0x00000001,
  kFSCatInfoNodeFlags = 0x00000002,
  kFSCatInfoVolume = 0x00000004,
  kFSCatInfoParentDirID = 0x00000008,
  kFSCatInfoNodeID = 0x00000010,
  kFSCatInfoCreateDate = 0x00000020,
  kFSCatInfoContentMod = 0x00000040,
  kFSCatInfoAttrMod = 0x00000080,
  kFSCatInfoAccessDate = 0x00000100,
  kFSCatInfoBackupDate = 0x00000200,
  kFSCatInfoPermissions = 0x00000400,
  kFSCatInfoFinderInfo = 0x00000800,
  kFSCatInfoFinderXInfo = 0x00001000,
  kFSCatInfoValence = 0x00002000,
  kFSCatInfoDataSizes = 0x00004000,
  kFSCatInfoRsrcSizes = 0x00008000,
  kFSCatInfoSharingFlags = 0x00010000,
  kFSCatInfoUserPrivs = 0x00020000,
  kFSCatInfoUserAccess = 0x00080000,
  kFSCatInfoAllDates = 0x000003E0,
  kFSCatInfoGettableInfo = 0x0003FFFF,
  kFSCatInfoSettableInfo = 0x00001FE3
};

enum : UInt16 { kFSNodeLockedMask = 0x0001, kFSNodeIsDirectoryMask = 0x0010 };

enum : UInt16 { kIsOnDesk = 0x0001, kHasBeenInited = 0x0100, kHasCustomIcon = 0x0400, kIsInvisible = 0x4000 };

enum : FSIteratorFlags { kFSIterateFlat = 0, kFSIterateSubtree = 1, kFSIterateDelete = 2 };

enum : UInt16 {
  kFSAllocDefaultFlags = 0,
  kFSAllocAllOrNothingMask = 1,
  kFSAllocContiguousMask = 2,
  kFSAllocNoRoundUpMask = 4
};

// Positioning modes of fork reads and writes; noCacheMask may be added.
enum : UInt16 { fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3, noCacheMask = 0x20 };

// Fork permissions.
enum : SInt8 { fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3, fsRdWrShPerm = 4 };

enum : SInt32 { fsRtParID = 1, fsRtDirID = 2 };

enum : TextEncoding { kTextEncodingUnknown = 0xFFFF };

struct CatPositionRec {
  SInt32 initialize = 0;
  SInt16 reserved[6] = {0};
};

// A fork name, as FSGetDataForkName and FSGetResourceForkName give it.
OSErr FSGetDataForkName(HFSUniStr255* dataForkName);
OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName);

// ---- FSRef calls -----------------------------------------------------------

// Makes a reference from a POSIX path of an existing item; isDirectory may be null.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
// The item's POSIX path, NUL-terminated, in at most maxPathSize bytes.
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef);
// 0 for the same item, diffVolErr for items on different volumes,
// errFSRefsDifferent otherwise.
OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2);
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);
OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          FSSpec* newSpec);
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               FSSpec* newSpec, UInt32* newDirID);
// Deletes a file (with its sidecar) or an empty folder; fBsyErr when the folder is not empty.
OSErr FSDeleteObject(const FSRef* ref);
OSErr FSMoveObject(const FSRef* ref, const FSRef* destDirectory, FSRef* newRef);
// Renames within the folder; fails with dupFNErr rather than replace an item.
OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name, TextEncoding textEncodingHint,
                      FSRef* newRef);

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator);
OSErr FSCloseIterator(FSIterator iterator);
OSErr FSGetCatalogInfoBulk(FSIterator iterator, UInt32 maximumObjects, UInt32* actualObjects, Boolean* containerChanged,
                           FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfos, FSRef* refs, FSSpec* specs,
                           HFSUniStr255* names);

OSErr FSIterateForks(const FSRef* ref, CatPositionRec* forkIterator, HFSUniStr255* forkName, SInt64* forkSize,
                     UInt64* forkPhysicalSize);
OSErr FSCreateFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName);
OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum);
OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount);
OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount);
OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position);
OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize);
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSAllocateFork(FSIORefNum forkRefNum, FSAllocationFlags flags, UInt16 positionMode, SInt64 positionOffset,
                     UInt64 requestCount, UInt64* actualCount);
OSErr FSFlushFork(FSIORefNum forkRefNum);
// Starts writing the fork's bytes in the range to disk without waiting for
// them, so that a later flush has little left to do.
OSErr QuoltStartForkWriteBack(FSIORefNum forkRefNum, SInt64 offset, SInt64 length);
OSErr FSCloseFork(FSIORefNum forkRefNum);

// ---- FSSpec calls ----------------------------------------------------------

// name may be a leaf or a relative path (":a:b"); an empty name names the
// folder dirID itself. A missing leaf still fills the spec and gives fnfErr.
OSErr FSMakeFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);
OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum);
OSErr FSpOpenRF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum);
OSErr FSpDelete(const FSSpec* spec);
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo);
OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* fndrInfo);

// Classic fork calls on reference numbers of either kind of open.
OSErr FSRead(FSIORefNum refNum, SInt32* count, void* buffPtr);
OSErr FSWrite(FSIORefNum refNum, SInt32* count, const void* buffPtr);
OSErr FSClose(FSIORefNum refNum);
OSErr GetEOF(FSIORefNum refNum, SInt64* logEOF);
OSErr SetEOF(FSIORefNum refNum, SInt64 logEOF);
OSErr SetFPos(FSIORefNum refNum, SInt16 posMode, SInt64 posOff);

// ---- Parameter blocks -------------------------------------------------------
// One flat block serves the H, X-volume and FCB calls; only the fields the
// program uses exist. Offsets are 64-bit.

struct HParamBlockRec {
  OSErr ioResult = 0;
  StringPtr ioNamePtr = nullptr;
  FSVolumeRefNum ioVRefNum = 0;
  SInt32 ioDirID = 0;
  SInt16 ioFDirIndex = 0;
  // Opening, reading and writing.
  FSIORefNum ioRefNum = 0;
  SInt8 ioPermssn = 0;
  SInt16 ioDenyModes = 0;
  Ptr ioBuffer = nullptr;
  SInt32 ioReqCount = 0;
  SInt32 ioActCount = 0;
  SInt16 ioPosMode = 0;
  SInt64 ioPosOffset = 0;
  // File information (PBHGetFInfo).
  SInt8 ioFlVersNum = 0;
  SInt8 ioFlAttrib = 0;
  FInfo ioFlFndrInfo = {};
  SInt64 ioFlLgLen = 0;
  SInt64 ioFlRLgLen = 0;
  // Copying (PBHCopyFile).
  FSVolumeRefNum ioDstVRefNum = 0;
  SInt32 ioNewDirID = 0;
  StringPtr ioNewName = nullptr;
  StringPtr ioCopyName = nullptr;
  // Volumes (PBHGetVInfo, PBXGetVolInfo).
  SInt16 ioVolIndex = 0;
  UInt16 ioVAtrb = 0;
  UInt32 ioVAlBlkSiz = 0;
  UInt64 ioVTotalBytes = 0;
  UInt64 ioVFreeBytes = 0;
  // Access privileges (PBHGetDirAccess).
  SInt32 ioACOwnerID = 0;
  SInt32 ioACGroupID = 0;
  SInt32 ioACAccess = 0;
  // Open files (PBGetFCBInfo).
  SInt16 ioFCBIndx = 0;
  SInt32 ioFCBParID = 0;
  FSVolumeRefNum ioFCBVRefNum = 0;
};
typedef HParamBlockRec* HParmBlkPtr;
typedef HParamBlockRec ParamBlockRec;
typedef HParamBlockRec* ParmBlkPtr;
typedef HParamBlockRec XVolumeParam;
typedef HParamBlockRec* XVolumeParamPtr;
typedef HParamBlockRec FCBPBRec;
typedef HParamBlockRec* FCBPBPtr;

// Catalog information of one item, file or folder fields as the item is.
struct CInfoPBRec {
  OSErr ioResult = 0;
  StringPtr ioNamePtr = nullptr;
  FSVolumeRefNum ioVRefNum = 0;
  SInt16 ioFDirIndex = 0;
  SInt32 ioDirID = 0;
  SInt8 ioFlAttrib = 0;
  SInt8 ioACUser = 0;
  // Files.
  FInfo ioFlFndrInfo = {};
  FXInfo ioFlXFndrInfo = {};
  SInt32 ioFlParID = 0;
  SInt64 ioFlLgLen = 0;
  SInt64 ioFlRLgLen = 0;
  UInt32 ioFlCrDat = 0;
  UInt32 ioFlMdDat = 0;
  // Folders.
  DInfo ioDrUsrWds = {};
  DXInfo ioDrFndrInfo = {};
  SInt32 ioDrDirID = 0;
  SInt32 ioDrParID = 0;
  UInt16 ioDrNmFls = 0;
  UInt32 ioDrCrDat = 0;
  UInt32 ioDrMdDat = 0;
};
typedef CInfoPBRec* CInfoPBPtr;

// Desktop database calls (Finder comments).
struct DTPBRec {
  OSErr ioResult = 0;
  StringPtr ioNamePtr = nullptr;
  FSVolumeRefNum ioVRefNum = 0;
  SInt16 ioDTRefNum = 0;
  SInt32 ioTagInfo = 0;
  Ptr ioDTBuffer = nullptr;
  SInt32 ioDTReqCount = 0;
  SInt32 ioDTActCount = 0;
  SInt32 ioDirID = 0;
};
typedef DTPBRec* DTPBPtr;

// Volume parameters (PBHGetVolParms). The local handle is a full pointer,
// so the record is larger than on 32-bit systems.
struct GetVolParmsInfoBuffer {
  SInt16 vMVersion;
  SInt32 vMAttrib;
  Handle vMLocalHand;
  SInt32 vMServerAdr;
  SInt32 vMVolumeGrade;
  SInt16 vMForeignPrivID;
  SInt32 vMExtendedAttributes;
};

enum { bHasDesktopMgr = 12, bHasCopyFile = 14, bHasOpenDeny = 15 };
enum { kHFSVolumeHardwareLockBit = 7, kHFSVolumeSoftwareLockBit = 15 };
// ioFlAttrib bits.
enum : SInt8 { kioFlAttribLockedMask = 0x01, kioFlAttribDirMask = 0x10 };
// ioACUser bits: what the user may not do.
enum : SInt8 { kioACUserNoSeeFolderMask = 0x01, kioACUserNoSeeFilesMask = 0x02, kioACUserNoMakeChangesMask = 0x04 };

OSErr PBHGetVolParmsSync(HParmBlkPtr paramBlock);
OSErr PBHGetVInfoSync(HParmBlkPtr paramBlock);
OSErr PBXGetVolInfoSync(XVolumeParamPtr paramBlock);
OSErr PBHCreateSync(HParmBlkPtr paramBlock);
OSErr PBHDeleteSync(HParmBlkPtr paramBlock);
OSErr PBHCopyFileSync(HParmBlkPtr paramBlock);
OSErr PBHGetFInfoSync(HParmBlkPtr paramBlock);
OSErr PBHOpenDFSync(HParmBlkPtr paramBlock);
OSErr PBHOpenSync(HParmBlkPtr paramBlock);
OSErr PBHOpenRFSync(HParmBlkPtr paramBlock);
OSErr PBHOpenDenySync(HParmBlkPtr paramBlock);
OSErr PBHOpenRFDenySync(HParmBlkPtr paramBlock);
OSErr PBHGetDirAccessSync(HParmBlkPtr paramBlock);
OSErr PBHRstFLockSync(HParmBlkPtr paramBlock);
OSErr PBHSetFLockSync(HParmBlkPtr paramBlock);
OSErr PBGetCatInfoSync(CInfoPBPtr paramBlock);
OSErr PBSetCatInfoSync(CInfoPBPtr paramBlock);
OSErr PBReadSync(ParmBlkPtr paramBlock);
OSErr PBWriteSync(ParmBlkPtr paramBlock);
OSErr PBGetFCBInfoSync(FCBPBPtr paramBlock);

OSErr PBDTOpenInform(DTPBPtr paramBlock);
OSErr PBDTGetPath(DTPBPtr paramBlock);
OSErr PBDTSetCommentSync(DTPBPtr paramBlock);
OSErr PBDTGetCommentSync(DTPBPtr paramBlock);

// ---- Quolt helpers of the substitute --------------------------------------

// The status for a Linux error number (one table for the whole substitute).
OSErr QuoltFileErrorFromErrno(int error_number);
// The POSIX path of a folder directory ID on a volume, empty when unknown.
std::string QuoltPathForDirID(FSVolumeRefNum vRefNum, SInt32 dirID);
