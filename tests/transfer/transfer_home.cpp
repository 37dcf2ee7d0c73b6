// The settings of these tests live in a home of their own, never the user's.
#include "prefs/OldPreferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class TransferHome : public testpeers::TestHome {
 public:
  TransferHome() : TestHome("transfer-test") {
    std::filesystem::create_directories(Path() + "/config");
    std::filesystem::create_directories(Path() + "/runtime");
    setenv("XDG_RUNTIME_DIR", (Path() + "/runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (Path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (Path() + "/cache").c_str(), 1);
  }
  // As the application does at start-up, before any type is asked for; the
  // FTP tests' settings start the Internet settings once for the program.
  void SetUp() override {
    ReadyFTPTestSettings();
    LoadPreferences();
  }
};

testing::Environment* const home = testing::AddGlobalTestEnvironment(new TransferHome);

}  // namespace
