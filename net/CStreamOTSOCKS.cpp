/*
 * Carries TCP streams through a SOCKS gateway, with a handshake driven by polling: once a gateway
 * is in use, the owner's calls to Connected, Disconnected, Read, LocalAddr and LocalPort run
 * Negotiate() first, which goes as far as the bytes at hand allow. Connect asks the settings about
 * the host and either connects directly or hands over to the version's ConnectThroughGateway. From
 * then on fState decides whether CStreamOT or the fReported fields answer a call. Replies gather
 * in fReply across calls, so fReplyLength has to be back at 0 before the next reply is awaited.
 */
#include "net/CStreamOTSOCKS.h"

#include "net/CStreamOTSOCKS5.h"
#include "net/FTP.h"
#include "net/StepLog.h"
#include "net/StreamTranscript.h"
#include "prefs/Preferences.h"

#include <cstdio>
#include <vector>

namespace {

std::string DottedText(StreamHost address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24), unsigned((address >> 16) & 0xFF),
                unsigned((address >> 8) & 0xFF), unsigned(address & 0xFF));
  return text;
}

// The address 0.0.0.1 of a SOCKS 4a request says that the host name follows.
constexpr StreamHost kNameFollows = 1;

StreamHost Get32(const UInt8* p) {
  // The bytes are widened before the shift: as a plain int, a first byte of 128 or more would
  // shift into the sign bit.
  return (StreamHost(p[0]) << 24) | (StreamHost(p[1]) << 16) | (StreamHost(p[2]) << 8) | p[3];
}
StreamPort Get16(const UInt8* p) { return StreamPort((p[0] << 8) | p[1]); }

}  // namespace

bool ParseDottedAddress(const char* text, StreamHost* address) {
  if (text == nullptr) return false;
  const char* p = text;
  StreamHost value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    UInt32 n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      n = n * 10 + UInt32(*p - '0');
      // Tested after each digit, so a long run of digits stops at the first value above 255 and n
      // cannot overflow. 256 fails at its third digit, while 010 passes as decimal 10.
      if (n > 255) return false;
    }
    if (part == 0 && n == 0) return false;
    value = (value << 8) | n;
  }
  if (*p != '\0') return false;
  *address = value;
  return true;
}

CStream* NewFTPTransportStream() {
  if (UseSocksGateway.Get() && !SocksGateway.Get().empty()) {
    if (SocksVersion.Get() == kSOCKSVersion5) return new CStreamOTSOCKS5;
    // Every version value other than 5 ends up here; the stream gets the exact version later, in
    // ConnectThroughGateway.
    return new CStreamOTSOCKS;
  }
  return new CStreamOT;
}

// ---- What both versions share ------------------------------------------------------------------------

void CStreamOTSOCKSBase::ClearNegotiation() {
  SetState(kNone);
  fOutgoing = false;
  fDestination.clear();
  fReportedLocalHost = fReportedRemoteHost = 0;
  fReportedLocalPort = fReportedRemotePort = 0;
  // The BIND port goes too, so a caller that still needs it has to save it first, as Connect does.
  // fStatus is not reset here.
  fBindPort = 0;
  fReplyLength = 0;
}

void CStreamOTSOCKSBase::SetState(SInt16 state) {
  // The log line needs the old state, so it comes before the assignment; setting the same state
  // again logs nothing.
  if (state != fState && steplog::Enabled())
    steplog::Write(ProtocolName(), "negotiation", StateName(fState), StateName(state));
  fState = state;
}

const char* CStreamOTSOCKSBase::StateName(SInt16 state) const {
  switch (state) {
    case kNone: return "none";
    case kDirect: return "direct";
    case kRequestSent: return "request sent";
    case kBindWaiting: return "BIND waiting";
    case kDone: return "done";
    case kFailed: return "failed";
  }
  return "?";
}

const char* CStreamOTSOCKS::StateName(SInt16 state) const {
  return state == kConnectingToGateway ? "connecting to the gateway" : CStreamOTSOCKSBase::StateName(state);
}

void CStreamOTSOCKSBase::Init(UInt32 stream_key) {
  ClearNegotiation();
  CStreamOT::Init(stream_key);
}

OSErr CStreamOTSOCKSBase::Release() {
  ClearNegotiation();
  return CStreamOT::Release();
}

