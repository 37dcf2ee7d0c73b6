#include "tests/prefs/prefs_test_support.h"

#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
  std::string filter = "--gtest_filter=*." + test_name;
  std::string step = "QUOLT_PREFS_STEP=" + test_name;
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("QUOLT_PREFS_STEP=", 0) != 0) env.push_back(*e);
  env.push_back(step.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsStep(const std::string& test_name) {
  const char* step = std::getenv("QUOLT_PREFS_STEP");
  return step != nullptr && test_name == step;
}

void ClearTestPreferences() {
  fs::remove_all(home->Path() + "/config");
  fs::create_directories(home->Path() + "/config");
}
