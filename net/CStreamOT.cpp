/*
 * Runs the stream on an Open Transport endpoint in asynchronous mode. Opening, binding and address
 * queries start a call and then turn the event loop until the notifier sets the matching flag;
 * connecting, accepting and disconnecting are finished by the notifier, which records errors in
 * fStatus and wakes the owner. Output that the transport does not take at once waits in a single
 * pending buffer and goes out before anything newer. A nonzero fStatus stops reading and writing
 * until Connect or Release clears it. Name lookups use a separate provider and keep their errors
 * in fResolverStatus. A trace buffer shared by the streams collects activity for the debug log.
 */
#include "net/CStreamOT.h"

#include "net/StreamTranscript.h"
#include "net/WindowWakeup.h"
#include "platform/CFNetwork/DNSNames.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/OpenTransport/OTErrors.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr UInt32 kMaxSendSize = 65536;
constexpr SInt32 kLargeBufferThreshold = 16384;
constexpr UInt32 kLargeBufferSize = 65536;
constexpr UInt32 kKeepAliveMinutes = 120;
constexpr int kAnswerBufferSize = 32756;

// ---- Trace --------------------------------------------------------------------------------

// One ring of the stream's recent activity, written out to the debug log
// from the main loop when a step is over.
constexpr size_t kTraceSize = 4000;
// An entry starts at 3900 at the latest, which leaves it 4000 - 3900 - 16 - 2 = 82 characters.
// Raising this towards kTraceSize would make the room calculation in AppendTrace wrap below zero.
constexpr size_t kTraceWrap = 3900;
constexpr size_t kTraceMarker = 16;
char g_trace[kTraceSize];
size_t g_trace_position = 0;

// The position moves past the newline only, so the next entry overwrites the row of stars, which
// marks where the newest text ends. After a wrap to 0, a flush writes only what was added since.
void AppendTrace(const char* format, va_list arguments) {
  // Room for the entry, its newline, the end marker and a zero byte.
  size_t room = kTraceSize - g_trace_position - kTraceMarker - 2;
  char* start = g_trace + g_trace_position;
  // The size passed includes the zero byte, which the newline then replaces. vsnprintf returns the
  // length the full text would have had, so a long entry has to be cut to room afterwards.
  int written = std::vsnprintf(start, room + 1, format, arguments);
  size_t length = written < 0 ? 0 : std::min<size_t>(size_t(written), room);
  start[length] = '\n';
  std::memset(start + length + 1, '*', kTraceMarker);
  g_trace_position += length + 1;
  if (g_trace_position > kTraceWrap) g_trace_position = 0;
}

// Release callback of the timer made in FlushTrace: the timer owns the string, and it is freed
// when the timer goes away.
void ReleaseTraceText(const void* info) { delete static_cast<const std::string*>(info); }

void WriteTraceText(CFRunLoopTimerRef, void* info) {
  Utilities::LogStream& log = CStreamOT::OpenTransportLog();
  // Tested again here because the log may have been switched off between the flush and the firing
  // of the timer.
  if (log.IsEnabled()) {
    log << *static_cast<const std::string*>(info);
    log.flush();
  }
}

const char* EventName(OTEventCode code) {
  switch (code) {
    case T_LISTEN: return "T_LISTEN";
    case T_CONNECT: return "T_CONNECT";
    case T_DATA: return "T_DATA";
    case T_EXDATA: return "T_EXDATA";
    case T_DISCONNECT: return "T_DISCONNECT";
    case T_ERROR: return "T_ERROR";
    case T_UDERR: return "T_UDERR";
    case T_ORDREL: return "T_ORDREL";
    case T_GODATA: return "T_GODATA";
    case T_GOEXDATA: return "T_GOEXDATA";
    case T_REQUEST: return "T_REQUEST";
    case T_REPLY: return "T_REPLY";
    case T_PASSCON: return "T_PASSCON";
    case T_RESET: return "T_RESET";
    case T_BINDCOMPLETE: return "T_BINDCOMPLETE";
    case T_UNBINDCOMPLETE: return "T_UNBINDCOMPLETE";
    case T_ACCEPTCOMPLETE: return "T_ACCEPTCOMPLETE";
    case T_REPLYCOMPLETE: return "T_REPLYCOMPLETE";
    case T_DISCONNECTCOMPLETE: return "T_DISCONNECTCOMPLETE";
    case T_OPTMGMTCOMPLETE: return "T_OPTMGMTCOMPLETE";
    case T_OPENCOMPLETE: return "T_OPENCOMPLETE";
    case T_GETPROTADDRCOMPLETE: return "T_GETPROTADDRCOMPLETE";
    case T_RESOLVEADDRCOMPLETE: return "T_RESOLVEADDRCOMPLETE";
    case T_GETINFOCOMPLETE: return "T_GETINFOCOMPLETE";
    case T_SYNCCOMPLETE: return "T_SYNCCOMPLETE";
    case T_MEMORYRELEASED: return "T_MEMORYRELEASED";
    case T_REGNAMECOMPLETE: return "T_REGNAMECOMPLETE";
    case T_DELNAMECOMPLETE: return "T_DELNAMECOMPLETE";
    case T_LKUPNAMECOMPLETE: return "T_LKUPNAMECOMPLETE";
    case T_LKUPNAMERESULT: return "T_LKUPNAMERESULT";
    case kOTProviderIsDisconnected: return "kOTProviderIsDisconnected";
    case kOTProviderIsReconnected: return "kOTProviderIsReconnected";
    case kOTProviderWillClose: return "kOTProviderWillClose";
    case kOTProviderIsClosed: return "kOTProviderIsClosed";
    default: return "UNKNOWN EVENT CODE";
  }
}

