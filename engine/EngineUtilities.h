// Small pieces of the connection engine that other modules share: the two
// failure descriptions of a window, the files handed to an external editor,
// the trailing-slash rule for folder paths, and what becomes of a file once
// it has been downloaded.
#pragma once

#include "engine/TransferWindow.h"
#include "net/ItemRecords.h"

#include <functional>
#include <optional>
#include <string>

// ---- Failure descriptions ----
// A window keeps the command's description and the current step's; error
// alerts show the current one.
void set_command_failure_description(TransferWindow* tw, const std::string& text);
// Both back to the program's default description.
void reset_failure_descriptions(TransferWindow* tw);
void set_step_failure_description(TransferWindow* tw, const std::string& text);
// The current description becomes the command's again.
void restore_failure_description(TransferWindow* tw);

// ---- Files handed to an external editor ----
struct EditedFile {
  std::string url;      // the remote item's URL
  item_rec item{};      // the remote item as it was listed
  FSSpec local_file{};  // the copy the editor has
  UInt32 command_word = 0;
};

// Newest first. A status (memFullErr) when the entry cannot be made; the
// list is then unchanged.
OSErr add_edited_file(const item_rec& item, const char* url, const FSSpec& local_file, UInt32 command_word);
// The entry of that local copy (volume, folder and name), or null.
const EditedFile* find_edited_file(const FSSpec& local_file);
// Forgets the entry and deletes its local copy; an unknown copy changes
// nothing and deletes nothing.
void remove_edited_file(const FSSpec& local_file);
// How many copies the editors have.
size_t count_edited_files();

// ---- Folder paths ----
// Whether folder paths for a server of that type (as read from SYST) end in
// "/": not for the servers whose paths are not Unix-like.
bool folder_needs_trailing_slash(SInt16 server_type);

// ---- Finished downloads ----
// The application the file type registry prefers for files of that name:
// its desktop entry and display name.
struct PreferredApplication {
  std::string path;
  std::string name;
};
std::optional<PreferredApplication> preferred_application_for_name(const std::string& name);

// What open_downloaded_file did.
enum class DownloadDisposal {
  kNothing,           // neither asked for, or the file's name could not be read
  kOpened,            // handed to its preferred application
  kOpenFailed,        // the application could not be started: an alert said so
  kRefusedProgram,    // a program, script or desktop entry: never opened from here
  kDecoded,           // the post-processor ran and succeeded
  kDecodeFailed,      // the post-processor failed, under the decoding failure description
  kDecodeUnavailable  // no post-processor is installed
};

// With open set and a preferred application for the file's kind (by the
// item's name when given, else the file's own): opens the file with it and
// does nothing more. Otherwise, with decode set: runs the post-processor on
// it. A program, a script or a desktop entry is never opened from here,
// whatever application its kind names: the user opens it himself if he
// means to.
DownloadDisposal open_downloaded_file(const FSSpec& file, const char* name, bool decode, bool open);

// Starts an application (its desktop entry) with a document; a status. The
// default goes through the desktop's launcher; tests observe it.
using DownloadOpener = std::function<OSStatus(const std::string& application, const std::string& document)>;
DownloadOpener SetDownloadOpener(DownloadOpener opener);
// Decodes or expands a finished download; a status. Until the post-processors
// are installed there is none, and decoding is "not available".
using DownloadPostProcessor = std::function<OSStatus(const FSSpec& file)>;
DownloadPostProcessor SetDownloadPostProcessor(DownloadPostProcessor processor);
