/*
 * Starts children both through CTask and directly with posix_spawn, and checks that only the
 * tasks' children are reported to the callback given to install_child_exit_handling. The callback
 * stores each wait status in a shared map by process number while the test turns the main run
 * loop.
 */
#include "net/CTask.h"
#include "net/ChildExitHandling.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <map>

extern char** environ;

namespace {

std::map<pid_t, int> ended;

void RunUntilEnded(pid_t process) {
  // At most 1000 turns of up to 10 ms each, so a missing callback fails the test after about ten
  // seconds instead of hanging it.
  for (int i = 0; i < 1000 && ended.count(process) == 0; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
}

TEST(ChildExitHandlingTest, EndedTasksReachTheCallbackOnTheMainLoop) {
  install_child_exit_handling([](pid_t process, int status) { ended[process] = status; });

  // A child that is not a task's stays for its own parent to reap.
  const char* sleeper_argv[] = {"/bin/sh", "-c", "exit 3", nullptr};
  pid_t other = 0;
  ASSERT_EQ(posix_spawn(&other, "/bin/sh", nullptr, nullptr, const_cast<char**>(sleeper_argv), environ), 0);

  CTask exits;
  const char* exits_argv[] = {"/bin/sh", "-c", "exit 7", nullptr};
  exits.SetPath("/bin/sh");
  exits.SetArguments(exits_argv);
  ASSERT_EQ(exits.Start(), 0);
  // Copied now because child_pid is -1 once the task has stopped.
  pid_t exits_pid = exits.child_pid;

  CTask killed;
  const char* killed_argv[] = {"/bin/sleep", "60", nullptr};
  killed.SetPath("/bin/sleep");
  killed.SetArguments(killed_argv);
  ASSERT_EQ(killed.Start(), 0);
  pid_t killed_pid = killed.child_pid;
  kill(killed_pid, SIGKILL);

  RunUntilEnded(exits_pid);
  RunUntilEnded(killed_pid);
  ASSERT_EQ(ended.count(exits_pid), 1u);
  EXPECT_TRUE(WIFEXITED(ended[exits_pid]) && WEXITSTATUS(ended[exits_pid]) == 7);
  ASSERT_EQ(ended.count(killed_pid), 1u);
  EXPECT_TRUE(WIFSIGNALED(ended[killed_pid]) && WTERMSIG(ended[killed_pid]) == SIGKILL);

  int status = 0;
  // This succeeds only if the handler has left the child unreaped; a wait for every child would
  // have taken its status.
  EXPECT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ended.count(other), 0u);

  // Stopping a task whose child was reaped signals nobody: the number may
  // have been given to another process.
  exits.Stop();
  killed.Stop();
  EXPECT_EQ(exits.child_pid, -1);
}

}  // namespace
