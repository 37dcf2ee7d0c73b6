/*
 * Finds, creates, reads, writes and checks files for callers that name an item by volume,
 * directory ID and name, or by FSSpec. Most functions turn that location into an FSRef through the
 * small helpers at the top, make a few File Manager calls and hand back the first failing status.
 * The fork functions work on the reference number that openFork gives out, which stays valid until
 * closeFork. Temporary items form a pair: chooseTemporaryFolder may make a folder, and
 * deleteTemporaryItem recognises it by name and place. The dialog and drop functions depend on
 * dialog_hooks, the one piece of changing state here, so setDownloadDialogHooks must run before
 * them.
 */
#include "files/FilesAndForks.h"

#include "core/DateUtilities.h"
#include "core/TextEncodings.h"
#include "files/FileNameExtensions.h"
#include "files/FileRef.h"
#include "files/FileUtilities.h"
#include "platform/Files/Aliases.h"
#include "platform/Files/Folders.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"

#include <unicode/stringoptions.h>
#include <unicode/ustring.h>
#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr OSErr kNoURLErr = -4960;
// Clashes are settled by retrying; a folder that keeps refilling the name
// must not hold the program forever.
constexpr int kMaxCreateAttempts = 1000;
// chooseTemporaryFolder creates folders under this name and deleteTemporaryItem removes a folder
// only if its name starts with it, so both must keep using the same text.
const char kTemporaryFolderName[] = "QuolBBTemp";

// Holds no callbacks until setDownloadDialogHooks fills it. The functions that use a callback test
// it for null first and report failure, or skip the call, when it is not set.
DownloadDialogHooks dialog_hooks;

OSErr FolderRef(FSVolumeRefNum vRefNum, SInt32 dirID, FSRef* ref) {
  FSSpec folder;
  Str255 empty = {0};
  OSErr status = spec_make(vRefNum, dirID, empty, &folder);
  if (status == noErr) status = FSpMakeFSRef(&folder, ref);
  return status;
}

OSErr ForkName(bool resourceFork, HFSUniStr255* name) {
  return resourceFork ? FSGetResourceForkName(name) : FSGetDataForkName(name);
}

// The Unicode form of a UTF-8 name (-8757 for text that is not UTF-8).
OSErr UnicodeName(const char* name, HFSUniStr255* unicode) {
  if (name == nullptr) return paramErr;
  UniCharCount count = 0;
  OSStatus status = UTF8ToUniChars(name, &count, unicode->unicode);
  unicode->length = UInt16(count);
  return OSErr(status);
}

OSErr DeleteChild(const FSRef* folder, const HFSUniStr255& name) {
  FSRef existing;
  OSErr status = FSMakeFSRefUnicode(folder, name.length, name.unicode, kTextEncodingUnknown, &existing);
  if (status == noErr) status = FSDeleteObject(&existing);
  return status;
}

// Fills the catalog fields chosen by which for the item a spec names. A caller that also needs the
// FSRef passes ref; otherwise a local one serves. A missing item already fails at the FSRef step,
// so the catalog is then left unfilled.
OSErr CatalogOfSpec(const FSSpec* spec, FSCatalogInfoBitmap which, FSCatalogInfo* catalog, FSRef* ref = nullptr) {
  FSRef own;
  OSErr status = FSpMakeFSRef(spec, ref != nullptr ? ref : &own);
  if (status == noErr)
    status = FSGetCatalogInfo(ref != nullptr ? ref : &own, which, catalog, nullptr, nullptr, nullptr);
  return status;
}

std::u16string ToUTF16(const std::string& text) {
  // One UTF-8 byte never becomes more than one UTF-16 unit: a two-byte letter gives one, a
  // four-byte character gives two. The text's byte count is therefore always enough room, and the
  // extra unit holds the terminator.
  std::u16string units(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  // Malformed bytes become U+FFFD instead of failing the conversion, so a damaged name can still
  // be compared.
  u_strFromUTF8WithSub(units.data(), int32_t(units.size()), &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                       &error);
  units.resize(U_SUCCESS(error) ? size_t(length) : 0);
  return units;
}

bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t order =
      u_strCaseCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), U_FOLD_CASE_DEFAULT, &error);
  // Full case folding is used, so "STRASSE" matches "Straße". An error from ICU counts as
  // different, never as equal.
  return U_SUCCESS(error) && order == 0;
}

// Reads width bytes, at most four, with the highest first: the bytes 01 00 give 256. The caller
// must have checked that at + width lies inside the string. The UInt8 cast keeps bytes above 127
// from being sign-extended into the higher bits.
UInt32 BigEndian(const std::string& bytes, size_t at, int width) {
  UInt32 value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | UInt8(bytes[at + size_t(i)]);
  return value;
}

void CopyToBuffer(const std::string& text, char (&buffer)[256]) {
  size_t length = std::min<size_t>(text.size(), 255);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = 0;
}

}  // namespace

// ---- Creating items ----

OSErr makeUniqueName(const FSRef* folder, HFSUniStr255* name) {
  // Looks for the first free numbered form of the name: for "notes.txt", with "notes 1.txt" taken,
  // it settles on "notes 2.txt". The plain name itself is not tried, so call this only after a
  // clash. The result is free only at the moment of the test, which is why the callers go back to
  // creating and handle a new clash. On failure name keeps its old value.
  if (folder == nullptr || name == nullptr) return paramErr;
  std::string text = UniCharsToString(name->unicode, name->length);
  std::string extension = GetExtension(text);
  std::string base = RemoveExtension(text);
  Utilities::FileRef parent(*folder, false);
  for (unsigned long n = 1;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!extension.empty()) candidate = AppendExtension(candidate, extension);
    if (parent.FindChild(candidate)) continue;
    HFSUniStr255 unicode;
    // A name already at the longest cannot take a number.
    if (!Utilities::MakeUnicodeName(candidate, unicode)) return errFSNameTooLong;
    *name = unicode;
    return noErr;
  }
}

