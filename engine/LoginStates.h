// The connection states that bring a window from not connected to an idle,
// logged-in connection that knows its folder and shows its listing, and keep
// it alive while it rests: connecting, the log-in questions, protection, the
// server query, the working folder, the listing, idling and keep-alives.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// Installs the handlers of these states into the state machine. Call once at
// start-up (again does no harm).
void install_login_states();

// How the listing step divides its work: at most this many rows or ticks
// per step, so that other windows' steps run in between.
constexpr SInt32 kListingRowsPerStep = 32;
constexpr UInt32 kListingTicksPerStep = 15;
// An idle window asks the server something this often, and without
// TickleServer it is disconnected this long after it became idle.
constexpr UInt32 kKeepAliveTicks = 3300;
constexpr UInt32 kIdleDisconnectTicks = 18000;
