// The program: the whole run is app_main's; a start-up that failed or was
// stopped by the version check ends with a non-zero status.
#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "app/ProcessProtection.h"
#include "app/ProgramHooks.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// Whether the toolkit has a display to open: the X display it uses by
// default, a Wayland one it would choose in its place, or a platform named
// for it (as the tests' offscreen one), which answers for itself.
bool display_named(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && platform[0] != '\0' && std::strncmp(platform, "xcb", 3) != 0) return true;
  return Set("DISPLAY") || (!Set("QT_QPA_PLATFORM") && Set("WAYLAND_DISPLAY"));
}

}  // namespace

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
  // Without a display the toolkit would stop the program with words about
  // its plug-ins; the reason is said plainly instead.
  if (!display_named(argc, argv)) {
    std::fprintf(stderr, "quolt: there is no display to show windows on: DISPLAY is not set.\n");
    return 1;
  }
  return app_main(argc, argv, program_shell_hooks(argc, argv));
}