OSErr createFileUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, OSType creator, OSType fileType,
                        bool replaceExisting, FSSpec* spec, std::string* numberedName) {
  if (spec == nullptr) return paramErr;
  HFSUniStr255 unicode;
  OSErr status = UnicodeName(name, &unicode);
  if (status != noErr) return status;
  FSRef folder;
  status = FolderRef(vRefNum, dirID, &folder);
  if (status != noErr) return status;
  // Made exclusively: whatever holds the name already, a link included, is
  // never written through.
  for (int attempt = 0;; ++attempt) {
    FSRef file;
    status = FSCreateFileUnicode(&folder, unicode.length, unicode.unicode, kFSCatInfoNone, nullptr, &file, spec);
    // Anything but a clash ends the loop, success included. After 1000 retries the clash itself
    // ends it, and dupFNErr is what the caller gets.
    if (status != dupFNErr || attempt == kMaxCreateAttempts) break;
    // Either the holder of the name is deleted and the same name tried again, or unicode is
    // overwritten with a numbered name for the next round.
    status = replaceExisting ? DeleteChild(&folder, unicode) : makeUniqueName(&folder, &unicode);
    if (status != noErr) return status;
    // Set only when a number was added, so a caller can leave the string empty and see from it
    // whether the file got the name it asked for.
    if (!replaceExisting && numberedName != nullptr) *numberedName = UniCharsToString(unicode.unicode, unicode.length);
  }
  if (status != noErr) return status;
  // The Finder information is read first and only two fields changed, so that the flags and other
  // fields survive the write.
  FInfo info;
  status = FSpGetFInfo(spec, &info);
  if (status != noErr) return status;
  info.fdCreator = creator;
  info.fdType = fileType;
  return FSpSetFInfo(spec, &info);
}

OSErr createFolderUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, SInt32* newDirID,
                          bool replaceExisting) {
  if (newDirID == nullptr) return paramErr;
  HFSUniStr255 unicode;
  OSErr status = UnicodeName(name, &unicode);
  if (status != noErr) return status;
  FSRef folder;
  status = FolderRef(vRefNum, dirID, &folder);
  if (status != noErr) return status;
  for (int attempt = 0;; ++attempt) {
    UInt32 made = 0;
    status = FSCreateDirectoryUnicode(&folder, unicode.length, unicode.unicode, kFSCatInfoNone, nullptr, nullptr,
                                      nullptr, &made);
    if (status == noErr) *newDirID = SInt32(made);
    if (status != dupFNErr || attempt == kMaxCreateAttempts) break;
    // Works as in createFileUnicode: clear the name or pick a numbered one, then try again. The
    // caller is not told the new name, only the new directory ID.
    status = replaceExisting ? DeleteChild(&folder, unicode) : makeUniqueName(&folder, &unicode);
    if (status != noErr) return status;
  }
  if (status == noErr) notifyFolderModified(vRefNum, dirID);
  return status;
}

// ---- Lookups ----

OSErr fillFSSpec(FSVolumeRefNum vRefNum, SInt32 parID, ConstStr255Param name, FSSpec* spec) {
  // Only fills in the fields. Nothing is looked up, so the spec may name an item that does not
  // exist, and noErr says nothing about the disk.
  spec->vRefNum = vRefNum;
  spec->parID = parID;
  std::memcpy(spec->name, name, size_t(name[0]) + 1);
  return noErr;
}

// The spec it makes describes the folder as an item: its own name, and as parID the ID of the
// folder around it. getFolderName relies on the first and deleteTemporaryItem on the second.
OSErr makeFolderFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, FSSpec* spec) {
  if (spec == nullptr) return paramErr;
  Str255 empty = {0};
  return FSMakeFSSpec(vRefNum, dirID, empty, spec);
}

OSErr getFolderName(FSVolumeRefNum vRefNum, SInt32 dirID, StringPtr name) {
  if (name == nullptr) return paramErr;
  FSSpec folder;
  OSErr status = makeFolderFSSpec(vRefNum, dirID, &folder);
  if (status == noErr) std::memcpy(name, folder.name, size_t(folder.name[0]) + 1);
  return status;
}

OSErr getFSSpecUTF8Name(const FSSpec* spec, char (&name)[256]) {
  // The spec's own name is in the system encoding, so the full Unicode name is fetched from the
  // catalog instead. The item must therefore exist.
  FSRef ref;
  HFSUniStr255 unicode;
  OSErr status = FSpMakeFSRef(spec, &ref);
  if (status == noErr) status = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &unicode, nullptr, nullptr);
  if (status == noErr) UniCharsToUTF8CString(unicode.length, unicode.unicode, name);
  return status;
}

OSErr getFolderLocation(const FSSpec* spec, FSVolumeRefNum* vRefNum, SInt32* dirID) {
  FSCatalogInfo catalog;
  OSErr status = CatalogOfSpec(spec, kFSCatInfoNodeFlags | kFSCatInfoVolume | kFSCatInfoNodeID, &catalog);
  if (status != noErr) return status;
  // An item that exists but is not a folder gives dupFNErr, so a caller can tell "the name is
  // taken by a file" from "nothing is there". The outputs are then left alone.
  if (!(catalog.nodeFlags & kFSNodeIsDirectoryMask)) return dupFNErr;
  *vRefNum = catalog.volume;
  *dirID = SInt32(catalog.nodeID);
  return noErr;
}

