/*
 * Runs CTask against small system programs and checks its whole life: starting, writing to the
 * child, reading its output, the end of that output, stopping and reaping. Watch routes the task's
 * callbacks into an Events record, and they are expected while RunUntil turns the run loop, so the
 * tests wait on that record or on the task's own fields. Stop clears child_pid, so tests that look
 * for the child afterwards copy the number first.
 */
#include "net/CTask.h"
#include "tests/net/net_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

namespace {

struct Events {
  std::string data;
  int writable = 0, errors = 0, ends = 0;
};

void Watch(CTask& task, Events& events) {
  task.SetRefCon(&events);
  // The callbacks capture nothing and reach the record only through the pointer given to
  // SetRefCon, so the record has to exist for as long as callbacks can come.
  task.SetDataCallback([](CTask*, const UInt8* bytes, CFIndex count, void* refcon) {
    static_cast<Events*>(refcon)->data.append(reinterpret_cast<const char*>(bytes), size_t(count));
  });
  task.SetWritableCallback([](CTask*, void* refcon) { ++static_cast<Events*>(refcon)->writable; });
  task.SetErrorCallback([](CTask*, SInt32, void* refcon) { ++static_cast<Events*>(refcon)->errors; });
  task.SetEndCallback([](CTask*, void* refcon) { ++static_cast<Events*>(refcon)->ends; });
}

void SetProgram(CTask& task, std::initializer_list<const char*> arguments) {
  // The pointer array lives only until this function returns, before Start is called. This relies
  // on SetArguments taking what it needs from it at once. The first argument also serves as the
  // path.
  std::vector<const char*> argv(arguments);
  argv.push_back(nullptr);
  task.SetPath(argv[0]);
  task.SetArguments(argv.data());
}

bool Reaped(pid_t pid) {
  return RunUntil([&] {
    // Each pass hands over every task child that has ended so far. Ends of other children found in
    // the same pass are dropped here.
    for (auto [ended, status] : CTask::ReapEndedChildren())
      if (ended == pid) return true;
    return false;
  });
}

}  // namespace

TEST(CTask, StartWithoutPathSpawnsNothing) {
  CTask task;
  EXPECT_EQ(task.Start(), 2);
  EXPECT_FALSE(task.running);
  EXPECT_EQ(task.child_pid, -1);
}

TEST(CTask, WritesWaitForTheStreamAndBytesComeBack) {
  CTask task;
  Events events;
  Watch(task, events);
  SetProgram(task, {"/bin/cat"});
  ASSERT_EQ(task.Start(), 0);
  // The run loop has not turned since Start, so the stream has not yet been reported writable and
  // both kinds of write are turned away with EAGAIN.
  EXPECT_EQ(task.WriteAll("x", 1), EAGAIN);
  CFIndex count = 1;
  EXPECT_EQ(task.WriteSome("x", &count), EAGAIN);
  ASSERT_TRUE(RunUntil([&] { return task.writable; }));
  EXPECT_GE(events.writable, 1);

  std::string big(300000, 'q');  // more than both socket buffers together
  // A different last byte, so that a lost or misplaced tail shows in the comparison.
  big[299999] = '!';
  for (size_t sent = 0; sent < big.size();) {
    ASSERT_TRUE(RunUntil([&] { return task.writable; }));
    // Small writes: cat echoes while the loop reads between them.
    CFIndex n = CFIndex(std::min<size_t>(big.size() - sent, 16384));
    // n goes in as the bytes offered and comes back as the bytes taken, which may be fewer. At
    // 16384 a time, 300000 bytes need at least 19 writes, and each one clears writable until the
    // loop reports it again.
    ASSERT_EQ(task.WriteSome(big.data() + sent, &n), 0);
    EXPECT_FALSE(task.writable);
    sent += size_t(n);
  }
  ASSERT_TRUE(RunUntil([&] { return events.data.size() == big.size(); }));
  EXPECT_EQ(events.data, big);
  pid_t pid = task.child_pid;
  task.Stop();
  EXPECT_FALSE(task.running);
  EXPECT_EQ(task.child_pid, -1);
  // Either no such process is left, because it has been reaped already, or its end can still be
  // collected here.
  EXPECT_TRUE(kill(pid, 0) != 0 || Reaped(pid));
}

