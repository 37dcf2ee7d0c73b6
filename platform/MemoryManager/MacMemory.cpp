#include "MacMemory.h"

namespace {
OSErr last_memory_status = noErr;
}

OSErr MemError() { return last_memory_status; }

void QuoltSetMemError(OSErr status) { last_memory_status = status; }

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Block {
  char* master;  // first, so that a Handle is the block's address
  Size size;
};

Block* BlockOf(Handle handle) { return reinterpret_cast<Block*>(handle); }

}  // namespace

Handle NewHandle(Size size) {
  if (size < 0) {
    QuoltSetMemError(paramErr);
    return nullptr;
  }
  auto* block = new (std::nothrow) Block{nullptr, size};
  char* bytes = block != nullptr ? static_cast<char*>(std::calloc(size_t(size) + 1, 1)) : nullptr;
  if (bytes == nullptr) {
    delete block;
    QuoltSetMemError(memFullErr);
    return nullptr;
  }
  block->master = bytes;
  QuoltSetMemError(noErr);
  return &block->master;
}

void DisposeHandle(Handle handle) {
  if (handle == nullptr) return;
  Block* block = BlockOf(handle);
  std::free(block->master);
  delete block;
  QuoltSetMemError(noErr);
}

Size GetHandleSize(Handle handle) {
  if (handle == nullptr) {
    QuoltSetMemError(nilHandleErr);
    return 0;
  }
  QuoltSetMemError(noErr);
  return BlockOf(handle)->size;
}

void SetHandleSize(Handle handle, Size size) {
  if (handle == nullptr || size < 0) {
    QuoltSetMemError(handle == nullptr ? nilHandleErr : paramErr);
    return;
  }
  Block* block = BlockOf(handle);
  auto* bytes = static_cast<char*>(std::realloc(block->master, size_t(size) + 1));
  if (bytes == nullptr) {
    QuoltSetMemError(memFullErr);
    return;
  }
  if (size > block->size) std::memset(bytes + block->size, 0, size_t(size - block->size));
  block->master = bytes;
  block->size = size;
  QuoltSetMemError(noErr);
}

OSErr HandToHand(Handle* handle) {
  if (handle == nullptr || *handle == nullptr) return nilHandleErr;
  Handle copy = NewHandle(GetHandleSize(*handle));
  if (copy == nullptr) return MemError();
  std::memcpy(*copy, **handle, size_t(GetHandleSize(*handle)));
  *handle = copy;
  return noErr;
}

OSErr PtrToHand(const void* source, Handle* result, long size) {
  if (result == nullptr || size < 0 || size > 0x7fffffffL) return paramErr;
  Handle copy = NewHandle(Size(size));
  if (copy == nullptr) return MemError();
  if (size > 0) std::memcpy(*copy, source, size_t(size));
  *result = copy;
  return noErr;
}