OSErr getFolderOrParentLocation(const FSSpec* spec, FSVolumeRefNum* vRefNum, SInt32* dirID) {
  // A folder stands for itself and a file for the folder it lies in: a file with node ID 50 in
  // folder 20 gives 20, while a folder with ID 50 gives 50.
  FSCatalogInfo catalog;
  OSErr status =
      CatalogOfSpec(spec, kFSCatInfoNodeFlags | kFSCatInfoVolume | kFSCatInfoNodeID | kFSCatInfoParentDirID, &catalog);
  if (status != noErr) return status;
  *vRefNum = catalog.volume;
  *dirID = SInt32((catalog.nodeFlags & kFSNodeIsDirectoryMask) ? catalog.nodeID : catalog.parentDirID);
  return noErr;
}

OSErr getVolumeRefNumByName(const char* volumeName, FSVolumeRefNum* vRefNum) {
  if (volumeName == nullptr || vRefNum == nullptr) return paramErr;
  Str255 name;
  // By File Manager convention the colon marks the text as a volume's name rather than a file's.
  StringToPascal(std::string(volumeName) + ":", name, 255);
  HParamBlockRec pb;
  OSErr status = get_volume_info(name, 0, &pb);
  if (status == noErr) *vRefNum = pb.ioVRefNum;
  return status;
}

bool folderExistsUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, SInt32* folderDirID) {
  HFSUniStr255 unicode;
  FSRef folder, child;
  FSCatalogInfo catalog;
  // Each step needs the one before it, and any failure answers false. A file of that name also
  // answers false, so false does not mean that the name is free.
  if (UnicodeName(name, &unicode) != noErr || FolderRef(vRefNum, dirID, &folder) != noErr ||
      FSMakeFSRefUnicode(&folder, unicode.length, unicode.unicode, kTextEncodingUnknown, &child) != noErr ||
      FSGetCatalogInfo(&child, kFSCatInfoNodeFlags | kFSCatInfoNodeID, &catalog, nullptr, nullptr, nullptr) != noErr ||
      !(catalog.nodeFlags & kFSNodeIsDirectoryMask))
    return false;
  if (folderDirID != nullptr) *folderDirID = SInt32(catalog.nodeID);
  return true;
}

bool fileExistsUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, FSSpec* spec) {
  HFSUniStr255 unicode;
  FSRef folder, child;
  FSCatalogInfo catalog;
  FSSpec found;
  // The counterpart of folderExistsUnicode: here a folder of that name answers false. The caller's
  // spec is written only when a file was found.
  if (UnicodeName(name, &unicode) != noErr || FolderRef(vRefNum, dirID, &folder) != noErr ||
      FSMakeFSRefUnicode(&folder, unicode.length, unicode.unicode, kTextEncodingUnknown, &child) != noErr ||
      FSGetCatalogInfo(&child, kFSCatInfoNodeFlags, &catalog, nullptr, &found, nullptr) != noErr ||
      (catalog.nodeFlags & kFSNodeIsDirectoryMask))
    return false;
  if (spec != nullptr) *spec = found;
  return true;
}

bool equalFSSpecs(const FSSpec* first, const FSSpec* second) {
  // Compares the fields without touching the disk, so specs of items that do not exist can be
  // compared too. The names are matched without regard to case, as "ReadMe" and "README".
  if (first->vRefNum != second->vRefNum || first->parID != second->parID) return false;
  return EqualIgnoringCase(ToUTF16(PascalToString(first->name)), ToUTF16(PascalToString(second->name)));
}

bool isTrashFolder(FSVolumeRefNum vRefNum, SInt32 dirID) {
  FSVolumeRefNum trashVolume;
  SInt32 trashDir;
  // kDontCreateFolder keeps a mere question from creating a trash folder. Only the trash folder
  // itself counts, not a folder inside it.
  if (FindFolder(vRefNum, kTrashFolderType, kDontCreateFolder, &trashVolume, &trashDir) != noErr) return false;
  return trashVolume == vRefNum && trashDir == dirID;
}

bool isCopyProtected(const FSSpec* spec) {
  CInfoPBRec pb;
  // An item whose catalog information cannot be read counts as not protected.
  if (spec == nullptr || get_catalog_info(spec->vRefNum, spec->parID, spec->name, &pb) != noErr) return false;
  return (pb.ioFlAttrib & 0x40) != 0;
}

OSErr getDropFolder(DragRef drag, FSVolumeRefNum* vRefNum, SInt32* dirID) {
  if (dialog_hooks.getDropLocation == nullptr) return unimpErr;
  std::string path;
  OSErr status = dialog_hooks.getDropLocation(drag, path);
  FSRef ref;
  if (status == noErr) status = OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
  if (status != noErr) return status;
  Boolean isFolder, wasAliased;
  // Dropping on an alias means dropping on what it points to. The no-UI flag keeps the resolving
  // from asking the user anything.
  FSResolveAliasFileWithMountFlags(&ref, true, &isFolder, &wasAliased, kResolveAliasFileNoUI);
  FSSpec spec;
  status = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
  // The drop may have landed on a file; its parent folder is then the answer.
  return status != noErr ? status : getFolderOrParentLocation(&spec, vRefNum, dirID);
}

