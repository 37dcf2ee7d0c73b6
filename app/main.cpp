// The program: the whole run is app_main's; a start-up that failed or was
// stopped by the version check ends with a non-zero status.
#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "app/ProcessProtection.h"
#include "app/ProgramHooks.h"

int main(int argc, char** argv) {
  keep_memory_private();
  // A copy that runs already is handed the command line, and this start
  // ends with its answer.
  if (int handed = hand_arguments_to_running_copy(argc, argv); handed >= 0) return handed;
  return app_main(argc, argv, program_shell_hooks(argc, argv));
}
