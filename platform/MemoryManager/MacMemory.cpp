/*
 * Provides resizable handle blocks and fixed pointer blocks on top of malloc, with an optional cap
 * on their total size. A Handle is really the address of a HandleRecord, and a Ptr is the address
 * just past a PtrHeader, so each call finds its bookkeeping from the address alone. Allocating,
 * resizing and freeing all adjust one shared byte count, which Fits compares with the cap.
 * Functions without an error result leave their status for MemError, which must be read before the
 * next call replaces it.
 */
#include "platform/MemoryManager/MacMemory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

OSErr last_memory_status = noErr;

// The bytes of all live blocks, checked against the heap limit.
long long bytes_in_use = 0;
long long heap_limit = 0;

// A handle points at `master`, the first member, so *h is the block.
struct HandleRecord {
  char* master = nullptr;
  Size size = 0;
  Size room = 0;  // bytes allocated behind master; a locked block grows only within it
  SInt8 state = 0;
};
static_assert(offsetof(HandleRecord, master) == 0);

// Valid only for handles made by NewHandle that have not been disposed of; nothing here can check
// that.
HandleRecord* RecordOf(Handle h) { return reinterpret_cast<HandleRecord*>(h); }

// Pointer blocks carry their size in front of the bytes.
struct alignas(16) PtrHeader {
  // The alignment pads the header to 16 bytes, so the bytes after it are as well aligned as
  // malloc's own address.
  Size size;
};

// Counts requested bytes, not headers or padding. With a limit of 1000 and 900 in use, a growth of
// 100 fits and 101 does not.
bool Fits(long long growth) { return heap_limit == 0 || bytes_in_use + growth <= heap_limit; }

OSErr Status(OSErr status) {
  last_memory_status = status;
  return status;
}

}  // namespace

OSErr MemError() { return last_memory_status; }

void QuoltSetMemError(OSErr status) { last_memory_status = status; }

void QuoltSetHeapLimit(long long bytes) { heap_limit = bytes; }

Handle NewHandle(Size byte_count) {
  if (byte_count < 0) {
    Status(paramErr);
    return nullptr;
  }
  if (!Fits(byte_count)) {
    Status(memFullErr);
    return nullptr;
  }
  // The nothrow form turns a failed allocation into memFullErr instead of an exception.
  auto* record = new (std::nothrow) HandleRecord;
  // An empty block still has an address, as on the classic heap.
  char* block = record != nullptr ? static_cast<char*>(std::malloc(size_t(byte_count > 0 ? byte_count : 1))) : nullptr;
  if (block == nullptr) {
    delete record;
    Status(memFullErr);
    return nullptr;
  }
  record->master = block;
  record->size = byte_count;
  // The room is 1 for an empty block, matching what was allocated, while its size stays 0 and adds
  // nothing to the byte count.
  record->room = byte_count > 0 ? byte_count : 1;
  bytes_in_use += byte_count;
  Status(noErr);
  return reinterpret_cast<Handle>(record);
}

Handle NewHandleClear(Size byte_count) {
  Handle h = NewHandle(byte_count);
  if (h != nullptr && byte_count > 0) std::memset(*h, 0, size_t(byte_count));
  return h;
}

void DisposeHandle(Handle h) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return;
  }
  HandleRecord* record = RecordOf(h);
  // An emptied handle has size 0 and a null master, so the count stays put and free does nothing.
  bytes_in_use -= record->size;
  std::free(record->master);
  delete record;
  Status(noErr);
}

Size GetHandleSize(Handle h) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return 0;
  }
  Status(noErr);
  return RecordOf(h)->size;
}

void SetHandleSize(Handle h, Size new_size) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return;
  }
  if (new_size < 0) {
    Status(paramErr);
    return;
  }
  HandleRecord* record = RecordOf(h);
  if (record->master == nullptr) {
    Status(nilHandleErr);  // an emptied handle needs ReallocateHandle
    return;
  }
  long long growth = (long long)new_size - record->size;
  // Only growth is tested, so a block can still shrink after the limit was set below what is in
  // use.
  if (growth > 0 && !Fits(growth)) {
    Status(memFullErr);
    return;
  }
  // A locked block shrinks in place and keeps its room: cut from 100 bytes to 40, it can grow back
  // to 100 without moving, but 101 gives memFullErr. An unlocked block is reallocated whenever its
  // size and room differ.
  if (new_size > record->room || (new_size < record->room && !(record->state & kHandleLockedMask))) {
    if (record->state & kHandleLockedMask) {
      Status(memFullErr);
      return;
    }
    size_t room = size_t(new_size > 0 ? new_size : 1);
    char* moved = static_cast<char*>(std::realloc(record->master, room));
    // A failed realloc leaves the old block valid, so the handle is unchanged.
    if (moved == nullptr) {
      Status(memFullErr);
      return;
    }
    record->master = moved;
    record->room = Size(room);
  }
  // The growth is negative for a shrinking block, which lowers the count.
  bytes_in_use += growth;
  record->size = new_size;
  Status(noErr);
}

void HLock(Handle h) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return;
  }
  RecordOf(h)->state |= kHandleLockedMask;
  Status(noErr);
}

void HUnlock(Handle h) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return;
  }
  RecordOf(h)->state &= SInt8(~kHandleLockedMask);
  Status(noErr);
}

