// What ends or stops a connection's work from outside its state machine: an
// ssh child that ended, and the text windows of view and listing commands
// and the server-messages window going away.
#pragma once

#include "engine/TransferWindow.h"

#include <sys/types.h>

// Once, at start-up, before any ssh is started: ended children of the
// connections reach child_process_ended on the main thread.
void install_child_reaper();

// An ssh child ended: a connection attempt fails with 24107, an open
// connection is closed at once; either way the window's next step runs soon.
// A process no window claims changes nothing.
void child_process_ended(pid_t process);

// A view or listing text window closed: the command that fills it stops.
void view_window_closed(WindowRef closed);
// The cancel key (Escape, Command-period) in such a text window: stops its
// command while that still runs; whether it was handled. user_cancel says
// whether the key was the cancel key.
bool view_window_cancel(WindowRef text_window, bool user_cancel);
// A connection's server-messages window closed: it is forgotten.
void messages_window_closed(WindowRef closed);
