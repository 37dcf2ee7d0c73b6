// The desktop entry: valid, installed with the program, and once installed
// the desktop's handler of ftp and sftp URLs.
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks the desktop entry with three outside tools in turn: a validator, the install step and the
// desktop's own handler lookup. RunTool runs each to its end and gives back exit status and output
// together, so a failing check can show what the tool said. The lookups read what the install
// wrote under the scratch prefix, so a failed install ends the test there.
struct Ran {
  int status = -1;
  std::string output;
};

Ran RunTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const testpeers::TempFolder& scratch) {
  // Each call writes to this same path, so the output is read before the next tool starts.
  const std::string log = scratch / "output";
  Ran ran;
  ran.status = testpeers::Process(argv, env, log).Wait();
  ran.output = testpeers::ReadFile(log);
  return ran;
}

TEST(DesktopEntry, IsValidAndOnceInstalledHandlesFtpAndSftpURLs) {
  const std::string entry = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources/quolt.desktop";
  testpeers::TempFolder scratch("desktop");
  Ran valid = RunTool({"/usr/bin/desktop-file-validate", entry}, {}, scratch);
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "") << "warnings or hints";
  const std::string text = testpeers::ReadFile(entry);
  EXPECT_NE(text.find("\nExec=quolt %U\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/ftp;x-scheme-handler/sftp;"), std::string::npos);

  const std::string prefix = scratch / "prefix";
  Ran installed = RunTool(
      {"/usr/bin/cmake", "--install", QUOLT_BINARY_DIR, "--component", "desktop", "--prefix", prefix}, {}, scratch);
  ASSERT_EQ(installed.status, 0) << installed.output;
  // Equal text carries the checks made on the source entry over to the installed one.
  EXPECT_EQ(testpeers::ReadFile(prefix + "/share/applications/quolt.desktop"), text);

  // The desktop looks up handlers in its data folders, among programs it
  // can find on the path.
  const std::string share = prefix + "/share";
  // Data, config and home folders lie in the scratch folder, so handlers the user has registered
  // cannot answer in place of the installed entry.
  const std::map<std::string, std::string> desktop = {
      {"XDG_DATA_HOME", share},
      {"XDG_DATA_DIRS", share},
      {"XDG_CONFIG_HOME", scratch / "config"},
      {"XDG_CONFIG_DIRS", scratch / "config"},
      {"HOME", scratch.Path()},
      {"PATH", std::string(QUOLT_PROGRAM_DIR) + ":/usr/bin:/bin"},
  };
  for (const char* scheme : {"x-scheme-handler/ftp", "x-scheme-handler/sftp"}) {
    SCOPED_TRACE(scheme);
    Ran mime = RunTool({"/usr/bin/gio", "mime", scheme}, desktop, scratch);
    EXPECT_EQ(mime.status, 0) << mime.output;
    EXPECT_NE(mime.output.find("Registered applications:\n\tquolt.desktop\n"), std::string::npos) << mime.output;
  }
}

}  // namespace
