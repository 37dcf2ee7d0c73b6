/*
 * Drives the main run loop with real timers, pipes and threads, and checks which callbacks run,
 * how often and in what order. Callbacks record into a struct or counter passed as their info
 * pointer, and the test reads it once the loop returns. Short runs serve two purposes: one that
 * reports a handled source shows that something fired, and one that times out shows that nothing
 * did. Descriptor tests share a helper that watches the read end of a pipe, and their callouts
 * differ in when they read, when they ask for callbacks again and whether they run a loop inside.
 */
#include "platform/CoreFoundation/CFRunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

struct Recorder {
  std::vector<std::string> events;
};

// Tells the two timers apart by their interval, which is 0 for the one-shot. The fourth event
// stops the loop, without which CFRunLoopRun in the test would not return.
void RecordTimer(CFRunLoopTimerRef timer, void* info) {
  auto* r = static_cast<Recorder*>(info);
  r->events.push_back(CFRunLoopTimerGetInterval(timer) > 0 ? "repeat" : "once");
  if (r->events.size() >= 4) CFRunLoopStop(CFRunLoopGetMain());
}

TEST(RunLoopTest, OneShotAndRepeatingTimersFireOnTheLoop) {
  Recorder recorder;
  CFRunLoopTimerContext context{0, &recorder, nullptr, nullptr, nullptr};
  CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
  // Due after 1 ms, while the repeating timer starts at 20 ms and then comes every 10 ms. The gap
  // makes the expected order one "once" and then three "repeat".
  CFRunLoopTimerRef once = CFRunLoopTimerCreate(nullptr, now + 0.001, 0, 0, 0, RecordTimer, &context);
  CFRunLoopTimerRef repeat = CFRunLoopTimerCreate(nullptr, now + 0.02, 0.01, 0, 0, RecordTimer, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), once, kCFRunLoopDefaultMode);
  CFRunLoopAddTimer(CFRunLoopGetMain(), repeat, kCFRunLoopDefaultMode);
  CFRunLoopRun();  // until the fourth callback stops it
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"once", "repeat", "repeat", "repeat"}));
  // Firing ends a one-shot timer by itself; a repeating one stays valid until it is invalidated.
  EXPECT_FALSE(CFRunLoopTimerIsValid(once));
  EXPECT_TRUE(CFRunLoopTimerIsValid(repeat));
  CFRunLoopTimerInvalidate(repeat);
  // The wait is five intervals long, so an invalidated timer that still fired would add events and
  // spoil the count below.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(recorder.events.size(), 4u);
  CFRelease(once);
  CFRelease(repeat);
}

void RecordFireTime(CFRunLoopTimerRef, void* info) {
  static_cast<std::vector<CFAbsoluteTime>*>(info)->push_back(CFAbsoluteTimeGetCurrent());
}

TEST(RunLoopTest, ATimerMovedKeepsItsDateWithoutBeingStartedAgain) {
  // A transfer moves its status line's timer at every step: moved later, the
  // running timer carries it, never earlier than its new date; moved
  // earlier, it fires then.
  std::vector<CFAbsoluteTime> fired;
  CFRunLoopTimerContext context{0, &fired, nullptr, nullptr, nullptr};
  const CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
  // The interval of 1000 seconds keeps the timer repeating, so it has a next date after firing,
  // yet puts that date far beyond the test.
  CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, start + 0.02, 1000, 0, 0, RecordFireTime, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopDefaultMode);
  // Taken after the timer was added, so its first start is not counted and any further start comes
  // from moving the date.
  const unsigned long started = QuoltRunLoopGetCounts().timers_started;
  // Twenty moves of 10 ms each end at start + 0.02 + 0.20, which is the date called later below.
  for (int i = 1; i <= 20; ++i) CFRunLoopTimerSetNextFireDate(timer, start + 0.02 + 0.01 * i);
  EXPECT_EQ(QuoltRunLoopGetCounts().timers_started, started);
  // The loop below runs in slices and gives up 30 seconds after the start, so a timer that fails
  // to fire ends in a failed check and not a hang.
  const CFAbsoluteTime later = start + 0.22;
  while (fired.empty() && CFAbsoluteTimeGetCurrent() < start + 30) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, true);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired[0], later - 0.002);
  // The next date counts from the scheduled date and not from the moment of firing, so delays do
  // not add up.
  EXPECT_EQ(CFRunLoopTimerGetNextFireDate(timer), later + 1000);

  // Earlier than the running timer's date: it fires at the earlier one.
  CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + 0.01);
  const CFAbsoluteTime asked = CFAbsoluteTimeGetCurrent();
  while (fired.size() < 2 && CFAbsoluteTimeGetCurrent() < asked + 30)
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, true);
  ASSERT_EQ(fired.size(), 2u);
  // A loose bound is enough: before the move the next date was about 1000 seconds away, so a fire
  // this early must come from the new date.
  EXPECT_LT(fired[1], asked + 100);
  CFRunLoopTimerInvalidate(timer);
  CFRelease(timer);
}

