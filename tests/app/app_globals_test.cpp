// The current connection: asking outside a connection step and replacing
// one that is set both log an assertion line and go on.
#include "app/AppGlobals.h"
#include "app/ShellUtilities.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>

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
