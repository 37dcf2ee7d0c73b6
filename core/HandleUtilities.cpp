#include "core/HandleUtilities.h"

#include "core/SystemSettings.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstring>

OSErr allocateHandle(Handle* h, Size size) {
  // There is no separate temporary memory here (kCapRealTempMemory is never
  // set), so every handle comes from the application heap.
  *h = NewHandle(size);
  OSErr status = MemError();
  if (*h == nullptr && status == noErr) status = memFullErr;
  if (status != noErr && *h != nullptr) {
    DisposeHandle(*h);
    *h = nullptr;
  }
  return status;
}

OSErr handleFromBytes(const void* bytes, Handle* h, Size size) {
  OSErr status = allocateHandle(h, size);
  if (status != noErr) return status;
  if (size > 0) std::memcpy(**h, bytes, size_t(size));
  return noErr;
}

OSErr duplicateHandleInPlace(Handle* h) {
  Handle source = *h;
  Size size = source != nullptr ? GetHandleSize(source) : 0;
  Handle copy = nullptr;
  OSErr status = allocateHandle(&copy, size);
  if (status == noErr && size > 0) std::memcpy(*copy, *source, size_t(size));
  *h = copy;
  return status;
}

OSErr copyHandleContents(Handle destination, Handle source) {
  Size size = GetHandleSize(source);
  OSErr status = MemError();
  if (status != noErr) return status;
  status = resizeHandleMoving(destination, size);
  if (status == noErr && size > 0) std::memmove(*destination, *source, size_t(size));
  return status;
}

OSErr resizeHandleMoving(Handle h, Size new_size) {
  // The substitute heap is never fragmented: SetHandleSize already moves an
  // unlocked block wherever there is room, which is what moving the
  // contents out and back achieved on the classic heap. What stays is the
  // rule that a locked block cannot move, and that failure changes nothing.
  SetHandleSize(h, new_size);
  return MemError();
}
