/*
 * Decides who owns the home: a process that finds shared_variable unset makes the folder and
 * exports its path, while one that inherits it leaves folder_ null and so removes nothing.
 */
#include "tests/support/TestHome.h"

#include <sys/stat.h>
#include <cstdlib>

namespace testpeers {

TestHome::TestHome(const std::string& name, const char* shared_variable) {
  const char* inherited = shared_variable != nullptr ? std::getenv(shared_variable) : nullptr;
  if (inherited != nullptr) {
    path_ = inherited;
  } else {
    folder_ = std::make_unique<TempFolder>(name);
    path_ = folder_->Path();
    if (shared_variable != nullptr) setenv(shared_variable, path_.c_str(), 1);
  }
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
}

}  // namespace testpeers
