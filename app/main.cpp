// The program: the whole run is app_main's; a start-up that failed or was
// stopped by the version check ends with a non-zero status.
#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "app/ProcessProtection.h"
#include "app/ProgramHooks.h"

#include <malloc.h>

int main(int argc, char** argv) {
  keep_memory_private();
  // Large blocks stay mapped blocks of their own. Left to itself the
  // allocator raises that bound to each large block freed, and a long
  // listing's growing tables (the item list, the view's rows) then grow by
  // copying within the heap, old and new side by side, and stay in it once
  // freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // A copy that runs already is handed the command line, and this start
  // ends with its answer.
  if (int handed = hand_arguments_to_running_copy(argc, argv); handed >= 0) return handed;
  return app_main(argc, argv, program_shell_hooks(argc, argv));
}
