// What the user does by hand, told to a recording script editor. The
// windows and commands call these; the scripting layer fills them in at
// start-up, and until then (and in tools that have no scripting) they do
// nothing. None of them can fail the user's action.
#pragma once

#include "files/FileRef.h"
#include "platform/Files/Files.h"
#include "platform/HIToolbox/MacWindows.h"

#include <functional>
#include <string>

struct ShortcutRecord;

// What a recorded new connection shows.
struct NewConnectionRecording {
  std::string host;
  std::string user;
  bool has_password = false;
  std::string folder;
  SInt32 connection_kind = 0;
  bool protect = false;
};

struct ScriptRecorders {
  // Records moves, resizes, zooms and closes of the window.
  std::function<void(WindowRef window)> install_window_handlers;
  // A window whose closing only hides it (the transcript) was closed, by
  // its close event (which may ask not to record) or by a command (null).
  std::function<void(WindowRef window, EventRef close_event)> window_closed;
  // Setting an application property: a bool, a number or a text.
  std::function<void(OSType property, bool value)> set_bool_property;
  std::function<void(OSType property, SInt32 value)> set_number_property;
  std::function<void(OSType property, const std::string& value)> set_text_property;
  // The transfer mode (its enumerator) or upload format (its format code)
  // chosen for a transfer window.
  std::function<void(WindowRef window, OSType mode_enumerator)> download_mode_chosen;
  std::function<void(WindowRef window, SInt32 format_code)> upload_format_chosen;
  // A program window saved into a file.
  std::function<void(WindowRef window, const FSSpec& file)> window_save;
  // A window brought to the front by the user.
  std::function<void(WindowRef window)> window_selected;
  // Opening the transcript ('cQWF') or the Shortcuts window ('cQWE').
  std::function<void(OSType window_class)> open_window;
  std::function<void()> refresh;
  std::function<void()> quit;
  // A connection the New Connection dialog opens: whether it has a password
  // is all that is told of the password.
  std::function<void(const NewConnectionRecording& connection)> new_connection;
  // A shortcut added to a shortcut list window by the user (a document read
  // into it, a drop, the New Connection dialog, the shortcut editor).
  std::function<void(WindowRef window, const ShortcutRecord& record)> shortcut_created;
  // A text property ('pnam', 'pHNm', 'pUid', 'pPth') of the shortcut of that
  // name edited in its row.
  std::function<void(WindowRef window, const std::string& name, OSType property, const std::string& text)>
      shortcut_text_changed;
  // The shortcut editor changed the shortcut that had the old name.
  std::function<void(WindowRef window, const std::string& old_name, const ShortcutRecord& record)> shortcut_edited;
  std::function<void(WindowRef window, const std::string& name)> shortcut_deleted;
};
ScriptRecorders& script_recorders();

// Records that the window was saved as the named file of the folder, once
// the save has made it.
void RecordWindowSavedAs(WindowRef window, const Utilities::FileRef& folder, const std::string& name);

// Calls a recorder when it is there.
template <class Recorder, class... Args>
void RecordIfInstalled(Recorder ScriptRecorders::*recorder, Args&&... args) {
  const Recorder& call = script_recorders().*recorder;
  if (call) call(std::forward<Args>(args)...);
}
