// Child processes of the tests: the real servers and the programs run on
// their behalf, each stopped by its own process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testpeers {

// A child process, killed and reaped by its own pid when the object goes.
// Its input is /dev/null; its output and errors go to log_path when given.
// How long a peer (a server, the X server) may take to come up. A start on a
// machine loaded far past its cores can take many seconds; a peer that
// exits ends the wait at once, so a working start costs no more for it.
constexpr double kPeerStartSeconds = 60;

class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {},
          const std::string& log_path = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits until the process listens on a port of its own and returns it;
  // 0 when it ends first or does not listen within the time.
  int WaitUntilListening(double timeout_seconds = kPeerStartSeconds);
  // Waits for it to end by itself; its exit status, or -1.
  int Wait();
  // Asks it to end (SIGTERM), and kills it when it has not within a few seconds.
  void Stop();

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end, its output thrown away; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv);

// A local account with its own group, "/" for a home and a login shell, made
// when missing and given the password. Tests running side by side change the
// account files one at a time, as two useradds or chpasswds at once fail.
// Needs root. True when the account is there with the password.
bool MakeTestAccount(const std::string& name, const std::string& password);
// Removes the account, if there is one.
void RemoveTestAccount(const std::string& name);

// This test program again, as a new process running the tests that filter
// names (a --gtest_filter pattern), with extra environment variables; its
// exit status: 0 when all of their expectations held.
int RunTestsInNewProcess(const std::string& filter, const std::map<std::string, std::string>& extra_env = {});

bool IsRoot();

// The display number an X server started with "-displayfd 1" wrote to its
// log: a line of digits alone. Its own messages in the same log may hold
// digits too (paths, error numbers); -1 while no such line has come.
int DisplayNumberInLog(const std::string& log);

// Waits until the condition holds, checking it every few milliseconds, for
// at most timeout_seconds; whether it held.
template <typename Condition>
bool WaitFor(Condition condition, double timeout_seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testpeers
