// The program: the whole run is app_main's; a start-up that failed or was
// stopped by the version check ends with a non-zero status.
#include "app/AppCommands.h"
#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "app/QuitSequence.h"
#include "update/SoftwareUpdate.h"

int main(int argc, char** argv) {
  AppShellHooks hooks;

  // ---- Application commands (start-up step 32) ----
  hooks.install_application_commands = install_application_commands;

  // ---- Update check: its command, and its timer when the build names a feed ----
  hooks.install_update_check = [] { InstallUpdateCheck(Utilities::EventTarget::GetApplicationTarget()); };

  // ---- Quit sequence for SIGTERM and SIGINT ----
  hooks.quit_without_saving = [] { do_quit(kSaveOptionNo, nullptr, true); };

  // ---- One running copy ----
  // A copy that runs already is handed the command line, and this start
  // ends with its answer; else this copy takes the port once started.
  if (int handed = hand_arguments_to_running_copy(argc, argv); handed >= 0) return handed;
  hooks.install_apple_events = [] {
    install_apple_event_handlers();
    take_application_port();
  };
  hooks.after_startup = [argc, argv] {
    if (!become_running_copy(argc, argv)) quit_in_progress = true;
  };

  return app_main(argc, argv, hooks);
}
