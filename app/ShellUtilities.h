// Small routines of the application shell that other parts call: reading a
// file whole into a growing buffer, letting the window system run during a
// blocking wait, and clamping a window's bounds to its size limits.
#pragma once

#include "net/WindowWakeup.h"  // yield_to_events, which the lower layers call
#include "platform/Files/Files.h"
#include "platform/HIToolbox/MacWindows.h"

// Appends the file's whole data fork and one carriage return (13) to the
// handle. Files above 32000 bytes fail with memFullErr; on any failure the
// handle keeps its former contents. Never throws.
OSErr read_data_fork(const FSSpec& file, Handle handle);

// Keeps the rectangle's top-left corner and brings its size within the
// window's minimum and maximum sizes, the maximum no larger than the
// desktop. A failure on the way is logged and leaves the rectangle as it was.
void constrain_window_rect(WindowRef window, Rect& rect);

// Start-up: from now on yield_to_events serves the window system's input,
// paint and activation events for at most a tick.
void install_event_yielding();
