// The Memory Manager's blocks: relocatable handles and fixed pointer blocks.
//
// A handle is a pointer to a master pointer that points at the block's
// bytes. An unlocked block may move whenever it is resized; a locked one
// never moves, so it can only be resized within the room it already has.
// Every call records its status for MemError: 0, memFullErr (-108) when the
// heap cannot supply the memory, nilHandleErr (-109) for a null handle.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// The status of the last Memory Manager call (0 when it succeeded).
OSErr MemError();
void QuoltSetMemError(OSErr status);

// State bits of a handle, as HGetState reports them.
enum : SInt8 { kHandleLockedMask = SInt8(0x80), kHandlePurgeableMask = 0x40, kHandleIsResourceMask = 0x20 };

Handle NewHandle(Size byte_count);
Handle NewHandleClear(Size byte_count);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Grows or shrinks the block, keeping the bytes that fit. An unlocked block
// may move; a locked one fails with memFullErr when it would have to.
void SetHandleSize(Handle h, Size new_size);
void HLock(Handle h);
void HUnlock(Handle h);
SInt8 HGetState(Handle h);
void HSetState(Handle h, SInt8 flags);
// Releases the block but keeps the master pointer (then null) valid.
void EmptyHandle(Handle h);
// Gives the handle a new block of the size; the old contents are lost.
void ReallocateHandle(Handle h, Size size);
// Appends bytes to the handle's block.
OSErr PtrAndHand(const void* ptr, Handle h, Size size);
// Replaces *h by a new handle holding a copy of its contents.
OSErr HandToHand(Handle* h);
// A new handle holding a copy of the bytes, into *result.
OSErr PtrToHand(const void* source, Handle* result, long size);

Ptr NewPtr(Size byte_count);
Ptr NewPtrClear(Size byte_count);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

void BlockMove(const void* source, void* dest, Size byte_count);
void BlockMoveData(const void* source, void* dest, Size byte_count);

// The size of the application heap in bytes: allocations that would take the
// blocks in use past it fail with memFullErr, as in a fixed partition.
// 0 (the default) leaves only the system's own limit.
void QuoltSetHeapLimit(long long bytes);
