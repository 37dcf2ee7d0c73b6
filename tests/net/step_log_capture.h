// Points the step log at a string for the life of the object, switched on or
// off, and puts both back afterwards.
#pragma once

#include "net/StepLog.h"

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

class StepLogCapture {
 public:
  explicit StepLogCapture(bool enabled)
      : old_buffer_(steplog::Log().rdbuf(text_.rdbuf())), old_enabled_(steplog::Log().IsEnabled()) {
    steplog::Log().SetEnabled(enabled);
  }
  ~StepLogCapture() {
    steplog::Log().SetEnabled(old_enabled_);
    steplog::Log().rdbuf(old_buffer_);
  }
  StepLogCapture(const StepLogCapture&) = delete;
  StepLogCapture& operator=(const StepLogCapture&) = delete;

  std::string Text() const { return text_.str(); }
  std::vector<std::string> Lines() const { return LinesOf(""); }
  // The lines that begin with prefix, without it.
  std::vector<std::string> LinesOf(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::istringstream in(text_.str());
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
  }

 private:
  std::ostringstream text_;
  std::streambuf* old_buffer_;
  bool old_enabled_;
};
