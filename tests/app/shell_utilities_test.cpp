// The shell's small routines: the version and system texts of start-up, and
// the run-time Qt check.
#include "app/AppStartup.h"
#include "app/ProcessProtection.h"
#include "app/ShellUtilities.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Checks the small routines of start-up against fixed inputs: version numbers turned into text,
// values read from an os-release file, the banner line and the comparison of Qt versions. The last
// test forks, because the protection it switches on changes the whole process; the child reports
// its findings through its exit status alone.
TEST(StartupTexts, VersionTextDropsAZeroThirdDigit) {
  // Each hexadecimal digit after the leading 10 is one part of the version: 0x1039 gives 10.3.9,
  // while 0x1040 ends in zero and gives 10.4, not 10.4.0.
  const std::pair<UInt32, const char*> cases[] = {
      {0x1039, "10.3.9"}, {0x1040, "10.4"}, {0x1049, "10.4.9"}, {0x1024, "10.2.4"}};
  for (auto [bcd, text] : cases) EXPECT_EQ(version_text_of(bcd), text) << std::hex << bcd;
}

TEST(StartupTexts, OsReleaseValuesAreUnquotedAndBounded) {
  testpeers::TempFolder folder("os-release");
  // The values come in double quotes, single quotes and no quotes. The BELL literal is split
  // because \x07 followed directly by b would be read as one longer hexadecimal escape.
  std::string body =
      "NAME=\"Some Linux\"\nPRETTY_NAME=\"Some Linux 12 (name)\"\nHOME_URL='https://example.org/'\n"
      "ID=some\nLONG=\"" +
      std::string(1000, 'x') +
      "\"\nBELL=\"a\x07"
      "b\"\n";
  testpeers::WriteFile(folder / "os-release", body);
  const std::pair<const char*, std::string> cases[] = {{"PRETTY_NAME", "Some Linux 12 (name)"},
                                                       {"HOME_URL", "https://example.org/"},
                                                       {"ID", "some"},
                                                       {"NAME", "Some Linux"},
                                                       {"MISSING", ""},
                                                       {"BELL", "ab"}};
  for (const auto& [key, value] : cases) EXPECT_EQ(os_release_value(folder / "os-release", key), value) << key;
  // The 1000 characters in the file are cut to 255.
  EXPECT_EQ(os_release_value(folder / "os-release", "LONG").size(), 255u);
  // A file that does not exist gives the same empty text as a missing key, not an error.
  EXPECT_EQ(os_release_value(folder / "absent", "NAME"), "");
}

TEST(StartupTexts, BannerNamesTheKernelReleaseAndEndsWithABlank) {
  std::string line = startup_banner_line("Quolt");
  EXPECT_EQ(line.rfind("Quolt ", 0), 0u) << line;
  EXPECT_NE(line.find(" running on Linux "), std::string::npos) << line;
  // Without this check, size() - 2 would wrap round for a shorter line.
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), " \n");
  std::string engine = archive_engine_line();
  EXPECT_EQ(engine, "Archive support: archives are expanded and made\n");
  EXPECT_EQ(engine.back(), '\n');
}

TEST(QtVersionCheck, RunningQtMustBeAtLeastTheBuiltOne) {
  struct Case {
    const char* running;
    const char* built;
    bool supported;
  };
  // The parts count as numbers from the left: 5.15.8 fails against 6.4.2 although 15 is more than
  // 4. Text that is no version is refused.
  const Case cases[] = {{"6.4.2", "6.4.2", true},   {"6.5.0", "6.4.2", true}, {"6.4.1", "6.4.2", false},
                        {"5.15.8", "6.4.2", false}, {"", "6.4.2", false},     {"junk", "6.4.2", false}};
  for (const Case& c : cases) EXPECT_EQ(qt_version_supported(c.running, c.built), c.supported) << c.running;
}

// In a child, so the test program itself stays debuggable.
TEST(ProcessProtection, NoCoreFileAndNoSameUserTracing) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit core{};
    // Both limits must be zero, since a soft limit alone could be raised again up to the hard one.
    const bool ok = keep_memory_private() && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 &&
                    getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