// Cuts text to at most size - 1 bytes without splitting a UTF-8 character.
void CopyBounded(char* destination, const std::string& source, size_t size) {
  // source[length] is the first byte left out. While it is a continuation byte the cut moves back,
  // until the lead byte is left out too. With size 4, the bytes 61 62 C3 A9 start at length 3, see
  // A9, move to 2, see C3 and stop, leaving "ab". size must be at least 1, since size - 1 is
  // unsigned.
  size_t length = std::min(source.size(), size - 1);
  if (length < source.size())
    while (length > 0 && (UInt8(source[length]) & 0xC0) == 0x80) --length;
  std::memcpy(destination, source.data(), length);
  destination[length] = '\0';
}

// Only the pointer is stored, so the data must outlive the call that uses the buffer, including
// its asynchronous completion. length is what the caller supplies; 0 is passed where the transport
// is to fill the buffer in.
void SetNetbuf(TNetbuf& buffer, void* data, OTByteCount maximum, OTByteCount length) {
  buffer.buf = static_cast<UInt8*>(data);
  buffer.maxlen = maximum;
  buffer.len = length;
}

// ---- DNS messages ---------------------------------------------------------------------------

UInt16 Get16(const UInt8* p) { return UInt16((p[0] << 8) | p[1]); }

// Expands the domain name at offset with message compression: each label and
// a dot, read by the one DNS name reader (pointers lead backwards only, so
// expansion always ends). next is where the record goes on (behind the first
// pointer, or behind the name).
bool ExpandName(const UInt8* message, int length, int offset, std::string& out, int& next) {
  if (offset < 0 || offset >= length) return false;
  const UInt8* cursor = message + offset;
  std::string name;
  // The whole message is passed, not just the rest of it, because compression pointers count from
  // the message's first byte.
  if (DNSNames::ReadName(&cursor, message, size_t(length), &name) != DNSNames::kNameRead) return false;
  // Counts what out already holds, so the total stays at 255 bytes or fewer and a zero byte still
  // fits. On failure out and next are left unchanged.
  if (out.size() + name.size() >= CStream::kCanonicalNameSize) return false;
  out += name;
  next = int(cursor - message);
  return true;
}

}  // namespace

// ---- Trace ------------------------------------------------------------------------------------

Utilities::LogStream& CStreamOT::OpenTransportLog() {
  // Created on first use, so the call made during static initialisation works whatever the order,
  // and not deleted, so that late users at exit still find it.
  static auto* log = new Utilities::LogStream("OpenTransport log", Utilities::SharedStreamLogOutput(), false);
  return *log;
}

namespace {
// Made while the program starts, so that the Debug menu lists the log before
// the first connection.
[[maybe_unused]] Utilities::LogStream& open_transport_log_at_start = CStreamOT::OpenTransportLog();
}  // namespace

void CStreamOT::Trace(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  AppendTrace(format, arguments);
  va_end(arguments);
}

// place is the source line of the caller. Only the trace is written; fStatus is left to the
// caller.
void CStreamOT::TraceError(int place, OTResult error) {
  OTResult state = HasEndpoint() ? OTGetEndpointState(Endpoint()) : T_UNINIT;
  Trace("%s line %d id = %lx err = %d state = %d", "CStreamOT", place, static_cast<unsigned long>(fEndpoint),
        int(error), int(state));
}

void CStreamOT::FlushTrace() {
  if (g_trace_position == 0) return;
  // With the log off, which it nearly always is, the text goes nowhere: no
  // timer is made to write it, one for each step of every connection.
  if (!OpenTransportLog().IsEnabled()) {
    g_trace_position = 0;
    return;
  }
  g_trace[g_trace_position] = '\0';
  // The text is copied because the buffer is reused from the start at once, while the timer fires
  // later, on the main loop.
  auto* text = new std::string(g_trace, g_trace_position);
  g_trace_position = 0;
  CFRunLoopTimerContext context{0, text, nullptr, ReleaseTraceText, nullptr};
  // An interval of 0 makes the timer fire once, and a fire date of now makes that happen on the
  // main loop's next chance.
  CFRunLoopTimerRef timer =
      CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0, WriteTraceText, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  CFRelease(timer);  // the loop keeps it until it has fired
}

// ---- Notifiers -----------------------------------------------------------------------------------

void CStreamOT::WaitFor(const bool& flag) {
  while (!flag) yield_to_events();
}

