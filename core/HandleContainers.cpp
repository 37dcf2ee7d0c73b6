/*
 * Implements handle ownership, string interning and byte buffering on Memory Manager blocks.
 * OwnedHandle throws on failure, while StringPool answers false or 0 and OutletPtr returns an
 * OSErr. Interning hashes a string, probes the index for a stored position and, if there is none,
 * reserves room in both handles before writing. An OutletPtr fills through Append or Assign and
 * drains through Consume, and its save and load calls carry the contents through a handle as a
 * tagged block.
 */
#include "core/HandleContainers.h"

#include "core/Errors.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstring>

namespace {

// Must follow the failed call directly, because MemError reports only the latest Memory Manager
// operation. When that status is noErr, memFullErr stands in, so the thrown error never carries a
// success code.
[[noreturn]] void ThrowMemoryStatus() {
  OSErr status = MemError();
  ThrowWithReport(OSError(status != noErr ? status : OSErr(memFullErr)));
}

constexpr SInt32 kOutletSlack = 2048;
constexpr FourCharCode kOutletTag = FOUR_CHAR_CODE("OTP1");

void PutBigEndian(UInt8* out, UInt32 value) {
  out[0] = UInt8(value >> 24);
  out[1] = UInt8(value >> 16);
  out[2] = UInt8(value >> 8);
  out[3] = UInt8(value);
}

UInt32 GetBigEndian(const char* in) {
  auto* b = reinterpret_cast<const UInt8*>(in);
  return UInt32(b[0]) << 24 | UInt32(b[1]) << 16 | UInt32(b[2]) << 8 | b[3];
}

}  // namespace

// ---- OwnedHandle ----------------------------------------------------------

OwnedHandle::OwnedHandle(Size size) {
  Handle h = NewHandle(size > 1 ? size : 1);
  if (h == nullptr) ThrowMemoryStatus();
  handle_ = h;
}

OwnedHandle::~OwnedHandle() {
  if (handle_ != nullptr) DisposeHandle(handle_);
}

void OwnedHandle::Adopt(Handle handle) {
  if (handle == nullptr) ThrowMemoryStatus();
  // Adopting the handle already held must not dispose of it, or the owner would keep a dead
  // handle.
  if (handle_ != nullptr && handle_ != handle) DisposeHandle(handle_);
  handle_ = handle;
}

Size OwnedHandle::GetSize() const { return handle_ != nullptr ? GetHandleSize(handle_) : 0; }

Handle OwnedHandle::Release() {
  Handle h = handle_;
  handle_ = nullptr;
  return h;
}

// ---- StringPool --------------------------------------------------------------

namespace {

constexpr UInt32 kFirstSlots = 16;
constexpr Size kFirstStringRoom = 256;

UInt32 HashOf(const char* string) {
  UInt32 hash = 2166136261u;  // FNV-1a
  // Bytes are read as unsigned, so characters above 127 hash alike whether or not char is signed.
  for (const auto* b = reinterpret_cast<const UInt8*>(string); *b != 0; ++b) hash = (hash ^ *b) * 16777619u;
  return hash;
}

UInt32 SlotCount(const StringPool& pool) { return UInt32(GetHandleSize(pool.index) / Size(sizeof(UInt32))); }

// A slot for a new position in a table with a free one.
UInt32 FreeSlot(StringPool& pool, UInt32* slots, UInt32 mask, UInt32 hash) {
  UInt32 i = hash & mask;
  for (;; i = (i + 1) & mask) {
    ++pool.probes;
    if (slots[i] == 0) return i;
  }
}

// Doubles the table (kept at most half full) into a new handle; false, with
// the pool unchanged, when memory cannot be had.
bool GrowIndex(StringPool& pool) {
  // A new pool has an empty index, so the first growth goes from 0 to 16 slots and the rehash loop
  // has nothing to move.
  UInt32 old_slots = SlotCount(pool);
  UInt32 slots = old_slots < kFirstSlots ? kFirstSlots : old_slots * 2;
  if (slots > 0x10000000u) return false;
  Handle grown = NewHandleClear(Size(slots) * Size(sizeof(UInt32)));
  if (grown == nullptr) return false;
  // Both handles are dereferenced only after the allocation, which may move blocks. The table
  // stores no hashes, so each string is hashed again to find its slot under the wider mask.
  auto* to = reinterpret_cast<UInt32*>(*grown);
  const auto* from = reinterpret_cast<const UInt32*>(*pool.index);
  for (UInt32 i = 0; i < old_slots; ++i)
    if (from[i] != 0) to[FreeSlot(pool, to, slots - 1, HashOf(*pool.strings + from[i] - 1))] = from[i];
  DisposeHandle(pool.index);
  pool.index = grown;
  return true;
}

// Room for `needed` bytes of strings, grown by half again at least so that
// interning many names copies the bytes only a few times.
bool ReserveStrings(StringPool& pool, Size needed) {
  Size room = GetHandleSize(pool.strings);
  if (needed <= room) return true;
  // With 256 bytes of room and 257 needed, this asks for 384. If that fails, the exact 257 is
  // tried before giving up.
  Size grown = room + room / 2;
  if (grown < kFirstStringRoom) grown = kFirstStringRoom;
  if (grown < needed || grown > 0x7FFFFFFF) grown = needed;
  SetHandleSize(pool.strings, grown);
  if (MemError() == noErr) return true;
  if (grown == needed) return false;
  SetHandleSize(pool.strings, needed);
  return MemError() == noErr;
}

}  // namespace