OSErr CStreamOTSOCKSBase::Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active,
                                  SInt32 buffer_size) {
  // The owner gives the BIND port before it connects; releasing an earlier
  // connection must not lose it.
  StreamPort bind_port = fBindPort;
  if (HasEndpoint()) Release();
  ClearNegotiation();
  fStatus = 0;
  fBindPort = bind_port;
  fOutgoing = active;
  std::string destination = host != nullptr ? host : "";
  std::string gateway;
  UInt16 gateway_port = 0, version = 0;
  if (!socks_settings_for_host(destination.c_str(), &gateway, &gateway_port, &version)) {
    // The state is still kNone here, which Through() treats like kDirect, so a direct connection
    // that fails leaves no negotiation to undo.
    OSErr status = CStreamOT::Connect(host, port, local_port, active, buffer_size);
    if (status != 0) return status;
    SetState(kDirect);
    return 0;
  }
  // Kept for Negotiate, which builds the request later, once the gateway is connected. The
  // fReportedRemotePort set next doubles as the port a CONNECT request asks for.
  fDestination = destination;
  fReportedRemotePort = port;
  // The connection to the gateway always goes out; the gateway listens.
  return ConnectThroughGateway(destination, port, gateway, gateway_port, version, buffer_size);
}

Boolean CStreamOTSOCKSBase::Connected() {
  if (!Through()) return CStreamOT::Connected();
  // Negotiate also returns false when the connection to the gateway is lost before the first
  // message goes out. The state is then still the connecting one, and CStreamOT's own answer is
  // passed on.
  if (Negotiate() || fState == kFailed) return false;
  return CStreamOT::Connected();
}

Boolean CStreamOTSOCKSBase::Disconnected() {
  if (!Through()) return CStreamOT::Disconnected();
  if (Negotiate()) return false;
  if (fState == kFailed) return true;
  return CStreamOT::Disconnected();
}

StreamHost CStreamOTSOCKSBase::LocalAddr() {
  if (!Through()) return CStreamOT::LocalAddr();
  bool negotiating = Negotiate();
  // kBindWaiting is the exception because a listening stream's address is needed while the
  // negotiation still waits: the server can connect to the gateway only after it has been told
  // where. The other unfinished states and a failure give 0.
  if (fState == kFailed || (negotiating && fState != kBindWaiting)) return 0;
  return fReportedLocalHost;
}

StreamPort CStreamOTSOCKSBase::LocalPort() {
  if (!Through()) return CStreamOT::LocalPort();
  bool negotiating = Negotiate();
  if (fState == kFailed || (negotiating && fState != kBindWaiting)) return 0;
  return fReportedLocalPort;
}

StreamHost CStreamOTSOCKSBase::RemoteAddr() { return Through() ? fReportedRemoteHost : CStreamOT::RemoteAddr(); }

StreamPort CStreamOTSOCKSBase::RemotePort() { return Through() ? fReportedRemotePort : CStreamOT::RemotePort(); }

std::string CStreamOTSOCKSBase::RemoteAddrText() {
  if (!Through()) return CStreamOT::RemoteAddrText();
  // Unknown (0) or a name the gateway resolved (0.0.0.1): no address to name.
  if (fReportedRemoteHost == 0 || fReportedRemoteHost == kNameFollows) return {};
  return DottedText(fReportedRemoteHost);
}

std::string CStreamOTSOCKSBase::LocalAddrText() {
  if (!Through()) return CStreamOT::LocalAddrText();
  StreamHost address = LocalAddr();
  return address != 0 ? DottedText(address) : std::string();
}

OSErr CStreamOTSOCKSBase::Read(void* buffer, UInt32* length) {
  if (!Through()) return CStreamOT::Read(buffer, length);
  // The handshake shares the connection with the owner's data, so the owner may not read before it
  // is over; no bytes with status 0 mean "not yet".
  if (Negotiate()) {
    *length = 0;
    return 0;
  }
  if (fState == kFailed) {
    *length = 0;
    return fStatus;
  }
  return CStreamOT::Read(buffer, length);
}

void CStreamOTSOCKSBase::SetBindPort(StreamPort port) { fBindPort = port; }

bool CStreamOTSOCKSBase::IsNegotiating() {
  // Compares states by order, so the constants from the class's first negotiating state (3 for
  // SOCKS 4, 2 for SOCKS 5) up to kBindWaiting must keep the sequence of the handshake.
  return !fOutgoing && fState >= FirstNegotiatingState() && fState <= kBindWaiting;
}

