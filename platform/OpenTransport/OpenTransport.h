// The part of Open Transport that the network streams call: TCP endpoints and
// Internet name services, written over non-blocking sockets.
//
// Every provider lives on the main run loop. Requests return at once; their
// completions and the endpoint's events reach the provider's notifier from the
// main run loop, never from inside the call that asked for them, so a caller
// that waits for a completion keeps the run loop turning while it waits.
// Socket readiness is watched on the run loop; an endpoint asks to hear about
// its socket only while it waits for something, so an idle connection costs
// nothing.
//
// Endpoints speak IPv4 and IPv6 (one dual-stack socket each where the system
// has IPv6). Address records are Open Transport's IPv4 records: an IPv6 peer's
// host reads as 0 there, unless the caller's buffer has room for the larger
// InetAddress6 record, which then carries it.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>
#include <string>

typedef SInt32 OTResult;
typedef UInt32 OTEventCode;
typedef UInt32 OTByteCount;
typedef UInt32 OTFlags;
typedef UInt32 OTQLen;
typedef SInt32 OTSequence;
typedef SInt32 OTReason;
typedef UInt32 OTOpenFlags;
typedef UInt32 OTXTILevel;
typedef UInt32 OTXTIName;
typedef UInt16 OTAddressType;
typedef UInt16 InetPort;
typedef UInt32 InetHost;

typedef struct OpaqueProviderRef* ProviderRef;
typedef ProviderRef EndpointRef;
typedef ProviderRef InetSvcRef;
typedef struct OpaqueOTConfigurationRef* OTConfigurationRef;
typedef struct OpaqueOTClientContextPtr* OTClientContextPtr;

#define kOTInvalidEndpointRef (static_cast<EndpointRef>(nullptr))
#define kOTInvalidProviderRef (static_cast<ProviderRef>(nullptr))
// The configuration that names the default Internet services.
#define kDefaultInternetServicesPath (reinterpret_cast<OTConfigurationRef>(static_cast<intptr_t>(-3)))

typedef void (*OTNotifyProcPtr)(void* context, OTEventCode code, OTResult result, void* cookie);
typedef OTNotifyProcPtr OTNotifyUPP;

inline OTNotifyUPP NewOTNotifyUPP(OTNotifyProcPtr proc) { return proc; }
inline void DisposeOTNotifyUPP(OTNotifyUPP) {}

// ---- Records ------------------------------------------------------------------

struct TNetbuf {
  OTByteCount maxlen;
  OTByteCount len;
  UInt8* buf;
};

struct TBind {
  TNetbuf addr;
  OTQLen qlen;
};

struct TCall {
  TNetbuf addr;
  TNetbuf opt;
  TNetbuf udata;
  OTSequence sequence;
};

struct TDiscon {
  TNetbuf udata;
  OTReason reason;
  OTSequence sequence;
};

struct TOptMgmt {
  TNetbuf opt;
  OTFlags flags;
};

struct TOption {
  OTByteCount len;
  OTXTILevel level;
  OTXTIName name;
  UInt32 status;
  UInt32 value[1];
};

struct TKeepAliveOpt {
  OTByteCount len;
  OTXTILevel level;
  OTXTIName name;
  UInt32 status;
  UInt32 tcpKeepAliveOn;
  UInt32 tcpKeepAliveTimer;  // minutes
};

struct TEndpointInfo;

enum : OTAddressType {
  AF_INET_OT = 2,   // an InetAddress (named apart from the socket headers' AF_INET)
  AF_DNS = 42,      // a DNSAddress: "host:port", resolved by the endpoint itself
  AF_INET6_OT = 30  // an InetAddress6
};

// An IPv4 address record: 16 bytes, host and port in host order.
struct InetAddress {
  OTAddressType fAddressType;
  InetPort fPort;
  InetHost fHost;
  UInt8 fUnused[8];
};

// An IPv6 address record (Open Transport had none). The calls that report a
// peer or a local address (OTRcvConnect, OTListen, OTGetProtAddress) write
// one for an IPv6 address when the buffer's maxlen allows it; IPv4
// addresses, also those inside IPv6, always come as InetAddress.
struct InetAddress6 {
  OTAddressType fAddressType;
  InetPort fPort;
  UInt8 fHost[16];  // network order
  UInt32 fScopeID;
};

enum { kMaxHostNameLen = 255 };

struct DNSAddress {
  OTAddressType fAddressType;
  char fName[kMaxHostNameLen + 1];
};

enum { kMaxHostAddrs = 10 };

struct InetHostInfo {
  char name[kMaxHostNameLen + 1];
  InetHost addrs[kMaxHostAddrs];
};

// ---- Constants ----------------------------------------------------------------------

enum : OTFlags { T_MORE = 0x0001, T_EXPEDITED = 0x0002 };

enum : OTFlags { T_NEGOTIATE = 0x0004, T_CHECK = 0x0008, T_DEFAULT = 0x0010, T_CURRENT = 0x0080 };

