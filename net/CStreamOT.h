// The TCP stream of FTP control and data connections, over an Open Transport
// endpoint in asynchronous mode. The notifiers only record what happened and
// wake the owner; every decision is taken when the owner polls the stream.
#pragma once

#include "core/LogStream.h"
#include "net/CStream.h"
#include "platform/OpenTransport/OpenTransport.h"

#include <string>
#include <vector>

class CStreamOT : public CStream {
 public:
  CStreamOT() = default;

  void Init(UInt32 stream_key) override;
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

  // The numeric text of an address record (InetAddress or InetAddress6);
  // empty for anything else.
  static std::string AddressText(const void* record, size_t length);

  // The debug log that the stream's trace is written to; off at start.
  static Utilities::LogStream& OpenTransportLog();

  // The query name of a reverse lookup: 10.1.2.3 gives "3.2.1.10.in-addr.arpa".
  static std::string ReverseLookupName(StreamHost address);
  // Reads the first answer of a reverse lookup's DNS message and, when it is
  // a PTR record, appends its name (with a final dot) to name, a buffer of
  // kCanonicalNameSize bytes. 0, or -3150 for a message that does not hold
  // together; name is then unchanged.
  static OSStatus ParseReverseLookupAnswer(const UInt8* answer, int length, char* name);

 protected:
  ~CStreamOT() override = default;

  EndpointRef Endpoint() const { return reinterpret_cast<EndpointRef>(fEndpoint); }
  bool HasEndpoint() const { return fEndpoint != kNoEndpoint && fEndpoint != 0; }

  OSErr SendConnectRequest();
  OTResult SendStep(const UInt8* data, UInt32 length, bool end_of_message);
  OSErr FlushStep();
  OSErr QueuePendingOutput(const UInt8* data, UInt32 length, bool end_of_message);
  OSStatus OpenServices();
  void CloseServices();

  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void TraceError(int place, OTResult error);
  static void FlushTrace();

  static void EndpointNotifier(void* context, OTEventCode code, OTResult result, void* cookie);
  static void ServicesNotifier(void* context, OTEventCode code, OTResult result, void* cookie);
  // Lets the run loop turn until the notifier sets the flag.
  static void WaitFor(const bool& flag);

  // Takes the peer's record that OTRcvConnect or OTListen wrote.
  void TakePeerRecord();

  InetAddress fLocalAddr{};
  InetAddress fRemoteAddr{};
  InetAddress6 fPeerRecord{};  // large enough for either record kind
  std::string fRemoteText;
  std::string fLocalText;
  std::string fAcceptFrom;
  OTNotifyUPP fNotifier = nullptr;
  InetSvcRef fServices = kOTInvalidProviderRef;
  OTNotifyUPP fServicesNotifier = nullptr;
  OSStatus fResolverStatus = 0;
  std::vector<UInt8> fPendingOutput;
  SInt32 fPendingLength = 0;
  bool fPendingEndOfMessage = false;
  bool fListening = false;
  bool fPeerReleased = false;
  bool fActive = false;
  InetAddress fBindAddress{};
  TBind fBindRequest{};
  TBind fBindResult{};
  TCall fConnectRequest{};
  TCall fConnectConfirmation{};
  DNSAddress fDNSAddress{};
  TDiscon fDisconnectInfo{};
  TCall fListenCall{};
  TCall fAcceptCall{};
  InetHostInfo* fHostInfo = nullptr;
  bool fEndpointOpened = false;
  bool fBound = false;
  bool fServicesOpened = false;
  bool fNameResolved = false;
  bool fLocalAddressKnown = false;
  bool fMayRelease = true;
};
