// Starting the command that waits in a connected window at its working
// folder: its inputs are checked and moved into the window's working fields,
// the text that names it in failure alerts is set, and the window enters the
// command's first state, from which the state machine carries it out.
#pragma once

#include "engine/TransferWindow.h"
#include "files/FileRef.h"

#include <functional>
#include <optional>
#include <string>

// 0 when the command started (or its download folder is being asked for);
// otherwise a status, after which the window goes back to its listing.
OSErr do_command_now(TransferWindow* tw);
// A recursive get from the working folder: RGET_START.
void start_recursive_get(TransferWindow* tw);
// The continuations of the download folder's sheet.
void start_get_in_chosen_folder(TransferWindow* tw, const Utilities::FileRef& folder);
void start_get_cancelled(TransferWindow* tw);
// The line ends of text put to the server: for SFTP the preference
// SFTPUploadTextEOLStyle when it is 0 to 3, else 0; for FTP 3.
SInt16 upload_text_eol_style(const TransferWindow* tw);

// Makes do_command_now the connection engine's way of starting commands,
// answers suspended script commands through the Apple-event layer unless
// the scripting layer answers them, and closes a command's window (a record
// without a view until windows are shown) by freeing its record.
void install_command_starter();

// What a put hands the upload driver.
struct UploadRequest {
  Handle files;
  SInt16 text_format;
  SInt16 binary_format;
  bool macbinary_accepted;
  bool server_type_9;
  bool unique_names;
  SInt16 text_eol_style;
  SInt32 server_type;
};

// What later parts of the program provide to do_command_now. Each is empty
// until then and the command acts as its comment says.
struct StartCommandHooks {
  // Shows the choose-folder sheet on the window; one of the continuations
  // runs later. Empty: as cancelled.
  std::function<void(TransferWindow*, const std::string& prompt)> choose_download_folder;
  // A new hidden text window for a verbose listing. Empty or none: the
  // command fails with -108.
  std::function<std::optional<WindowRef>(TransferWindow*, const std::string& title)> make_listing_window;
  // Finds the resume record of a partial local file and marks it as being
  // resumed; false when there is none or it is being resumed already.
  // Empty: no record (-50).
  std::function<bool(const FSSpec& file)> begin_resume;
  // The upload driver's preparation, its first step (which fills cur_name;
  // 1 or 0 when it went well) and the put of one named file in a format.
  // Empty: puts fail with unimpErr (-4).
  std::function<OSErr(TransferWindow*, const UploadRequest&)> prepare_upload;
  std::function<SInt16(TransferWindow*)> first_upload_step;
  std::function<OSErr(TransferWindow*, SInt16 format)> start_single_put;
};
StartCommandHooks& start_command_hooks();
