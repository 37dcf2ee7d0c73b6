// A window's protocol object: made for the window's connection kind, woken
// through the window's stream key, and checked while the window is idle.
#pragma once

#include "engine/TransferWindow.h"
#include "net/ProtocolFactory.h"

// Replaces the window's protocol object (SFTP for kind 3, FTP otherwise) and
// prepares it: 0, -108 when none could be made, or the preparation's status.
SInt16 make_protocol_object(TransferWindow* tw);
// The same with other makers of the two objects.
SInt16 make_protocol_object(TransferWindow* tw, const ProtocolMakers& makers);

// True while the window is IDLE and its connection alive. A lost connection
// is said once and the window rests in IDLE_DISC; a failing check is
// reported and disconnects too.
bool ftp_idle(TransferWindow* tw);