// Receives the endpoint's events, with the stream as context. The completions that a caller waits
// for set their flag on failure as well as success; otherwise WaitFor would turn the loop without
// end. Every event, including those without a case of their own, ends by waking the owner, which
// may have stopped polling.
void CStreamOT::EndpointNotifier(void* context, OTEventCode code, OTResult result, void* cookie) {
  auto* self = static_cast<CStreamOT*>(context);
  if (code != T_DATA)
    self->Trace("OT id %lx event %s (%lx)", static_cast<unsigned long>(self->fEndpoint), EventName(code),
                static_cast<unsigned long>(code));
  EndpointRef endpoint = self->Endpoint();
  switch (code) {
    case T_OPENCOMPLETE:
      if (result == kOTNoError) {
        // On T_OPENCOMPLETE the cookie is the new endpoint. Until this assignment the stream has
        // none.
        self->fEndpoint = reinterpret_cast<intptr_t>(cookie);
      } else {
        self->Trace("T_OPEN_COMPLETE oterr = %d", int(result));
        self->fEndpoint = kNoEndpoint;
        self->fStatus = OSErr(result);
      }
      self->fEndpointOpened = true;
      break;
    case T_BINDCOMPLETE:
      if (result < 0) self->TraceError(__LINE__, result);
      if (result != 0) self->fStatus = OSErr(result);
      self->fBound = true;
      break;
    case T_GETPROTADDRCOMPLETE:
      if (result < 0) self->TraceError(__LINE__, result);
      if (result != 0) self->fStatus = OSErr(result);
      self->fLocalAddressKnown = true;
      break;
    case T_UNBINDCOMPLETE:
      if (result < 0) self->TraceError(__LINE__, result);
      // kOTLookErr means that another event is waiting on the endpoint, and that event brings its
      // own notification, so it is not recorded as a failure.
      if (result != 0 && result != kOTLookErr) self->fStatus = OSErr(result);
      break;
    case T_ACCEPTCOMPLETE:
      self->Trace("T_ACCEPTCOMPLETE oterr = %ld", long(result));
      if (result != 0 && result != kOTLookErr) {
        self->fStatus = OSErr(result);
        // With listening off and the endpoint unbound, Disconnected reports true instead of
        // waiting for a caller who cannot come.
        self->fListening = false;
        OSStatus unbound = OTUnbind(endpoint);
        self->Trace("T_ACCEPTCOMPLETE OTUnbind osstat = %ld", long(unbound));
      }
      break;
    case T_LISTEN: {
      SetNetbuf(self->fListenCall.addr, &self->fPeerRecord, sizeof self->fPeerRecord, 0);
      OSStatus status = OTListen(endpoint, &self->fListenCall);
      self->Trace("T_LISTEN OTListen osstat = %ld", long(status));
      if (status != kOTNoError) {
        self->fStatus = OSErr(status);
        break;
      }
      self->TakePeerRecord();
      // The comparison is between texts, so the expected address must be spelled just as
      // AddressText writes it.
      if (!self->fAcceptFrom.empty() && self->fRemoteText != self->fAcceptFrom) {
        // Only the expected peer may connect; anyone else is turned away
        // and the stream waits on for the right caller.
        transcript_printf("Refused a data connection from %s (expected %s)\n", self->fRemoteText.c_str(),
                          self->fAcceptFrom.c_str());
        // The call record carries the sequence number that tells the transport which caller to
        // refuse. fListening stays true, so Disconnected still counts the stream as up.
        status = OTSndDisconnect(endpoint, &self->fListenCall);
        self->Trace("T_LISTEN OTSndDisconnect osstat = %ld", long(status));
        // Forgets the refused caller, so that RemoteAddr and RemoteAddrText do not name it as the
        // peer.
        self->fRemoteAddr = InetAddress{};
        self->fRemoteText.clear();
        break;
      }
      self->fAcceptCall = TCall{};
      self->fAcceptCall.addr = self->fListenCall.addr;
      // The sequence number ties the acceptance to the connection request that OTListen has just
      // returned.
      self->fAcceptCall.sequence = self->fListenCall.sequence;
      // Passing the same endpoint twice takes the connection on the listening endpoint itself, so
      // listening ends here and one Connect call serves one caller.
      status = OTAccept(endpoint, endpoint, &self->fAcceptCall);
      self->fListening = false;
      self->Trace("T_LISTEN OTAccept osstat = %ld", long(status));
      if (status != kOTNoError && status != kOTLookErr) {
        self->fStatus = OSErr(status);
        OSStatus unbound = OTUnbind(endpoint);
        self->Trace("T_LISTEN OTUnbind osstat = %ld", long(unbound));
      }
      break;
    }
    case T_CONNECT: {
      SetNetbuf(self->fConnectConfirmation.addr, &self->fPeerRecord, sizeof self->fPeerRecord,
                sizeof self->fPeerRecord);
      OSStatus status = OTRcvConnect(endpoint, &self->fConnectConfirmation);
      self->Trace("T_CONNECT OTRcvConnect osstat = %ld", long(status));
      if (status != kOTNoError)
        self->fStatus = OSErr(status);
      else
        self->TakePeerRecord();
      break;
    }
    case T_DISCONNECT: {
      self->fDisconnectInfo = TDiscon{};
      // The event has to be received, not just noticed: this call clears it from the endpoint and
      // yields the reason.
      OSStatus status = OTRcvDisconnect(endpoint, &self->fDisconnectInfo);
      self->Trace("T_DISCONNECT osstat = %ld", long(status));
      if (status == kOTNoError) {
        OTReason reason = self->fDisconnectInfo.reason;
        // Turns the reason into an Open Transport error number: reason 61 becomes -3199 - 61 =
        // -3260. Even reason 0 gives -3199, so fStatus ends up nonzero and Connected does not dial
        // again.
        self->fStatus = OSErr(reason == kOTNameNotResolvedReason ? kOTBadNameErr : -3199 - reason);
        self->Trace("T_DISCONNECT reason = %ld", long(reason));
      }
      break;
    }
    case T_ORDREL:
      self->Trace("T_ORDREL id = %lx", static_cast<unsigned long>(self->fEndpoint));
      // Only noted here. Disconnect receives the release later, while Disconnected treats the
      // stream as down from now on.
      self->fPeerReleased = true;
      break;
    case kOTProviderIsClosed: self->fStatus = -3249; break;
    default: break;
  }
  self->WakeOwner();
}

// Events of the name service provider. Failures go to fResolverStatus, so a lookup that fails does
// not stop a working connection. The owner is not woken, because the caller of the lookup is
// itself waiting on the flags.
void CStreamOT::ServicesNotifier(void* context, OTEventCode code, OTResult result, void* cookie) {
  auto* self = static_cast<CStreamOT*>(context);
  self->Trace("OTInetServicesEventHandler context = %lx event = %lx oterr = %d cookie = %lx",
              reinterpret_cast<unsigned long>(context), static_cast<unsigned long>(code), int(result),
              reinterpret_cast<unsigned long>(cookie));
  switch (code) {
    case T_OPENCOMPLETE:
      if (result != kOTNoError) {
        self->Trace("InetSvcs T_OPENCOMPLETE oterr = %d", int(result));
        self->fResolverStatus = result;
        self->fServices = kOTInvalidProviderRef;
      } else {
        self->fServices = static_cast<InetSvcRef>(cookie);
      }
      // Set after a failed open too, since OpenServices waits for it either way.
      self->fServicesOpened = true;
      break;
    case T_DNRSTRINGTOADDRCOMPLETE:
      if (result < 0) self->TraceError(__LINE__, result);
      if (result != 0) self->fResolverStatus = result;
      self->fNameResolved = true;
      break;
    case T_DNRADDRTONAMECOMPLETE:
    case T_DNRQUERYCOMPLETE:
      if (result < 0) self->TraceError(__LINE__, result);
      if (result != 0) self->fResolverStatus = result;
      break;
    default: break;
  }
}

