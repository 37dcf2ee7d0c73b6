/*
 * Makes the protocol object a window talks through, and checks that an idle window's connection is
 * still alive. Both work on the window's own fields: its connection kind and stream key choose and
 * wire the object, and the idle check later asks that same object.
 */
#include "engine/ProtocolObjects.h"

#include "core/LocalizedText.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"

#include <boost/format.hpp>

SInt16 make_protocol_object(TransferWindow* tw, const ProtocolMakers& makers) {
  // The protocol object opens and fills the window's server messages window through its slot.
  return make_protocol_object(tw->gftp, tw->conn_kind, tw->stream_key,
                              reinterpret_cast<ServerMessagesWindowHolder*>(&tw->messages_window), makers);
}

SInt16 make_protocol_object(TransferWindow* tw) { return make_protocol_object(tw, default_protocol_makers()); }

// Without a stream, outside IDLE or without an object it returns false and touches nothing.
// Disconnecting takes the window out of IDLE, so a loss is not announced again by the next call.
bool ftp_idle(TransferWindow* tw) {
  if (tw->stream_key == 0 || tw->quolt_state != IDLE || !tw->gftp) return false;
  bool lost = false;
  SInt16 status = tw->gftp->check_disconnected(&lost);
  if (status == 0 && lost) {
    std::string text =
        (boost::format(Localize("The connection to %1% was closed by the server.", "Status; %1% = host")) % tw->host)
            .str();
    transcript_printf("%s\n", text.c_str());
    disconnect_window(tw, false, false);
    if (tw->window) tw->window->ShowStatusText(text);
    return false;
  }
  if (status != 0) {
    // Reply text and state are used before disconnect_window, which changes the state.
    report_conn_error(tw, status, tw->gftp->reply_text(), false, false);
    transcript_printf("ftp_idle: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    disconnect_window(tw, false, false);
    return false;
  }
  return true;
}
