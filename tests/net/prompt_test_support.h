// Running Askwren and other children while the run loop serves the ports.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  int code = -1;  // exit status, -1 when killed by a signal
  std::string out;
  std::string err;
};

// Starts argv[0] with exactly this environment and runs the run loop until
// it ends; its pid goes to *pid.
ProcessResult RunChildWithRunLoop(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                  pid_t* pid = nullptr);

// This process's environment with QUOLT_PID set to our number (or to the
// text given, or removed for nullopt).
std::vector<std::string> AskwrenEnvironment(std::optional<std::string> quolt_pid = std::to_string(getpid()));
