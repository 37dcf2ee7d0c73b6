// Named debug logs over standard error, switched on and off at run time.
#pragma once

#include <ostream>
#include <string>

namespace Utilities {

// A log destination: an output stream with a virtual destructor.
class LogOutput : public std::ostream {
 public:
  explicit LogOutput(std::streambuf* buffer) : std::ostream(buffer) {}
  ~LogOutput() override = default;
};

// A destination that writes into the buffer of an existing standard stream.
class StreamLogOutput : public LogOutput {
 public:
  explicit StreamLogOutput(std::ostream& stream) : LogOutput(stream.rdbuf()) {}
};

// The shared destination over standard error, made on first use.
StreamLogOutput& SharedStreamLogOutput();

// A named log. It does not filter by itself: writers ask IsEnabled before
// they format a line, and end each line with a newline and a flush.
class LogStream : public std::ostream {
 public:
  LogStream(std::string name, std::ostream& target, bool enabled);
  ~LogStream() override = default;

  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
  bool enabled_;
};

}  // namespace Utilities
