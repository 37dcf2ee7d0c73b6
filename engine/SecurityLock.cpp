/*
 * Works out which lock a window shows and hands it to the window. The choice itself depends only
 * on protocol, authentication kind and encryption, which window_security_lock reads from the
 * window's record. An update runs at once or, through update_security_icon_soon, from a shared
 * timer that gathers the keys of waiting windows and refreshes each of them once.
 */
#include "engine/SecurityLock.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/WindowTable.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "remote/Protocol.h"

#include <algorithm>
#include <vector>

SecurityLockDisplay security_lock_display(const Protocol& protocol, SInt32 kind, SInt32 encryption) {
  SecurityLockDisplay lock;
  if (protocol != Protocol::FTP) {
    lock.shown = true;
    lock.closed = true;
    lock.short_tag = Localize("Secure, encrypted connection (SFTP)", "Lock help tag");
    lock.long_tag = Localize("This connection is secure and protected by encryption using SFTP.", "Lock help tag");
    return lock;
  }
  // Authentication alone shows an open lock; it closes only when both channels are private. FTP
  // with neither kind returns the lock as constructed.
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
  // Nothing thrown may leave here: the timer callback calls this for several windows, and one
  // failure must not keep the others from their update.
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

namespace {

constexpr CFTimeInterval kSoon = 0.1;
// In seconds, more than 300 years.
constexpr CFTimeInterval kNever = 1.0e10;

// Windows by key: a window closed meanwhile is simply not found.
std::vector<UInt32>& SoonKeys() {
  static std::vector<UInt32> keys;
  return keys;
}

void SoonFired(CFRunLoopTimerRef /*timer*/, void* /*info*/) {
  std::vector<UInt32> keys;
  // Emptied before the updates run, so that a request made during one of them starts a new list
  // and sets the timer again instead of changing the list being walked.
  keys.swap(SoonKeys());
  for (UInt32 key : keys) update_security_icon_for_key(key);
}

CFRunLoopTimerRef SoonTimer() {
  static CFRunLoopTimerRef timer = [] {
    CFRunLoopTimerRef made =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kNever, kNever, 0, 0, SoonFired, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetMain(), made, kCFRunLoopCommonModes);
    return made;
  }();
  return timer;
}

}  // namespace

void update_security_icon_soon(TransferWindow* tw) {
  // Without a key the timer could not find the window again, so it is updated now.
  if (tw->stream_key == 0) {
    update_security_icon(tw);
    return;
  }
  std::vector<UInt32>& keys = SoonKeys();
  if (std::find(keys.begin(), keys.end(), tw->stream_key) != keys.end()) return;
  // Only the first key sets the timer, so later requests do not push it back: windows asking at
  // 0.00 and 0.06 seconds are both updated at about 0.10.
  if (keys.empty()) CFRunLoopTimerSetNextFireDate(SoonTimer(), CFAbsoluteTimeGetCurrent() + kSoon);
  keys.push_back(tw->stream_key);
}