// ---- Set-up -----------------------------------------------------------------------------------------

void CStreamOT::Init(UInt32 stream_key) {
  // Sets a new stream to its starting state without closing or freeing anything, so it must not be
  // called on a stream that has an endpoint. The notifier made here is disposed of by Destroy.
  fLocalAddr = InetAddress{};
  fRemoteAddr = InetAddress{};
  fRemoteText.clear();
  fLocalText.clear();
  fAcceptFrom.clear();
  fNotifier = NewOTNotifyUPP(&CStreamOT::EndpointNotifier);
  fEndpointOpened = fBound = fServicesOpened = fNameResolved = fLocalAddressKnown = false;
  fListening = fPeerReleased = fActive = false;
  fServices = kOTInvalidProviderRef;
  fResolverStatus = 0;
  fPendingOutput.clear();
  fPendingLength = 0;
  fPendingEndOfMessage = false;
  fMayRelease = true;
  fStatus = 0;
  CStream::Init(stream_key);
}

OSErr CStreamOT::Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active, SInt32 buffer_size) {
  // A stream used again first gives up its old endpoint. That also clears the address set with
  // AcceptOnlyFrom, which then has to be set again after this call.
  if (HasEndpoint()) Release();
  fStatus = 0;
  fEndpointOpened = false;
  fActive = active;

  // The flag is waited for only if the call was accepted; after a refusal no completion event
  // would come. Other code runs during the wait, because WaitFor turns the event loop.
  OSStatus status =
      OTAsyncOpenEndpointInContext(OTCreateConfiguration("tilisten,tcp"), 0, nullptr, fNotifier, this, nullptr);
  if (status != kOTNoError)
    fStatus = OSErr(status);
  else
    WaitFor(fEndpointOpened);
  if (fStatus < 0) TraceError(__LINE__, fStatus);
  if (fStatus != 0) return fStatus;

  // Option results are not checked: a stream works without them.
  EndpointRef endpoint = Endpoint();
  // In synchronous mode each option call is finished when it returns, so the requests and answers
  // may live on the stack. The mode must go back to asynchronous before binding, which relies on
  // notifier events.
  OTSetSynchronous(endpoint);
  // The size is only a switch, not the size used: 16384 leaves the transport's defaults, while
  // 16385 asks for 65536 bytes in both directions.
  if (buffer_size > kLargeBufferThreshold) {
    for (OTXTIName name : {XTI_RCVBUF, XTI_SNDBUF}) {
      TOption option{kOTFourByteOptionSize, XTI_GENERIC, name, 0, {kLargeBufferSize}};
      TOptMgmt request{{sizeof option, sizeof option, reinterpret_cast<UInt8*>(&option)}, T_NEGOTIATE};
      TOptMgmt answer{{sizeof option, 0, reinterpret_cast<UInt8*>(&option)}, 0};
      OTOptionManagement(endpoint, &request, &answer);
    }
  }
  TKeepAliveOpt keep_alive{sizeof(TKeepAliveOpt), INET_TCP, TCP_KEEPALIVE, 0, 1, kKeepAliveMinutes};
  TOptMgmt request{{sizeof keep_alive, sizeof keep_alive, reinterpret_cast<UInt8*>(&keep_alive)}, T_NEGOTIATE};
  TOptMgmt answer{{sizeof keep_alive, 0, reinterpret_cast<UInt8*>(&keep_alive)}, 0};
  OTOptionManagement(endpoint, &request, &answer);
  OTSetAsynchronous(endpoint);

  // Reset before OTBind starts, because the completion may arrive at any moment after it.
  fBound = false;
  fBindResult = TBind{};
  // The transport writes the bound address straight into fLocalAddr, which is how LocalPort knows
  // its answer without a query.
  SetNetbuf(fBindResult.addr, &fLocalAddr, sizeof(InetAddress), 0);
  if (active) {
    // A null request leaves the choice of the local port to the system.
    TBind* bind_request = nullptr;
    if (local_port != 0) {
      OTInitInetAddress(&fBindAddress, local_port, 0);
      SetNetbuf(fBindRequest.addr, &fBindAddress, sizeof(InetAddress), sizeof(InetAddress));
      fBindRequest.qlen = 1;
      bind_request = &fBindRequest;
    }
    status = OTBind(endpoint, bind_request, &fBindResult);
    if (status != kOTNoError)
      fStatus = OSErr(status);
    else
      WaitFor(fBound);
    if (fStatus != 0) {
      TraceError(__LINE__, fStatus);
      return fStatus;
    }

    char target[kMaxHostNameLen + 64];
    // The transport resolves the name itself as part of connecting, so host and port travel as one
    // text: "host" and 21 become "host:21".
    std::snprintf(target, sizeof target, "%s:%u", host != nullptr ? host : "", unsigned(port));
    fDNSAddress.fAddressType = AF_DNS;
    CopyBounded(fDNSAddress.fName, target, sizeof fDNSAddress.fName);
    fConnectRequest = TCall{};
    // The length covers the address type and the characters of the name, without the closing zero
    // byte.
    SetNetbuf(fConnectRequest.addr, &fDNSAddress, sizeof(DNSAddress),
              OTByteCount(std::strlen(fDNSAddress.fName) + sizeof(OTAddressType)));
    return SendConnectRequest();
  }

  // Host 0 listens on all local addresses. With port 0 the system picks a port, and the bind
  // result makes it available from LocalPort.
  OTInitInetAddress(&fBindAddress, port, 0);
  SetNetbuf(fBindRequest.addr, &fBindAddress, sizeof(InetAddress), sizeof(InetAddress));
  // A queue length above 0 is what makes the endpoint accept incoming calls; 1 allows a single
  // caller to be pending.
  fBindRequest.qlen = 1;
  status = OTBind(endpoint, &fBindRequest, &fBindResult);
  if (status != kOTNoError)
    fStatus = OSErr(status);
  else
    WaitFor(fBound);
  if (fStatus != 0) {
    TraceError(__LINE__, fStatus);
    return fStatus;
  }
  // A listening endpoint is in T_IDLE, just like one that is finished. This flag lets Disconnected
  // tell them apart.
  fListening = true;
  return 0;
}

