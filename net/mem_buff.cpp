/*
 * Bytes are appended at write_pos and taken from read_pos within one heap block that grows on
 * demand. Integers travel high byte first, and strings carry a four-byte length with no
 * terminator. Reads are held to the current message: set_limit opens it, end_message drops what is
 * left of it. A short read doesn't stop the caller; it sets overrun through fail and returns what
 * there was.
 */
#include "net/mem_buff.h"

#include "core/Assertions.h"
#include "core/Errors.h"

#include <cstdlib>
#include <cstring>
#include <new>

void mem_buff::fail(long line) {
  overrun = true;
  InlineAssertReport("mem_buff", line);
}

void mem_buff::init() {
  release();
  data = static_cast<UInt8*>(std::malloc(kInitialSize));
  if (data == nullptr) ThrowWithReport(std::bad_alloc());
  capacity = kInitialSize;
  empty();
}

void mem_buff::release() {
  std::free(data);
  data = nullptr;
  capacity = 0;
  empty();
}

void mem_buff::reserve(UInt32 n) {
  QUOLT_INLINE_CHECK(write_pos <= capacity, "mem_buff");
  if (data != nullptr && UInt64(write_pos) + n <= capacity) return;
  QUOLT_INLINE_CHECK(read_pos <= write_pos, "mem_buff");
  UInt32 waiting = unread();
  if (data == nullptr || UInt64(waiting) + n > capacity) {
    // Growing by at least n is enough because write_pos never exceeds capacity. The sum is 64-bit
    // so that a size past 32 bits is caught before it is narrowed.
    UInt64 grown = UInt64(capacity) + (n >= kInitialSize ? n : kInitialSize);
    if (grown > 0xFFFFFFFFu) ThrowWithReport(std::bad_alloc());
    auto* bigger = static_cast<UInt8*>(std::realloc(data, grown));
    if (bigger == nullptr) ThrowWithReport(std::bad_alloc());
    data = bigger;
    capacity = UInt32(grown);
  } else {
    // The unread bytes fit once moved to the front: no need to grow.
    std::memmove(data, data + read_pos, waiting);
    // With capacity 100, read_pos 60, write_pos 90 and n 20, the 30 waiting bytes move to the
    // front and write_pos becomes 30. Bytes already read are lost to unget.
    read_pos = 0;
    write_pos = waiting;
  }
}

void mem_buff::put_bytes(const void* bytes, UInt32 n) {
  reserve(n);
  if (n > 0) std::memcpy(data + write_pos, bytes, n);
  write_pos += n;
}

void mem_buff::put_u8(UInt8 value) { put_bytes(&value, 1); }

void mem_buff::put_u32(UInt32 value) {
  UInt8 b[4] = {UInt8(value >> 24), UInt8(value >> 16), UInt8(value >> 8), UInt8(value)};
  put_bytes(b, 4);
}

void mem_buff::put_u64(UInt64 value) {
  put_u32(UInt32(value >> 32));
  put_u32(UInt32(value));
}

void mem_buff::put_string(const char* text) { put_string(text, UInt32(std::strlen(text))); }

void mem_buff::put_string(const void* bytes, UInt32 n) {
  put_u32(n);
  put_bytes(bytes, n);
}

// A short read is not a failure here: n returns the count copied, and callers decide.
void mem_buff::get_bytes(void* destination, UInt32* n) {
  UInt32 count = *n < readable() ? *n : readable();
  if (count > 0) std::memcpy(destination, data + read_pos, count);
  consumed(count);
  *n = count;
}

UInt8 mem_buff::get_u8() {
  UInt8 b = 0;
  UInt32 n = 1;
  get_bytes(&b, &n);
  if (n != 1) fail(__LINE__);
  return b;
}

UInt32 mem_buff::get_u32() {
  // Zeros stand in for missing bytes, so 12 34 alone reads as 0x12340000.
  UInt8 b[4] = {0, 0, 0, 0};
  UInt32 n = 4;
  get_bytes(b, &n);
  if (n != 4) fail(__LINE__);
  return (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | UInt32(b[3]);
}

UInt64 mem_buff::get_u64() {
  // A separate statement fixes the order: the high half is read first.
  UInt64 high = get_u32();
  return (high << 32) | get_u32();
}

void mem_buff::get_string(std::string& out) {
  UInt32 n = get_u32();
  // The length comes from the peer: never allocate more than the packet holds.
  UInt32 available = n < readable() ? n : readable();
  out.assign(reinterpret_cast<const char*>(data + read_pos), available);
  consumed(available);
  if (available != n) fail(__LINE__);
}

bool mem_buff::peek_u32(UInt32* value) const {
  // Tests unread bytes, not the limit, and consumes nothing.
  if (unread() < 4) return false;
  const UInt8* b = data + read_pos;
  *value = (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | UInt32(b[3]);
  return true;
}

void mem_buff::skip(SInt64 n) {
  if (n < 0) {
    fail(__LINE__);
    return;
  }
  UInt32 count = UInt64(n) < readable() ? UInt32(n) : readable();
  consumed(count);
  // Asking for 10 with 6 readable skips 6, then fails.
  if (count != n) fail(__LINE__);
}

void mem_buff::skip_string() { skip(get_u32()); }

void mem_buff::unget(UInt32 n) {
  if (read_pos < n) {
    fail(__LINE__);
    n = read_pos;
  }
  read_pos -= n;
  // Returned bytes count towards the message again.
  limit += n;
}

void mem_buff::set_limit(SInt64 n) {
  QUOLT_INLINE_CHECK(n >= 0, "mem_buff");
  limit = n < 0 ? 0 : n > 0xFFFFFFFF ? 0xFFFFFFFFu : UInt32(n);
}

void mem_buff::end_message() {
  UInt32 rest = limit < unread() ? limit : unread();
  if (rest != limit) fail(__LINE__);
  read_pos += rest;
  limit = 0;
}