// Keeps its place in fReplyLength between calls: with 8 bytes wanted and 3 received, it asks for 5
// more, gets none and returns 0, and the next call asks for those 5 again. total must not exceed
// the size of fReply.
int CStreamOTSOCKSBase::ReadReply(size_t total) {
  while (fReplyLength < total) {
    UInt32 length = UInt32(total - fReplyLength);
    OSErr status = CStreamOT::Read(fReply.data() + fReplyLength, &length);
    fReplyLength += length;
    // A positive status becomes kSOCKSBadReply, since callers take a result above 0 for a complete
    // reply.
    if (status != 0) return status < 0 ? int(status) : int(kSOCKSBadReply);
    if (length == 0) return 0;
  }
  return 1;
}

bool CStreamOTSOCKSBase::Fail(OSErr status) {
  // Takes the first nonzero value of the caller's status, the stream's own and kSOCKSBadReply, so
  // a failure is not reported as 0. It is stored after Disconnect, so nothing Disconnect leaves in
  // fStatus can replace the reason.
  OSErr reported = status != 0 ? status : fStatus != 0 ? fStatus : OSErr(kSOCKSBadReply);
  CStreamOT::Disconnect();
  fStatus = reported;
  SetState(kFailed);
  fReplyLength = 0;
  // False is Negotiate's answer for a finished negotiation, so callers can end with the result of
  // Fail.
  return false;
}

OSErr CStreamOTSOCKSBase::SendToGateway(const UInt8* bytes, size_t length) {
  return CStreamOT::Write(bytes, UInt32(length), true);
}

bool CStreamOTSOCKSBase::TakeReply(StreamHost address, StreamPort port) {
  fReplyLength = 0;
  // An outgoing stream ignores the address and port of the reply and reports the local end of its
  // own connection to the gateway.
  if (fOutgoing) {
    fReportedLocalHost = CStreamOT::LocalAddr();
    fReportedLocalPort = CStreamOT::LocalPort();
    SetState(kDone);
    return false;
  }
  // Both BIND replies come through here, and the state tells the first from the second.
  if (fState == kRequestSent) {
    // 0.0.0.0 stands for the gateway's own address.
    fReportedLocalHost = address != 0 ? address : CStreamOT::RemoteAddr();
    fReportedLocalPort = port;
    SetState(kBindWaiting);
    return true;
  }
  // Who connected, as the gateway saw it (0 when it does not say): the FTP
  // engine accepts the connection only from the server.
  fReportedRemoteHost = address;
  fReportedRemotePort = port;
  SetState(kDone);
  return false;
}

// ---- SOCKS 4 and 4a ------------------------------------------------------------------------------

void CStreamOTSOCKS::Init(UInt32 stream_key) {
  fVersion = kSOCKSVersion4a;
  fUserId.clear();
  CStreamOTSOCKSBase::Init(stream_key);
}

OSErr CStreamOTSOCKS::ConnectThroughGateway(const std::string& host, StreamPort port, const std::string& gateway,
                                            StreamPort gateway_port, UInt16 version, SInt32 buffer_size) {
  fVersion = version;
  socks_user_id(&fUserId);
  fReportedRemoteHost = kNameFollows;
  // With 4a the marker stays and the gateway resolves the name; version 4 tries to resolve it here
  // first.
  if (fVersion == kSOCKSVersion4) {
    // A name this machine cannot resolve goes to the gateway instead.
    StreamHost address = 0;
    if (Resolve(host.c_str(), &address) == 0 && address != 0) fReportedRemoteHost = address;
  }
  // The user id and the host name are never cut: a request that does not
  // fit is refused before anything is sent.
  size_t names = fUserId.size() + 1 + (fReportedRemoteHost == kNameFollows ? host.size() + 1 : 0);
  if (names > kMaxNames) {
    transcript_printf("The SOCKS user id and host name do not fit in a request (%zu bytes); nothing was sent\n", names);
    fStatus = kSOCKSRequestTooLong;
    return fStatus;
  }
  transcript_printf(
      "CStreamOTSocks::Connect(id = %lx) connecting to %s port %d srcport %d (name = %s, real_remote_addr = 0x%lx, "
      "port = %u)\n",
      static_cast<unsigned long>(fEndpoint), gateway.c_str(), int(gateway_port), 0, host.c_str(),
      static_cast<unsigned long>(fReportedRemoteHost), unsigned(port));
  OSErr status = CStreamOT::Connect(gateway.c_str(), gateway_port, 0, true, buffer_size);
  if (status != 0) return status;
  SetState(kConnectingToGateway);
  return 0;
}

