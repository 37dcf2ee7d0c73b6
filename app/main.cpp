// The program: the whole run is app_main's; a start-up that failed or was
// stopped by the version check ends with a non-zero status.
#include "app/AppCommands.h"
#include "app/AppStartup.h"
#include "app/QuitSequence.h"

int main(int argc, char** argv) {
  AppShellHooks hooks;

  // ---- Application commands (start-up step 32) ----
  hooks.install_application_commands = install_application_commands;

  // ---- Quit sequence for SIGTERM and SIGINT ----
  hooks.quit_without_saving = [] { do_quit(kSaveOptionNo, nullptr, true); };

  return app_main(argc, argv, hooks);
}
