// What the transfer window module does for all its windows at once, its
// alert wrapper for one window, and its start-up.
#pragma once

#include "engine/TransferWindow.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"

#include <string>

// Frames a second of the running courier (windows/transfer/BusyCursor.h);
// 20 unless the user's settings say otherwise. Every stored value is taken.
extern Preference<PrefULong> CourierSpeed;

// Once at start-up, before the first window opens: hands the file types the
// call that re-types every window's items after a type settings change.
// The power functions a closing window needs are looked up by name where
// they are used (engine/SleepGuard).
void init_transfer_windows();

// update_security_icon for every visible transfer window, front to back.
void for_each_transfer_window_security_icon();

// Forgets the kind of every item of every open transfer window and redraws
// the lists, so that Kind is worked out again from the current type
// settings. A window that is closing (stream_key 0) is left alone.
void reset_item_kinds_in_all_windows();

// The engine's error alert for code and detail. While it is up the
// window's busy flag is set, so that its idle step leaves the state machine
// alone; afterwards the flag is what it was, also when the alert fails.
// tw may be null: then only the alert.
void transfer_window_error_alert(TransferWindow* tw, SInt16 code, const std::string& detail);
