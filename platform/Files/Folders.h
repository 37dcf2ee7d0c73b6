// The Folder Manager: special folders, which here are the XDG folders.
#pragma once

#include "platform/Files/Files.h"

enum : FSVolumeRefNum { kOnAppropriateDisk = -32767, kUserDomain = -32763 };

enum : Boolean { kDontCreateFolder = 0, kCreateFolder = 1 };

enum : OSType {
  kPreferencesFolderType = FOUR_CHAR_CODE("pref"),
  kTemporaryFolderType = FOUR_CHAR_CODE("temp"),
  kChewableItemsFolderType = FOUR_CHAR_CODE("flnt"),
  kDesktopFolderType = FOUR_CHAR_CODE("desk"),
  kDocumentsFolderType = FOUR_CHAR_CODE("docs"),
  kApplicationSupportFolderType = FOUR_CHAR_CODE("asup"),
  kCachedDataFolderType = FOUR_CHAR_CODE("cach"),
  kCurrentUserFolderType = FOUR_CHAR_CODE("cusr"),
  kTrashFolderType = FOUR_CHAR_CODE("trsh"),
  kDownloadsFolderType = FOUR_CHAR_CODE("down")
};

// fnfErr for a kind of folder that has no place here, or that does not exist
// when createFolder is false.
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);
OSErr FindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSVolumeRefNum* foundVRefNum,
                 SInt32* foundDirID);
