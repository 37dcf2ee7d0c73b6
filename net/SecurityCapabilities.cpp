#include "net/SecurityCapabilities.h"

#include "core/SystemSettings.h"
#include "platform/KClient/KClient.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

namespace {

// The library is linked in; what counts is whether it offers Kerberos 5.
bool HasGSSKerberos() {
  OM_uint32 minor = 0;
  gss_OID_set mechanisms = GSS_C_NO_OID_SET;
  if (GSS_ERROR(gss_indicate_mechs(&minor, &mechanisms)) || mechanisms == GSS_C_NO_OID_SET) return false;
  int present = 0;
  gss_test_oid_set_member(&minor, gss_mech_krb5, mechanisms, &present);
  gss_release_oid_set(&minor, &mechanisms);
  return present != 0;
}

bool HasKerberosIVClient() {
  KClientSession session = nullptr;
  if (KClientNewClientSession(&session) != 0) return false;
  KClientDisposeSession(session);
  return true;
}

}  // namespace

void RecordSecurityCapabilities() {
  SystemCapabilities &= ~UInt32(kCapGSSAPI | kCapKClient);
  if (HasGSSKerberos()) SystemCapabilities |= kCapGSSAPI;
  if (HasKerberosIVClient()) SystemCapabilities |= kCapKClient;
}
