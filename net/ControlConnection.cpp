#include "net/ControlConnection.h"

#include <cstring>
#include <vector>

ControlConnection::ControlConnection(CStream* stream)
    : fBuffer(new char[kBufferSize]),
      fEnd(fBuffer.get()),
      fRead(fBuffer.get()),
      fStatus(0),
      fStream(stream),
      fDiscarding(false) {}

ControlConnection::~ControlConnection() = default;

OSErr ControlConnection::Fill() {
  char* start = fBuffer.get();
  if (fRead == fEnd) fRead = fEnd = start;
  if (size_t(fEnd - start) > kBufferSize / 2 && fRead != start) {
    size_t unread = size_t(fEnd - fRead);
    std::memmove(start, fRead, unread);
    fRead = start;
    fEnd = start + unread;
  }
  UInt32 room = UInt32(kBufferSize - size_t(fEnd - start));
  if (room == 0) return 0;
  fStatus = fStream->Read(fEnd, &room);
  if (fStatus == 0) fEnd += room;
  return fStatus;
}

OSErr ControlConnection::Getline(char* out, size_t n) {
  int discarded = 0;
  for (;;) {
    char* line_feed = static_cast<char*>(std::memchr(fRead, '\n', size_t(fEnd - fRead)));
    if (fDiscarding) {
      // Drop the rest of an over-long line, however much of it comes; a
      // line that never ends is dropped a bounded amount per call, so that
      // the run loop keeps its turn.
      if (line_feed == nullptr) {
        fRead = fEnd;
        if (++discarded > kDiscardFillsPerCall) {
          fStream->WakeOwner();
          return kLineIncomplete;
        }
      } else {
        fRead = line_feed + 1;
        fDiscarding = false;
        continue;
      }
    } else if (line_feed != nullptr) {
      size_t length = size_t(line_feed - fRead);
      if (length > 0 && line_feed[-1] == '\r') --length;
      bool too_long = length >= n;
      size_t taken = too_long ? n : length;
      std::memcpy(out, fRead, taken);
      out[taken] = '\0';
      fRead = line_feed + 1;
      if (fRead != fEnd) fStream->WakeOwner();
      return too_long ? kLineTooLong : 0;
    } else if (fRead == fBuffer.get() && fEnd == fBuffer.get() + kBufferSize) {
      // A full buffer without a line end: the line cannot be held.
      size_t taken = n < kBufferSize ? n : kBufferSize;
      std::memcpy(out, fRead, taken);
      out[taken] = '\0';
      fRead = fEnd;
      fDiscarding = true;
      return kLineTooLong;
    }
    char* end_before = fEnd;
    char* read_before = fRead;
    OSErr status = Fill();
    if (status != 0) return status;
    // Nothing new came (compaction only moved what was there).
    if (fEnd - fRead == end_before - read_before) return kLineIncomplete;
  }
}

OSErr ControlConnection::Putline(const char* line) {
  size_t length = std::strlen(line);
  if (std::strpbrk(line, "\r\n") != nullptr) return fStatus = kLineHasBreak;
  // Short lines (as nearly all commands are) are built on the stack.
  char small[256];
  std::vector<char> large;
  char* text = small;
  if (length + 2 > sizeof small) {
    large.resize(length + 2);
    text = large.data();
  }
  std::memcpy(text, line, length);
  text[length] = '\r';
  text[length + 1] = '\n';
  fStatus = fStream->Write(text, UInt32(length + 2), true);
  // The line may have held a password (the stream keeps its own copy of
  // what it could not send yet).
  explicit_bzero(text, length + 2);
  return fStatus;
}

OSErr ControlConnection::Read(void* bytes, UInt32* count) {
  size_t buffered = size_t(fEnd - fRead);
  if (buffered > 0) {
    size_t taken = buffered < *count ? buffered : *count;
    std::memcpy(bytes, fRead, taken);
    fRead += taken;
    *count = UInt32(taken);
    return fStatus = 0;
  }
  fStatus = fStream->Read(bytes, count);
  return fStatus;
}

void ControlConnection::Reset() {
  fRead = fEnd = fBuffer.get();
  fDiscarding = false;
}

OSErr ControlConnection::RemoteName(char* name) {
  name[0] = '\0';
  return fStream->CanonicalName(fStream->RemoteAddr(), name);
}

OSErr ControlConnection::Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active,
                                 SInt32 buffer_size) {
  Reset();
  return fStream->Connect(host, port, local_port, active, buffer_size);
}

OSErr ControlConnection::Interrupt() {
  Reset();
  return fStream->Interrupt();
}

OSErr ControlConnection::Release() {
  Reset();
  return fStream->Release();
}
