// The current connection: asking outside a connection step and replacing
// one that is set both log an assertion line and go on.
#include "app/AppGlobals.h"
#include "app/ShellUtilities.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <string>

namespace {

TEST(CurrentConnection, AssertionLinesNameTheModuleAndGoOn) {
  auto* first = reinterpret_cast<TransferWindow*>(0x1000);
  auto* second = reinterpret_cast<TransferWindow*>(0x2000);

  testing::internal::CaptureStderr();
  EXPECT_EQ(assert_current_connection(), nullptr);
  std::string outside = testing::internal::GetCapturedStderr();
  EXPECT_NE(outside.find("Quolt ASSERT Failed global:141"), std::string::npos) << outside;

  testing::internal::CaptureStderr();
  set_current_connection(first);
  EXPECT_EQ(assert_current_connection(), first);
  set_current_connection(nullptr);
  set_current_connection(first);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("ASSERT"), std::string::npos) << "no line for a proper step";

  testing::internal::CaptureStderr();
  set_current_connection(second);
  std::string replaced = testing::internal::GetCapturedStderr();
  EXPECT_NE(replaced.find("Quolt ASSERT Failed global:149"), std::string::npos) << replaced;
  EXPECT_EQ(assert_current_connection(), second);
  set_current_connection(nullptr);
}

TEST(ConstrainWindowRect, SizeStaysWithinTheWindowsLimitsAndTheDesktop) {
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
  QWidget widget;
  widget.setMinimumSize(200, 150);
  widget.show();
  WindowRef window = QuoltWindowFromWidget(&widget);
  ASSERT_NE(window, nullptr);
  QSize desktop = QApplication::primaryScreen()->geometry().size();

  struct Case {
    Rect in;
    Rect out;
  };
  const Case cases[] = {
      {{10, 20, 110, 70}, {10, 20, 160, 220}},   // too small: grows to the minimum, top-left kept
      {{10, 20, 310, 420}, {10, 20, 310, 420}},  // within the limits: unchanged
      {{5, 5, SInt16(5 + desktop.height() + 100), SInt16(5 + desktop.width() + 100)},
       {5, 5, SInt16(5 + desktop.height()), SInt16(5 + desktop.width())}},  // larger than the screens
  };
  for (const Case& c : cases) {
    Rect rect = c.in;
    constrain_window_rect(window, rect);
    EXPECT_EQ(rect.top, c.out.top);
    EXPECT_EQ(rect.left, c.out.left);
    EXPECT_EQ(rect.bottom, c.out.bottom) << c.in.bottom;
    EXPECT_EQ(rect.right, c.out.right) << c.in.right;
  }
}

TEST(YieldToEvents, TheShellsRoutineLetsTheLoopServeWhatWaits) {
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
  install_event_yielding();
  bool served = false;
  QTimer::singleShot(0, [&] { served = true; });
  // Each call waits at most a tick; a waiting stream calls it in a loop.
  for (int i = 0; i < 600 && !served; ++i) yield_to_events();
  EXPECT_TRUE(served);
  SetEventYielder(nullptr);
}

}  // namespace
