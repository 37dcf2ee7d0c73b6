// The transfer tests keep their settings in a home of their own, and the
// status pane needs a widget application made before the run loop makes a
// plain one.
#include "prefs/OldPreferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestHome.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class WidgetApplication : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quolt-transfer-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // As the application does at start-up, before any file type is asked for.
    // (The FTP tests' start, once for the whole program.)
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

testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("transfer-test"));
testing::Environment* const application = testing::AddGlobalTestEnvironment(new WidgetApplication);

}  // namespace
