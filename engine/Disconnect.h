// Ending the connection of one transfer window.
#pragma once

#include "engine/TransferWindow.h"

// How long an idle server may take over a polite QUIT.
constexpr UInt32 kQuitWaitTicks = 300;

// Lets an idle server see a polite QUIT, closes the session, finishes a cut
// transfer, frees the walk. A window past CONNECTING rests in IDLE_DISC with
// its folder and list unless reset is set; else it is reset to
// NOT_CONNECTED (forget_password wipes the password then). Passwords of
// Kerberos and GSS-API connections are always wiped.
void disconnect_window(TransferWindow* tw, bool reset, bool forget_password);
