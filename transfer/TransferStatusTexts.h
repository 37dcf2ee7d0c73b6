// The texts of a transfer window's status line: what the connection is
// doing, byte counts with their units, and the time left.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>

// The text of a connection state; with an item name, the form that names it
// where the state has one. *generic is set when the state has such a form
// but the name was empty. last_saved_as, when not empty, is the name the
// last item was saved under on this computer where it is not its own (a
// numbered copy beside a file of that name).
std::string status_state_text(SInt16 state, bool last_completed, const std::string& name, const std::string& last_name,
                              bool* generic, const std::string& last_saved_as = std::string());
// "500 bytes", "1.5KB", "2.0MB", "1.25GB"; without the unit when the
// reference (not 0) is of the same size class, since the reference that
// follows carries it.
std::string byte_count_text(SInt64 value, SInt64 reference);
// "0:59", "1:01:01".
std::string time_left_text(SInt64 seconds);
// "/s", appended to a rate's byte count.
std::string rate_suffix_text();
