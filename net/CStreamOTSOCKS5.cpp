/*
 * Speaks the SOCKS 5 handshake on top of the shared base class: greeting, method reply, request,
 * then one reply for CONNECT or two for BIND. Negotiate steps through these by fState, sending
 * through SendRequest and parsing through TakeSOCKS5Reply, which passes address and port to the
 * base class's TakeReply. The steps share fReply, which has to be emptied between messages.
 */
#include "net/CStreamOTSOCKS5.h"

#include "net/StreamTranscript.h"

#include <vector>

namespace {

// Address types of SOCKS 5 requests and replies.
constexpr UInt8 kIPv4 = 1;
constexpr UInt8 kDomainName = 3;
constexpr UInt8 kIPv6 = 4;

}  // namespace

const char* CStreamOTSOCKS5::StateName(SInt16 state) const {
  switch (state) {
    // Named here rather than in the base class because the numbers differ by version: 3 is the
    // greeting in this class but the connecting state in the SOCKS 4 class.
    case kConnectingToGateway: return "connecting to the gateway";
    case kGreetingSent: return "greeting sent";
  }
  return CStreamOTSOCKSBase::StateName(state);
}

OSErr CStreamOTSOCKS5::ConnectThroughGateway(const std::string& host, StreamPort, const std::string& gateway,
                                             StreamPort gateway_port, UInt16, SInt32 buffer_size) {
  StreamHost address = 0;
  // A dotted address is reported as the remote host right away. A name is not resolved here, so
  // the remote host stays 0.
  if (ParseDottedAddress(host.c_str(), &address)) {
    fReportedRemoteHost = address;
  } else if (host.size() > kMaxHostName) {
    // Its length would not fit its length byte: refused, never cut.
    transcript_printf("The host name is longer than a SOCKS 5 request can carry (%zu bytes); nothing was sent\n",
                      host.size());
    fStatus = kSOCKSHostNameTooLong;
    return fStatus;
  }
  OSErr status = CStreamOT::Connect(gateway.c_str(), gateway_port, 0, true, buffer_size);
  if (status != 0) return status;
  SetState(kConnectingToGateway);
  return 0;
}

// Relies on ConnectThroughGateway having refused names above 255 bytes, so the length fits its
// byte. A CONNECT to a 15-byte name on port 21 is 5, 1, 0, 3, 15, the name, 0, 21: 22 bytes in
// all.
bool CStreamOTSOCKS5::SendRequest() {
  std::vector<UInt8> request = {5, UInt8(fOutgoing ? 1 : 2), 0};
  StreamHost address = 0;
  if (ParseDottedAddress(fDestination.c_str(), &address)) {
    request.insert(request.end(),
                   {kIPv4, UInt8(address >> 24), UInt8(address >> 16), UInt8(address >> 8), UInt8(address)});
  } else {
    request.push_back(kDomainName);
    request.push_back(UInt8(fDestination.size()));
    request.insert(request.end(), fDestination.begin(), fDestination.end());
  }
  StreamPort port = fOutgoing ? fReportedRemotePort : fBindPort;
  request.push_back(UInt8(port >> 8));
  request.push_back(UInt8(port));
  OSErr status = SendToGateway(request.data(), request.size());
  if (status != 0) return Fail(status);
  SetState(kRequestSent);
  fReplyLength = 0;
  return true;
}

// Reads the reply to CONNECT or BIND: its fixed part, then as many address
// bytes as its type says. An IPv6 address is read and dropped (there is no
// IPv4 form to report); a type of unknown length ends the negotiation, since
// its bytes could not be told from the data that follows.
bool CStreamOTSOCKS5::TakeSOCKS5Reply() {
  bool disconnected = CStreamOT::Disconnected();
  // Five bytes reach just past the address type to a name's length byte. Even a reply with an
  // empty name has 4 + 1 + 0 + 2 = 7 bytes, so this cannot run into the owner's data.
  int got = ReadReply(5);
  if (fReplyLength >= 2 && fReply[0] != 5) return Fail(kSOCKSBadReply);
  if (fReplyLength >= 2 && fReply[1] != 0) {
    transcript_printf("The SOCKS 5 gateway refused the request (reply code %u)\n", unsigned(fReply[1]));
    return Fail(kSOCKSRequestRefused);
  }
  if (got == 1) {
    size_t total;
    switch (fReply[3]) {
      case kIPv4: total = 4 + 4 + 2; break;
      case kDomainName: total = 4 + 1 + fReply[4] + 2; break;
      case kIPv6: total = 4 + 16 + 2; break;
      default: return Fail(kSOCKSBadReply);
    }
    // Continues after the five bytes already held. A 3-byte name makes total 10, with the port in
    // bytes 8 and 9.
    got = ReadReply(total);
  }
  if (got < 0) return Fail(OSErr(got));
  if (got == 0) return disconnected ? Fail(kSOCKSBadReply) : true;
  StreamHost address = 0;
  StreamPort port = 0;
  switch (fReply[3]) {
    case kIPv4:
      address =
          (StreamHost(fReply[4]) << 24) | (StreamHost(fReply[5]) << 16) | (StreamHost(fReply[6]) << 8) | fReply[7];
      port = StreamPort((fReply[8] << 8) | fReply[9]);
      break;
    case kDomainName: {
      size_t at = 5 + fReply[4];
      port = StreamPort((fReply[at] << 8) | fReply[at + 1]);
      break;
    }
    default: port = StreamPort((fReply[20] << 8) | fReply[21]); break;
  }
  // For a name or an IPv6 address, address is still 0: TakeReply then puts the gateway's own
  // address in a BIND's first reply and leaves the peer unknown in the second.
  return TakeReply(address, port);
}

bool CStreamOTSOCKS5::Negotiate() {
  for (;;) {
    switch (fState) {
      case kConnectingToGateway: {
        if (!CStreamOT::Connected()) return !CStreamOT::Disconnected();
        static const UInt8 kGreeting[3] = {5, 1, 0};  // one method: no authentication
        OSErr status = SendToGateway(kGreeting, sizeof kGreeting);
        if (status != 0) return Fail(status);
        SetState(kGreetingSent);
        fReplyLength = 0;
        break;
      }
      case kGreetingSent: {
        // Sampled before the read, so that a reply followed at once by a close is still used.
        bool disconnected = CStreamOT::Disconnected();
        int got = ReadReply(2);
        if (got < 0) return Fail(OSErr(got));
        if (got == 0) return disconnected ? Fail(kSOCKSBadReply) : true;
        if (fReply[0] != 5) return Fail(kSOCKSBadReply);
        if (fReply[1] != 0) {
          transcript_printf("The SOCKS 5 gateway accepts no connection without authentication (method %u)\n",
                            unsigned(fReply[1]));
          return Fail(kSOCKSMethodRefused);
        }
        fReplyLength = 0;
        if (!SendRequest()) return false;
        break;
      }
      case kRequestSent:
      case kBindWaiting: {
        SInt16 before = fState;
        if (!TakeSOCKS5Reply()) return false;
        // TakeSOCKS5Reply returns true both while bytes are missing and after a BIND's first
        // reply. An unchanged state means the former, so wait; otherwise loop for the second
        // reply.
        if (fState == before) return true;  // the reply has not all come
        break;
      }
      default: return false;
    }
  }
}
