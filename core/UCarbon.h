// Wrappers of platform calls under the calls' own names. The checked ones
// report a null reference or pointer argument as the older modules' failed
// check (a stack trace and "Quolt ASSERT Failed UCarbon.cpp:<line>" on
// standard error). The File Manager ones then return paramErr instead of
// handing the null on; the descriptor ones call on, and the platform answers
// paramErr (or an empty result) without touching the null.
// The wrappers of controls, dialogs and windows are in UCarbonToolbox.h.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/Files/Files.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OpenTransport/OpenTransport.h"
#include "platform/TextUtils/TextUtils.h"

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

// Checked wrappers of descriptors.
OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize);
Size AEGetDescDataSize(const AEDesc* theAEDesc);
// The descriptor's data as the given type, at most maximumSize bytes.
OSErr AEGetDescDataCoerced(const AEDesc* theAEDesc, DescType desiredType, void* dataPtr, Size maximumSize);
// A new handle of the size of the descriptor's own data, filled with the
// data as the given type (cut to that size); null when that fails.
Handle AEDescToHandle(const AEDesc* theAEDesc, DescType desiredType);

// Plain wrappers.
void c2pstrcpy(Str255 dst, const char* src);
void p2cstrcpy(char* dst, ConstStr255Param src);
OSStatus InitOpenTransportInContext(OTInitializationFlags flags, OTClientContextPtr* outClientContext);
void CloseOpenTransportInContext(OTClientContextPtr clientContext);

}  // namespace UCarbon
