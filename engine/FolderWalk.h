// The depth-first walks of remote folder trees that the commands on several
// items share: a recursive get (and get mirror), a recursive delete, Get
// Info's counting, the removal of remote strays inside a put mirror, and
// both sides of a server-to-server transfer. One set of handlers serves
// every family; the state tells the family, and each handler picks that
// family's next state. The folder stack (engine/ItemListRoutines.h) holds
// one entry per folder entered; the namelist is always the remaining items
// of the folder being walked.
#pragma once

#include <string>

#include "engine/TransferWindow.h"

#include <functional>

// Installs the walk handlers of every family, the get mirror's date check
// and stray removal, and the wait for the download folder. Call once at
// start-up (again does no harm).
void install_folder_walk_states();

// The deepest entry of the folder stack from which a walk may still enter a
// folder: trees deeper than this fail with kFolderNestingTooDeep.
constexpr SInt16 kDeepestEnterableLevel = 61;

// Asks the server to enter the folder cur_name names. On success the walk's
// bookkeeping follows: the working folder is unknown until asked, and the
// list's validity at the walk's base is kept for the way back. Too deep a
// tree answers kFolderNestingTooDeep.
SInt16 walk_enter_folder(TransferWindow* tw);

// Asks the server to go back to the folder `path` that a put walk left; on
// success the working folder is that path, and back at the walk's base the
// list is as valid as it was before the walk.
SInt16 walk_return_to_folder(TransferWindow* tw, const char* path);

// Whether a name read from a walk's list may be handed to the command layer
// as a URL: only names of the command's own list (the walk's base level of
// a walk that is not nested) may be. A name a server listed never is.
bool walk_name_may_be_url(const TransferWindow* tw, const char* name);

// A name as a list of names shows it, one to a line: control characters,
// C1 controls and the characters that reorder text written as escapes.
std::string name_shown_escaped(const std::string& name);

// The items a walk left out and went on without, named in one alert under
// the status of the first, then forgotten; nothing when there are none.
void report_skipped_items(TransferWindow* tw);

// What the server-to-server part provides to the walks. Each is empty until
// then and the walk acts as its comment says.
struct FolderWalkHooks {
  // Sets the window's state once its partner window is ready for it.
  // Empty: the state is set at once.
  std::function<void(TransferWindow*, SInt16 state)> await_partner;
  // Ends a server-to-server walk after a failure (both windows). Empty: the
  // window's walk ends as a recursive get's does.
  std::function<void(TransferWindow*, bool)> abandon_server_transfer;
};
FolderWalkHooks& folder_walk_hooks();
