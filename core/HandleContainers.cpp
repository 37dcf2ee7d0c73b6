#include "HandleContainers.h"

#include "Errors.h"
#include "MacMemory.h"

#include <cstring>

namespace {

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

bool StringPool::Create(StringPool& pool) {
  pool.strings = NewHandle(0);
  pool.offsets = NewHandle(0);
  pool.count = 0;
  if (pool.strings == nullptr || pool.offsets == nullptr) {
    Dispose(pool);
    return false;
  }
  return true;
}

void StringPool::Dispose(StringPool& pool) {
  if (pool.strings != nullptr) DisposeHandle(pool.strings);
  if (pool.offsets != nullptr) DisposeHandle(pool.offsets);
  pool.strings = nullptr;
  pool.offsets = nullptr;
  pool.count = 0;
}

UInt32 StringPool::Intern(StringPool& pool, const char* string) {
  SInt64 low = 0, high = SInt64(pool.count) - 1;
  {
    const char* strings = *pool.strings;
    const auto* offsets = reinterpret_cast<const UInt32*>(*pool.offsets);
    while (low <= high) {
      SInt64 middle = (low + high) / 2;
      int order = std::strcmp(string, strings + offsets[middle]);
      if (order == 0) return offsets[middle] + 1;
      if (order < 0)
        high = middle - 1;
      else
        low = middle + 1;
    }
  }

  // Grow both handles before writing into either, so that a failure leaves
  // the pool as it was.
  Size old_size = GetHandleSize(pool.strings);
  size_t length = std::strlen(string) + 1;
  if (SInt64(old_size) + SInt64(length) >= 0x7FFFFFFF) return 0;
  Size offsets_size = Size(pool.count * sizeof(UInt32));
  SetHandleSize(pool.offsets, offsets_size + Size(sizeof(UInt32)));
  if (MemError() != noErr) return 0;
  SetHandleSize(pool.strings, old_size + Size(length));
  if (MemError() != noErr) {
    SetHandleSize(pool.offsets, offsets_size);
    return 0;
  }
  std::memcpy(*pool.strings + old_size, string, length);
  auto* offsets = reinterpret_cast<UInt32*>(*pool.offsets);
  size_t at = size_t(high + 1);
  std::memmove(offsets + at + 1, offsets + at, (pool.count - at) * sizeof(UInt32));
  offsets[at] = UInt32(old_size);
  ++pool.count;
  return UInt32(old_size) + 1;
}

const char* StringPool::At(const StringPool& pool, UInt32 position) {
  if (pool.strings == nullptr || position < 1 || position > UInt32(GetHandleSize(pool.strings))) return nullptr;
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
  if (length < 0 || size < SInt64(offset) + 8 + length) return paramErr;
  Reset();
  SInt8 state = HGetState(handle);
  HLock(handle);
  OSErr status = Append(*handle + offset + 8, length);
  HSetState(handle, state);
  if (status != noErr) return status;
  offset += 8 + length;
  return noErr;
}

OSErr OutletPtr::Append(const void* bytes, SInt32 n) {
  if (n < 0) return paramErr;
  if (block_ != nullptr && capacity_ - length_ >= n) {
    if (n > 0) std::memcpy(block_ + length_, bytes, size_t(n));
  } else {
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
    if (block_ != nullptr) DisposePtr(block_);
    block_ = fresh;
    capacity_ = SInt32(wanted);
  } else if (n > 0) {
    std::memmove(block_, bytes, size_t(n));
  }
  length_ = n;
  return noErr;
}

void OutletPtr::Consume(SInt32 n) {
  if (n >= 0 && n < length_) {
    std::memmove(block_, block_ + n, size_t(length_ - n));
    length_ -= n;
  } else if (n >= length_) {
    Reset();
  }
}

void OutletPtr::Truncate(SInt32 n) {
  if (n < 0) return;
  length_ = n >= length_ ? 0 : length_ - n;
}
