#include "tests/prefs/prefs_test_support.h"

#include "tests/support/Process.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The home of tests/support, with the data folders and no proxy, secret
// store or display of the machine's.
class PrefsHome : public testpeers::TestHome {
 public:
  // A step process shares the home of the process that started it.
  PrefsHome() : TestHome("prefs-test", "QUOLT_PREFS_TEST_HOME") {
    setenv("XDG_DATA_HOME", (Path() + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (Path() + "/data").c_str(), 1);
    unsetenv("ftp_proxy");
    // No secret store: a password set here must not reach the keychain of
    // the user who runs the tests. The keychain tests start their own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
  }
};

PrefsHome* const home = new PrefsHome;
testing::Environment* const registered = testing::AddGlobalTestEnvironment(home);

}  // namespace

std::string TestHome() { return home->Path(); }

std::string PreferencesFile() { return home->Path() + "/config/Quolt/com.tallowin.Quolt.plist"; }

int RunInNewProcess(const std::string& test_name) {
  return testpeers::RunTestsInNewProcess("*." + test_name, {{"QUOLT_PREFS_STEP", test_name}});
}

bool IsStep(const std::string& test_name) {
  const char* step = std::getenv("QUOLT_PREFS_STEP");
  return step != nullptr && test_name == step;
}

void ClearTestPreferences() {
  fs::remove_all(home->Path() + "/config");
  fs::create_directories(home->Path() + "/config");
}
