// The program's command IDs, and the handlers on the application target:
// the last stop of every command. They carry out the commands that need no
// window and give every other menu item its state when no window claims it.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/CommandIDs.h"

enum : UInt32 {
  kCommandAbout = FOUR_CHAR_CODE("abou"),
  kCommandPreferences = FOUR_CHAR_CODE("pref"),
  kCommandQuit = FOUR_CHAR_CODE("quit"),
  kCommandPageSetup = FOUR_CHAR_CODE("page"),
  kCommandOpen = FOUR_CHAR_CODE("open"),
  kCommandNew = FOUR_CHAR_CODE("new "),
  kCommandNewShortcutList = FOUR_CHAR_CODE("+SL!"),
  kCommandNewShortcut = command_ids::kNewShortcut,
  kCommandMirror = command_ids::kMirror,
  kCommandPathItem = FOUR_CHAR_CODE("PPI!"),
  kCommandHelp = FOUR_CHAR_CODE("HLP!"),
  kCommandGetFile = command_ids::kGetFile,
  kCommandGetSelection = command_ids::kGet,
  kCommandGetOther = command_ids::kGetOther,
  kCommandPut = command_ids::kPut,
  kCommandRecentConnections = FOUR_CHAR_CODE("RCTm"),
  kCommandCharacterPalette = FOUR_CHAR_CODE("chrp"),
};

// Installs the handlers once, at start-up, under the error handler current
// then: a handler that throws has its error shown and the program goes on.
void install_application_commands();

// Watches the folders of desktop entries and MIME types: an application
// installed or removed while the program runs raises the application's
// launched event, on which the file types are read again.
void install_application_folder_watch();

// Whether the application carries the command out itself: the commands
// whose window or dialog this program does not have yet stay disabled.
bool application_command_available(UInt32 command);
