// Named debug logs over standard error, switched on and off at run time from
// the Debug menu, and the console writer that sends the application's
// standard output and standard error, line by line, to the system log.
#pragma once

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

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
// they format a line, and end each line with a newline and a flush. A new
// log registers itself with the Debug menu.
class LogStream : public std::ostream {
 public:
  LogStream(std::string name, std::ostream& target, bool enabled);
  ~LogStream() override;

  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
  bool enabled_;
};

// ---- The Debug menu's logs ----
// What the Debug menu does with a log: adds its item (under 'DLOG', command
// 'TGGL', the log's address in the item's property 'UTLS'/'LOGS').
using DebugMenuLogAdder = std::function<void(LogStream&)>;

// Adds the log's item at once when the menu is installed, otherwise queues
// the registration until it is.
void RegisterLogStream(LogStream& log);
// Called once the menu exists: runs the queued registrations in their order;
// later logs get their item at once. An empty adder forgets the menu, and
// every log waits again for the next one.
void InstallDebugMenu(const DebugMenuLogAdder& addLogItem);
// Every log made so far, in the order of making.
const std::vector<LogStream*>& AllLogStreams();
// The log of that name, or null.
LogStream* FindLogStream(const std::string& name);
// 'TGGL': the log becomes enabled exactly when its item was not checked
// (checked = enabled).
void ToggleLogStream(LogStream& log);

// ---- Indentation of nested debug output ----
// The level lives in the stream itself (its own slot of extensible storage).
long& DebugIndentLevel(std::ostream& stream);
// Four blanks per level.
std::ostream& DebugIndent(std::ostream& stream);
class DebugIndentScope {
 public:
  explicit DebugIndentScope(std::ostream& stream) : stream_(stream) { ++DebugIndentLevel(stream_); }
  ~DebugIndentScope() { --DebugIndentLevel(stream_); }
  DebugIndentScope(const DebugIndentScope&) = delete;
  DebugIndentScope& operator=(const DebugIndentScope&) = delete;

 private:
  std::ostream& stream_;
};

// ---- The console writer ----
// Collects bytes and hands on each complete line (without its line feed); a
// trailing part waits for the rest of its line.
class ConsoleLineWriter {
 public:
  explicit ConsoleLineWriter(std::function<void(const std::string&)> line) : line_(std::move(line)) {}
  // Returns count: every byte counts as written.
  size_t Write(const char* bytes, size_t count);

 private:
  std::function<void(const std::string&)> line_;
  std::string pending_;
};

// The writer of the application: lines go to the system log at priority
// notice, passed as the argument of "%s".
size_t ConsoleWrite(const char* bytes, size_t count);

// Application start-up: opens the system log under the identity (the long
// name of the application) with the process number in each message and a
// copy of each on the process's standard error, and sends C and C++
// standard output and standard error through ConsoleWrite. The helper tools
// never call it and keep their own console.
void RedirectConsoleToSystemLog(const std::string& identity);

}  // namespace Utilities
