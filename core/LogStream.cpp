#include "LogStream.h"

#include <iostream>

namespace Utilities {

StreamLogOutput& SharedStreamLogOutput() {
  static auto* output = new StreamLogOutput(std::cerr);
  return *output;
}

LogStream::LogStream(std::string name, std::ostream& target, bool enabled)
    : std::ostream(target.rdbuf()), name_(std::move(name)), enabled_(enabled) {}

}  // namespace Utilities
