// The preferences (where resume records are stored), the listing cache and
// the downloads of these tests live in a home of their own; the settings are
// read as the application reads them at start-up.
#include "prefs/OldPreferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestHome.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class ResumeHome : public testpeers::TestHome {
 public:
  ResumeHome() : TestHome("engine-resume-test") {
    std::filesystem::create_directories(Path() + "/config");
    std::filesystem::create_directories(Path() + "/runtime");
    setenv("XDG_RUNTIME_DIR", (Path() + "/runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (Path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (Path() + "/cache").c_str(), 1);
  }
};

class Application : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quolt-resume-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    ReadyFTPTestSettings();
    LoadPreferences();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

testing::Environment* const home = testing::AddGlobalTestEnvironment(new ResumeHome);
testing::Environment* const application = testing::AddGlobalTestEnvironment(new Application);

}  // namespace
