// The program's two kinds of checks.
#pragma once

// The reporter of failed assertions (also of Boost's): writes an error report
// and throws std::logic_error with the assertion text. Never returns.
[[noreturn]] void ThrowAssertionError(const char* condition, const char* file, const char* function, long line);

// The older modules' check: writes the stack trace and
// "Quolt ASSERT Failed <source>:<line>" to standard error, and goes on.
void InlineAssertReport(const char* source, long line);

constexpr const char* QuoltSourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

#define QUOLT_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ThrowAssertionError(#condition, QuoltSourceName(__FILE__), __func__, __LINE__))

#define QUOLT_INLINE_CHECK(condition, source)                 \
  do {                                                        \
    if (!(condition)) InlineAssertReport((source), __LINE__); \
  } while (0)
