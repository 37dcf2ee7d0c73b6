// Copying and deleting files and whole folder trees over FSRefs. Statuses are
// returned, never thrown.
#pragma once

#include "platform/Files/Files.h"

#include <cstddef>

typedef unsigned long ItemCount;

// Called for every item copied; true asks to stop the copy.
typedef Boolean (*CopyObjectFilterProcPtr)(Boolean containerChanged, ItemCount currentLevel, OSErr currentOSErr,
                                           const FSCatalogInfo* catalogInfo, const FSRef* ref, const FSSpec* spec,
                                           const HFSUniStr255* name, void* yourDataPtr);

enum : UInt32 { kCopyReplaceOnClash = 0, kCopyRenameOnClash = 1, kCopyFailOnClash = 2 };

enum : OSErr { kCopyIntoItselfErr = -1234, kCopyStoppedByFilterErr = -9876 };

// Copies source into destDir (as newName when given). maxLevels 0 copies the
// whole tree. The first failing item's status is returned; items that did
// copy stay. Each file is written under a temporary name and renamed into
// place when complete.
OSErr copy_object(const FSRef* source, const FSRef* destDir, const HFSUniStr255* newName, ItemCount maxLevels,
                  FSCatalogInfoBitmap whichInfo, UInt32 clashAction, Boolean wantFSSpec, Boolean wantName,
                  CopyObjectFilterProcPtr filterProcPtr, void* yourDataPtr, FSRef* newObjectRef, FSSpec* newObjectSpec);

// Deletes a file, or a folder with everything in it.
OSErr delete_object(const FSRef* ref);
// Deletes everything inside a folder and keeps the folder.
OSErr delete_folder_contents(const FSRef* folder);
