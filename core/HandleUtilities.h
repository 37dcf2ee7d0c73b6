// Creating, copying and growing handles for the older modules. Every
// operation returns a Memory Manager status and never throws.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// A new handle of the size in *h, or null and the failure's status.
OSErr allocateHandle(Handle* h, Size size);
// A new handle holding a copy of the bytes, or null.
OSErr handleFromBytes(const void* bytes, Handle* h, Size size);
// Replaces *h by a new copy of its handle (an empty one for null); the old
// handle stays with its owner. Null on failure.
OSErr duplicateHandleInPlace(Handle* h);
// Resizes destination to the source's size and copies the source's bytes.
OSErr copyHandleContents(Handle destination, Handle source);
// Resizes the handle; an unlocked block moves when it cannot grow in place,
// and a handle that cannot grow keeps its size and contents (memFullErr).
OSErr resizeHandleMoving(Handle h, Size new_size);