OSErr makeFSRefFromHFSPath(const UniChar* path, UniCharCount length, FSRef* ref) {
  // Walks a path such as "Disk:Folder:File" from the volume down, one component at a time. Text
  // without a colon is taken as a volume's name alone and gives the volume's root folder.
  if (path == nullptr || ref == nullptr) return paramErr;
  std::u16string text(reinterpret_cast<const char16_t*>(path), length);
  size_t colon = text.find(u':');
  std::u16string volume = text.substr(0, colon);
  OSErr status = nsvErr;
  // Volumes are asked for by index from 1 up until one has the wanted name. Past the last volume
  // the call itself fails, which ends the search and gives the caller its status.
  for (SInt16 index = 1;; ++index) {
    HParamBlockRec pb;
    Str255 name;
    pb.ioNamePtr = name;
    pb.ioVolIndex = index;
    status = PBHGetVInfoSync(&pb);
    if (status != noErr) return status;
    if (!EqualIgnoringCase(ToUTF16(PascalToString(name)), volume)) continue;
    // From here ref holds the folder reached so far, starting at the root. It is changed even when
    // a later component turns out to be missing.
    status = FolderRef(pb.ioVRefNum, fsRtDirID, ref);
    if (status != noErr) return status;
    break;
  }
  while (colon != std::u16string::npos) {
    size_t next = text.find(u':', colon + 1);
    // For the last component next is npos, and substr then takes all the remaining text;
    // subtracting from npos would give a meaningless length.
    std::u16string component = text.substr(colon + 1, next == std::u16string::npos ? next : next - colon - 1);
    // A colon at the end, as in "Disk:Folder:", leaves an empty component, and the folder reached
    // so far is the result.
    if (component.empty()) break;
    FSRef child;
    status = FSMakeFSRefUnicode(ref, component.size(), reinterpret_cast<const UniChar*>(component.data()),
                                kTextEncodingUnknown, &child);
    if (status != noErr) return status;
    *ref = child;
    colon = next;
  }
  return status;
}

OSErr makeFSSpecFromHFSPath(const UniChar* path, UniCharCount length, FSSpec* spec) {
  FSRef ref;
  OSErr status = makeFSRefFromHFSPath(path, length, &ref);
  if (status == noErr) status = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
  return status;
}

OSErr copyUnicodeName(const FSSpec* source, FSSpec* destination) {
  FSRef from, to, renamed;
  HFSUniStr255 name;
  OSErr status = FSpMakeFSRef(source, &from);
  if (status == noErr) status = FSGetCatalogInfo(&from, kFSCatInfoNone, nullptr, &name, nullptr, nullptr);
  if (status == noErr) status = FSpMakeFSRef(destination, &to);
  if (status == noErr) status = FSRenameUnicode(&to, name.length, name.unicode, kTextEncodingUnknown, &renamed);
  // The rename makes the old name in destination stale, so the spec is fetched again from the
  // FSRef that the rename returned.
  if (status == noErr) status = FSGetCatalogInfo(&renamed, kFSCatInfoNone, nullptr, nullptr, destination, nullptr);
  return status;
}

// ---- Dates, type and sizes ----

SInt64 getModificationDateUTC(const FSSpec* spec) {
  FSCatalogInfo catalog;
  OSErr status = CatalogOfSpec(spec, kFSCatInfoContentMod, &catalog);
  // The error travels in the same value as the date: File Manager errors are negative, so a caller
  // must test for a negative result before using it as seconds.
  if (status != noErr) return status;
  // The date is kept in two parts, with highSeconds counting units of 2^32 seconds: high 1 and low
  // 5 make 4294967301.
  return SInt64((UInt64(catalog.contentModDate.highSeconds) << 32) | catalog.contentModDate.lowSeconds);
}

OSErr setCreationAndModificationDate(const FSSpec* spec, SInt64 localSeconds) {
  FSRef ref;
  OSErr status = FSpMakeFSRef(spec, &ref);
  if (status != noErr) return status;
  FSCatalogInfo catalog;
  localSecondsToUTCDateTime(localSeconds, &catalog.contentModDate);
  catalog.createDate = catalog.contentModDate;
  // The creation date is asked for too, but Linux file systems keep none that
  // can be set; the File Manager substitute sets the modification date only.
  return FSSetCatalogInfo(&ref, kFSCatInfoCreateDate | kFSCatInfoContentMod, &catalog);
}

namespace {

// The program's own documents as the desktop knows them; a copy that lost
// its Finder information (no sidecar) is still one of them.
void TypeOfOwnDocument(const FSSpec* spec, FInfo& info) {
  static const struct {
    const char* mime;
    OSType type;
  } kOwnDocuments[] = {
      {"application/x-quolt-shortcut", FOUR_CHAR_CODE("AURL")},
      {"application/x-quolt-mirror", FOUR_CHAR_CODE("QMrr")},
      {"application/x-quolt-shortcut-list", FOUR_CHAR_CODE("QLST")},
      {"application/x-quolt-old-shortcut-list", FOUR_CHAR_CODE("ALST")},
  };
  FSRef ref;
  UInt8 path[4096];
  // Without a path the type and creator stay as the caller had them, and the same goes for a MIME
  // type that is not in the table.
  if (FSpMakeFSRef(spec, &ref) != noErr || FSRefMakePath(&ref, path, sizeof path) != noErr) return;
  const std::string mime = LSMIMETypeForFile(reinterpret_cast<const char*>(path));
  for (const auto& own : kOwnDocuments)
    if (mime == own.mime) {
      info.fdType = own.type;
      info.fdCreator = FOUR_CHAR_CODE("QuLT");
    }
}

}  // namespace

OSErr getFileTypeAndCreator(const FSSpec* spec, OSType* fileType, OSType* creator) {
  // Launch Services is not here; the Finder information says it, and for a
  // file without any, the MIME type of the desktop's database.
  FInfo info;
  OSErr status = FSpGetFInfo(spec, &info);
  if (status != noErr) return status;
  // The MIME type is asked only when both codes are zero. A file that has just one of them keeps
  // its own information unchanged.
  if (info.fdType == 0 && info.fdCreator == 0) TypeOfOwnDocument(spec, info);
  if (fileType != nullptr) *fileType = info.fdType;
  if (creator != nullptr) *creator = info.fdCreator;
  return noErr;
}

