// Kept apart from the hook list: the update check it names is built on the
// application shell, so only the program and the tests that start it whole
// link it.
#include "app/AppCommands.h"
#include "app/OneRunningCopy.h"
#include "app/ProgramHooks.h"
#include "app/QuitSequence.h"
#include "update/SoftwareUpdate.h"

AppShellHooks program_shell_hooks(int argc, char** argv) {
  AppShellHooks hooks;
  // ---- Application commands (start-up step 32) ----
  hooks.install_application_commands = install_application_commands;
  // ---- Update check: its command, and its timer when the build names a feed ----
  hooks.install_update_check = [] { InstallUpdateCheck(Utilities::EventTarget::GetApplicationTarget()); };
  // ---- Quit sequence for SIGTERM and SIGINT ----
  hooks.quit_without_saving = [] { do_quit(kSaveOptionNo, nullptr, true); };
  // ---- One running copy ----
  // This copy takes the port once started.
  hooks.install_apple_events = [] {
    install_apple_event_handlers();
    take_application_port();
  };
  hooks.after_startup = [argc, argv] {
    if (!become_running_copy(argc, argv)) quit_in_progress = true;
  };
  return hooks;
}
