// The file layer of the older modules: creating files and folders by UTF-8
// name with a clash rule, small lookups, forks with 64-bit sizes and
// positions, the 512-byte write buffer of the download decoders, dates,
// type and creator, the temporary folder of viewed and edited downloads, and
// the open and save dialogs of downloads. Every operation returns a File
// Manager status (0 for success) unless a result is named; only
// isResourceMapValid throws.
#pragma once

#include "platform/Files/Files.h"

#include <string>
#include <vector>

typedef struct OpaqueDragRef* DragRef;

// ---- Creating items ----
// A clash (dupFNErr) is never returned: with replaceExisting the old item is
// deleted first (a folder only when empty), otherwise a free numbered name
// ("report 1.txt") is taken. Names that cannot be an item ("", ".", "..",
// "._x") give bdNamErr; a "/" in the name is kept as the Mac name's "/".
// numberedName, when given, gets the numbered name taken, if one was.
OSErr createFileUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, OSType creator, OSType fileType,
                        bool replaceExisting, FSSpec* spec, std::string* numberedName = nullptr);
OSErr createFolderUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, SInt32* newDirID,
                          bool replaceExisting);
// Replaces the name by the first of "name 1", "name 2", ... (before the
// extension) that the folder has no item of.
OSErr makeUniqueName(const FSRef* folder, HFSUniStr255* name);

// ---- Lookups ----
OSErr fillFSSpec(FSVolumeRefNum vRefNum, SInt32 parID, ConstStr255Param name, FSSpec* spec);
OSErr makeFolderFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, FSSpec* spec);
OSErr getFolderName(FSVolumeRefNum vRefNum, SInt32 dirID, StringPtr name);
OSErr getFSSpecUTF8Name(const FSSpec* spec, char (&name)[256]);
// dupFNErr when the item is not a folder.
OSErr getFolderLocation(const FSSpec* spec, FSVolumeRefNum* vRefNum, SInt32* dirID);
OSErr getFolderOrParentLocation(const FSSpec* spec, FSVolumeRefNum* vRefNum, SInt32* dirID);
OSErr getVolumeRefNumByName(const char* volumeName, FSVolumeRefNum* vRefNum);
bool folderExistsUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, SInt32* folderDirID);
bool fileExistsUnicode(FSVolumeRefNum vRefNum, SInt32 dirID, const char* name, FSSpec* spec);
// Same volume and folder, names equal ignoring case (diacritics count).
bool equalFSSpecs(const FSSpec* first, const FSSpec* second);
bool isTrashFolder(FSVolumeRefNum vRefNum, SInt32 dirID);
bool isCopyProtected(const FSSpec* spec);
// The folder a drag was dropped on (the folder of a dropped-on file).
OSErr getDropFolder(DragRef drag, FSVolumeRefNum* vRefNum, SInt32* dirID);
// "Volume:folder:file"; the volume's name compares ignoring case. An empty
// component ends the walk where it is.
OSErr makeFSRefFromHFSPath(const UniChar* path, UniCharCount length, FSRef* ref);
OSErr makeFSSpecFromHFSPath(const UniChar* path, UniCharCount length, FSSpec* spec);
OSErr copyUnicodeName(const FSSpec* source, FSSpec* destination);

// ---- Dates, type and sizes ----
// UTC seconds since 1904; a failed read comes back as its negative status.
SInt64 getModificationDateUTC(const FSSpec* spec);
// Linux keeps no creation date that can be set: only the modification date
// takes the moment.
OSErr setCreationAndModificationDate(const FSSpec* spec, SInt64 localSeconds);
OSErr getFileTypeAndCreator(const FSSpec* spec, OSType* fileType, OSType* creator);
OSErr getForkSizes(const FSSpec* spec, SInt64* dataSize, SInt64* resourceSize);

// ---- Forks ----
OSErr openFork(const FSSpec* spec, bool resourceFork, SInt8 permission, FSIORefNum* refNum);
OSErr getForkSize(FSIORefNum refNum, SInt64* size);
OSErr setForkSize(FSIORefNum refNum, UInt16 positionMode, SInt64 offset);
OSErr getForkPosition(FSIORefNum refNum, SInt64* position);
OSErr setForkPosition(FSIORefNum refNum, UInt16 positionMode, SInt64 offset);
OSErr readForkAt(FSIORefNum refNum, UInt16 positionMode, SInt64 offset, ByteCount count, void* buffer,
                 ByteCount* actualCount);
OSErr readFork(FSIORefNum refNum, ByteCount* count, void* buffer);
OSErr readForkAtMark(FSIORefNum refNum, ByteCount* count, void* buffer);
OSErr writeForkAt(FSIORefNum refNum, UInt16 positionMode, SInt64 offset, ByteCount count, const void* buffer,
                  ByteCount* actualCount);
