// Where a download goes, and the checks of a mirror download: whether the
// local copy of the current item is already current, and which local items
// the server no longer has.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"

struct TransferWindow;

// Prepares the window's download of its current item into the folder, and
// moves the state machine from the state the save dialog was opened in to
// its retrieving state. replace: the caller's choice to replace an existing
// file (the download record's fifth setting, kept only for text).
void download_to_chosen_file(TransferWindow* tw, FSVolumeRefNum vref, SInt32 dirid, bool replace, SInt16 state);

// Whether a mirror download may skip the current item: a local file of its
// name (or of its name without ".bin", or ".hqx") at least as new as the
// remote date, or, when the server's time zone is not known, exactly 23
// hours older. A partial download never counts. Dates are local seconds
// since 1904.
bool local_copy_is_current(TransferWindow* tw, SInt64 remote_date, bool uncertain);

// Moves to the Trash the visible items of the download folder that have no
// counterpart in the window's name list (a file also keeps its place when
// the server has it with ".bin" appended, or ".hqx"). 0 or the first failure.
OSErr trash_local_strays(TransferWindow* tw);