OSErr CStreamOT::SendConnectRequest() {
  OSStatus status = OTConnect(Endpoint(), &fConnectRequest, nullptr);
  // kOTNoDataErr is the normal answer in asynchronous mode: the attempt is under way, and
  // T_CONNECT or T_DISCONNECT reports its outcome. fStatus is returned because the notifier may
  // already have recorded a failure.
  if (status == kOTNoError || status == kOTNoDataErr) return fStatus;
  if (fStatus == 0) fStatus = OSErr(status);
  if (fStatus < 0) TraceError(__LINE__, fStatus);
  return fStatus;
}

// ---- State ------------------------------------------------------------------------------------------

Boolean CStreamOT::Connected() {
  if (!HasEndpoint()) return false;
  OTResult state = OTGetEndpointState(Endpoint());
  // The endpoint is between two states, which is no error; the owner simply asks again later.
  if (state == kOTStateChangeErr) return false;
  if (state < 0) {
    fStatus = OSErr(state);
    return false;
  }
  // An outgoing endpoint back in T_IDLE with nothing gone wrong asks again;
  // a connection that failed is not redialled behind the owner's back.
  if (state == T_IDLE && fActive && fStatus == 0) {
    SendConnectRequest();
    state = OTGetEndpointState(Endpoint());
  }
  // Nothing more can happen in these states until the transport sends an event, and the notifier
  // wakes the owner on each one.
  if (state == T_IDLE || state == T_OUTCON || state == T_INCON) StopPolling();
  FlushTrace();
  return state == T_DATAXFER;
}

Boolean CStreamOT::Disconnected() {
  if (!HasEndpoint()) return true;
  OTResult state = OTGetEndpointState(Endpoint());
  if (state == kOTStateChangeErr) return false;
  if (state < 0) {
    if (fStatus == 0) fStatus = OSErr(state);
    return true;
  }
  // The transport stays in T_DATAXFER after the peer's orderly release, so the flag has to be
  // checked as well. T_OUTREL still counts as up because the peer has not released its side. An
  // idle outgoing endpoint is down; an idle listening one is up.
  bool up = ((state == T_DATAXFER || state == T_OUTREL) && !fPeerReleased) || state == T_OUTCON || state == T_INCON ||
            (state == T_IDLE && fListening);
  FlushTrace();
  return !up;
}

StreamHost CStreamOT::LocalAddr() {
  // The address from the bind is used if it names a host. A wildcard bind leaves 0, and the real
  // address can be asked for only once the connection stands.
  if (fLocalAddr.fHost != 0) return fLocalAddr.fHost;
  if (!HasEndpoint() || OTGetEndpointState(Endpoint()) != T_DATAXFER) return 0;
  InetAddress answer{};
  TBind bound{};
  SetNetbuf(bound.addr, &answer, sizeof answer, 0);
  // answer and bound are on the stack and are filled asynchronously, so the function must not
  // return between a successful start of the query and its completion.
  fLocalAddressKnown = false;
  OSStatus status = OTGetProtAddress(Endpoint(), &bound, nullptr);
  if (status != kOTNoError)
    fStatus = OSErr(status);
  else
    WaitFor(fLocalAddressKnown);
  if (fStatus < 0) TraceError(__LINE__, fStatus);
  if (fStatus != 0) return 0;
  fLocalAddr.fHost = answer.fHost;
  return fLocalAddr.fHost;
}

StreamPort CStreamOT::LocalPort() { return fLocalAddr.fPort; }

std::string CStreamOT::AddressText(const void* record, size_t length) {
  OTAddressType type = 0;
  if (length < sizeof type) return {};
  // The type is the first field of both kinds of record, so it is read before deciding which one
  // this is. An unknown type or a record too short for its type gives an empty text.
  std::memcpy(&type, record, sizeof type);
  char text[INET6_ADDRSTRLEN] = "";
  if (type == AF_INET_OT && length >= sizeof(InetAddress)) {
    InetAddress address;
    std::memcpy(&address, record, sizeof address);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address.fHost >> 24),
                  unsigned((address.fHost >> 16) & 0xFF), unsigned((address.fHost >> 8) & 0xFF),
                  unsigned(address.fHost & 0xFF));
  } else if (type == AF_INET6_OT && length >= sizeof(InetAddress6)) {
    InetAddress6 address;
    std::memcpy(&address, record, sizeof address);
    if (inet_ntop(AF_INET6, address.fHost, text, sizeof text) == nullptr) text[0] = '\0';
  }
  return text;
}

void CStreamOT::TakePeerRecord() {
  fRemoteText = AddressText(&fPeerRecord, sizeof fPeerRecord);
  fRemoteAddr = InetAddress{};
  fRemoteAddr.fAddressType = AF_INET_OT;
  // After an IPv6 peer, RemoteAddr returns 0 while RemotePort is still right, and only the text
  // form names the host.
  if (fPeerRecord.fAddressType == AF_INET6_OT)
    fRemoteAddr.fPort = fPeerRecord.fPort;  // the host has no IPv4 form
  else
    std::memcpy(&fRemoteAddr, &fPeerRecord, sizeof fRemoteAddr);
}

