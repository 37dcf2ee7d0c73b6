/*
 * Probes for the Kerberos clients and records the outcome as bits in the shared
 * SystemCapabilities.
 */
#include "net/SecurityCapabilities.h"

#include "core/SystemSettings.h"
#include "net/GSSAPILibrary.h"
#include "platform/KClient/KClient.h"

namespace {

bool HasKerberosIVClient() {
  KClientSession session = nullptr;
  if (KClientNewClientSession(&session) != 0) return false;
  KClientDisposeSession(session);
  return true;
}

}  // namespace

void RecordSecurityCapabilities() {
  // Both bits are cleared first, so a repeated call drops a mechanism no longer found.
  SystemCapabilities &= ~UInt32(kCapGSSAPI | kCapKClient);
  if (GSSAPIHasKerberos5()) SystemCapabilities |= kCapGSSAPI;
  if (HasKerberosIVClient()) SystemCapabilities |= kCapKClient;
}
