// The line buffer on an FTP control connection (and on the data connection
// of a listing, whose lines are read the same way): whole lines in, command
// lines out. A line longer than the buffer is cut and refused, never
// buffered without end.
#pragma once

#include "net/CStream.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

enum : SInt16 {
  kLineIncomplete = -20000,  // no whole line has come yet
  kLineTooLong = -20002,     // the line was cut: its first bytes were delivered, the rest dropped
  kLineHasBreak = -20003     // a command line holding CR, LF or NUL is never sent
};

class ControlConnection {
 public:
  // Holds one line of kMaxLine bytes with its line end; compacts only when
  // more than half is in use, so short replies never move memory.
  static constexpr size_t kBufferSize = 8192;
  static constexpr size_t kMaxLine = 4096;
  // Buffers of an over-long line dropped in one call before Getline lets
  // the run loop go on.
  static constexpr int kDiscardFillsPerCall = 64;

  // Takes the stream; it is destroyed with this object.
  explicit ControlConnection(CStream* stream);
  ~ControlConnection();
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  // One line without its line end (LF, or CR LF) into out, which holds n + 1
  // bytes: 0; kLineIncomplete; kLineTooLong when the line had n bytes or
  // more, or did not fit the buffer (the first bytes are delivered and the
  // rest of the line is dropped as it arrives); or the stream's status.
  OSErr Getline(char* out, size_t n);
  // Writes the line and CR LF; kLineHasBreak, without writing, when the line
  // itself holds CR or LF.
  OSErr Putline(const char* line);
  // Buffered bytes first, then the stream's.
  OSErr Read(void* bytes, UInt32* count);
  // Drops what is buffered.
  void Reset();
  // Reads what has arrived into the buffer, taking no line, so that a
  // connection the server closed is noticed while no reply is awaited.
  OSErr Poll() { return Fill(); }
  // Whether a whole line waits in the buffer.
  bool HasBufferedLine() const { return fEnd != fRead && std::memchr(fRead, '\n', size_t(fEnd - fRead)) != nullptr; }

  OSErr Result() { return fStream->Result(); }
  Boolean Connected() { return fStream->Connected(); }
  Boolean Disconnected() { return fStream->Disconnected(); }
  StreamHost LocalAddr() { return fStream->LocalAddr(); }
  StreamPort LocalPort() { return fStream->LocalPort(); }
  StreamHost RemoteAddr() { return fStream->RemoteAddr(); }
  StreamPort RemotePort() { return fStream->RemotePort(); }
  std::string RemoteAddrText() { return fStream->RemoteAddrText(); }
  std::string LocalAddrText() { return fStream->LocalAddrText(); }
  // The canonical name of the peer, into a buffer of CStream::kCanonicalNameSize bytes.
  OSErr RemoteName(char* name);
  OSErr Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active, SInt32 buffer_size);
  OSErr Interrupt();
  OSErr Disconnect() { return fStream->Disconnect(); }
  OSErr Release();

  CStream* Stream() const { return fStream.get(); }
  OSErr Status() const { return fStatus; }

 private:
  OSErr Fill();

  std::unique_ptr<char[]> fBuffer;
  char* fEnd;
  char* fRead;
  OSErr fStatus;
  CStreamPtr fStream;
  bool fDiscarding;  // the rest of a line that was too long is being dropped
};
