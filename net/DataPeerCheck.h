// The FTP engine's rule for data connections it listens for: only the
// server it is logged in to may connect. The FTP object wraps each data
// stream in a DataPeerCheck and names the expected peer with AcceptOnlyFrom;
// the check then holds whatever the stream underneath is (direct TCP, a SOCKS
// gateway's BIND, a recorded stream): a connection from anywhere else is
// closed and reported, never read from.
#pragma once

#include "net/CStream.h"

#include <string>

enum : SInt16 {
  kFTPErrorDataPeerRefused = -30075  // an active data connection came from another address than the server's
};

class DataPeerCheck : public CStream {
 public:
  // Takes the stream, which is already set up; it is destroyed with this one.
  explicit DataPeerCheck(CStream* inner);

  OSErr Result() override;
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
  // Sets the expected peer (until the next Connect or Release) and passes it
  // on, so that a stream that can turn other callers away before accepting
  // keeps listening for the right one.
  void AcceptOnlyFrom(const std::string& address) override;
  void SetBindPort(StreamPort port) override;
  bool IsNegotiating() override;

  CStream* Inner() const { return fInner; }

 protected:
  ~DataPeerCheck() override = default;

 private:
  // Once the stream underneath has a peer: false (and the connection closed)
  // when it is not the expected one.
  bool PeerAccepted();
  bool Refused() const { return fStatus == kFTPErrorDataPeerRefused; }

  CStream* fInner;
  std::string fExpected;
  bool fChecked = false;
};
