// The Qt application every window test needs, made once per test program,
// and the fixture bundle with the test nibs.
#pragma once

#include <gtest/gtest.h>

#include "core/CFObject.h"
#include "core/Errors.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/Nibs.h"
#include "ui/Window.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <string>

class QtApplicationEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quolt-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    std::string folder = std::string(std::getenv("QUOLT_TEST_DATA")) + "/bundle";
    QuoltSetMainBundlePath(folder.c_str());
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
};

inline testing::Environment* const kQtApplicationEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Lets windows disposed of during a test go.
inline void FlushDeletions() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Runs the event loop until done() holds; the limit only keeps a broken
// test from hanging.
template <class F>
bool RunLoopUntil(F done, int limit_ms = 10000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// A window of the test nib "Toolkit", by name.
inline Utilities::Window LoadWindow(const char* name) {
  IBNibRef nib = nullptr;
  EXPECT_EQ(CreateNibReference(Whisper::MakeCFString("Toolkit").Get(), &nib), noErr);
  ::WindowRef window = nullptr;
  OSStatus status = CreateWindowFromNib(nib, Whisper::MakeCFString(name).Get(), &window);
  DisposeNibReference(nib);
  if (status != noErr) ThrowWithReport(OSError(status));
  return Utilities::Window(window);
}
