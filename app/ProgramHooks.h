// The hooks and view calls through which the program's layers meet, in one
// list: every member of a hook table and every installer that the running
// program must fill, each with a way to ask whether it is filled, and the
// reason for those that the program rightly leaves empty.
#pragma once

#include "app/AppStartup.h"

#include <functional>
#include <string>
#include <vector>

struct ProgramHook {
  // The expression that names it, as the code writes it.
  std::string name;
  std::function<bool()> is_installed;
  // Why the program leaves it empty; null when the program must fill it.
  const char* rightly_empty;
};
const std::vector<ProgramHook>& program_hooks_registry();
// The handler of every named state of the connection state machine.
std::vector<ProgramHook> state_handler_registry();

// Each call of the engine's transfer window view, and whether the on-screen
// transfer window takes it over.
struct ViewCallOverride {
  const char* name;
  bool overridden;
};
std::vector<ViewCallOverride> transfer_window_view_overrides();

// What the program's start-up is given: its commands, its update check,
// the quit sequence for signals, and the one running copy for the command
// line. Call after the command line was handed to no running copy.
AppShellHooks program_shell_hooks(int argc, char** argv);

// The application shell's own hooks of the layers below it: the engine's
// record of the window whose step runs and the Shortcuts command's way to
// open the main shortcuts window again. At start-up.
void install_shell_hooks();
