// A growable byte buffer in which SFTP packets are built and read.
//
// Reads never go past the write position nor past the message limit (the
// bytes left in the packet being read): a read that asks for more fails its
// check, takes only what is there, and marks the buffer as overrun, which
// the packet readers turn into a refused reply.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>
#include <string>

struct mem_buff {
  UInt8* data = nullptr;
  UInt32 capacity = 0;
  UInt32 read_pos = 0;
  UInt32 write_pos = 0;
  UInt32 limit = 0;
  bool overrun = false;

  enum : UInt32 { kInitialSize = 4096 };

  mem_buff() = default;
  ~mem_buff() { release(); }
  mem_buff(const mem_buff&) = delete;
  mem_buff& operator=(const mem_buff&) = delete;

  void init();
  void release();
  // Both positions and the limit back to 0.
  void empty() {
    read_pos = write_pos = limit = 0;
    overrun = false;
  }
  UInt32 unread() const { return write_pos - read_pos; }

  void reserve(UInt32 n);
  void put_bytes(const void* bytes, UInt32 n);
  void put_u8(UInt8 value);
  void put_u32(UInt32 value);
  void put_u64(UInt64 value);
  void put_string(const char* text);
  void put_string(const void* bytes, UInt32 n);

  void get_bytes(void* destination, UInt32* n);
  UInt8 get_u8();
  UInt32 get_u32();
  UInt64 get_u64();
  void get_string(std::string& out);
  bool peek_u32(UInt32* value) const;
  void skip(SInt64 n);
  void skip_string();
  void unget(UInt32 n);
  void set_limit(SInt64 n);
  void end_message();

 private:
  // Bytes that may be read now: the unread ones, at most the limit.
  UInt32 readable() const { return unread() < limit ? unread() : limit; }
  void consumed(UInt32 n) {
    read_pos += n;
    limit = n < limit ? limit - n : 0;
  }
  void fail(long line);
};
