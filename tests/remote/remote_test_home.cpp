// Every remote test program reads settings from a temporary home, never the user's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

class TempHome : public testing::Environment {
 public:
  TempHome() {
    home_ = std::filesystem::temp_directory_path() / ("quolt-remote-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  ~TempHome() override { std::filesystem::remove_all(home_); }

 private:
  std::filesystem::path home_;
};

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new TempHome);

}  // namespace