bool StringPool::Create(StringPool& pool) {
  pool.strings = NewHandle(0);
  pool.index = NewHandle(0);
  pool.count = 0;
  pool.length = 0;
  pool.probes = 0;
  // Either allocation may have failed alone, and Dispose skips the null one.
  if (pool.strings == nullptr || pool.index == nullptr) {
    Dispose(pool);
    return false;
  }
  return true;
}

void StringPool::Dispose(StringPool& pool) {
  if (pool.strings != nullptr) DisposeHandle(pool.strings);
  if (pool.index != nullptr) DisposeHandle(pool.index);
  pool.strings = nullptr;
  pool.index = nullptr;
  pool.count = 0;
  pool.length = 0;
}

UInt32 StringPool::Intern(StringPool& pool, const char* string) {
  UInt32 hash = HashOf(string);
  UInt32 slots = SlotCount(pool);
  if (slots != 0) {
    const auto* table = reinterpret_cast<const UInt32*>(*pool.index);
    // Linear probing wraps by mask, which needs a power-of-two slot count. The search ends because
    // the table is at most half full and so has a free slot.
    for (UInt32 i = hash & (slots - 1);; i = (i + 1) & (slots - 1)) {
      ++pool.probes;
      UInt32 position = table[i];
      if (position == 0) break;
      if (std::strcmp(string, *pool.strings + position - 1) == 0) return position;
    }
  }

  // Room for the bytes and a table slot before writing either, so that a
  // failure leaves the pool as it was.
  size_t length = std::strlen(string) + 1;
  if (SInt64(pool.length) + SInt64(length) >= 0x7FFFFFFF) return 0;
  if (!ReserveStrings(pool, Size(pool.length) + Size(length))) return 0;
  // Counts the string about to be added: with 16 slots the eighth still fits, while the ninth
  // gives 18 > 16 and doubles the table to 32.
  if (SInt64(pool.count + 1) * 2 > SInt64(slots)) {
    if (!GrowIndex(pool)) return 0;
    slots = SlotCount(pool);
  }
  UInt32 offset = pool.length;
  std::memcpy(*pool.strings + offset, string, length);
  pool.length += UInt32(length);
  // The index is dereferenced afresh because GrowIndex may have replaced the handle and
  // ReserveStrings may have moved blocks.
  auto* table = reinterpret_cast<UInt32*>(*pool.index);
  table[FreeSlot(pool, table, slots - 1, hash)] = offset + 1;
  ++pool.count;
  // Storing "abc" first returns 1 and uses 4 bytes, so the next new string gets position 5.
  return offset + 1;
}

// The pointer leads into a relocatable block, so use it before anything can move or resize that
// block; CopyOut gives a copy that lasts.
const char* StringPool::At(const StringPool& pool, UInt32 position) {
  if (pool.strings == nullptr || position < 1 || position > pool.length) return nullptr;
  return *pool.strings + (position - 1);
}

bool StringPool::CopyOut(const StringPool& pool, UInt32 position, char* buffer, size_t capacity) {
  const char* string = At(pool, position);
  if (string == nullptr) return false;
  size_t length = std::strlen(string) + 1;
  if (length > capacity) return false;
  std::memcpy(buffer, string, length);
  return true;
}

// ---- OutletPtr ------------------------------------------------------------------

OutletPtr::~OutletPtr() {
  if (block_ != nullptr) DisposePtr(block_);
}

