// The Kerberos IV client library's calls. Kerberos IV is not on this
// system: every call answers kcErrNotInstalled, so a log-in that asks for it
// ends with that status before anything about it reaches the server.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>

typedef struct KClientSessionOpaque* KClientSession;
typedef struct KClientPrincipalOpaque* KClientPrincipal;

// An IPv4 address and a port, as the library keeps them for a session.
struct KClientAddress {
  UInt32 address;
  UInt16 port;
};

// The library's status when it is not installed.
enum : OSStatus { kcErrNotInstalled = 19479 };

OSStatus KClientNewClientSession(KClientSession* session);
OSStatus KClientDisposeSession(KClientSession session);
OSStatus KClientSetLocalAddress(KClientSession session, const KClientAddress* address);
OSStatus KClientGetLocalAddress(KClientSession session, KClientAddress* address);
OSStatus KClientSetRemoteAddress(KClientSession session, const KClientAddress* address);
OSStatus KClientGetRemoteAddress(KClientSession session, KClientAddress* address);
OSStatus KClientV4StringToPrincipal(const char* text, KClientPrincipal* principal);
OSStatus KClientSetServerPrincipal(KClientSession session, KClientPrincipal principal);
OSStatus KClientDisposePrincipal(KClientPrincipal principal);
// Fills buffer with the authenticator; *length: room on entry, length on return.
OSStatus KClientGetTicketForService(KClientSession session, UInt32 checksum, void* buffer, UInt32* length);
OSStatus KClientVerifyProtectedServiceReply(KClientSession session, const void* data, UInt32 length);
// Seal or sign a message; the output is at most 31 bytes longer than the input.
OSStatus KClientEncrypt(KClientSession session, const void* plain, UInt32 plain_length, void* out, UInt32* out_length);
OSStatus KClientProtectIntegrity(KClientSession session, const void* plain, UInt32 plain_length, void* out,
                                 UInt32* out_length);
// Decrypt or verify in place: the plain data's offset and length.
OSStatus KClientDecrypt(KClientSession session, void* message, UInt32 length, UInt32* plain_offset,
                        UInt32* plain_length);
OSStatus KClientVerifyIntegrity(KClientSession session, void* message, UInt32 length, UInt32* plain_offset,
                                UInt32* plain_length);

// The English text of a status of this library (the caller localizes it).
const char* KClientStatusText(OSStatus status);
