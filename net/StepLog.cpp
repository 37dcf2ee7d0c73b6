#include "net/StepLog.h"

#include <cstdlib>
#include <cstring>

namespace steplog {

Utilities::LogStream& Log() {
  static auto* log = [] {
    const char* env = std::getenv("QUOLT_STEP_LOG");
    bool on = env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
    return new Utilities::LogStream("Step log", Utilities::SharedStreamLogOutput(), on);
  }();
  return *log;
}

namespace {
// Made while the program starts, so that the Debug menu lists the log.
[[maybe_unused]] Utilities::LogStream& log_at_start = Log();
}  // namespace

void Write(const char* protocol, const char* operation, const char* from, const char* to) {
  Utilities::LogStream& log = Log();
  log << protocol << " step: " << operation << ' ' << from << " -> " << to << '\n';
  log.flush();
}

}  // namespace steplog
