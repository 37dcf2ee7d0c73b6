// The step log: one line per change of step of the FTP and SFTP step
// machines ("FTP step: login greeting -> send USER"). Off by default; the
// Debug menu switches it at run time, and QUOLT_STEP_LOG=1 in the
// environment switches it on from the start. Off, a change of step costs one
// test of a flag.
#pragma once

#include "core/LogStream.h"

#include <type_traits>

namespace steplog {

Utilities::LogStream& Log();

inline bool Enabled() { return Log().IsEnabled(); }

// Writes "<protocol> step: <operation> <from> -> <to>".
void Write(const char* protocol, const char* operation, const char* from, const char* to);

}  // namespace steplog

// The step of one operation's step machine. Step is an enum of the
// operation's steps; a function step_name(Step) found beside it gives each
// step's name. Assigning a different step logs the change.
template <typename Step>
class StepCounter {
  static_assert(std::is_enum_v<Step>);

 public:
  StepCounter(const char* protocol, const char* operation, Step first)
      : protocol_(protocol), operation_(operation), first_(first), step_(first) {}

  Step get() const { return step_; }
  operator Step() const { return step_; }

  StepCounter& operator=(Step next) {
    if (next != step_ && steplog::Enabled()) steplog::Write(protocol_, operation_, step_name(step_), step_name(next));
    step_ = next;
    return *this;
  }
  // Back to the first step, as at the end of the operation.
  void reset() { *this = first_; }

 private:
  const char* protocol_;
  const char* operation_;
  Step first_;
  Step step_;
};