OSErr getForkSizes(const FSSpec* spec, SInt64* dataSize, SInt64* resourceSize) {
  FSCatalogInfo catalog;
  OSErr status = CatalogOfSpec(spec, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &catalog);
  if (status != noErr) return status;
  if (dataSize != nullptr) *dataSize = SInt64(catalog.dataLogicalSize);
  if (resourceSize != nullptr) *resourceSize = SInt64(catalog.rsrcLogicalSize);
  return noErr;
}

// ---- Forks ----

OSErr openFork(const FSSpec* spec, bool resourceFork, SInt8 permission, FSIORefNum* refNum) {
  FSRef ref;
  HFSUniStr255 forkName;
  OSErr status = FSpMakeFSRef(spec, &ref);
  if (status == noErr) status = ForkName(resourceFork, &forkName);
  if (status == noErr) status = FSOpenFork(&ref, forkName.length, forkName.unicode, permission, refNum);
  return status;
}

OSErr getForkSize(FSIORefNum refNum, SInt64* size) { return FSGetForkSize(refNum, size); }

OSErr setForkSize(FSIORefNum refNum, UInt16 positionMode, SInt64 offset) {
  return FSSetForkSize(refNum, positionMode, offset);
}

OSErr getForkPosition(FSIORefNum refNum, SInt64* position) { return FSGetForkPosition(refNum, position); }

OSErr setForkPosition(FSIORefNum refNum, UInt16 positionMode, SInt64 offset) {
  return FSSetForkPosition(refNum, positionMode, offset);
}

OSErr readForkAt(FSIORefNum refNum, UInt16 positionMode, SInt64 offset, ByteCount count, void* buffer,
                 ByteCount* actualCount) {
  return FSReadFork(refNum, positionMode, offset, count, buffer, actualCount);
}

OSErr readFork(FSIORefNum refNum, ByteCount* count, void* buffer) {
  // count is both input and output: the wanted number is passed by value before the call stores
  // the number really read in the same place.
  return readForkAt(refNum, fsAtMark, 0, *count, buffer, count);
}

OSErr readForkAtMark(FSIORefNum refNum, ByteCount* count, void* buffer) {
  // noCacheMask asks for the data not to be kept in the cache, which suits large transfers that
  // are read once. Apart from that it works like readFork.
  return FSReadFork(refNum, fsAtMark | noCacheMask, 0, *count, buffer, count);
}

OSErr writeForkAt(FSIORefNum refNum, UInt16 positionMode, SInt64 offset, ByteCount count, const void* buffer,
                  ByteCount* actualCount) {
  return FSWriteFork(refNum, positionMode, offset, count, buffer, actualCount);
}

OSErr writeFork(FSIORefNum refNum, ByteCount* count, const void* buffer) {
  return writeForkAt(refNum, fsAtMark, 0, *count, buffer, count);
}

OSErr writeForkAtMark(FSIORefNum refNum, ByteCount* count, const void* buffer) {
  return FSWriteFork(refNum, fsAtMark | noCacheMask, 0, *count, buffer, count);
}

OSErr closeFork(FSIORefNum refNum) { return FSCloseFork(refNum); }

bool isForkAtEnd(FSIORefNum refNum) {
  SInt64 position, size;
  // A fork whose position or size cannot be had counts as ended, so a loop that reads until the
  // end stops instead of running on.
  if (FSGetForkPosition(refNum, &position) != noErr || FSGetForkSize(refNum, &size) != noErr) return true;
  return position == size;
}

OSErr read_data_fork(const FSSpec& file, Handle handle) {
  // Shortcut documents are a few lines; anything larger is no such document.
  constexpr SInt64 kLargestDataFork = 32000;
  FSIORefNum fork = 0;
  if (OSErr status = openFork(&file, false, fsRdPerm, &fork); status != noErr) return status;
  // The document is added after whatever the handle already holds, followed by one byte 13, a
  // carriage return. With 10 bytes present and a fork of 100, the handle ends at 111 bytes. An
  // empty fork adds just the return.
  const Size start = GetHandleSize(handle);
  SInt64 size = 0;
  OSErr status = getForkSize(fork, &size);
  // Checked before the handle grows, so a huge file costs no memory. A fork of exactly 32000 bytes
  // still passes.
  if (status == noErr && size > kLargestDataFork) status = memFullErr;
  if (status == noErr) {
    SetHandleSize(handle, start + Size(size) + 1);
    status = MemError();
  }
  if (status != noErr) {
    closeFork(fork);
    return status;
  }
  // The read goes through the plain pointer *handle, which is valid only while the block cannot
  // move. The lock is taken after the resizing, since a locked block may be unable to grow.
  HLock(handle);
  ByteCount count = ByteCount(size);
  if (count > 0) {
    status = readFork(fork, &count, *handle + start);
    // Reaching the end early is no failure here: count then holds what was really read, and the
    // final size is worked out from it.
    if (status == eofErr) status = noErr;
  }
  if (status != noErr) {
    HUnlock(handle);
    // Takes back the room added above, so that after a failed read the handle is as long as it was
    // before the call.
    SetHandleSize(handle, start);
    closeFork(fork);
    return status;
  }
  (*handle)[start + Size(count)] = 13;
  HUnlock(handle);
  // A file that shrank while being read leaves no stale bytes behind.
  SetHandleSize(handle, start + Size(count) + 1);
  closeFork(fork);
  return noErr;
}

