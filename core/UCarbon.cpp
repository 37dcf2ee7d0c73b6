/*
 * Passes calls on to the platform functions of the same names, adding null reports to the two
 * basic descriptor wrappers. AEDescToHandle builds on AEGetDescDataSize and AEGetDescDataCoerced,
 * and the latter ends in the checked AEGetDescData, so a null descriptor can be reported more than
 * once on its way down. Nothing is kept between calls.
 */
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
  // CheckArgument stands before "&& all" on purpose: the other way round, the first null would
  // stop the later arguments from being reported.
  for (const Check& check : checks) all = CheckArgument(check.argument, check.line) && all;
  return all;
}

}  // namespace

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
  // Data that already has the wanted type is read directly; otherwise a temporary descriptor is
  // made, which is disposed of here once the coercion has succeeded.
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
  // Locked because *handle is passed as a plain pointer, which must stay valid while the data is
  // copied.
  HLock(handle);
  OSErr status = UCarbon::AEGetDescDataCoerced(theAEDesc, desiredType, *handle, size);
  HUnlock(handle);
  if (status != noErr) {
    DisposeHandle(handle);
    return nullptr;
  }
  // The caller owns the handle from here and disposes of it.
  return handle;
}

void c2pstrcpy(Str255 dst, const char* src) { ::c2pstrcpy(dst, src); }

void p2cstrcpy(char* dst, ConstStr255Param src) { ::p2cstrcpy(dst, src); }

OSStatus InitOpenTransportInContext(OTInitializationFlags flags, OTClientContextPtr* outClientContext) {
  return ::InitOpenTransportInContext(flags, outClientContext);
}

void CloseOpenTransportInContext(OTClientContextPtr clientContext) { ::CloseOpenTransportInContext(clientContext); }

}  // namespace UCarbon
