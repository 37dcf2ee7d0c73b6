// The program as the tests start it: its own runtime folder (where its port
// lives), home and settings, and no window system.
#pragma once

#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <map>
#include <string>

inline std::map<std::string, std::string> ProgramEnvironment(const testpeers::TempFolder& runtime) {
  return {{"XDG_RUNTIME_DIR", runtime.Path()},
          {"HOME", runtime.Path()},
          {"XDG_CONFIG_HOME", runtime / "config"},
          {"QT_QPA_PLATFORM", "offscreen"},
          {"LSAN_OPTIONS",
           std::string("suppressions=") + std::getenv("QUOLT_SOURCE_DIR") + "/tests/lsan.supp:print_suppressions=0"}};
}
