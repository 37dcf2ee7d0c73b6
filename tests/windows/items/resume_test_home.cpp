// The preferences (where resume records are kept), the downloads and the
// program's bundle for the Resume Transfer window's tests, in a home of
// their own under offscreen Qt.
#include "platform/CoreFoundation/CoreFoundation.h"
#include "prefs/OldPreferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestHome.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class ResumeWindowHome : public testpeers::TestHome {
 public:
  ResumeWindowHome() : TestHome("resume-window-test") {
    std::filesystem::create_directories(Path() + "/config");
    std::filesystem::create_directories(Path() + "/runtime");
    std::filesystem::permissions(Path() + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (Path() + "/runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (Path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (Path() + "/cache").c_str(), 1);
  }
};

class Application : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quolt-resume-window-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    const std::string resources = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources";
    QuoltSetMainBundlePath(resources.c_str());
    ReadyFTPTestSettings();
    LoadPreferences();
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

testing::Environment* const home = testing::AddGlobalTestEnvironment(new ResumeWindowHome);
testing::Environment* const application = testing::AddGlobalTestEnvironment(new Application);

}  // namespace