// Takes over the reference the test created, which is why the test has no release of its own.
// Nothing may use the timer after this returns.
void InvalidateSelf(CFRunLoopTimerRef timer, void* info) {
  ++*static_cast<int*>(info);
  CFRunLoopTimerInvalidate(timer);
  CFRelease(timer);  // the last reference goes inside its own callback
}

TEST(RunLoopTest, TimerMayInvalidateAndReleaseItselfInItsCallback) {
  int fired = 0;
  CFRunLoopTimerContext context{0, &fired, nullptr, nullptr, nullptr};
  CFRunLoopTimerRef timer =
      CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0.001, 0, 0, InvalidateSelf, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopDefaultMode);
  // A fired timer counts as a handled source in this loop, so the run returns early instead of
  // lasting 5 seconds. The second run is twenty intervals long and would catch another fire.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(fired, 1);
}

// A descriptor watched on the main loop for reading, closed when it is
// invalidated.
CFFileDescriptorRef WatchForReading(int fd, CFFileDescriptorCallBack callout, void* info) {
  CFFileDescriptorContext context{0, info, nullptr, nullptr, nullptr};
  CFFileDescriptorRef f = CFFileDescriptorCreate(nullptr, fd, true, callout, &context);
  CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(nullptr, f, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode);
  CFRelease(source);
  // Callbacks start out disabled, and each enabling is good for one callback.
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  return f;
}

// Reads the input but does not ask for callbacks again; the test relies on that to see the next
// byte ignored.
void CountReads(CFFileDescriptorRef f, CFOptionFlags types, void* info) {
  EXPECT_EQ(types, kCFFileDescriptorReadCallBack);
  char buffer[64];
  EXPECT_GT(read(CFFileDescriptorGetNativeDescriptor(f), buffer, sizeof buffer), 0);
  ++*static_cast<int*>(info);
}

TEST(RunLoopTest, DescriptorCallbacksAreOneShotUntilEnabledAgain) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int reads = 0;
  CFFileDescriptorRef f = WatchForReading(fds[0], CountReads, &reads);

  // Idle: nothing to read, no callback.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(write(fds[1], "b", 1), 1);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);  // not re-enabled
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  // The "b" written earlier is still in the pipe, so enabling callbacks is enough to get one
  // without a new write.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(reads, 2);

  CFFileDescriptorInvalidate(f);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);  // closed on invalidation
  CFRelease(f);
  close(fds[1]);
}

// A callout that runs a loop of its own before it reads (a dialog, a wait)
// is not called again for the same input meanwhile, and its descriptor does
// not keep that loop busy; once it asks again, the next input reaches it.
struct NestedReader {
  int calls = 0;
  // Processor time of the thread divided by elapsed time during the inner loop: near 0 when it
  // sleeps, near 1 when it spins.
  double loop_cpu_share = 0;
};

// Uses the clock of this thread, so time spent asleep or used by other threads does not count.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void ReadAfterALoop(CFFileDescriptorRef f, CFOptionFlags, void* info) {
  auto* reader = static_cast<NestedReader*>(info);
  if (++reader->calls == 1) {
    const double cpu = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    // The byte is still unread here. Passing false keeps the loop going for the full 0.3 seconds
    // whatever it handles; a second call of this callout in that time would raise the count to 2
    // and take the byte.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false), kCFRunLoopRunTimedOut);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reader->loop_cpu_share = (ThreadSeconds() - cpu) / wall;
  }
  char buffer[64];
  EXPECT_GT(read(CFFileDescriptorGetNativeDescriptor(f), buffer, sizeof buffer), 0);
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
}