TEST(CTask, EndOfOutputLeavesTheTaskRunning) {
  CTask task;
  Events events;
  Watch(task, events);
  SetProgram(task, {"/bin/sh", "-c", "printf done"});
  ASSERT_EQ(task.Start(), 0);
  pid_t pid = task.child_pid;
  ASSERT_TRUE(RunUntil([&] { return events.ends > 0; }));
  EXPECT_EQ(events.data, "done");
  // The end callback reports the end of the output, not of the task: running and child_pid stay as
  // they were until Stop.
  EXPECT_TRUE(task.running);
  EXPECT_EQ(task.child_pid, pid);
  EXPECT_TRUE(Reaped(pid));
  task.Stop();
  EXPECT_FALSE(task.running);
}

TEST(CTask, MissingProgramStartsAndEnds) {
  CTask task;
  Events events;
  Watch(task, events);
  SetProgram(task, {"/nonexistent/program"});
  // The program is looked for only in the child, so the start itself succeeds. The failure shows
  // later as an exit status equal to the errno, ENOENT.
  ASSERT_EQ(task.Start(), 0);
  pid_t pid = task.child_pid;
  ASSERT_TRUE(RunUntil([&] { return events.ends > 0; }));
  int status = 0;
  ASSERT_TRUE(RunUntil([&] { return CTask::ReapChild(pid, &status); }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ENOENT);
  task.Stop();
}

TEST(CTask, StartAgainEndsTheOldChild) {
  CTask task;
  SetProgram(task, {"/bin/cat"});
  ASSERT_EQ(task.Start(), 0);
  pid_t first = task.child_pid;
  // No Stop in between: the second Start has to end the first child by itself.
  ASSERT_EQ(task.Start(), 0);
  EXPECT_NE(task.child_pid, first);
  EXPECT_TRUE(kill(first, 0) != 0 || Reaped(first));
  pid_t second = task.child_pid;
  task.Stop();
  EXPECT_TRUE(kill(second, 0) != 0 || Reaped(second));
}

TEST(CTask, ChildHasItsOwnSessionAndEnvironment) {
  CTask task;
  Events events;
  Watch(task, events);
  // The final exec cat keeps the child alive after its output, so that its session can still be
  // asked for below. The terminal is tried in a subshell, whose failure leaves the script running.
  SetProgram(task, {"/bin/sh", "-c",
                    "printf '%s|%s|' \"$QUOLT_TEST_VALUE\" \"$HOME\"; (exec 3</dev/tty) 2>/dev/null && echo tty || "
                    "echo none; exec cat"});
  const char* environment[] = {"QUOLT_TEST_VALUE=child only", "PATH=/usr/bin:/bin", nullptr};
  task.SetEnvironment(environment);
  ASSERT_EQ(task.Start(), 0);
  ASSERT_TRUE(RunUntil([&] { return events.data.find('\n') != std::string::npos; }));
  // The environment replaced the application's; a session of its own, no terminal.
  EXPECT_EQ(events.data, "child only||none\n");
  EXPECT_EQ(getsid(task.child_pid), task.child_pid);
  EXPECT_EQ(getenv("QUOLT_TEST_VALUE"), nullptr);
  pid_t pid = task.child_pid;
  task.Stop();
  EXPECT_TRUE(kill(pid, 0) != 0 || Reaped(pid));
}

TEST(CTask, ReapingLeavesOtherChildrenAlone) {
  // A child that is not a task's: its exit status stays for its own waiter.
  pid_t other = fork();
  // _exit leaves the forked copy of the test program without running its exit handlers or flushing
  // its buffers a second time.
  if (other == 0) _exit(7);
  CTask task;
  SetProgram(task, {"/bin/true"});
  ASSERT_EQ(task.Start(), 0);
  pid_t pid = task.child_pid;
  EXPECT_TRUE(Reaped(pid));
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  task.Stop();
}
