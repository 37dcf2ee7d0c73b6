// Wrappers of platform calls under the calls' own names. The checked ones
// report a null reference or pointer argument as the older modules' failed
// check (a stack trace and "Quolt ASSERT Failed UCarbon.cpp:<line>" on
// standard error) and then make the call all the same: the platform answers
// paramErr (or an empty result) without touching the null.
// The wrappers of the window toolkit's calls are in UCarbonToolbox.h.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OpenTransport/OpenTransport.h"
#include "platform/TextUtils/TextUtils.h"

namespace UCarbon {

// Reports a null argument; true when it is present.
bool CheckArgument(const void* argument, long line);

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
