// Keeps the computer from idle sleep while any window is busy, through the
// system power functions looked up by name; where they are not found
// nothing is registered and nothing vetoes sleep.
#pragma once

#include "engine/TransferWindow.h"

// Told by set_conn_state when a window passes between quiet and busy.
void sleep_guard_state_changed(TransferWindow* tw, bool busy);
// Ends the window's registration when its record is freed.
void sleep_guard_window_closed(TransferWindow* tw);
// The registration's callback (refcon the window's record).
void system_power_callback(void* refcon, UInt32 service, UInt32 message_type, void* message_argument);
