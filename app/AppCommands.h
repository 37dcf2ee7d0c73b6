// The program's command IDs, and the handlers on the application target:
// the last stop of every command. They carry out the commands that need no
// window and give every other menu item its state when no window claims it.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/HIToolbox/CarbonEvents.h"

// Command IDs are four Mac Roman characters; 'ƒ' is 0xC4.
namespace command_ids {
constexpr UInt32 Code(char a, char b, UInt8 c, char d) {
  return (UInt32(UInt8(a)) << 24) | (UInt32(UInt8(b)) << 16) | (UInt32(c) << 8) | UInt32(UInt8(d));
}
constexpr UInt8 kMacRomanFlorin = 0xC4;
}  // namespace command_ids

enum : UInt32 {
  kCommandAbout = FOUR_CHAR_CODE("abou"),
  kCommandPreferences = FOUR_CHAR_CODE("pref"),
  kCommandQuit = FOUR_CHAR_CODE("quit"),
  kCommandPageSetup = FOUR_CHAR_CODE("page"),
  kCommandOpen = FOUR_CHAR_CODE("open"),
  kCommandNew = FOUR_CHAR_CODE("new "),
  kCommandNewShortcutList = FOUR_CHAR_CODE("+SL!"),
  kCommandNewShortcut = FOUR_CHAR_CODE("+ST!"),
  kCommandMirror = command_ids::Code('M', 'R', command_ids::kMacRomanFlorin, '!'),
  kCommandPathItem = FOUR_CHAR_CODE("PPI!"),
  kCommandHelp = FOUR_CHAR_CODE("HLP!"),
  kCommandGetFile = command_ids::Code('G', 'F', command_ids::kMacRomanFlorin, '!'),
  kCommandGetSelection = command_ids::Code('G', 'S', command_ids::kMacRomanFlorin, '!'),
  kCommandGetOther = command_ids::Code('G', 'O', command_ids::kMacRomanFlorin, '!'),
  kCommandPut = command_ids::Code('U', 'L', command_ids::kMacRomanFlorin, '!'),
  kCommandRecentConnections = FOUR_CHAR_CODE("RCTm"),
  kCommandCharacterPalette = FOUR_CHAR_CODE("chrp"),
};

// Installs the handlers once, at start-up, under the error handler current
// then: a handler that throws has its error shown and the program goes on.
void install_application_commands();

// Whether the application carries the command out itself: the commands
// whose window or dialog this program does not have yet stay disabled.
bool application_command_available(UInt32 command);