std::string CStreamOT::RemoteAddrText() { return fRemoteText; }

std::string CStreamOT::LocalAddrText() {
  if (!fLocalText.empty()) return fLocalText;
  if (!HasEndpoint() || OTGetEndpointState(Endpoint()) != T_DATAXFER) return {};
  // The larger IPv6 record has room for either family; AddressText picks the right one from the
  // type that comes back.
  InetAddress6 answer{};
  TBind bound{};
  SetNetbuf(bound.addr, &answer, sizeof answer, 0);
  fLocalAddressKnown = false;
  OSStatus status = OTGetProtAddress(Endpoint(), &bound, nullptr);
  if (status != kOTNoError)
    fStatus = OSErr(status);
  else
    WaitFor(fLocalAddressKnown);
  if (fStatus != 0) return {};
  fLocalText = AddressText(&answer, sizeof answer);
  return fLocalText;
}

void CStreamOT::AcceptOnlyFrom(const std::string& address) { fAcceptFrom = address; }

StreamHost CStreamOT::RemoteAddr() { return fRemoteAddr.fHost; }

StreamPort CStreamOT::RemotePort() { return fRemoteAddr.fPort; }

// ---- Reading and writing ------------------------------------------------------------------------

OSErr CStreamOT::Read(void* buffer, UInt32* length) {
  if (fStatus != 0) return fStatus;
  // Queued output moves on with each read, so an owner that only polls for input still gets its
  // last write sent.
  OSErr flushed = FlushStep();
  if (flushed < 0) TraceError(__LINE__, flushed);
  if (flushed != 0) return flushed;

  auto* bytes = static_cast<UInt8*>(buffer);
  UInt32 room = *length;
  UInt32 got = 0;
  while (got < room) {
    OTFlags flags = 0;
    OTResult n = OTRcv(Endpoint(), bytes + got, room - got, &flags);
    // These results mean that there is nothing to read for now, or that the state does not allow
    // it. They are not failures: the call returns 0 with what it has, and the owner learns of an
    // ended connection from Disconnected.
    if (n == 0 || n == kOTNoDataErr || n == kOTOutStateErr || n == kOTLookErr || n == kOTStateChangeErr) break;
    if (n < 0) {
      TraceError(__LINE__, n);
      transcript_printf("CStreamOT::Read() OTRcv() returned %ld%c", long(n), '\r');
      fStatus = OSErr(n);
      *length = got;  // what did arrive is not thrown away
      return fStatus;
    }
    got += UInt32(n);
  }
  *length = got;
  // Polling goes on as long as bytes arrive. If 1500 bytes come into a room of 2048, this call
  // returns them and the next one, finding none, stops the polling until an event wakes the owner.
  if (got == 0) StopPolling();
  return 0;
}

// Makes one send attempt and returns the number of bytes taken, which may be less than offered, or
// an error. Callers loop over the rest.
OTResult CStreamOT::SendStep(const UInt8* data, UInt32 length, bool end_of_message) {
  UInt32 chunk = std::min(length, kMaxSendSize);
  // T_MORE says that the message goes on. A final message of 70000 bytes goes as 65536 with T_MORE
  // and then, if all of that was taken, 4464 without it.
  OTFlags flags = (!end_of_message || length > kMaxSendSize) ? OTFlags(T_MORE) : OTFlags(0);
  OTResult result = OTSnd(Endpoint(), data, chunk, flags);
  // A flow control stop is part of ordinary sending and is left out of the trace.
  if (result != kOTFlowErr) {
    // With fewer than two bytes there is no data[1] to print.
    if (chunk < 2)
      Trace("TryWrite:OTSnd(id = %lx, len = %d, eom = %d) returns %d", static_cast<unsigned long>(fEndpoint),
            int(chunk), int(end_of_message), int(result));
    else
      Trace("TryWrite:OTSnd(id = %lx, data = 0x%x,0x%x, len = %d, eom = %d) returns %d",
            static_cast<unsigned long>(fEndpoint), data[0], data[1], int(chunk), int(end_of_message), int(result));
    FlushTrace();
    if (result < 0) TraceError(__LINE__, result);
  }
  return result;
}

OSErr CStreamOT::FlushStep() {
  if (fPendingLength == 0) return 0;
  UInt32 sent = 0;
  UInt32 total = UInt32(fPendingLength);
  for (;;) {
    OTResult result = SendStep(fPendingOutput.data() + sent, total - sent, fPendingEndOfMessage);
    // kOTFlowErr only means that the transport is full. The rest stays queued and the result is
    // still 0, so callers must look at fPendingLength to see whether all has gone.
    if (result < 0 && result != kOTFlowErr) {
      fStatus = OSErr(result);
      return fStatus;
    }
    if (result <= 0) break;
    sent += UInt32(result);
    if (sent >= total) break;
  }
  if (sent >= total) {
    fPendingOutput.clear();
    fPendingOutput.shrink_to_fit();
    fPendingLength = 0;
  } else if (sent > 0) {
    // The unsent part moves to the front: if 600 of 1000 bytes were taken, 400 remain for the next
    // attempt, with the same end-of-message mark.
    fPendingOutput.erase(fPendingOutput.begin(), fPendingOutput.begin() + sent);
    fPendingLength = SInt32(total - sent);
  }
  return 0;
}

OSErr CStreamOT::QueuePendingOutput(const UInt8* data, UInt32 length, bool end_of_message) {
  // There is one pending buffer and it is not appended to. Write empties it before sending
  // anything new, which also keeps the bytes in order.
  if (fPendingLength != 0) return memFullErr;
  try {
    // Copied, because the caller may reuse its buffer as soon as Write returns.
    fPendingOutput.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    fStatus = memFullErr;
    return fStatus;
  }
  fPendingLength = SInt32(length);
  fPendingEndOfMessage = end_of_message;
  return 0;
}

