// The lock view of a transfer window (and of the Info window): the closed or
// open lock of the program's own images, its help tags as tool tips, or no
// lock at all for a plain FTP connection.
#pragma once

#include "engine/SecurityLock.h"
#include "ui/Control.h"

class Protocol;

// Sets the lock view's icon, tags and visibility for the connection.
void security_help_tags(const Utilities::ControlRef& view, const Protocol& protocol, SInt32 kind, SInt32 encryption);
// The same from what the engine decided for a window.
void show_security_lock(const Utilities::ControlRef& view, const SecurityLockDisplay& lock);
// Sends a command-status update to the view and every view inside it, so
// that each command view enables itself for the current state.
void refresh_command_status(const Utilities::ControlRef& view);

// The view's help tags: the short one (the tool tip) and the long one.
std::string security_short_tag(const Utilities::ControlRef& view);
std::string security_long_tag(const Utilities::ControlRef& view);