// Endpoint states.
enum : OTResult {
  T_UNINIT = 0,
  T_UNBND = 1,
  T_IDLE = 2,
  T_OUTCON = 3,
  T_INCON = 4,
  T_DATAXFER = 5,
  T_OUTREL = 6,
  T_INREL = 7
};

// Events.
enum : OTEventCode {
  T_LISTEN = 0x0001,
  T_CONNECT = 0x0002,
  T_DATA = 0x0004,
  T_EXDATA = 0x0008,
  T_DISCONNECT = 0x0010,
  T_ERROR = 0x0020,
  T_UDERR = 0x0040,
  T_ORDREL = 0x0080,
  T_GODATA = 0x0100,
  T_GOEXDATA = 0x0200,
  T_REQUEST = 0x0400,
  T_REPLY = 0x0800,
  T_PASSCON = 0x1000,
  T_RESET = 0x2000,
  T_BINDCOMPLETE = 0x20000001,
  T_UNBINDCOMPLETE = 0x20000002,
  T_ACCEPTCOMPLETE = 0x20000003,
  T_REPLYCOMPLETE = 0x20000004,
  T_DISCONNECTCOMPLETE = 0x20000005,
  T_OPTMGMTCOMPLETE = 0x20000006,
  T_OPENCOMPLETE = 0x20000007,
  T_GETPROTADDRCOMPLETE = 0x20000008,
  T_RESOLVEADDRCOMPLETE = 0x20000009,
  T_GETINFOCOMPLETE = 0x2000000A,
  T_SYNCCOMPLETE = 0x2000000B,
  T_MEMORYRELEASED = 0x2000000C,
  T_REGNAMECOMPLETE = 0x2000000D,
  T_DELNAMECOMPLETE = 0x2000000E,
  T_LKUPNAMECOMPLETE = 0x2000000F,
  T_LKUPNAMERESULT = 0x20000010,
  T_DNRSTRINGTOADDRCOMPLETE = 0x10000001,
  T_DNRADDRTONAMECOMPLETE = 0x10000002,
  T_DNRSYSINFOCOMPLETE = 0x10000003,
  T_DNRMAILEXCHANGECOMPLETE = 0x10000004,
  T_DNRQUERYCOMPLETE = 0x10000005,
  kOTProviderIsDisconnected = 0x23000001,
  kOTProviderIsReconnected = 0x23000002,
  kOTProviderWillClose = 0x24000001,
  kOTProviderIsClosed = 0x24000002
};

// Options.
enum : OTXTILevel { XTI_GENERIC = 0xFFFF, INET_IP = 0x00, INET_TCP = 0x06 };
enum : OTXTIName {
  XTI_DEBUG = 0x0001,
  XTI_LINGER = 0x0080,
  XTI_RCVBUF = 0x1002,
  XTI_RCVLOWAT = 0x1004,
  XTI_SNDBUF = 0x1001,
  XTI_SNDLOWAT = 0x1003,
  TCP_NODELAY_OT = 0x01,
  TCP_KEEPALIVE = 0x0008
};
enum : UInt32 {
  T_SUCCESS = 0x0020,
  T_FAILURE = 0x0040,
  T_PARTSUCCESS = 0x0080,
  T_READONLY = 0x0100,
  T_NOTSUPPORT = 0x0200
};
enum : OTByteCount {
  kOTFourByteOptionSize = sizeof(OTByteCount) + sizeof(OTXTILevel) + sizeof(OTXTIName) + sizeof(UInt32) + sizeof(UInt32)
};

// Results.
enum : OSStatus {
  kOTNoError = 0,
  kOTOutOfMemoryErr = -3211,
  kOTNotFoundErr = -3201,
  kOTDuplicateFoundErr = -3216,
  kOTBadAddressErr = -3150,
  kOTBadOptionErr = -3151,
  kOTAccessErr = -3152,
  kOTBadReferenceErr = -3153,
  kOTNoAddressErr = -3154,
  kOTOutStateErr = -3155,
  kOTBadSequenceErr = -3156,
  kOTSysErrorErr = -3157,
  kOTLookErr = -3158,
  kOTBadDataErr = -3159,
  kOTBufferOverflowErr = -3160,
  kOTFlowErr = -3161,
  kOTNoDataErr = -3162,
  kOTNoDisconnectErr = -3163,
  kOTNoUDErrErr = -3164,
  kOTBadFlagErr = -3165,
  kOTNoReleaseErr = -3166,
  kOTNotSupportedErr = -3167,
  kOTStateChangeErr = -3168,
  kOTNoStructureTypeErr = -3169,
  kOTBadNameErr = -3170,
  kOTBadQLenErr = -3171,
  kOTAddressBusyErr = -3172,
  kOTIndOutErr = -3173,
  kOTProviderMismatchErr = -3174,
  kOTResQLenErr = -3175,
  kOTResAddressErr = -3176,
  kOTQFullErr = -3177,
  kOTProtocolErr = -3178,
  kOTBadSyncErr = -3179,
  kOTCanceledErr = -3180,
  // Errors of the BSD error numbers: -3199 minus the number (see OTErrors.h).
  kEPERMErr = -3200,
  kEINTRErr = -3203,
  kEIOErr = -3204,
  kEBADFErr = -3208,
  kENOMEMErr = -3211,
  kEACCESErr = -3212,
  kEINVALErr = -3221,
  kEPIPEErr = -3231,
  kEWOULDBLOCKErr = -3234,
  kEADDRINUSEErr = -3247,
  kEADDRNOTAVAILErr = -3248,
  kENETDOWNErr = -3249,
  kENETUNREACHErr = -3250,
  kECONNABORTEDErr = -3252,
  kECONNRESETErr = -3253,
  kENOTCONNErr = -3256,
  kESHUTDOWNErr = -3257,
  kETIMEDOUTErr = -3259,
  kECONNREFUSEDErr = -3260,
  kEHOSTDOWNErr = -3263,
  kEHOSTUNREACHErr = -3264
};

