// The program: the whole run is app_main's; a start-up that failed or was
// stopped by the version check ends with a non-zero status.
#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"

int main(int argc, char** argv) {
  AppShellHooks hooks;

  // ---- Application commands (start-up step 32) ----
  // install_application_commands() of app/AppCommands.h is called here.
  hooks.install_application_commands = [] {};

  // ---- Quit sequence for SIGTERM and SIGINT ----
  // run_quit_sequence of app/QuitSequence.h, with save option 'no  ', is
  // called here; until then the signals end the event loop directly.
  hooks.quit_without_saving = nullptr;

  // ---- One running copy ----
  // A copy that runs already is handed the command line, and this start
  // ends with its answer; else this copy takes the port once started.
  if (int handed = hand_arguments_to_running_copy(argc, argv); handed >= 0) return handed;
  hooks.after_startup = [argc, argv] {
    if (!become_running_copy(argc, argv)) quit_in_progress = true;
  };

  return app_main(argc, argv, hooks);
}
