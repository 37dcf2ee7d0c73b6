// The byte stream under the FTP engine. Connecting, reading and writing never
// block the caller: the owner polls, and while a stream has nothing to report
// it tells the owner to stop polling and wakes it itself when something
// happens. The owner is known only by the key given to Init.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstdint>
#include <memory>
#include <string>

typedef UInt32 StreamHost;  // IPv4, first octet in the top byte
typedef UInt16 StreamPort;

class CStream {
 public:
  CStream() = default;
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  // Slots 0 to 19, in this order.
  virtual void Init(UInt32 stream_key);
  virtual OSErr Result();
  virtual Boolean Connected();
  virtual Boolean Disconnected();
  virtual StreamHost LocalAddr();
  virtual StreamPort LocalPort();
  virtual StreamHost RemoteAddr();
  virtual StreamPort RemotePort();
  // Active: connects to host and port from local_port (0: any). Passive:
  // listens on port and accepts one connection; host is ignored. A buffer
  // size above 16384 asks for large transport buffers.
  virtual OSErr Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active, SInt32 buffer_size);
  virtual OSErr Resolve(const char* host, StreamHost* address);
  // Appends the name to name, a buffer of kCanonicalNameSize bytes.
  virtual OSErr CanonicalName(StreamHost address, char* name);
  // length: room on entry, bytes delivered on return.
  virtual OSErr Read(void* buffer, UInt32* length);
  virtual Boolean FlushOutput();
  virtual UInt32 PendingOutput() = 0;
  virtual OSErr Write(const void* data, UInt32 length, Boolean end_of_message);
  virtual OSErr DiscardInput();
  virtual OSErr Interrupt();
  virtual OSErr Disconnect();
  virtual OSErr Release();
  // Release, then frees the stream.
  virtual void Destroy();

  // Numeric text of the peer's and of the local address ("192.0.2.7",
  // "2001:db8::7"); empty when not known. An IPv6 address has no StreamHost,
  // so this is how the FTP engine names it.
  virtual std::string RemoteAddrText();
  virtual std::string LocalAddrText();
  // While listening, take a connection only from this address (numeric
  // text, as RemoteAddrText gives it); other callers are refused and the
  // listening goes on. Empty: any caller.
  virtual void AcceptOnlyFrom(const std::string& address);
  // A stream that reaches its peer through a SOCKS gateway: the port put
  // into the gateway's BIND request, and whether the gateway is still
  // setting up a listening (BIND) connection, when LocalAddr and LocalPort
  // are the gateway's. Other streams ignore the port and never negotiate.
  virtual void SetBindPort(StreamPort port);
  virtual bool IsNegotiating();

  // Tells the owner that nothing will happen until the stream wakes it.
  void StopPolling();
  // Posts the owner a wake-up so that its next step runs.
  void WakeOwner();

  UInt32 StreamKey() const { return fStreamKey; }
  // The transport's endpoint as a number (-1 for none): what a recording
  // names the stream by.
  intptr_t StreamId() const { return fEndpoint; }

  static constexpr size_t kCanonicalNameSize = 256;

 protected:
  virtual ~CStream() = default;

  static constexpr intptr_t kNoEndpoint = -1;

  intptr_t fEndpoint = kNoEndpoint;  // the transport's endpoint, or the recorded stream's identifier
  OSErr fStatus = 0;                 // 0, or the result of the last operation that failed
  UInt32 fStreamKey = 0;
};

// Streams end with Destroy, never with delete.
struct CStreamDestroyer {
  void operator()(CStream* stream) const {
    if (stream != nullptr) stream->Destroy();
  }
};
using CStreamPtr = std::unique_ptr<CStream, CStreamDestroyer>;