// Handles one state per turn of the loop and goes straight on to the next, so replies that have
// already arrived are used up in one call. True means it has to wait for the gateway.
bool CStreamOTSOCKS::Negotiate() {
  for (;;) {
    switch (fState) {
      case kConnectingToGateway: {
        if (!CStreamOT::Connected()) return !CStreamOT::Disconnected();
        StreamHost address = fReportedRemoteHost;
        // A name that did not resolve in ConnectThroughGateway gets a second try. If that fails
        // too, the request goes out in the 4a form even for version 4.
        if (address == kNameFollows && fVersion == kSOCKSVersion4) {
          StreamHost resolved = 0;
          if (Resolve(fDestination.c_str(), &resolved) == 0 && resolved != 0) address = fReportedRemoteHost = resolved;
        }
        bool send_name = address == kNameFollows && !fDestination.empty();
        StreamPort port = fOutgoing ? fReportedRemotePort : fBindPort;
        UInt8 command = fOutgoing ? 1 : 2;
        std::vector<UInt8> request = {4,
                                      command,
                                      UInt8(port >> 8),
                                      UInt8(port),
                                      UInt8(address >> 24),
                                      UInt8(address >> 16),
                                      UInt8(address >> 8),
                                      UInt8(address)};
        request.insert(request.end(), fUserId.begin(), fUserId.end());
        request.push_back(0);
        // Only the 4a form has a host name field: a SOCKS 4 gateway would
        // pass a byte more on to the server as data.
        if (send_name) {
          request.insert(request.end(), fDestination.begin(), fDestination.end());
          request.push_back(0);
        }
        OSErr status = SendToGateway(request.data(), request.size());
        transcript_printf(
            "Sent SOCKS request (version = %d cmd = %d port = %d addr = %lx userid = %s hostname = %s), result = %d\n",
            4, int(command), int(port), static_cast<unsigned long>(address), fUserId.c_str(),
            send_name ? fDestination.c_str() : "", int(status));
        if (status != 0) return Fail(status);
        SetState(kRequestSent);
        fReplyLength = 0;
        break;
      }
      case kRequestSent:
      case kBindWaiting: {
        // Sampled before reading: if the gateway sent its reply and closed between a read and a
        // later test, the reply would be taken for missing.
        bool disconnected = CStreamOT::Disconnected();
        int got = ReadReply(8);
        // Tested as soon as two bytes are in, and before the read error, so a gateway that refuses
        // and closes early still counts as a refusal. 90 is the code for a granted request.
        if (fReplyLength >= 2 && fReply[1] != 90) {
          transcript_printf("Got bad SOCKS reply code id = %lx reply.response = 0x%x\n",
                            static_cast<unsigned long>(fEndpoint), unsigned(fReply[1]));
          return Fail(kSOCKSRequestRefused);
        }
        if (got < 0) {
          transcript_printf("Got bad SOCKS reply id = %lx result = %d len = %d\n",
                            static_cast<unsigned long>(fEndpoint), got, int(fReplyLength));
          return Fail(OSErr(got));
        }
        if (got == 0) {
          if (!disconnected) return true;
          transcript_printf("Connection dropped waiting for SOCKS reply\n");
          return Fail(kSOCKSBadReply);
        }
        StreamPort port = Get16(&fReply[2]);
        StreamHost address = Get32(&fReply[4]);
        if (fOutgoing)
          transcript_printf("Got SOCKS active reply code id = %lx reply.addr = %lx\n",
                            static_cast<unsigned long>(fEndpoint), static_cast<unsigned long>(address));
        else if (fState == kRequestSent)
          transcript_printf("Got SOCKS first passive reply code id = %lx reply.addr = %lx reply.port = %d\n",
                            static_cast<unsigned long>(fEndpoint), static_cast<unsigned long>(address), int(port));
        else
          transcript_printf("Got SOCKS second passive reply code id = %lx reply.port = %d\n",
                            static_cast<unsigned long>(fEndpoint), int(port));
        // True means a BIND's first reply was taken; the loop then looks for the second at once.
        if (!TakeReply(address, port)) return false;
        break;
      }
      // kNone, kDirect, kDone and kFailed have nothing to run, so polling after the end changes
      // nothing.
      default: return false;
    }
  }
}
