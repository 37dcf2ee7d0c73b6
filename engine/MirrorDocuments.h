// Mirror documents (type 'QMrr'): one mirror run kept in a file of short
// text lines, started at once or shown in the mirror window when opened.
#pragma once

#include "platform/Files/Files.h"
#include "remote/ItemAccessSpec.h"

#include <functional>
#include <optional>
#include <string>

constexpr OSType kMirrorDocumentType = FOUR_CHAR_CODE("QMrr");
// Only this much of a document is read; the rest is ignored.
constexpr size_t kMirrorDocumentReadLimit = 16384;

// What a mirror document says, as read.
struct MirrorDocument {
  std::optional<ItemAccessSpec> first;   // "URL ", with the "AUTHMETHOD "/"ENCRYPT" options
  std::optional<ItemAccessSpec> second;  // "URL2 ", with the "AUTHMETHOD2 "/"ENCRYPT2" options
  std::optional<FSRef> local_folder;     // "PATH ", resolved
  bool local_folder_missing = false;     // a "PATH " that named no folder
  std::optional<bool> upload;            // the first direction given
  bool delete_strays = false;
  bool no_prompt = false;
  UInt8 auth_code = 0, auth_code2 = 0;  // 1 GSS-API, 2 Kerberos IV
  bool encrypt = false, encrypt2 = false;
};

// The line written before "PATH ": which mounted file system the path's
// volume name stands for, as "VOLUME " + mount point + " " + what is mounted
// there, blanks, tabs, line ends and backslashes as \ooo. Two mounts can
// share a name (/media/a/data, /media/b/data); a document without the line
// finds its volume by the name alone.
std::string mirror_volume_line(const std::string& mount_point, const std::string& source);

// Reads the lines of a document's text (at most kMirrorDocumentReadLimit
// bytes are looked at). Never throws for what the text holds: lines that
// say nothing usable are passed over.
MirrorDocument read_mirror_document_text(const std::string& text);

// The document opened: the mirror started at once ("NOPROMPT", Alt not
// held, the local folder found, and the document one that this program
// saved here, unchanged: mirror_document_saved_here) or the mirror window
// filled in, waiting for the person's Start. 0, the
// file system's status, -50 for a document that lacks what a mirror needs,
// -128 when the user declined the stray deletion, or the command layer's
// status.
OSErr open_mirror_document(const FSSpec* document);

// The mirror window's entry, as a document or a shortcut line asks for it.
struct MirrorWindowRequest {
  std::optional<FSRef> local_folder;
  std::optional<ItemAccessSpec> first, second;
  bool upload = true;
  bool delete_strays = false;
};

// What the windows provide to the document readers.
struct MirrorDocumentHooks {
  // Whether Alt is held: the user asks for the window instead. Empty: not
  // held.
  std::function<bool()> option_key_down;
  // Asks before a mirror that deletes strays starts without its window;
  // true to go on. Empty: the mirror does not start.
  std::function<bool(const std::string& message, const std::string& informative)> confirm_stray_deletion;
  // Opens the mirror window (the Mirror window installs it). Empty:
  // unimpErr.
  std::function<OSErr(const MirrorWindowRequest&)> open_mirror_window;
};
MirrorDocumentHooks& mirror_document_hooks();

// Opens the mirror window through the hook, or answers unimpErr.
OSErr open_mirror_window(const MirrorWindowRequest& request);