OSErr CStreamOT::Write(const void* data, UInt32 length, Boolean end_of_message) {
  if (fStatus < 0) TraceError(__LINE__, fStatus);
  if (fStatus != 0) return fStatus;
  // Earlier output goes first: wait, with the loop turning, until it has.
  while (fPendingLength > 0) {
    OSErr flushed = FlushStep();
    if (flushed != 0) return flushed;
    if (fPendingLength > 0) yield_to_events();
  }
  const auto* bytes = static_cast<const UInt8*>(data);
  UInt32 sent = 0;
  OTResult result = 0;
  while (sent < length) {
    result = SendStep(bytes + sent, length - sent, end_of_message);
    if (result <= 0) break;
    sent += UInt32(result);
  }
  // A full transport counts as success: if 6000 of 10000 bytes were taken, the other 4000 are
  // queued and 0 is returned. A result of 0 thus means accepted, not sent; PendingOutput tells
  // what is left.
  if (result >= 0 || result == kOTFlowErr) {
    if (sent >= length) return 0;
    return QueuePendingOutput(bytes + sent, length - sent, end_of_message);
  }
  TraceError(__LINE__, result);
  fStatus = OSErr(result);
  return fStatus;
}

Boolean CStreamOT::FlushOutput() {
  // The result is not passed on, but a failure stays in fStatus, where Result finds it.
  if (fPendingLength > 0) FlushStep();
  bool none = fPendingLength == 0;
  // While the transport is full, trying again is pointless. Its T_GODATA event reaches the
  // notifier, which wakes the owner.
  if (!none) StopPolling();
  return none;
}

UInt32 CStreamOT::PendingOutput() { return UInt32(fPendingLength); }

OSErr CStreamOT::Interrupt() {
  Trace("CStreamOT::Interrupt(%lx)", static_cast<unsigned long>(fEndpoint));
  FlushTrace();
  // Queued output is dropped first, so that it neither delays the interrupt nor follows it.
  fPendingOutput.clear();
  fPendingLength = 0;
  static const UInt8 kInterruptProcess[2] = {0xFF, 0xF4};  // Telnet IAC IP
  static const UInt8 kDataMark[2] = {0xFF, 0xF2};          // Telnet IAC DM, urgent
  OTResult result = OTSnd(Endpoint(), kInterruptProcess, 2, 0);
  if (result == 2) {
    // The data mark goes as expedited data, so that the peer notices it ahead of unread ordinary
    // input. It is sent only after both bytes of the interrupt were taken.
    result = OTSnd(Endpoint(), kDataMark, 2, T_EXPEDITED);
    if (result == 2) return 0;
  }
  fStatus = OSErr(result);
  return fStatus;
}

// ---- Ending -----------------------------------------------------------------------------------------------

OSErr CStreamOT::Disconnect() {
  // fMayRelease allows one orderly release for each connection, so a repeated call returns 0
  // without doing anything.
  if (!fMayRelease || !HasEndpoint()) return 0;
  OTResult state = OTGetEndpointState(Endpoint());
  if (state == kOTStateChangeErr) return 0;
  if (state < 0) {
    TraceError(__LINE__, state);
    fStatus = OSErr(state);
    return fStatus;
  }
  if (state != T_DATAXFER && state != T_INREL) return 0;
  if (state == T_DATAXFER && fPeerReleased) {
    // The peer's release must be received before ours is sent; this takes the endpoint from
    // T_DATAXFER to T_INREL.
    OSStatus status = OTRcvOrderlyDisconnect(Endpoint());
    if (status != kOTNoError) {
      Trace("CStreamOT::Disconnect() OTRcvOrderlyDisconnect err = %ld", long(status));
      FlushTrace();
      fStatus = OSErr(status);
    }
    fPeerReleased = false;
  }
  // Nothing can be sent after the orderly release, so queued output has to leave first.
  while (fPendingLength > 0) {
    OSErr flushed = FlushStep();
    if (flushed != 0) return flushed;
    if (fPendingLength > 0) yield_to_events();
  }
  // Cleared before the attempt, so a failed release is not tried again. Release sets it back for
  // the next connection.
  fMayRelease = false;
  OSStatus status = OTSndOrderlyDisconnect(Endpoint());
  Trace("Disconnect:OTSndOrderlyDisconnect(id = %lx) returns %d", static_cast<unsigned long>(fEndpoint), int(status));
  if (status < 0) TraceError(__LINE__, status);
  FlushTrace();
  if (status == kOTNoError) return 0;
  fStatus = OSErr(status);
  return fStatus;
}

OSErr CStreamOT::Release() {
  if (HasEndpoint()) {
    // Emptied before Disconnect, which would otherwise wait until the queue had been sent.
    fPendingOutput.clear();
    fPendingLength = 0;
    Disconnect();
    EndpointRef endpoint = Endpoint();
    // Holding the notifier off while it is removed keeps an event from running against a stream
    // that is being taken down.
    OTEnterNotifier(endpoint);
    OTRemoveNotifier(endpoint);
    OTLeaveNotifier(endpoint);
    OTCloseProvider(endpoint);
    fEndpoint = kNoEndpoint;
    fLocalAddr = InetAddress{};
    fRemoteAddr = InetAddress{};
    fRemoteText.clear();
    fLocalText.clear();
    fAcceptFrom.clear();
    fMayRelease = true;
    fListening = false;
    fPeerReleased = false;
  }
  // Clears the error even if the disconnection failed, so the stream can be connected again. The
  // result is 0 in all cases.
  fStatus = 0;
  return 0;
}

