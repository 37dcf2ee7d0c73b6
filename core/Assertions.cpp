/*
 * Turns failed checks into one of two outcomes. ThrowAssertionError, where Boost's handlers also
 * end, builds a localized text and throws it as a logic_error through ThrowWithReport;
 * InlineAssertReport only writes to standard error and returns, so its caller runs on.
 */
#include "core/Assertions.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"

#include <boost/format.hpp>
#include <cstdio>

void ThrowAssertionError(const char* condition, const char* file, const char* function, long line) {
  std::string text;
  // Without a function name the line number is left out of the text too.
  if (function != nullptr)
    text = (boost::format(Localize("Assertion (%1%) failed in \"%2%\", function \"%3%\", line %4%",
                                   "MSL assertion error message; %1% = condition, %2% = filename, %3% = function "
                                   "name, %4% = line number")) %
            condition % file % function % line)
               .str();
  else
    text = (boost::format(Localize("Assertion (%1%) failed in \"%2%\"",
                                   "MSL assertion error message; %1% = condition, %2% = filename")) %
            condition % file)
               .str();
  ThrowWithReport(std::logic_error(text));
}

void InlineAssertReport(const char* source, long line) {
  WriteStackTrace();
  std::fprintf(stderr, "Quolt ASSERT Failed %s:%ld\n", source, line);
  // Flushed at once, so the line is out even if the program dies soon after.
  std::fflush(stderr);
}

// Boost's checks (BOOST_ENABLE_ASSERT_HANDLER) end in the same reporter.
namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  ThrowAssertionError(expr, QuoltSourceName(file), function, line);
}

// The unnamed second argument, Boost's message, does not reach the report; only the expression
// does.
void assertion_failed_msg(char const* expr, char const*, char const* function, char const* file, long line) {
  ThrowAssertionError(expr, QuoltSourceName(file), function, line);
}

}  // namespace boost
