// Feeds arbitrary server bytes to the FTP reply reader as the input of the
// control connection, and through the commands that read numbers and names
// out of replies (SIZE, MDTM, PWD, PASV, EPSV). The first byte picks the
// operation; the rest is what the server sends.
#include "core/DateUtilities.h"
#include "core/Transcript.h"
#include "net/FTP.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// A control connection whose server has already sent everything: the bytes
// come in small pieces, as from a network, and the connection ends with them.
class ReplyBytes : public CStream {
 public:
  ReplyBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  OSErr Result() override { return 0; }
  Boolean Connected() override { return !released_ && offset_ < size_; }
  Boolean Disconnected() override { return released_ || offset_ == size_; }
  OSErr Read(void* buffer, UInt32* length) override {
    if (released_) return -3201;
    size_t piece = std::min({size_t(*length), size_ - offset_, size_t(1 + (offset_ * 7919) % 1500)});
    std::memcpy(buffer, data_ + offset_, piece);
    offset_ += piece;
    *length = UInt32(piece);
    return 0;
  }
  UInt32 PendingOutput() override { return 0; }
  OSErr Write(const void* data, UInt32 length, Boolean) override {
    if (released_) return -3201;
    // Every command line the engine sends ends at its one CR LF.
    const char* text = static_cast<const char*>(data);
    if (length < 2 || text[length - 2] != '\r' || text[length - 1] != '\n') __builtin_trap();
    if (std::memchr(text, '\n', length - 1) != nullptr || std::memchr(text, '\r', length - 2) != nullptr)
      __builtin_trap();
    return 0;
  }
  OSErr Interrupt() override { return 0; }
  OSErr Disconnect() override {
    released_ = true;
    return 0;
  }
  OSErr Release() override {
    released_ = true;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool released_ = false;
};

class ReplyReader : public FTP {
 public:
  ReplyReader(const uint8_t* data, size_t size) {
    fControl = std::make_unique<ControlConnection>(new ReplyBytes(data, size));
    fRepliesOutstanding = 1;
    limit_ = size + 16;
  }

  // Replies one after another until the bytes end; every call that does
  // not finish a reply must have read a line.
  void ReadAll() {
    for (size_t calls = 0;; ++calls) {
      if (calls > limit_) __builtin_trap();
      SInt16 status = get_reply();
      if (status == 0) {
        if (fReplyCode < 100 || fReplyCode > 599) __builtin_trap();
        continue;
      }
      if (status == kLineIncomplete || status == kLineTooLong) continue;
      return;
    }
  }

  // An operation step by step until it stops waiting.
  SInt16 Drive(const std::function<SInt16()>& operation) {
    for (size_t calls = 0;; ++calls) {
      if (calls > limit_) __builtin_trap();
      SInt16 status = operation();
      if (status != kProtocolWaiting) return status;
    }
  }

  bool data_private() override { return false; }
  UInt32 protected_buffer_size() override { return 0; }

 private:
  size_t limit_;
};

void ParseText(const std::string& text) {
  char out[64];
  if (FTP::extract_quoted(text.c_str(), out, sizeof out) && strnlen(out, sizeof out) >= sizeof out) __builtin_trap();
  UInt64 size = 0;
  if (FTP::parse_size_reply(text.c_str(), &size) && size > UInt64(INT64_MAX)) __builtin_trap();
  (void)parseMDTMTime(text.c_str());
  (void)FTP::parse_byte_count(text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool quiet = [] {
    SetTranscriptSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  const uint8_t choice = data[0];
  ++data;
  --size;
  ParseText(std::string(reinterpret_cast<const char*>(data), size));

  ReplyReader ftp(data, size);
  switch (choice % 6) {
    case 0: ftp.ReadAll(); break;
    case 1: {
      // A small capacity too, so that a long folder meets its bound.
      char folder[512];
      size_t capacity = choice & 0x80 ? 8 : sizeof folder;
      if (ftp.Drive([&] { return ftp.pwd(folder, capacity); }) == 0 && strnlen(folder, capacity) >= capacity)
        __builtin_trap();
      break;
    }
    case 2: {
      UInt64 bytes = 0;
      if (ftp.Drive([&] { return ftp.size("f", &bytes); }) == 0 && bytes > UInt64(INT64_MAX)) __builtin_trap();
      break;
    }
    case 3: {
      SInt64 date = 0;
      (void)ftp.Drive([&] { return ftp.mdtm("f", &date); });
      break;
    }
    case 4: {
      UInt32 address = 0;
      UInt16 port = 0;
      (void)ftp.Drive([&] { return ftp.pasv(&address, &port); });
      break;
    }
    case 5: {
      UInt32 address = 0;
      UInt16 port = 0;
      (void)ftp.Drive([&] { return ftp.epsv(&address, &port); });
      break;
    }
  }
  return 0;
}
