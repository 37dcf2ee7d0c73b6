// The program: the whole run is app_main's; a start-up that failed or was
// stopped by the version check ends with a non-zero status.
#include "app/AppStartup.h"

int main(int argc, char** argv) {
  AppShellHooks hooks;

  // ---- Application commands (start-up step 32) ----
  // install_application_commands() of app/AppCommands.h is called here.
  hooks.install_application_commands = [] {};

  // ---- Quit sequence for SIGTERM and SIGINT ----
  // run_quit_sequence of app/QuitSequence.h, with save option 'no  ', is
  // called here; until then the signals end the event loop directly.
  hooks.quit_without_saving = nullptr;

  return app_main(argc, argv, hooks);
}