void OutletPtr::Initialize() {
  capacity_ = 0;
  block_ = nullptr;
  length_ = 0;
}

void OutletPtr::Reset() {
  length_ = 0;
  // A first Append of even one byte allocates more than 2048 bytes, so resetting after it frees
  // the block.
  if (capacity_ > kOutletSlack) {
    DisposePtr(block_);
    block_ = nullptr;
    capacity_ = 0;
  }
}

OSErr OutletPtr::SaveToHandle(Handle handle) {
  UInt8 header[8];
  PutBigEndian(header, kOutletTag);
  PutBigEndian(header + 4, UInt32(length_));
  OSErr status = PtrAndHand(header, handle, 8);
  if (status == noErr && block_ != nullptr && length_ != 0) status = PtrAndHand(block_, handle, length_);
  return status;
}

OSErr OutletPtr::LoadFromHandle(Handle handle, SInt32& offset) {
  SInt64 size = GetHandleSize(handle);
  if (offset < 0 || size < SInt64(offset) + 8) return paramErr;
  if (GetBigEndian(*handle + offset) != kOutletTag) return paramErr;
  SInt32 length = SInt32(GetBigEndian(*handle + offset + 4));
  // A stored length above 0x7FFFFFFF turns negative in the cast and is refused here. All checks
  // precede Reset, so a malformed block leaves the present contents alone.
  if (length < 0 || size < SInt64(offset) + 8 + length) return paramErr;
  Reset();
  SInt8 state = HGetState(handle);
  // Append may allocate while it holds a raw pointer into this handle, so the block must not move.
  // The earlier state is restored afterwards, even when Append fails.
  HLock(handle);
  OSErr status = Append(*handle + offset + 8, length);
  HSetState(handle, state);
  if (status != noErr) return status;
  offset += 8 + length;
  return noErr;
}

OSErr OutletPtr::Append(const void* bytes, SInt32 n) {
  if (n < 0) return paramErr;
  // Comparing the remaining room avoids overflowing length_ + n.
  if (block_ != nullptr && capacity_ - length_ >= n) {
    if (n > 0) std::memcpy(block_ + length_, bytes, size_t(n));
  } else {
    // Appending 100 bytes to an empty buffer allocates 2148, leaving 2048 for later calls. The old
    // block is released only after the new one exists, so a failed allocation keeps the contents.
    SInt64 wanted = SInt64(length_) + n + kOutletSlack;
    if (wanted > 0x7FFFFFFF) return memFullErr;
    Ptr grown = NewPtr(Size(wanted));
    if (grown == nullptr) return memFullErr;
    if (length_ > 0) std::memcpy(grown, block_, size_t(length_));
    if (block_ != nullptr) DisposePtr(block_);
    block_ = grown;
    capacity_ = SInt32(wanted);
    if (n > 0) std::memcpy(block_ + length_, bytes, size_t(n));
  }
  length_ += n;
  return noErr;
}

OSErr OutletPtr::Assign(const void* bytes, SInt32 n) {
  if (n < 0) return paramErr;
  if (n > capacity_) {
    SInt64 wanted = SInt64(n) + kOutletSlack;
    if (wanted > 0x7FFFFFFF) return memFullErr;
    Ptr fresh = NewPtr(Size(wanted));
    if (fresh == nullptr) return memFullErr;
    if (n > 0) std::memcpy(fresh, bytes, size_t(n));
    // The old block goes only after the copy, and the branch below uses memmove, so bytes may
    // point into this buffer's own contents.
    if (block_ != nullptr) DisposePtr(block_);
    block_ = fresh;
    capacity_ = SInt32(wanted);
  } else if (n > 0) {
    std::memmove(block_, bytes, size_t(n));
  }
  length_ = n;
  return noErr;
}

// Drops n bytes from the front and slides the rest down. A negative n does nothing; consuming
// everything goes through Reset, which may free the block.
void OutletPtr::Consume(SInt32 n) {
  if (n >= 0 && n < length_) {
    std::memmove(block_, block_ + n, size_t(length_ - n));
    length_ -= n;
  } else if (n >= length_) {
    Reset();
  }
}

// Here n is the number of bytes cut from the end, not the new length: 10 bytes with n = 3 leaves
// 7. The capacity stays.
void OutletPtr::Truncate(SInt32 n) {
  if (n < 0) return;
  length_ = n >= length_ ? 0 : length_ - n;
}