SInt8 HGetState(Handle h) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return 0;
  }
  Status(noErr);
  return RecordOf(h)->state;
}

void HSetState(Handle h, SInt8 flags) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return;
  }
  // Replaces every bit, the lock included, so a caller can save the state with HGetState, lock the
  // handle and later put the state back.
  RecordOf(h)->state = flags;
  Status(noErr);
}

void EmptyHandle(Handle h) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return;
  }
  HandleRecord* record = RecordOf(h);
  if (record->state & kHandleLockedMask) {
    Status(-112);  // memPurErr: a locked block cannot be released
    return;
  }
  bytes_in_use -= record->size;
  std::free(record->master);
  record->master = nullptr;
  record->size = 0;
  record->room = 0;
  Status(noErr);
}

void ReallocateHandle(Handle h, Size size) {
  if (h == nullptr) {
    Status(nilHandleErr);
    return;
  }
  if (size < 0) {
    Status(paramErr);
    return;
  }
  HandleRecord* record = RecordOf(h);
  if (record->state & kHandleLockedMask) {
    Status(-112);
    return;
  }
  // Only the difference counts, because the old block is given up: going from 300 bytes to 500
  // needs 200 more under the limit.
  if (!Fits((long long)size - record->size)) {
    Status(memFullErr);
    return;
  }
  // The new block is obtained before the old one is freed, so a failure leaves the old contents in
  // place.
  char* block = static_cast<char*>(std::malloc(size_t(size > 0 ? size : 1)));
  if (block == nullptr) {
    Status(memFullErr);
    return;
  }
  bytes_in_use += (long long)size - record->size;
  std::free(record->master);
  record->master = block;
  record->size = size;
  record->room = size > 0 ? size : 1;
  Status(noErr);
}

OSErr PtrAndHand(const void* ptr, Handle h, Size size) {
  if (h == nullptr) return Status(nilHandleErr);
  if (size < 0) return Status(paramErr);
  Size old_size = GetHandleSize(h);
  // Adding in long long keeps the sum from overflowing before the test: 0x7FFFFFF0 plus 0x20 is
  // 0x80000010 and is refused.
  if ((long long)old_size + size > 0x7FFFFFFF) return Status(memFullErr);
  SetHandleSize(h, old_size + size);
  // SetHandleSize returns nothing, so its outcome is read here. It fails for an emptied handle and
  // for a locked one without enough room.
  if (MemError() != noErr) return MemError();
  // *h is read after the resize because the block may have moved.
  if (size > 0) std::memcpy(*h + old_size, ptr, size_t(size));
  return Status(noErr);
}

OSErr HandToHand(Handle* h) {
  if (h == nullptr || *h == nullptr) return Status(nilHandleErr);
  Size size = GetHandleSize(*h);
  Handle copy = NewHandle(size);
  if (copy == nullptr) return MemError();
  if (size > 0) std::memcpy(*copy, **h, size_t(size));
  *h = copy;
  // The original handle is not disposed of, so the caller must have kept it elsewhere. The copy
  // starts unlocked, with no state bits set.
  return Status(noErr);
}

Ptr NewPtr(Size byte_count) {
  if (byte_count < 0) {
    Status(paramErr);
    return nullptr;
  }
  if (!Fits(byte_count)) {
    Status(memFullErr);
    return nullptr;
  }
  void* block = std::malloc(sizeof(PtrHeader) + size_t(byte_count));
  if (block == nullptr) {
    Status(memFullErr);
    return nullptr;
  }
  static_cast<PtrHeader*>(block)->size = byte_count;
  bytes_in_use += byte_count;
  Status(noErr);
  return static_cast<char*>(block) + sizeof(PtrHeader);
}

Ptr NewPtrClear(Size byte_count) {
  Ptr p = NewPtr(byte_count);
  if (p != nullptr && byte_count > 0) std::memset(p, 0, size_t(byte_count));
  return p;
}

void DisposePtr(Ptr p) {
  // Disposing of a null pointer counts as success, unlike a null handle.
  if (p == nullptr) {
    Status(noErr);
    return;
  }
  // Steps back over the header, so p must be exactly the address NewPtr returned, not one inside
  // the block.
  auto* header = reinterpret_cast<PtrHeader*>(p - sizeof(PtrHeader));
  bytes_in_use -= header->size;
  std::free(header);
  Status(noErr);
}

Size GetPtrSize(Ptr p) {
  if (p == nullptr) {
    Status(nilHandleErr);
    return 0;
  }
  Status(noErr);
  return reinterpret_cast<PtrHeader*>(p - sizeof(PtrHeader))->size;
}

void BlockMove(const void* source, void* dest, Size byte_count) {
  // memmove allows the two ranges to overlap. A count of zero or less copies nothing and still
  // reports noErr.
  if (byte_count > 0) std::memmove(dest, source, size_t(byte_count));
  Status(noErr);
}

void BlockMoveData(const void* source, void* dest, Size byte_count) { BlockMove(source, dest, byte_count); }

OSErr PtrToHand(const void* source, Handle* result, long size) {
  // The range is checked while the size is still a long, before it is converted to Size.
  if (result == nullptr || size < 0 || size > 0x7FFFFFFFL) return Status(paramErr);
  Handle copy = NewHandle(Size(size));
  if (copy == nullptr) return MemError();
  if (size > 0) std::memcpy(*copy, source, size_t(size));
  *result = copy;
  return Status(noErr);
}
