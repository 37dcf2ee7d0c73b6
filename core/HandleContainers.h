// Small owners of Memory Manager blocks: one handle, a pool of interned
// strings, and a growable byte buffer.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>

// Owns one handle and disposes of it, so that an exception cannot leak it.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  // A new handle of the size (at least 1 byte); throws OSError when memory
  // cannot be had.
  explicit OwnedHandle(Size size);
  ~OwnedHandle();
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  // Takes over a handle that another call produced; a null one throws the
  // Memory Manager's status (or -108).
  void Adopt(Handle handle);
  Size GetSize() const;
  Handle Get() const { return handle_; }
  // Hands the handle to the caller, who then owns it.
  Handle Release();

 private:
  Handle handle_ = nullptr;
};

// Interned C strings: each distinct string is stored once, and callers keep
// its position (its byte offset in strings plus 1; never 0, never changed).
// A hash table finds a string again, so that interning costs the same
// however many strings the pool holds (listings bring one owner per line).
struct StringPool {
  Handle strings = nullptr;  // the strings with their zeros, in the order of interning, then room to grow
  Handle index = nullptr;    // hash table of positions (0: a free slot), a power of two long
  UInt32 count = 0;
  UInt32 length = 0;  // bytes of strings in use
  UInt64 probes = 0;  // table slots looked at or filled, all told: the pool's cost, for its tests

  // Two empty handles; false when they cannot be had.
  static bool Create(StringPool& pool);
  static void Dispose(StringPool& pool);
  // The string's position, adding it when it is new; 0 when the pool cannot
  // grow (nothing is then added).
  static UInt32 Intern(StringPool& pool, const char* string);
  // The string at a position, or null outside 1 to the length in use.
  static const char* At(const StringPool& pool, UInt32 position);
  // Copies the string with its zero into a buffer of the given capacity;
  // false (nothing copied) for a position out of range or a string that
  // does not fit.
  static bool CopyOut(const StringPool& pool, UInt32 position, char* buffer, size_t capacity);
};

// A sink of bytes that a resumable download can save and restore.
class Outlet {
 public:
  virtual void Initialize() = 0;
  virtual void Reset() = 0;
  // Appends 'OTP1', the length and the bytes (big-endian numbers).
  virtual OSErr SaveToHandle(Handle handle) = 0;
  // Reads what SaveToHandle wrote at offset and moves offset past it;
  // -50 for a block cut short or with another tag (offset unchanged).
  virtual OSErr LoadFromHandle(Handle handle, SInt32& offset) = 0;
  virtual OSErr Append(const void* bytes, SInt32 n) = 0;
  virtual ~Outlet() = default;
  virtual OSErr Assign(const void* bytes, SInt32 n) = 0;
  virtual void Consume(SInt32 n) = 0;
  virtual void Truncate(SInt32 n) = 0;
};

// A growable buffer in a pointer block, which grows by 2048 bytes more than
// it needs and gives back a block over 2048 bytes when reset.
class OutletPtr : public Outlet {
 public:
  OutletPtr() { OutletPtr::Initialize(); }
  ~OutletPtr() override;
  OutletPtr(const OutletPtr&) = delete;
  OutletPtr& operator=(const OutletPtr&) = delete;

  void Initialize() override;
  void Reset() override;
  OSErr SaveToHandle(Handle handle) override;
  OSErr LoadFromHandle(Handle handle, SInt32& offset) override;
  OSErr Append(const void* bytes, SInt32 n) override;
  OSErr Assign(const void* bytes, SInt32 n) override;
  void Consume(SInt32 n) override;
  void Truncate(SInt32 n) override;

  SInt32 Capacity() const { return capacity_; }
  SInt32 Length() const { return length_; }
  const char* Bytes() const { return block_; }

 private:
  SInt32 capacity_;
  Ptr block_;
  SInt32 length_;
};
