// Small routines of the application shell that other parts call: letting
// the window system run during a blocking wait and seeding the random
// generator. Reading a file whole (read_data_fork) and clamping a window's
// bounds to its size limits (constrain_window_rect) live lower down, in
// files/FilesAndForks.h and ui/WindowUtilities.h, for their callers there.
#pragma once

#include "net/WindowWakeup.h"  // yield_to_events, which the lower layers call
#include "platform/CoreFoundation/MacTypes.h"

// Start-up: seeds the Toolbox's random generator, which the update check's
// schedule draws from.
void seed_random_from_ticks(UInt32 ticks);

// Start-up: from now on yield_to_events serves the window system's input,
// paint and activation events for at most a tick.
void install_event_yielding();
