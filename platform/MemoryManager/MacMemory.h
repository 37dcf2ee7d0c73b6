// The Memory Manager's record of the last allocation failure.
#pragma once

#include "MacTypes.h"

// The status of the last Memory Manager call (0 when it succeeded).
OSErr MemError();
void QuoltSetMemError(OSErr status);

// Relocatable blocks: a handle points at the block's master pointer. The
// block's size is kept beside the master pointer; a 0-byte block still has
// a master pointer.
Handle NewHandle(Size size);
void DisposeHandle(Handle handle);
Size GetHandleSize(Handle handle);
// Keeps the first bytes; new bytes are zero. Sets MemError.
void SetHandleSize(Handle handle, Size size);
// A copy of *handle in a new block, into *handle (Memory Manager semantics).
OSErr HandToHand(Handle* handle);
OSErr PtrToHand(const void* source, Handle* result, long size);
