// The connection states that download one item: into the download folder
// (a get), into a private temporary folder for an editor or the media
// viewer (an edit), or into a text window (a view); the second attempt
// without decoding after a file turned out not to be in the format its
// decoder expected; and the long listing shown as text.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"

#include <functional>
#include <optional>
#include <string>

struct TransferWindow;
typedef struct OpaqueWindowPtr* WindowRef;

// Installs the handlers of these states into the state machine, the
// engine's end of an interrupted download, and what becomes of a finished
// one (open_downloaded_file, with the archive post-processors). Call once at
// start-up (again does no harm).
void install_download_states();

// One step of a retrieving state: reads what the server sent since the last
// step (from restart_offset on), hands it to the download driver and acts on
// the result; a finished download is completed and the window moves on.
// Shared by every state that fills a download record from the server.
bool download_retrieving_step(TransferWindow* tw, UInt64 restart_offset);

// Finishes the window's download after it was cut off (a Stop, a lost
// connection): the transcript's summary, then the partial file is kept only
// when a resume record for it was saved. Whether it was kept. Nothing
// happens when no download runs.
bool end_interrupted_download(TransferWindow* tw);

// Stops the archive expansions of the window's downloads: each ends as
// soon as it can, leaving nothing half-expanded, and the window's command
// ends as stopped. Also when the window goes.
void stop_window_expansions(TransferWindow* tw);

// The window's download record and status line record, made on first use.
void ensure_download_records(TransferWindow* tw);
// Frees both (an unfinished download's partial file is removed).
void dispose_download_records(TransferWindow* tw);

// Transfer buffer size for a retrieve of n bytes: n rounded up to a
// multiple of 512, at least 4096, never above 4 MiB.
UInt32 retrieve_buffer_size(SInt64 n);
// The buffer a download step fills, for the transfer buffer preference: as
// retrieve_buffer_size, but at least 1 MiB, so that a fast connection is
// read in few steps of the event loop rather than one per 128 KiB.
UInt32 download_buffer_size(SInt64 preference);

// What the layers above the engine provide to these states. Each is empty
// until then, and the state acts as its comment says.
struct DownloadStateHooks {
  // Saves the resume record of the window's running download; whether it
  // did. Empty: nothing is saved, so a cut-off download loses its file.
  // in_progress: a checkpoint while data arrive, not a stop.
  std::function<bool(TransferWindow*, bool in_progress)> save_resume_record;
  // Forgets the resume record of a file that finished. Empty: nothing.
  std::function<void(TransferWindow*, const FSSpec& file)> remove_resume_record;
  // Whether the application is in the background. Empty: never.
  std::function<bool()> application_in_background;
  // The yes/no question on the window; true for yes. Empty: no.
  std::function<bool(TransferWindow*, const std::string& question)> ask_yes_no;
  // The text of a view or long listing goes to the window made for it
  // (start_command_hooks().make_listing_window); the window is shown from
  // the start when all of it came. Empty: the text is dropped.
  std::function<void(WindowRef window, const std::string& text)> append_text;
  std::function<void(WindowRef window)> show_text_from_start;
  // Opens a file downloaded for an edit or a media view: with the editor
  // for the item (command_word 0x2, 0x20) or in the media window (0x4,
  // 0x10). 0 or a status. Empty: -10814 (no application to open it).
  std::function<OSErr(TransferWindow*, const FSSpec& file, UInt32 command_word)> open_downloaded_file;
  // Asks where the downloaded item goes; chosen or cancelled runs later.
  // Empty: as cancelled.
  std::function<void(TransferWindow*, const std::string& prompt,
                     const std::function<void(SInt16 vref, SInt32 dirid)>& chosen,
                     const std::function<void()>& cancelled)>
      choose_folder;
};
DownloadStateHooks& download_state_hooks();

// The result of the download driver that means it waits for the user while
// the application is in the background.
constexpr SInt16 kDownloadNeedsUser = -21000;
