// Descriptors as a stream of bytes, for sending them to another process:
// the type, then either the data or the items (with their keywords) of a
// list or a record, every number big-endian.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

#include <vector>

enum : OSErr { errAECorruptData = -1702, errAEBufferTooSmall = -1741 };

// A descriptor whose lists and records nest deeper than this is not taken.
constexpr int kAEFlattenMaxDepth = 32;

Size AESizeOfFlattenedDesc(const AEDesc* theAEDesc);
// errAEBufferTooSmall (and actualSize the size needed) when the buffer is
// too small.
OSStatus AEFlattenDesc(const AEDesc* theAEDesc, Ptr buffer, Size bufferSize, Size* actualSize);
// Reads exactly bufferSize bytes: anything cut short, nested too deep or
// followed by more bytes is errAECorruptData and leaves result null.
OSStatus AEUnflattenDesc(const void* buffer, Size bufferSize, AEDesc* result);
