// Where a download goes, and the checks of a mirror download: whether the
// local copy of the current item is already current, and which local items
// the server no longer has.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"

#include <functional>
#include <string>
#include <vector>

struct TransferWindow;

// The choose-folder sheet of a folder download. The windows layer installs
// it; the engine only asks. It calls chosen with the chosen folder, or
// cancelled.
using DownloadFolderChooser = std::function<void(TransferWindow* tw, const std::string& message,
                                                 const std::function<void(FSVolumeRefNum vref, SInt32 dirid)>& chosen,
                                                 const std::function<void()>& cancelled)>;
DownloadFolderChooser SetDownloadFolderChooser(DownloadFolderChooser chooser);

// Asks where a downloaded folder goes; the answer continues the walk in
// create_download_folder or download_folder_cancelled. Without a chooser
// the question counts as cancelled.
void ask_download_folder(TransferWindow* tw);
// The folder called name (the remote folder's local name) in the chosen
// folder, made or found, becomes the download folder and the walk lists it.
// A failure abandons the walk, and is reported and returned.
OSErr create_download_folder(TransferWindow* tw, FSVolumeRefNum vref, SInt32 dirid, const std::string& name);
void download_folder_cancelled(TransferWindow* tw);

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

// What a get mirror of the listed server folder into the local folder
// would do to what the folder holds, by the same checks as the mirror,
// writing nothing: the files it replaces (not current by the listing's
// dates), the folders of the same name it goes into, and, deleting strays,
// the items it moves to the Trash. Local names, in the listing's order
// (strays by name).
struct GetMirrorPreview {
  std::vector<std::string> replaced, merged_folders, deleted;
};
struct RecordList;
OSErr preview_get_mirror(FSVolumeRefNum vref, SInt32 dirid, const RecordList* listing, SInt32 server_type,
                         bool delete_strays, GetMirrorPreview& preview);
