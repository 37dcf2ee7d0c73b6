// Wrappers of platform calls under the calls' own names. The checked ones
// report a null reference or pointer argument as the older modules' failed
// check (a stack trace and "Quolt ASSERT Failed UCarbon.cpp:<line>" on
// standard error); they then return paramErr instead of handing the null on.
#pragma once

#include "Files.h"
#include "TextUtils.h"

namespace UCarbon {

// Reports a null argument; true when it is present.
bool CheckArgument(const void* argument, long line);

// Checked wrappers of the File Manager.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef);
OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum);
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo);

// Plain wrappers.
void c2pstrcpy(Str255 dst, const char* src);
void p2cstrcpy(char* dst, ConstStr255Param src);

}  // namespace UCarbon
