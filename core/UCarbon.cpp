#include "core/UCarbon.h"

#include "core/Assertions.h"

#include <initializer_list>

namespace UCarbon {

bool CheckArgument(const void* argument, long line) {
  if (argument != nullptr) return true;
  InlineAssertReport("UCarbon.cpp", line);
  return false;
}

namespace {

struct Check {
  const void* argument;
  long line;
};

// Every argument is checked and reported before the call is refused, so that
// each null one leaves its own report.
bool Checked(std::initializer_list<Check> checks) {
  bool all = true;
  for (const Check& check : checks) all = CheckArgument(check.argument, check.line) && all;
  return all;
}

}  // namespace

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
  if (!Checked({Check{ref, __LINE__}})) return paramErr;
  return ::FSGetCatalogInfo(ref, whichInfo, catalogInfo, outName, fsSpec, parentRef);
}

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef) {
  if (!Checked({Check{parentRef, __LINE__}, Check{name, __LINE__}, Check{newRef, __LINE__}})) return paramErr;
  return ::FSMakeFSRefUnicode(parentRef, nameLength, name, textEncodingHint, newRef);
}

OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum) {
  if (!Checked({Check{ref, __LINE__}, Check{forkRefNum, __LINE__}})) return paramErr;
  return ::FSOpenFork(ref, forkNameLength, forkName, permissions, forkRefNum);
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  if (!Checked({Check{ref, __LINE__}, Check{path, __LINE__}})) return paramErr;
  return ::FSRefMakePath(ref, path, maxPathSize);
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) {
  if (!Checked({Check{spec, __LINE__}, Check{fndrInfo, __LINE__}})) return paramErr;
  return ::FSpGetFInfo(spec, fndrInfo);
}

OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize) {
  Checked({Check{theAEDesc, __LINE__}, Check{dataPtr, __LINE__}});
  return ::AEGetDescData(theAEDesc, dataPtr, maximumSize);
}

Size AEGetDescDataSize(const AEDesc* theAEDesc) {
  Checked({Check{theAEDesc, __LINE__}});
  return ::AEGetDescDataSize(theAEDesc);
}

OSErr AEGetDescDataCoerced(const AEDesc* theAEDesc, DescType desiredType, void* dataPtr, Size maximumSize) {
  Checked({Check{theAEDesc, __LINE__}, Check{dataPtr, __LINE__}});
  if (theAEDesc != nullptr && theAEDesc->descriptorType == desiredType)
    return UCarbon::AEGetDescData(theAEDesc, dataPtr, maximumSize);
  AEDesc coerced;
  AEInitializeDesc(&coerced);
  OSErr status = ::AECoerceDesc(theAEDesc, desiredType, &coerced);
  if (status == noErr) {
    status = UCarbon::AEGetDescData(&coerced, dataPtr, maximumSize);
    AEDisposeDesc(&coerced);
  }
  return status;
}

Handle AEDescToHandle(const AEDesc* theAEDesc, DescType desiredType) {
  Size size = UCarbon::AEGetDescDataSize(theAEDesc);
  Handle handle = NewHandle(size);
  if (handle == nullptr) return nullptr;
  HLock(handle);
  OSErr status = UCarbon::AEGetDescDataCoerced(theAEDesc, desiredType, *handle, size);
  HUnlock(handle);
  if (status != noErr) {
    DisposeHandle(handle);
    return nullptr;
  }
  return handle;
}

void c2pstrcpy(Str255 dst, const char* src) { ::c2pstrcpy(dst, src); }

void p2cstrcpy(char* dst, ConstStr255Param src) { ::p2cstrcpy(dst, src); }

OSStatus InitOpenTransportInContext(OTInitializationFlags flags, OTClientContextPtr* outClientContext) {
  return ::InitOpenTransportInContext(flags, outClientContext);
}

void CloseOpenTransportInContext(OTClientContextPtr clientContext) { ::CloseOpenTransportInContext(clientContext); }

}  // namespace UCarbon