OSErr bufferedForkWrite(FSIORefNum refNum, SInt16* bufferedCount, UInt8* buffer, ByteCount* count, const void* data,
                        bool flush) {
  // Gathers small writes into whole blocks. The buffer and its fill level belong to the caller,
  // who must pass the same pair each time, starting at 0, and finish with a flush, or the last
  // bytes never reach the file. A flush may come with no data at all. Were a block 1000 bytes, 300
  // buffered and 2900 given, then 700 would fill and write the block, 2000 would go out directly
  // and 200 would stay buffered.
  if (bufferedCount == nullptr || buffer == nullptr || count == nullptr || (data == nullptr && *count > 0) ||
      *bufferedCount < 0 || *bufferedCount > kForkWriteBufferSize)
    return paramErr;
  const UInt8* bytes = static_cast<const UInt8*>(data);
  ByteCount remaining = *count, taken = 0;
  SInt16 buffered = *bufferedCount;
  OSErr status = noErr;
  if (buffered > 0) {
    ByteCount move = std::min<ByteCount>(ByteCount(kForkWriteBufferSize - buffered), remaining);
    if (move > 0) std::memcpy(buffer + buffered, bytes, move);
    buffered = SInt16(buffered + SInt16(move));
    bytes += move;
    taken += move;
    remaining -= move;
  }
  // When the block is neither full nor flushed, all the new data fitted into it, so remaining is 0
  // and nothing below has work to do.
  if (buffered == kForkWriteBufferSize || (flush && buffered > 0)) {
    ByteCount written = ByteCount(buffered);
    status = writeForkAtMark(refNum, &written, buffer);
    // The block stays in the buffer, and count tells how many of the caller's bytes were taken
    // into it before the write failed.
    if (status != noErr) {
      *bufferedCount = buffered;
      *count = taken;
      return status;
    }
    buffered = 0;
  }
  // The division rounds down to whole blocks, which skip the buffer and save a copy. A flush sends
  // the odd remainder as well.
  ByteCount direct = flush ? remaining : remaining / kForkWriteBufferSize * kForkWriteBufferSize;
  if (direct > 0) {
    ByteCount written = direct;
    status = writeForkAtMark(refNum, &written, bytes);
    // Added before the status is tested, so that count includes what a failed write still managed
    // to store.
    taken += written;
    if (status != noErr) {
      *bufferedCount = buffered;
      *count = taken;
      return status;
    }
    bytes += direct;
    remaining -= direct;
  }
  // What is left is less than a block, and the buffer is empty by now unless
  // this call only added to it.
  if (remaining > 0) {
    std::memcpy(buffer, bytes, remaining);
    buffered = SInt16(remaining);
    taken += remaining;
  }
  *bufferedCount = buffered;
  *count = taken;
  return noErr;
}

OSErr alignReadSize512(FSIORefNum refNum, ByteCount* count, void* buffer, bool exactCount) {
  if (count == nullptr) return paramErr;
  // Rounds down to a multiple of 512, so 1300 becomes 1024, and the caller reads the rest in a
  // later call. Counts up to 512 stay as they are; rounding them down could give 0, and a reading
  // loop would then never advance.
  if (*count > 512 && !exactCount) *count = *count / 512 * 512;
  return readForkAtMark(refNum, count, buffer);
}

ByteCount transferBufferSize(ByteCount requested, ByteCount limit) {
  constexpr ByteCount kMinimum = 4096, kMaximum = 4194304;
  // Rounds up to whole blocks in 64 bits, so a request near the top of a 32-bit range cannot wrap.
  // 10000 becomes 10240, and a limit of 9000 then brings it down to 8704. A limit of 0 means no
  // limit.
  UInt64 size = (UInt64(requested) + 511) / 512 * 512;
  size = std::max<UInt64>(size, kMinimum);
  // A limit below one block still leaves a block: an empty buffer moves nothing.
  if (limit > 0 && limit < size) size = std::max<UInt64>(limit / 512 * 512, 512);
  return ByteCount(std::min<UInt64>(size, kMaximum));
}

// ---- Folders, notification and temporary items ----

void notifyFolderChanged(FSVolumeRefNum, SInt32) {
  // File managers here watch the folders they show; nothing to tell them.
}

void notifyFolderModified(FSVolumeRefNum vRefNum, SInt32 dirID) {
  // No notification call exists here; a new modification date is the fallback
  // that makes a browser look at the folder again.
  FSRef folder;
  if (FolderRef(vRefNum, dirID, &folder) != noErr) return;
  FSCatalogInfo catalog;
  SInt64 now = 0;
  getLocalDateTime(&now);
  localSecondsToUTCDateTime(now, &catalog.contentModDate);
  FSSetCatalogInfo(&folder, kFSCatInfoContentMod, &catalog);
}

OSErr getChewableFolder(FSVolumeRefNum* vRefNum, SInt32* dirID) {
  if (vRefNum == nullptr || dirID == nullptr) return paramErr;
  // vRefNum goes in as the volume to search and comes out as the volume where the folder was
  // found.
  return FindFolder(*vRefNum, kChewableItemsFolderType, kCreateFolder, vRefNum, dirID);
}