void CStreamOT::Destroy() {
  // The endpoint must be closed before its notifier is disposed of. The base Destroy calls Release
  // once more, which finds no endpoint, and then deletes the object.
  Release();
  DisposeOTNotifyUPP(fNotifier);
  fNotifier = nullptr;
  CStream::Destroy();
}

// ---- Names ---------------------------------------------------------------------------------------------------

OSStatus CStreamOT::OpenServices() {
  fServicesNotifier = NewOTNotifyUPP(&CStreamOT::ServicesNotifier);
  fServicesOpened = false;
  fServices = kOTInvalidProviderRef;
  OSStatus status =
      OTAsyncOpenInternetServicesInContext(kDefaultInternetServicesPath, 0, fServicesNotifier, this, nullptr);
  if (status != kOTNoError)
    fResolverStatus = status;
  else
    WaitFor(fServicesOpened);
  return fResolverStatus;
}

void CStreamOT::CloseServices() {
  // Also called after a failed open, when there is no provider but the notifier still has to go.
  // The provider is closed first because it may still use the notifier.
  if (fServices != kOTInvalidProviderRef) OTCloseProvider(fServices);
  fServices = kOTInvalidProviderRef;
  DisposeOTNotifyUPP(fServicesNotifier);
  fServicesNotifier = nullptr;
}

OSErr CStreamOT::Resolve(const char* host, StreamHost* address) {
  // Each lookup asks afresh, whatever an earlier one on this stream found.
  fResolverStatus = 0;
  if (OpenServices() == 0) {
    fNameResolved = false;
    // Filled in asynchronously on the stack, so the wait below must finish before info goes out of
    // scope.
    InetHostInfo info{};
    char name[kMaxHostNameLen + 1];
    CopyBounded(name, host != nullptr ? host : "", sizeof name);
    OSStatus status = OTInetStringToAddress(fServices, name, &info);
    if (status != kOTNoError)
      fResolverStatus = status;
    else
      WaitFor(fNameResolved);
    // Only the first address found is handed back. On failure *address keeps its old value.
    if (fResolverStatus == 0 && address != nullptr) *address = info.addrs[0];
  }
  CloseServices();
  return OSErr(fResolverStatus);
}

// The octets go in reverse order, lowest byte first: 0x01020304 becomes "4.3.2.1.in-addr.arpa".
std::string CStreamOT::ReverseLookupName(StreamHost address) {
  char name[64];
  std::snprintf(name, sizeof name, "%u.%u.%u.%u.in-addr.arpa", unsigned(address & 0xFF),
                unsigned((address >> 8) & 0xFF), unsigned((address >> 16) & 0xFF), unsigned(address >> 24));
  return name;
}

// Skips the question section, then looks at the first answer record alone. A reply without
// answers, or whose first record is not a PTR, returns 0 and leaves name as it was, so 0 does not
// prove that a name was found.
OSStatus CStreamOT::ParseReverseLookupAnswer(const UInt8* answer, int length, char* name) {
  constexpr int kHeaderSize = 12;
  if (length < kHeaderSize) return kOTBadAddressErr;
  int position = kHeaderSize;
  int questions = Get16(answer + 4);
  int answers = Get16(answer + 6);
  for (int i = 0; i < questions; ++i) {
    std::string ignored;
    if (!ExpandName(answer, length, position, ignored, position)) return kOTBadAddressErr;
    // Each question's name is followed by two bytes of type and two of class.
    position += 4;
    if (position > length) return kOTBadAddressErr;
  }
  if (answers == 0) return 0;
  std::string owner;
  if (!ExpandName(answer, length, position, owner, position)) return kOTBadAddressErr;
  // Ten fixed bytes follow the owner's name: type 2, class 2, time to live 4 and data length 2.
  // That puts the length at offset 8.
  if (position + 10 > length) return kOTBadAddressErr;
  UInt16 type = Get16(answer + position);
  int data_length = Get16(answer + position + 8);
  position += 10;
  if (position + data_length > length) return kOTBadAddressErr;
  if (type != ns_t_ptr) return 0;
  std::string expanded;
  int next;
  // The end of the record's data is given as the message length, so the name cannot run into what
  // follows, while pointers back into the earlier message still work.
  if (!ExpandName(answer, position + data_length, position, expanded, next)) return kOTBadAddressErr;
  // The result is appended, so name must hold a zero-terminated text on entry, empty if only the
  // looked-up name is wanted.
  size_t used = strnlen(name, kCanonicalNameSize);
  // One byte is kept for the zero: into an empty buffer of 256, a name of 255 bytes fits and one
  // of 256 is refused.
  if (used + expanded.size() >= kCanonicalNameSize) return kOTBadAddressErr;
  std::memcpy(name + used, expanded.c_str(), expanded.size() + 1);
  return 0;
}

OSErr CStreamOT::CanonicalName(StreamHost address, char* name) {
  if (OpenServices() != 0) {
    Trace("CStreamOT::OTAyncOpenInternetServices returns %d", int(fResolverStatus));
    FlushTrace();
    CloseServices();
    return OSErr(fResolverStatus);
  }
  CloseServices();  // the lookup itself goes through the system's resolver

  std::vector<UInt8> answer(kAnswerBufferSize);
  std::string query = ReverseLookupName(address);
  // res_query can fail without setting errno, so an older value must not be mistaken for its
  // error. If it is still 0 afterwards, the general -3199 is used.
  errno = 0;
  int length = res_query(query.c_str(), ns_c_in, ns_t_ptr, answer.data(), kAnswerBufferSize);
  if (length <= 12)
    fResolverStatus = errno != 0 ? OTStatusFromErrno(errno) : OSStatus(-3199);
  else
    fResolverStatus = ParseReverseLookupAnswer(answer.data(), std::min(length, kAnswerBufferSize), name);
  Trace("CStreamOT::CanonicalName(%lx) returns %s", static_cast<unsigned long>(address), name);
  FlushTrace();
  return OSErr(fResolverStatus);
}
