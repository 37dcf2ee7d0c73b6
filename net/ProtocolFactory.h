// How the connection engine makes a window's protocol object and lets it
// wake the window.
#pragma once

#include "net/protocol.h"

#include <functional>
#include <memory>

// The three callbacks a protocol object gets, with the window's stream key
// as their reference value.
void protocol_wake_now(GFTP* object, UInt32 reference);
void protocol_wake_at(GFTP* object, UInt32 tick_time, UInt32 reference);
void protocol_cancel_wake(GFTP* object, UInt32 reference);

// The makers of the two protocol objects (SFTP for connection kind 3, FTP for
// the others); each answers the new object, or null when it cannot be made.
struct ProtocolMakers {
  std::function<std::unique_ptr<GFTP>()> ftp;
  std::function<std::unique_ptr<GFTP>()> sftp;
};

enum : SInt32 { kConnectionKindSFTP = 3 };

// The program's own FTP and SFTP objects.
const ProtocolMakers& default_protocol_makers();

// Replaces the window's protocol object by a new one of the connection's
// kind, prepares it with the window's stream key and messages window, and
// gives it the window's wake-up callbacks. 0, -108 when no object could be
// made, or the preparation's status.
SInt16 make_protocol_object(std::unique_ptr<GFTP>& object, SInt32 connection_kind, UInt32 stream_key,
                            ServerMessagesWindowHolder* messages_window, const ProtocolMakers& makers);