OSErr chooseTemporaryFolder(const char* name, FSVolumeRefNum* vRefNum, SInt32* dirID) {
  if (vRefNum == nullptr || dirID == nullptr) return paramErr;
  *vRefNum = -1;
  *dirID = fsRtDirID;
  FSVolumeRefNum volume = kOnSystemDisk;
  SInt32 folder = 0;
  OSErr status = getChewableFolder(&volume, &folder);
  if (status != noErr) return status;
  HFSUniStr255 unicode;
  FSRef folderRef, existing;
  // Only fnfErr proves the name unused, and then the shared folder itself will do. A name that is
  // taken, or any other result, leads to a folder of its own, where the item cannot clash.
  if (UnicodeName(name, &unicode) == noErr && FolderRef(volume, folder, &folderRef) == noErr &&
      FSMakeFSRefUnicode(&folderRef, unicode.length, unicode.unicode, kTextEncodingUnknown, &existing) == fnfErr) {
    *vRefNum = volume;
    *dirID = folder;
    return noErr;
  }
  SInt32 made = 0;
  // Replacing is off, so a folder still in use by another item is left alone and this one is
  // numbered, as "QuolBBTemp 1".
  status = createFolderUnicode(volume, folder, kTemporaryFolderName, &made, false);
  if (status != noErr) return status;
  *vRefNum = volume;
  *dirID = made;
  return noErr;
}

OSErr deleteTemporaryItem(const FSSpec* spec) {
  FSVolumeRefNum volume;
  SInt32 folder;
  FSRef item;
  // Deletes the item, then the folder that chooseTemporaryFolder may have made for it. A result of
  // 1 means that the item is gone but its folder was not one of those and was kept.
  OSErr status = CatalogOfSpec(spec, kFSCatInfoNone, nullptr, &item);
  // The item's own folder, not the item when it is one.
  volume = spec->vRefNum;
  folder = spec->parID;
  if (status == noErr) status = FSDeleteObject(&item);
  // An item already gone (the archive engine deletes what it was given)
  // still leaves its folder to remove.
  if (status != noErr && status != fnfErr) return status;
  Str255 name;
  status = getFolderName(volume, folder, name);
  if (status != noErr) return status;
  const size_t prefix = sizeof kTemporaryFolderName - 1;
  // Comparing only the start of the name lets the numbered folders match as well.
  if (name[0] < prefix || std::memcmp(name + 1, kTemporaryFolderName, prefix) != 0) return 1;
  FSVolumeRefNum chewableVolume;
  SInt32 chewable;
  status = FindFolder(volume, kChewableItemsFolderType, kDontCreateFolder, &chewableVolume, &chewable);
  if (status != noErr) return status;
  FSSpec folderSpec;
  status = makeFolderFSSpec(volume, folder, &folderSpec);
  if (status != noErr) return status;
  // The name alone is not enough: the folder must also lie directly in the chewable items folder,
  // or a user's folder with a similar name would be deleted.
  if (folderSpec.vRefNum != chewableVolume || folderSpec.parID != chewable) return 1;
  FSRef folderRef;
  status = FSpMakeFSRef(&folderSpec, &folderRef);
  return status != noErr ? status : FSDeleteObject(&folderRef);
}

bool isResourceMapValid(const FSSpec* spec) {
  SInt64 dataSize, resourceSize;
  if (getForkSizes(spec, &dataSize, &resourceSize) != noErr) return false;
  Utilities::FileRef::Fork fork(Utilities::FileRef(*spec, false), fsRdPerm, true);
  // Checks a resource fork's structure from the outside in: header, map, type list, reference
  // lists, names. Each level is bounds-checked before it is used to find the next, so the order of
  // the tests matters.
  UInt64 size = fork.GetSize();
  if (size < 16) return false;
  std::string header(16, '\0');
  fork.Read(header.data(), 16);
  // The header holds four 4-byte numbers: where the data starts, where the map starts, and the
  // length of each. They are kept in 64 bits so that the sums below cannot wrap.
  UInt64 dataOffset = BigEndian(header, 0, 4), mapOffset = BigEndian(header, 4, 4);
  UInt64 dataLength = BigEndian(header, 8, 4), mapLength = BigEndian(header, 12, 4);
  if (mapLength <= 28 || dataOffset >= 16777216 || mapOffset >= 16777216 || dataOffset + dataLength > size ||
      mapOffset + mapLength > size)
    return false;
  // Two ranges overlap when each starts before the other ends. Data at 256 with length 1000 and a
  // map at 1256 only touch, which is allowed.
  if (dataOffset < mapOffset + mapLength && mapOffset < dataOffset + dataLength) return false;
  // The map was found to fit inside the fork, so a senseless length in the header cannot cause a
  // huge allocation.
  std::string map(mapLength, '\0');
  fork.SetPosition(fsFromStart, SInt64(mapOffset));
  fork.Read(map.data(), mapLength);
  UInt64 typeList = BigEndian(map, 24, 2), nameList = BigEndian(map, 26, 2);
  if (typeList != 28 || nameList < typeList || nameList > mapLength || typeList % 2 != 0 || nameList % 2 != 0)
    return false;
  if (typeList + 2 > mapLength) return false;
  // The count is stored as one less than the number of types, so a stored 0 means one type. With
  // one type the entries end at 28 + 2 + 8 = 38.
  UInt64 typeCount = UInt64(BigEndian(map, typeList, 2)) + 1;
  UInt64 typesEnd = typeList + 2 + typeCount * 8;
  if (typesEnd > mapLength) return false;
  for (UInt64 t = 0; t < typeCount; ++t) {
    size_t entry = size_t(typeList + 2 + t * 8);
    UInt64 refCount = UInt64(BigEndian(map, entry + 4, 2)) + 1;
    UInt64 refList = BigEndian(map, entry + 6, 2);
    // Reference lists are counted from the start of the type list, not of the map: an offset of 10
    // leads to 38, directly behind a single type entry.
    UInt64 refStart = typeList + refList;
    // A list has to lie after the type entries and begin before the names, and its 12-byte entries
    // must fit in the map. The inner loop reads them without further checks.
    if (refCount > 4095 || refList % 2 != 0 || refStart < typesEnd || refStart >= nameList ||
        refStart + refCount * 12 > mapLength)
      return false;
    for (UInt64 r = 0; r < refCount; ++r) {
      size_t reference = size_t(refStart + r * 12);
      UInt64 nameOffset = BigEndian(map, reference + 2, 2);
      UInt64 resourceData = BigEndian(map, reference + 5, 3);
      // 0xFFFF marks a resource without a name. Any other offset leads to a length byte followed
      // by that many characters, all of which must lie in the map.
      if (nameOffset != 0xFFFF) {
        UInt64 nameAt = nameList + nameOffset;
        if (nameAt >= mapLength || nameAt + 1 + UInt8(map[size_t(nameAt)]) > mapLength) return false;
      }
      // Resource data has to begin inside the data area: with 100 bytes of data an offset of 99
      // passes and 100 does not.
      if (dataOffset + resourceData >= dataOffset + dataLength) return false;
    }
  }
  return true;
}