TEST(RunLoopTest, ACalloutRunningALoopOfItsOwnIsNotCalledAgainNorSpunOn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  NestedReader reader;
  CFFileDescriptorRef f = WatchForReading(fds[0], ReadAfterALoop, &reader);

  ASSERT_EQ(write(fds[1], "a", 1), 1);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(reader.calls, 1);
  // A loop spinning on the unread input would have used all of its time.
  EXPECT_LT(reader.loop_cpu_share, 0.5);
  ASSERT_EQ(write(fds[1], "b", 1), 1);
  // The second call skips the inner loop, so it just reads and asks again.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(reader.calls, 2);

  CFFileDescriptorInvalidate(f);
  CFRelease(f);
  close(fds[1]);
}

// A callout that waits in a loop of its own (its input unread, so its watch
// is switched off there), then reads, asks again and waits in a loop for
// the next input: that input reaches it inside the loop.
struct WaitingReader {
  // The write end of the pipe, borrowed from the test, which closes it.
  int fd_out = -1;
  int calls = 0;
  bool heard_inside = false;
};

void ReadThenWaitForMore(CFFileDescriptorRef f, CFOptionFlags, void* info) {
  auto* reader = static_cast<WaitingReader*>(info);
  char buffer[64];
  // The second call is expected from the loop further down, while the first call is still on the
  // stack. It takes the "b" and returns.
  if (++reader->calls > 1) {
    EXPECT_GT(read(CFFileDescriptorGetNativeDescriptor(f), buffer, sizeof buffer), 0);
    return;
  }
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false), kCFRunLoopRunTimedOut);
  EXPECT_GT(read(CFFileDescriptorGetNativeDescriptor(f), buffer, sizeof buffer), 0);
  // Comes after the read, so the old "a" cannot cause the second call; that has to come from the
  // "b" written next.
  CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  EXPECT_EQ(write(reader->fd_out, "b", 1), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (reader->calls < 2 && std::chrono::steady_clock::now() < deadline)
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
  // Set before the first call returns, so a second call arriving later from the outer loop would
  // not count.
  reader->heard_inside = reader->calls == 2;
}

TEST(RunLoopTest, ACalloutAskingAgainInsideALoopOfItsOwnHearsTheNextInputThere) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  WaitingReader reader;
  reader.fd_out = fds[1];
  CFFileDescriptorRef f = WatchForReading(fds[0], ReadThenWaitForMore, &reader);

  ASSERT_EQ(write(fds[1], "a", 1), 1);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  EXPECT_TRUE(reader.heard_inside);
  EXPECT_EQ(reader.calls, 2);

  CFFileDescriptorInvalidate(f);
  CFRelease(f);
  close(fds[1]);
}

TEST(RunLoopTest, SignalsAndPostsFromOtherThreadsRunOnTheMainLoopInOrder) {
  std::vector<int> order;
  std::thread::id main_thread = std::this_thread::get_id();
  bool on_main = true;
  // Asks for the main loop on this thread before the poster starts, so the poster is not the first
  // to do so.
  CFRunLoopGetMain();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      QuoltRunLoopPerform([&, i] {
        order.push_back(i);
        on_main = on_main && std::this_thread::get_id() == main_thread;
        if (i == 99) CFRunLoopStop(CFRunLoopGetMain());
      });
  });
  CFRunLoopRun();
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(on_main);

  // Static because the callback below is a plain function pointer, so its lambda cannot capture a
  // local.
  static int performs = 0;
  CFRunLoopSourceContext context{};
  context.perform = [](void*) { ++performs; };
  CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &context);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  std::thread signaller([&] {
    CFRunLoopSourceSignal(source);
    CFRunLoopSourceSignal(source);  // coalesces with the first
  });
  // Joining first makes sure both signals are in before the loop runs; otherwise it could handle
  // one between them and perform twice.
  signaller.join();
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(performs, 1);
  CFRunLoopSourceInvalidate(source);
  // A signal after invalidation must have no effect, so the count stays at 1.
  CFRunLoopSourceSignal(source);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(performs, 1);
  CFRelease(source);
}

}  // namespace
