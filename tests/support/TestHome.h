// A home of the test program's own, never the user's: HOME and
// XDG_CONFIG_HOME point into a temporary folder, removed when the program
// ends. Register one per test program, before any test runs:
//   testing::AddGlobalTestEnvironment(new testpeers::TestHome("ui-test"));
#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testpeers {

class TestHome : public testing::Environment {
 public:
  // shared_variable: the environment variable through which a test program
  // that a test starts again (as a step of its own) finds the home of the
  // one that started it, and shares it; that one alone removes it.
  explicit TestHome(const std::string& name, const char* shared_variable = nullptr);
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::unique_ptr<TempFolder> folder_;
  std::string path_;
};

}  // namespace testpeers
