// The transfer tests keep their settings in a home of their own, never the
// user's, and the status pane needs a widget application made before the run
// loop makes a plain one.
#include "prefs/OldPreferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestHome.h"

#include <QApplication>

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
};

class WidgetApplication : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quolt-transfer-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // As the application does at start-up, before any file type is asked for
    // (the FTP tests' start, once for the whole program).
    ReadyFTPTestSettings();
    LoadPreferences();
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
};

testing::Environment* const home = testing::AddGlobalTestEnvironment(new TransferHome);
testing::Environment* const application = testing::AddGlobalTestEnvironment(new WidgetApplication);

}  // namespace
