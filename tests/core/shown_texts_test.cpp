// Texts the program builds for a person to read: byte counts in the
// singular and plural, and a status's own words where the system has them.
#include "core/Errors.h"
#include "core/NumberUtilities.h"
#include "tests/core/core_test_support.h"

#include <functional>
#include <string>

namespace {

using ShownTextsTest = FixtureBundleTest;

TEST_F(ShownTextsTest, TextsReadAsALinuxUserExpects) {
  struct Case {
    const char* name;
    std::function<std::string()> text;
    const char* shown;
  };
  const Case cases[] = {
      {"no bytes", [] { return formatByteCount(0); }, "0 bytes"},
      {"one byte", [] { return formatByteCount(1); }, "1 byte"},
      {"two bytes", [] { return formatByteCount(2); }, "2 bytes"},
      {"one byte, short", [] { return formatByteCountShort(1); }, "1 byte"},
      {"bytes, short", [] { return formatByteCountShort(513); }, "513 bytes"},
      // A network status without an entry of its own: the system's words,
      // the number in the explanation.
      {"timed out, message", [] { return OSError(-3259).Message(); }, "connection timed out"},
      {"timed out, explanation", [] { return OSError(-3259).Explanation(); }, "System error -3259."},
      {"aborted", [] { return OSError(-3252).Message(); }, "software caused connection abort"},
      {"POSIX", [] { return std::string(POSIXError(2).what()); }, "no such file or directory (POSIX error 2.)"},
      {"unknown status", [] { return std::string(OSError(-43).what()); }, "an error has occurred (System error -43.)"},
      {"table entry first", [] { return OSError(-48).Message(); }, "the name is taken"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text(), c.shown) << c.name;
}

}  // namespace