// The reason of a disconnect whose host name could not be resolved.
enum : OTReason { kOTNameNotResolvedReason = 21 };

// ---- Calls ------------------------------------------------------------------------------

// "tilisten,tcp" or "tcp"; anything else gives null.
OTConfigurationRef OTCreateConfiguration(const char* path);
void OTDestroyConfiguration(OTConfigurationRef config);

// Takes the configuration. T_OPENCOMPLETE carries the endpoint as its cookie.
OSStatus OTAsyncOpenEndpointInContext(OTConfigurationRef config, OTOpenFlags oflag, TEndpointInfo* info,
                                      OTNotifyUPP upp, void* context, OTClientContextPtr client_context);
// Sockets need no set-up here: a client context is only a token that the
// close call takes back.
typedef UInt32 OTInitializationFlags;
enum : OTInitializationFlags { kInitOTForApplicationMask = 1, kInitOTForExtensionMask = 2 };
OSStatus InitOpenTransportInContext(OTInitializationFlags flags, OTClientContextPtr* outClientContext);
void CloseOpenTransportInContext(OTClientContextPtr clientContext);
OSStatus OTCloseProvider(ProviderRef ref);

OSStatus OTSetSynchronous(ProviderRef ref);
OSStatus OTSetAsynchronous(ProviderRef ref);
Boolean OTIsSynchronous(ProviderRef ref);

// The notifier never runs inside another notifier call or inside a request,
// so entering and leaving only answer.
Boolean OTEnterNotifier(ProviderRef ref);
void OTLeaveNotifier(ProviderRef ref);
void OTRemoveNotifier(ProviderRef ref);

OSStatus OTOptionManagement(EndpointRef ref, TOptMgmt* req, TOptMgmt* ret);
OSStatus OTBind(EndpointRef ref, TBind* req_addr, TBind* ret_addr);
OSStatus OTUnbind(EndpointRef ref);
OSStatus OTConnect(EndpointRef ref, TCall* snd_call, TCall* rcv_call);
OSStatus OTRcvConnect(EndpointRef ref, TCall* call);
OSStatus OTListen(EndpointRef ref, TCall* call);
OSStatus OTAccept(EndpointRef listener, EndpointRef worker, TCall* call);
OTResult OTRcv(EndpointRef ref, void* buf, OTByteCount nbytes, OTFlags* flags);
OTResult OTSnd(EndpointRef ref, const void* buf, OTByteCount nbytes, OTFlags flags);
OSStatus OTRcvDisconnect(EndpointRef ref, TDiscon* discon);
// Aborts a connection; on a listening endpoint, with the call of OTListen,
// refuses that incoming connection instead, and listening goes on.
OSStatus OTSndDisconnect(EndpointRef ref, TCall* call);
OSStatus OTRcvOrderlyDisconnect(EndpointRef ref);
OSStatus OTSndOrderlyDisconnect(EndpointRef ref);
OTResult OTGetEndpointState(EndpointRef ref);
OSStatus OTGetProtAddress(EndpointRef ref, TBind* bound_addr, TBind* peer_addr);

// T_OPENCOMPLETE carries the services provider as its cookie.
OSStatus OTAsyncOpenInternetServicesInContext(OTConfigurationRef config, OTOpenFlags oflag, OTNotifyUPP upp,
                                              void* context, OTClientContextPtr client_context);
// A name or dotted address to its IPv4 addresses; the answer lands in info,
// which must live until T_DNRSTRINGTOADDRCOMPLETE (cookie: info).
OSStatus OTInetStringToAddress(InetSvcRef ref, char* name, InetHostInfo* info);

void OTInitInetAddress(InetAddress* addr, InetPort port, InetHost host);
void OTMemzero(void* mem, ByteCount size);

// How many providers are open (for the tests: nothing may be left behind).
size_t QuoltOTOpenProviderCount();

// An IPv6 address with its zone as the interface's number ("::1%lo" as
// "::1%1"): the C library, and the programs built on it, take a zone's name
// only for link-local addresses. Anything else comes back as it was.
std::string QuoltOTNumericZone(const std::string& host);
