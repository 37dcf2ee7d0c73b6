// The program's own window classes as scripts name them: transfer windows
// ('cQWA'), text windows ('cQWC'), shortcut list windows ('cQWD'), the main
// Shortcuts window ('cQWE'), the transcript ('cQWF') and media windows
// ('cQWG'); their accessor, element counts and the commands of each kind.
#pragma once

#include "scripting/Tokens.h"

#include <functional>
#include <string>

namespace Utilities {
class FileRef;
}

OSErr InstallProgramWindowAccessor();
OSErr AccessProgramWindow(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                          const AEDesc* keyData, AEDesc* token, SRefCon refcon);
OSErr HandleProgramWindowEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                               const AEDesc* token, SInt32 extra);

// The number of elements of the class in the token's window, as a 'long'.
OSErr CountProgramWindowElements(const TokenRecord& token, DescType element_class, AEDesc* result);

// Whether a name is the main Shortcuts window's: its localized title,
// ignoring case but not diacritical marks.
bool IsShortcutsWindowName(const std::string& name);

// What the application shell does for text and media windows: saving their
// contents into a folder under a name, and printing them. Each answers 0 or
// a status; an empty one leaves the event unhandled.
struct ProgramWindowHooks {
  std::function<OSErr(WindowRef window, const Utilities::FileRef& folder, const std::string& name)> save_text;
  std::function<OSErr(WindowRef window)> print_text;
  std::function<OSErr(WindowRef window, const Utilities::FileRef& folder, const std::string& name)> save_media;
  std::function<OSErr(WindowRef window)> print_media;
};
ProgramWindowHooks& program_window_hooks();