// ---- Dialogs of the downloads ----

void setDownloadDialogHooks(const DownloadDialogHooks& hooks) { dialog_hooks = hooks; }
const DownloadDialogHooks& getDownloadDialogHooks() { return dialog_hooks; }

bool chooseFiles(const char* prompt, SInt16 typeCount, const OSType* typeList, bool getFile, Handle chosen) {
  if (chosen == nullptr || dialog_hooks.runOpenDialog == nullptr) return false;
  NavOpenRequest request;
  if (prompt != nullptr) request.prompt = prompt;
  if (typeCount > 0 && typeList != nullptr) request.fileTypes.assign(typeList, typeList + typeCount);
  request.getFile = getFile;
  DownloadDialogReply reply;
  if (!dialog_hooks.runOpenDialog(request, reply) || !reply.validRecord) return false;
  // The old contents go only once the user has confirmed, so cancelling leaves the handle as it
  // was. It then receives one FSSpec after another, and its size divided by sizeof(FSSpec) is the
  // number of files.
  SetHandleSize(chosen, 0);
  for (const std::string& path : reply.selection) {
    FSRef ref;
    FSSpec spec;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr ||
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr ||
        PtrAndHand(&spec, chosen, sizeof spec) != noErr)
      return false;
  }
  return true;
}

bool askSaveLocation(const char* prompt, ConstStr255Param defaultName, FSVolumeRefNum* vRefNum, SInt32* dirID,
                     char (&name)[256]) {
  // Comes before the dialog so that it does not open behind another program's windows. This hook
  // is optional, while the save dialog itself is not.
  if (dialog_hooks.bringApplicationForward != nullptr) dialog_hooks.bringApplicationForward();
  if (dialog_hooks.runSaveDialog == nullptr) return false;
  NavSaveRequest request;
  if (prompt != nullptr) request.prompt = prompt;
  request.clientName = "Quolt";
  if (defaultName != nullptr) request.defaultName = PascalToString(defaultName);
  DownloadDialogReply reply;
  if (!dialog_hooks.runSaveDialog(request, reply) || !reply.validRecord) return false;
  return getNavReplySaveLocation(&reply, vRefNum, dirID, name) == noErr;
}

OSErr getNavReplySaveLocation(const DownloadDialogReply* reply, FSVolumeRefNum* vRefNum, SInt32* dirID,
                              char (&name)[256]) {
  if (reply == nullptr || vRefNum == nullptr || dirID == nullptr) return paramErr;
  if (reply->selection.empty()) return kNoURLErr;
  FSRef folder;
  Boolean isFolder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(reply->selection[0].c_str()), &folder, &isFolder) != noErr ||
      !isFolder)
    return kNoURLErr;
  // The typed name becomes one item of that folder, or nothing.
  const std::string& typed = reply->saveFileName;
  HFSUniStr255 unicode;
  // The limit of 255 bytes fits the caller's buffer with its terminator. "." and ".." would mean a
  // folder, and names starting with "._" are those of AppleDouble sidecar files.
  if (typed.size() > 255 || typed == "." || typed == ".." || typed.rfind("._", 0) == 0 ||
      !Utilities::MakeUnicodeName(typed, unicode))
    return bdNamErr;
  FSCatalogInfo catalog;
  OSErr status = FSGetCatalogInfo(&folder, kFSCatInfoVolume | kFSCatInfoNodeID, &catalog, nullptr, nullptr, nullptr);
  if (status != noErr) return status;
  *vRefNum = catalog.volume;
  *dirID = SInt32(catalog.nodeID);
  // The outputs are written only after every check has passed, and the length was tested above, so
  // the name is never cut here.
  CopyToBuffer(typed, name);
  return noErr;
}

short openResourceFileResolved(FSSpec* spec, SInt8 permission) {
  if (spec == nullptr) {
    // The result -1 carries no reason, so the error is left where ResError finds it, as after a
    // failed open.
    QuoltSetResError(paramErr);
    return -1;
  }
  FSRef ref;
  if (FSpMakeFSRef(spec, &ref) == noErr) {
    Boolean isFolder = false, wasAliased = false;
    // Any failure in resolving is passed over and the spec opened as given, so the error the
    // caller sees is that of the opening. When an alias was followed, the caller's spec is changed
    // to the target and names the file really opened.
    if (FSResolveAliasFileWithMountFlags(&ref, true, &isFolder, &wasAliased, kResolveAliasFileNoUI) == noErr &&
        wasAliased) {
      FSSpec resolved;
      if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &resolved, nullptr) == noErr) *spec = resolved;
    }
  }
  return spec_open_res_file(spec, permission);
}
