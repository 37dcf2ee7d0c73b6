/*
 * Runs timers on the main event loop and looks at three things: which error handler a throwing
 * callback reaches, whether a callback may remove its own timer, and that an idle timer fires
 * unprompted. Callbacks record into locals of the test, and RunLoopUntil turns the loop until
 * those records suffice.
 */
#include "ui/Timer.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "tests/ui/ui_test_support.h"

#include <string>
#include <vector>

namespace Utilities {
namespace {

TEST(TimerTest, ThrowingCallbackReportsThroughItsInstallationsHandlerAndFiresAgain) {
  ErrorReportSuppressor quiet;
  std::vector<std::string> seen;
  int fired = 0;
  EventLoopTimerRef timer = nullptr;
  {
    // Handler, scope and description end with this block, before the loop is run, so a report that
    // still carries them shows that the timer kept them from its installation.
    ErrorHandler installation([&] { seen.push_back("installation: " + GetFailureDescription()); });
    CapturedErrorHandlerScope captured(installation);
    FailureDescriptionScope description(std::string("Quolt could not refresh the list"));
    timer = InstallTimer(EventLoopRef::GetMain(), 0, 0.001, [&](EventLoopTimerRef) {
      ++fired;
      ThrowWithReport(OSError(-108));
    });
  }
  ErrorHandler current([&] { seen.push_back("current"); });
  ErrorHandlerScope scope(current);
  // A second firing is needed: it shows that the first throw did not stop the timer.
  ASSERT_TRUE(RunLoopUntil([&] { return fired >= 2; }));
  RemoveTimer(EventLoopRef::GetMain(), timer);
  ASSERT_GE(seen.size(), 2u);
  for (const std::string& s : seen) EXPECT_EQ(s, "installation: Quolt could not refresh the list");
}

TEST(TimerTest, CallbackMayRemoveItsOwnTimer) {
  int fired = 0;
  EventLoopTimerRef timer = nullptr;
  timer = InstallTimer(EventLoopRef::GetMain(), 0, 0.001, [&](EventLoopTimerRef self) {
    ++fired;
    EXPECT_EQ(self, timer);
    RemoveTimer(EventLoopRef::GetMain(), self);
  });
  int other = 0;
  EventLoopTimerRef witness = InstallTimer(EventLoopRef::GetMain(), 0.005, 0.001, [&](EventLoopTimerRef) { ++other; });
  // Three firings of the witness give the removed timer time to fire again if it were still
  // installed.
  ASSERT_TRUE(RunLoopUntil([&] { return other >= 3; }));
  EXPECT_EQ(fired, 1);
  RemoveTimer(EventLoopRef::GetMain(), witness);
  // The toolbox timer is gone with its record.
  ErrorReportSuppressor quiet;
  EXPECT_THROW(RemoveTimer(EventLoopRef::GetMain(), witness), OSError);
}

TEST(TimerTest, IdleTimerWithoutDelayStartsOnItsOwn) {
  std::vector<EventLoopTimerRef> calls;
  EventLoopTimerRef timer =
      InstallIdleTimer(EventLoopRef::GetMain(), 0, 0, [&](EventLoopTimerRef t) { calls.push_back(t); });
  ASSERT_TRUE(RunLoopUntil([&] { return !calls.empty(); }));
  EXPECT_EQ(calls.front(), timer);
  RemoveTimer(EventLoopRef::GetMain(), timer);
}

}  // namespace
}  // namespace Utilities
