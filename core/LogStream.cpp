#include "core/LogStream.h"

#include <syslog.h>
#include <cstdio>
#include <iostream>

namespace Utilities {

namespace {

struct DebugMenuState {
  DebugMenuLogAdder adder;
  std::vector<LogStream*> pending;
  std::vector<LogStream*> all;
};

// Logs are made by static initialisation, so the state is made on first use.
DebugMenuState& State() {
  static auto* state = new DebugMenuState;
  return *state;
}

// A stream buffer that hands every byte to ConsoleWrite.
class ConsoleBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char byte = traits_type::to_char_type(c);
    ConsoleWrite(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    return std::streamsize(ConsoleWrite(bytes, size_t(count)));
  }
};

ssize_t CookieWrite(void*, const char* bytes, size_t count) { return ssize_t(ConsoleWrite(bytes, count)); }

}  // namespace

StreamLogOutput& SharedStreamLogOutput() {
  // Logs made while the program starts may come before the standard streams
  // of this file are set up: set them up first.
  static std::ios_base::Init streams;
  static auto* output = new StreamLogOutput(std::cerr);
  return *output;
}

LogStream::LogStream(std::string name, std::ostream& target, bool enabled)
    : std::ostream(target.rdbuf()), name_(std::move(name)), enabled_(enabled) {
  RegisterLogStream(*this);
}

LogStream::~LogStream() {
  DebugMenuState& state = State();
  std::erase(state.all, this);
  std::erase(state.pending, this);
}

void RegisterLogStream(LogStream& log) {
  DebugMenuState& state = State();
  state.all.push_back(&log);
  if (state.adder)
    state.adder(log);
  else
    state.pending.push_back(&log);
}

void InstallDebugMenu(const DebugMenuLogAdder& addLogItem) {
  DebugMenuState& state = State();
  state.adder = addLogItem;
  if (!state.adder) {
    // The menu is gone: every log waits for the next one.
    state.pending = state.all;
    return;
  }
  std::vector<LogStream*> pending;
  pending.swap(state.pending);
  for (LogStream* log : pending) state.adder(*log);
}

const std::vector<LogStream*>& AllLogStreams() { return State().all; }

LogStream* FindLogStream(const std::string& name) {
  for (LogStream* log : State().all)
    if (log->GetName() == name) return log;
  return nullptr;
}

void ToggleLogStream(LogStream& log) { log.SetEnabled(!log.IsEnabled()); }

long& DebugIndentLevel(std::ostream& stream) {
  static const int slot = std::ios_base::xalloc();
  return stream.iword(slot);
}

std::ostream& DebugIndent(std::ostream& stream) {
  for (long level = DebugIndentLevel(stream); level > 0; --level) stream << "    ";
  return stream;
}

size_t ConsoleLineWriter::Write(const char* bytes, size_t count) {
  pending_.append(bytes, count);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
    line_(pending_.substr(start, end - start));
  pending_.erase(0, start);
  return count;
}

size_t ConsoleWrite(const char* bytes, size_t count) {
  // Standard output and standard error share one buffer; main thread only.
  static auto* writer = new ConsoleLineWriter([](const std::string& line) { syslog(LOG_NOTICE, "%s", line.c_str()); });
  return writer->Write(bytes, count);
}

void RedirectConsoleToSystemLog(const std::string& identity) {
  // syslog keeps the pointer: the text lives for the process.
  static std::string* name = new std::string;
  *name = identity;
  openlog(name->c_str(), LOG_PID | LOG_PERROR, LOG_USER);

  static auto* buffer = new ConsoleBuffer;
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(buffer);
  std::cerr.rdbuf(buffer);
  std::clog.rdbuf(buffer);
  // Logs made before this point kept the old buffer of standard error.
  SharedStreamLogOutput().rdbuf(buffer);
  for (LogStream* log : State().all) log->rdbuf(buffer);

  cookie_io_functions_t functions{nullptr, CookieWrite, nullptr, nullptr};
  std::fflush(stdout);
  std::fflush(stderr);
  if (FILE* out = fopencookie(nullptr, "w", functions)) {
    setvbuf(out, nullptr, _IONBF, 0);
    stdout = out;
  }
  if (FILE* err = fopencookie(nullptr, "w", functions)) {
    setvbuf(err, nullptr, _IONBF, 0);
    stderr = err;
  }
}

}  // namespace Utilities
