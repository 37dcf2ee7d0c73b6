#include "app/ProcessProtection.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool keep_memory_private() {
  const rlimit none{0, 0};
  const bool no_core = setrlimit(RLIMIT_CORE, &none) == 0;
  // Not dumpable also means that only root may attach with ptrace or read
  // the process's memory through /proc.
  const bool untraceable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return no_core && untraceable;
}
