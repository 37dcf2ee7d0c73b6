/*
 * Makes the FTP or SFTP object for a connection, prepares it and then gives it the wake callbacks,
 * which pass the stream key on to the window wakeup functions as their reference.
 */
#include "net/ProtocolFactory.h"

#include "net/FTP.h"
#include "net/WindowWakeup.h"
#include "net/sftpobj.h"

#include <new>

void protocol_wake_now(GFTP*, UInt32 reference) { post_window_wakeup(reference); }

void protocol_wake_at(GFTP*, UInt32 tick_time, UInt32 reference) { schedule_window_wake_by_key(reference, tick_time); }

void protocol_cancel_wake(GFTP*, UInt32 reference) { cancel_idle_poll(reference); }

SInt16 make_protocol_object(std::unique_ptr<GFTP>& object, SInt32 connection_kind, UInt32 stream_key,
                            ServerMessagesWindowHolder* messages_window, const ProtocolMakers& makers) {
  object.reset();
  const auto& maker = connection_kind == kConnectionKindSFTP ? makers.sftp : makers.ftp;
  try {
    if (maker) object = maker();
  } catch (const std::bad_alloc&) {
    object.reset();
  }
  // An empty maker, one that returns null and one that runs out of memory all end here.
  if (!object) return memFullErr;
  SInt16 status = object->prepare_connection(stream_key, messages_window);
  // On failure the caller still holds the object, but its wake callbacks have not been set here.
  if (status != 0) return status;
  object->set_callbacks(protocol_wake_now, protocol_wake_at, protocol_cancel_wake, stream_key);
  return 0;
}

const ProtocolMakers& default_protocol_makers() {
  static const ProtocolMakers makers{[] { return std::unique_ptr<GFTP>(std::make_unique<FTP>()); },
                                     [] { return std::unique_ptr<GFTP>(std::make_unique<SFTP>()); }};
  return makers;
}
