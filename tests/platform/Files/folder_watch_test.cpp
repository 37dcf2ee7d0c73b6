// Folder notices on a real file system: a folder that is not there yet is
// waited for through its parent, and entries made in it afterwards are heard.
#include "platform/Files/FolderWatch.h"

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <set>
#include <string>

namespace {

// The notices arrive through the main loop.
QCoreApplication& Loop() {
  static int argc = 1;
  static char name[] = "test_platform_Files";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application =
      QCoreApplication::instance() == nullptr ? new QCoreApplication(argc, argv) : nullptr;
  (void)application;
  return *QCoreApplication::instance();
}

bool Heard(const std::set<std::string>& heard, const std::string& folder) {
  return testpeers::WaitFor(
      [&] {
        Loop().processEvents();
        return heard.count(folder) != 0;
      },
      30);
}

}  // namespace

TEST(FolderWatch, AFolderMadeLaterAndTheEntriesPutInItAreHeard) {
  Loop();
  testpeers::TempFolder root("folderwatch");
  const std::string present = root / "mime";
  const std::string missing = root / "share/applications";
  std::filesystem::create_directories(present);
  std::set<std::string> heard;
  ASSERT_TRUE(WatchFolderChanges({present, missing}, [&](const std::string& folder) { heard.insert(folder); }));

  testpeers::WriteFile(present + "/packages.xml", "<mime-info/>");
  EXPECT_TRUE(Heard(heard, present));

  // Made with a first entry in it at once, as an installation does.
  std::filesystem::create_directories(missing);
  testpeers::WriteFile(missing + "/first.desktop", "[Desktop Entry]\n");
  EXPECT_TRUE(Heard(heard, missing));
  heard.clear();
  testpeers::WriteFile(missing + "/second.desktop", "[Desktop Entry]\n");
  EXPECT_TRUE(Heard(heard, missing));
  StopWatchingFolderChanges();
}
