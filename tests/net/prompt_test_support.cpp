/*
 * Runs a child process to its end while the parent's run loop keeps turning, so that sources on
 * that loop can serve the child meanwhile. Output and errors come back through two pipes, emptied
 * between turns, together with the exit code. A second function builds an environment for such a
 * child from the test's own.
 */
#include "tests/net/prompt_test_support.h"

#include "platform/CoreFoundation/CFRunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>

extern char** environ;

namespace {

// Needs a non-blocking descriptor: an empty pipe then ends the loop with an error instead of
// stalling the run loop.
void Drain(int fd, std::string& into) {
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) into.append(buffer, size_t(n));
}

// The pointers lead into strings, which must stay alive and unchanged while they are used.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProcessResult RunChildWithRunLoop(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                  pid_t* pid_out) {
  ProcessResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = argv, env = environment;
  std::vector<char*> arg_pointers = Pointers(args), env_pointers = Pointers(env);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies; while the parent held these, the pipes would never reach their
  // end.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn " << args[0] << ": " << spawned;
    close(out[0]);
    close(err[0]);
    return result;
  }
  if (pid_out != nullptr) *pid_out = pid;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  int status = 0;
  bool ended = false;
  // 6000 turns of 0.01 seconds allow about a minute.
  for (int i = 0; i < 6000 && !ended; ++i) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
    // Emptied every turn, or a child with much to say would block on a full pipe.
    Drain(out[0], result.out);
    Drain(err[0], result.err);
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    ADD_FAILURE() << args[0] << " did not end";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Catches what was written between the last turn's reads and the end.
  Drain(out[0], result.out);
  Drain(err[0], result.err);
  close(out[0]);
  close(err[0]);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> AskwrenEnvironment(std::optional<std::string> quolt_pid) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string entry = *variable;
    // Finding the name at position 0 means the entry starts with it.
    if (entry.rfind("QUOLT_PID=", 0) != 0 && entry.rfind("QUOLT_ASKWREN_TIMEOUT=", 0) != 0)
      environment.push_back(entry);
  }
  if (quolt_pid) environment.push_back("QUOLT_PID=" + *quolt_pid);
  return environment;
}
