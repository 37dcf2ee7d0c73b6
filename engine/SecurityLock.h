// What a transfer window's lock icon shows of its connection: which of the
// two locks, its help tags, or nothing for a plain FTP connection. The
// window on screen draws it (TransferWindowView::ShowSecurityLock).
#pragma once

#include "engine/TransferWindow.h"

#include <optional>
#include <string>

class Protocol;

// Authentication kinds as the lock numbers them.
enum : SInt32 { kLockKerberosIV = 1, kLockGSSAPI = 2 };
// Both channels protected.
enum : SInt32 { kLockBothChannelsPrivate = 3 };

struct SecurityLockDisplay {
  bool shown = false;
  // Empty when the view keeps what it showed (a hidden lock).
  std::optional<bool> closed;
  std::string short_tag;  // the help tag
  std::string long_tag;   // the longer explanation
};

// protocol FTP or SFTP; kind 1 Kerberos IV, 2 GSS-API, else none; encryption
// 3 when commands and data are both protected.
SecurityLockDisplay security_lock_display(const Protocol& protocol, SInt32 kind, SInt32 encryption);
// The window's lock, from its connection kind and its protocol object's
// protection of the two channels.
SecurityLockDisplay window_security_lock(TransferWindow* tw);

// Refreshes the enabled states of the window's command views and its lock.
// A failure is logged and leaves the rest undone.
void update_security_icon(TransferWindow* tw);
// The same for the window with that stream key; nothing when none has it.
void update_security_icon_for_key(UInt32 stream_key);
// The same within a tenth of a second, once however often it is asked for:
// a command passes several states for every file it moves, and each would
// otherwise ask every toolbar item again.
void update_security_icon_soon(TransferWindow* tw);