OSErr writeFork(FSIORefNum refNum, ByteCount* count, const void* buffer);
OSErr writeForkAtMark(FSIORefNum refNum, ByteCount* count, const void* buffer);
OSErr closeFork(FSIORefNum refNum);
// True also when the position or the size cannot be read.
bool isForkAtEnd(FSIORefNum refNum);
// Appends the file's whole data fork and one carriage return (13) to the
// handle. Files above 32000 bytes fail with memFullErr; on any failure the
// handle keeps its former contents. Never throws.
OSErr read_data_fork(const FSSpec& file, Handle handle);

constexpr SInt16 kForkWriteBufferSize = 512;
// The fork receives whole 512-byte blocks, except for the last write of a
// flush. The buffer and its count belong to the caller and start at 0; count
// comes back as the bytes of data taken, also on failure.
OSErr bufferedForkWrite(FSIORefNum refNum, SInt16* bufferedCount, UInt8* buffer, ByteCount* count, const void* data,
                        bool flush);
// Reads a multiple of 512 bytes when more than 512 are asked, unless exactCount.
OSErr alignReadSize512(FSIORefNum refNum, ByteCount* count, void* buffer, bool exactCount);
// A multiple of 512 between 4,096 (or a lower limit) and 4 MB.
ByteCount transferBufferSize(ByteCount requested, ByteCount limit);

// ---- Folders, notification and temporary items ----
void notifyFolderChanged(FSVolumeRefNum vRefNum, SInt32 dirID);
void notifyFolderModified(FSVolumeRefNum vRefNum, SInt32 dirID);
// The private temporary items folder, created when missing; the volume is
// the one asked about on the way in and the folder's own on the way out.
OSErr getChewableFolder(FSVolumeRefNum* vRefNum, SInt32* dirID);
// A folder in which the name is free: the temporary items folder, or a new
// "QuolBBTemp" ("QuolBBTemp 1", ...) inside it that holds only this file.
// On an early failure the out arguments are -1 and 2.
OSErr chooseTemporaryFolder(const char* name, FSVolumeRefNum* vRefNum, SInt32* dirID);
// Deletes the item, and its "QuolBBTemp" folder once that is empty; a
// positive result when the folder was not one of those.
OSErr deleteTemporaryItem(const FSSpec* spec);
// Whether the item's resource fork is a sound resource file; throws OSError
// when the fork cannot be opened or read.
bool isResourceMapValid(const FSSpec* spec);
// Resolves an alias file in place, then opens the item's resource fork as
// the current resource file: its reference number, -1 on failure (ResError
// tells why; a broken alias leaves the specification as it was).
short openResourceFileResolved(FSSpec* spec, SInt8 permission);

// ---- Dialogs of the downloads ----
// The windows layer runs the dialogs; until it sets these hooks the dialogs
// report that the user chose nothing.
struct DownloadDialogReply {
  bool validRecord = false;
  // POSIX paths of the chosen items; for a save dialog, the chosen folder.
  std::vector<std::string> selection;
  // The file name typed into a save dialog (UTF-8).
  std::string saveFileName;
};
struct NavOpenRequest {
  std::string prompt;
  std::vector<OSType> fileTypes;  // empty: every file
  bool getFile = true;            // false: choose folders
  bool allowMultipleFiles = true;
};
struct NavSaveRequest {
  std::string prompt;
  std::string clientName;
  std::string defaultName;
  OSType fileType = FOUR_CHAR_CODE("????");
  OSType fileCreator = FOUR_CHAR_CODE("????");
};
struct DownloadDialogHooks {
  // Brings the application to the front (bring_window_forward with no window).
  void (*bringApplicationForward)() = nullptr;
  // Each runs its dialog application-modal and fills the reply; false when
  // the user cancelled or the dialog failed.
  bool (*runOpenDialog)(const NavOpenRequest& request, DownloadDialogReply& reply) = nullptr;
  bool (*runSaveDialog)(const NavSaveRequest& request, DownloadDialogReply& reply) = nullptr;
  // The drop location of a drag, as a POSIX path.
  OSErr (*getDropLocation)(DragRef drag, std::string& path) = nullptr;
};
void setDownloadDialogHooks(const DownloadDialogHooks& hooks);
const DownloadDialogHooks& getDownloadDialogHooks();

// The chosen items as FSSpecs appended to the emptied handle.
bool chooseFiles(const char* prompt, SInt16 typeCount, const OSType* typeList, bool getFile, Handle chosen);
bool askSaveLocation(const char* prompt, ConstStr255Param defaultName, FSVolumeRefNum* vRefNum, SInt32* dirID,
                     char (&name)[256]);
// -4960 when the reply names no folder; bdNamErr for a typed name that
// cannot name an item.
OSErr getNavReplySaveLocation(const DownloadDialogReply* reply, FSVolumeRefNum* vRefNum, SInt32* dirID,
                              char (&name)[256]);
