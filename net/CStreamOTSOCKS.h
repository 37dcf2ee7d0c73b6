// TCP streams through a SOCKS gateway: CStreamOTSOCKS speaks SOCKS 4 and
// its 4a form (the gateway resolves the host name), CStreamOTSOCKS5 speaks
// SOCKS 5 without authentication. Outgoing connections use the gateway's
// CONNECT; listening ones (active-mode data connections) its BIND, where the
// gateway listens and reports its own address and port as the stream's.
// Until the gateway has answered, the stream is neither connected nor
// disconnected and has nothing to read; a host that the settings exempt
// from the gateway is connected directly.
#pragma once

#include "net/CStreamOT.h"

#include <array>
#include <string>

// Status codes of the SOCKS streams.
enum : SInt16 {
  kSOCKSHostNameTooLong = -30070,  // SOCKS 5 carries host names of at most 255 bytes: nothing was sent
  kSOCKSRequestTooLong = -30071,   // the SOCKS 4 user id and host name take more than 512 bytes: nothing was sent
  kSOCKSMethodRefused = -30072,    // the SOCKS 5 gateway accepts no connection without authentication
  kSOCKSRequestRefused = -30073,   // the gateway refused the connection
  kSOCKSBadReply = -30074          // the gateway's answer is not SOCKS, or it closed before answering
};

// The SocksVersion setting's values.
enum : UInt16 { kSOCKSVersion4 = 1024, kSOCKSVersion4a = 1072, kSOCKSVersion5 = 1280 };

// Four decimal numbers of at most 255 separated by dots, the first not 0,
// nothing after the fourth: true, with the address.
bool ParseDottedAddress(const char* text, StreamHost* address);

// A new stream of the class FTP connections use with the settings in force
// (a SOCKS stream when a gateway is configured); not yet set up with Init.
CStream* NewFTPTransportStream();

// What both SOCKS streams share: the states, the fields that stand for the
// addresses while a gateway is in between, and reading the gateway's replies.
class CStreamOTSOCKSBase : public CStreamOT {
 public:
  void Init(UInt32 stream_key) override;
  Boolean Connected() override;
  Boolean Disconnected() override;
  StreamHost LocalAddr() override;
  StreamPort LocalPort() override;
  StreamHost RemoteAddr() override;
  StreamPort RemotePort() override;
  OSErr Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active, SInt32 buffer_size) override;
  OSErr Read(void* buffer, UInt32* length) override;
  OSErr Release() override;
  std::string RemoteAddrText() override;
  std::string LocalAddrText() override;
  void SetBindPort(StreamPort port) override;
  bool IsNegotiating() override;

  // The negotiation state (values below and in each class).
  SInt16 NegotiationState() const { return fState; }

  static constexpr SInt16 kNone = 0;         // after Init and Release
  static constexpr SInt16 kDirect = 1;       // no gateway for this host
  static constexpr SInt16 kRequestSent = 4;  // the first reply is awaited
  static constexpr SInt16 kBindWaiting = 5;  // BIND: the gateway listens, its second reply is awaited
  static constexpr SInt16 kDone = 6;
  static constexpr SInt16 kFailed = 7;  // the gateway refused or failed; the status says why

 protected:
  ~CStreamOTSOCKSBase() override = default;

  // Starts the TCP connection to the gateway and sets the first state.
  virtual OSErr ConnectThroughGateway(const std::string& host, StreamPort port, const std::string& gateway,
                                      StreamPort gateway_port, UInt16 version, SInt32 buffer_size) = 0;
  // Runs the negotiation as far as it goes now; true while it is not over.
  virtual bool Negotiate() = 0;
  // The first state in which a listening stream counts as negotiating.
  virtual SInt16 FirstNegotiatingState() const = 0;

  // Accumulates the reply in fReply until it holds total bytes: 1 when it
  // does, 0 while bytes are missing, or a read error. Never reads past the
  // reply, so what follows it stays for the owner.
  int ReadReply(size_t total);
  // Ends the negotiation: the connection to the gateway is closed and the
  // stream reports status (a read or write error, or one of the codes above).
  bool Fail(OSErr status);
  // Sends one message to the gateway; the error, if any, is the status.
  OSErr SendToGateway(const UInt8* bytes, size_t length);
  // A listening stream's first reply names where the gateway listens; the
  // second, who connected. An outgoing stream's reply ends the negotiation.
  // True while the negotiation goes on.
  bool TakeReply(StreamHost address, StreamPort port);
  void ClearNegotiation();
  // Changes the state, with a line in the step log.
  void SetState(SInt16 state);
  // The version's name and its states' names, for the step log.
  virtual const char* ProtocolName() const = 0;
  virtual const char* StateName(SInt16 state) const;
  bool Through() const { return fState != kNone && fState != kDirect; }

  SInt16 fState = kNone;
  bool fOutgoing = false;  // CONNECT rather than BIND
  std::string fDestination;
  StreamHost fReportedLocalHost = 0;
  StreamPort fReportedLocalPort = 0;
  StreamHost fReportedRemoteHost = 0;
  StreamPort fReportedRemotePort = 0;
  StreamPort fBindPort = 0;
  // The longest reply: SOCKS 5 with a 255-byte host name.
  std::array<UInt8, 4 + 1 + 255 + 2> fReply{};
  size_t fReplyLength = 0;
};

class CStreamOTSOCKS : public CStreamOTSOCKSBase {
 public:
  void Init(UInt32 stream_key) override;
  UInt16 Version() const { return fVersion; }

  static constexpr SInt16 kConnectingToGateway = 3;
  // The user id and the host name share this much of a request, their zero
  // bytes included.
  static constexpr size_t kMaxNames = 512;

 protected:
  ~CStreamOTSOCKS() override = default;
  OSErr ConnectThroughGateway(const std::string& host, StreamPort port, const std::string& gateway,
                              StreamPort gateway_port, UInt16 version, SInt32 buffer_size) override;
  bool Negotiate() override;
  SInt16 FirstNegotiatingState() const override { return kConnectingToGateway; }
  const char* ProtocolName() const override { return "SOCKS 4"; }
  const char* StateName(SInt16 state) const override;

 private:
  UInt16 fVersion = kSOCKSVersion4a;
  std::string fUserId;
};
