#include "engine/SecurityLock.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/WindowTable.h"
#include "remote/Protocol.h"

SecurityLockDisplay security_lock_display(const Protocol& protocol, SInt32 kind, SInt32 encryption) {
  SecurityLockDisplay lock;
  if (protocol != Protocol::FTP) {
    lock.shown = true;
    lock.closed = true;
    lock.short_tag = Localize("Secure, encrypted connection (SFTP)", "Lock help tag");
    lock.long_tag = Localize("This connection is secure and protected by encryption using SFTP.", "Lock help tag");
    return lock;
  }
  bool encrypted = encryption == kLockBothChannelsPrivate;
  if (kind == kLockKerberosIV) {
    lock.shown = true;
    lock.closed = encrypted;
    lock.short_tag = encrypted ? Localize("Secure, encrypted connection (KClient)", "Lock help tag")
                               : Localize("Authenticated, unencrypted connection (KClient)", "Lock help tag");
    lock.long_tag =
        encrypted ? Localize("This connection is secure and protected by encryption using KClient.", "Lock help tag")
                  : Localize("This connection uses KClient authentication but is not protected by encryption.",
                             "Lock help tag");
  } else if (kind == kLockGSSAPI) {
    lock.shown = true;
    lock.closed = encrypted;
    lock.short_tag = encrypted ? Localize("Secure, encrypted connection (GSSAPI)", "Lock help tag")
                               : Localize("Authenticated, unencrypted connection (GSSAPI)", "Lock help tag");
    lock.long_tag =
        encrypted ? Localize("This connection is secure and protected by encryption using GSSAPI.", "Lock help tag")
                  : Localize("This connection uses GSSAPI authentication but is not protected by encryption.",
                             "Lock help tag");
  }
  return lock;
}

SecurityLockDisplay window_security_lock(TransferWindow* tw) {
  if (tw->conn_kind == kConnSFTP) return security_lock_display(Protocol::SFTP, 0, 0);
  // The window numbers the kinds the other way round.
  SInt32 kind = tw->conn_kind == kConnFTPGSSAPI       ? kLockGSSAPI
                : tw->conn_kind == kConnFTPKerberosIV ? kLockKerberosIV
                                                      : 0;
  SInt32 encryption =
      tw->gftp && tw->gftp->control_private() && tw->gftp->data_private() ? SInt32(kLockBothChannelsPrivate) : 0;
  return security_lock_display(Protocol::FTP, kind, encryption);
}

void update_security_icon(TransferWindow* tw) {
  try {
    if (!tw->window) return;
    tw->window->RefreshCommandStatus();
    tw->window->ShowSecurityLock(window_security_lock(tw));
  } catch (...) {
    LogCurrentException();
  }
}

void update_security_icon_for_key(UInt32 stream_key) {
  if (TransferWindow* tw = find_window_by_key(stream_key)) update_security_icon(tw);
}
