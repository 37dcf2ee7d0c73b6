/*
 * Gives callers a Kerberos IV interface that fails cleanly: each session, address, principal,
 * ticket and message call returns the same status, which KClientStatusText turns into words. No
 * state is kept, so the calls may come in any order, and null output pointers are allowed.
 */
#include "platform/KClient/KClient.h"

// Nothing here may pretend to have done its work: outputs are cleared and
// every call reports the missing library.

OSStatus KClientNewClientSession(KClientSession* session) {
  // The null session keeps a caller that ignores the status from using an uninitialized pointer.
  if (session != nullptr) *session = nullptr;
  return kcErrNotInstalled;
}

OSStatus KClientDisposeSession(KClientSession) { return kcErrNotInstalled; }

OSStatus KClientSetLocalAddress(KClientSession, const KClientAddress*) { return kcErrNotInstalled; }

OSStatus KClientGetLocalAddress(KClientSession, KClientAddress* address) {
  if (address != nullptr) *address = KClientAddress{0, 0};
  return kcErrNotInstalled;
}

OSStatus KClientSetRemoteAddress(KClientSession, const KClientAddress*) { return kcErrNotInstalled; }

OSStatus KClientGetRemoteAddress(KClientSession, KClientAddress* address) {
  if (address != nullptr) *address = KClientAddress{0, 0};
  return kcErrNotInstalled;
}

OSStatus KClientV4StringToPrincipal(const char*, KClientPrincipal* principal) {
  if (principal != nullptr) *principal = nullptr;
  return kcErrNotInstalled;
}

OSStatus KClientSetServerPrincipal(KClientSession, KClientPrincipal) { return kcErrNotInstalled; }

OSStatus KClientDisposePrincipal(KClientPrincipal) { return kcErrNotInstalled; }

OSStatus KClientGetTicketForService(KClientSession, UInt32, void*, UInt32* length) {
  // The buffer is left untouched; the zero length says that it holds no authenticator.
  if (length != nullptr) *length = 0;
  return kcErrNotInstalled;
}

OSStatus KClientVerifyProtectedServiceReply(KClientSession, const void*, UInt32) { return kcErrNotInstalled; }

OSStatus KClientEncrypt(KClientSession, const void*, UInt32, void*, UInt32* out_length) {
  // The output buffer is not written, so a length of zero keeps its old bytes from being taken for
  // a sealed message.
  if (out_length != nullptr) *out_length = 0;
  return kcErrNotInstalled;
}

OSStatus KClientProtectIntegrity(KClientSession, const void*, UInt32, void*, UInt32* out_length) {
  if (out_length != nullptr) *out_length = 0;
  return kcErrNotInstalled;
}

OSStatus KClientDecrypt(KClientSession, void*, UInt32, UInt32* plain_offset, UInt32* plain_length) {
  // The message stays as it came, still undecrypted; offset and length 0 mark out no plain data in
  // it.
  if (plain_offset != nullptr) *plain_offset = 0;
  if (plain_length != nullptr) *plain_length = 0;
  return kcErrNotInstalled;
}

OSStatus KClientVerifyIntegrity(KClientSession, void*, UInt32, UInt32* plain_offset, UInt32* plain_length) {
  if (plain_offset != nullptr) *plain_offset = 0;
  if (plain_length != nullptr) *plain_length = 0;
  return kcErrNotInstalled;
}

// The result is never null and points to a string literal, so it must not be freed. Status 0 gives
// an empty text, and a status other than 0 and kcErrNotInstalled gives the general message.
const char* KClientStatusText(OSStatus status) {
  if (status == kcErrNotInstalled) return "Kerberos IV (KClient) is not installed on this computer.";
  return status == 0 ? "" : "Kerberos IV (KClient) reported an error.";
}
