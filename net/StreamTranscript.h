// The network code writes to the one transcript of the program.
//
// Below it, for debugging, a recording of every call the FTP engine makes on
// its streams, and a player that answers those calls again from such a
// recording, so that a connection can be reproduced without its server.
//
// The log is a sequence of records, one per call: "entr", a space, the kind
// (four bytes), a space, the fields, a line feed. A number field is a
// four-byte type code, a space, the decimal number, a space; a byte field
// ("str " or "data") is the code, a space, the byte count, a space and the
// bytes as they are. Every record begins with the stream's identifier
// ("slng") and, but for "init", ends with the call's time ("ullg", 0).
// Written command lines for PASS, ACCT and ADAT keep only the command word.
#pragma once

#include "core/Transcript.h"
#include "net/CStream.h"
#include "platform/Files/Files.h"

#include <cstdio>
#include <memory>
#include <string>

// The log file that the three streams of one connection share; opened by the
// first stream that needs it and kept open while the object lives. A log
// written here can be read by its user alone.
class CStreamLogFile {
 public:
  explicit CStreamLogFile(const FSSpec& spec) : fSpec(spec) {}
  ~CStreamLogFile();
  CStreamLogFile(const CStreamLogFile&) = delete;
  CStreamLogFile& operator=(const CStreamLogFile&) = delete;

  bool OpenForWriting();
  bool OpenForReading();
  FILE* File() const { return fFile; }

 private:
  FSSpec fSpec;
  FILE* fFile = nullptr;
};

using CStreamLogFilePtr = std::shared_ptr<CStreamLogFile>;

// Wraps a stream: every call goes on to it and is written to the log.
class CStreamLogger : public CStream {
 public:
  // The logger's one set-up call (Init is not used): takes the inner
  // stream, set up already, and writes the "init" record.
  CStreamLogger* SetInnerStream(UInt32 stream_key, CStream* inner, CStreamLogFilePtr log);

  Boolean Connected() override;
  Boolean Disconnected() override;
  StreamHost LocalAddr() override;
  StreamPort LocalPort() override;
  StreamHost RemoteAddr() override;
  StreamPort RemotePort() override;
  OSErr Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active, SInt32 buffer_size) override;
  OSErr Resolve(const char* host, StreamHost* address) override;
  OSErr CanonicalName(StreamHost address, char* name) override;
  OSErr Read(void* buffer, UInt32* length) override;
  Boolean FlushOutput() override;
  UInt32 PendingOutput() override;
  OSErr Write(const void* data, UInt32 length, Boolean end_of_message) override;
  OSErr Interrupt() override;
  OSErr Disconnect() override;
  OSErr Release() override;
  void Destroy() override;
  std::string RemoteAddrText() override;
  std::string LocalAddrText() override;
  void AcceptOnlyFrom(const std::string& address) override;
  void SetBindPort(StreamPort port) override;
  bool IsNegotiating() override;

 private:
  intptr_t InnerId() const;

  CStream* fInner = nullptr;
  CStreamLogFilePtr fLog;
  bool fInSecretLine = false;  // a written PASS, ACCT or ADAT line goes on
  bool fAtLineStart = true;
};

// Answers every call from the next record of a log, checking that the call
// is the one recorded. A call that differs is reported ("assert" on
// standard error, counted by FailedChecks) and playback goes on with the
// recorded values; a recorded read never gives more than the caller's room.
class CStreamLogPlayback : public CStream {
 public:
  // The player's set-up call after Init: reads the "init" record.
  CStreamLogPlayback* AttachLog(UInt32 stream_key, CStreamLogFilePtr log);

  Boolean Connected() override;
  Boolean Disconnected() override;
  StreamHost LocalAddr() override;
  StreamPort LocalPort() override;
  StreamHost RemoteAddr() override;
  StreamPort RemotePort() override;
  OSErr Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active, SInt32 buffer_size) override;
  OSErr Resolve(const char* host, StreamHost* address) override;
  OSErr CanonicalName(StreamHost address, char* name) override;
  OSErr Read(void* buffer, UInt32* length) override;
  Boolean FlushOutput() override;
  UInt32 PendingOutput() override;
  OSErr Write(const void* data, UInt32 length, Boolean end_of_message) override;
  OSErr Interrupt() override;
  OSErr Disconnect() override;
  OSErr Release() override;
  void Destroy() override;
  std::string RemoteAddrText() override;
  std::string LocalAddrText() override;
  bool IsNegotiating() override;

  // Checks that failed in this process so far.
  static int FailedChecks();

 private:
  class Reader;
  bool fInSecretLine = false;
  bool fAtLineStart = true;
  CStreamLogFilePtr fLog;
};

// The stream the FTP engine makes for one of a connection's three streams,
// by the stream log settings: a player when playing back, a recorder around
// a transport stream when recording, else the transport stream itself.
// log is made on first need, for the log file the settings name.
CStream* NewLoggedFTPStream(UInt32 stream_key, CStreamLogFilePtr* log);
