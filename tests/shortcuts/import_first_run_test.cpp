// The one-time import at the first run that made the main shortcuts file:
// both other clients' shortcuts come in once, and the setting that says so
// keeps every later run from importing again.
#include "shortcuts/ImportOnFirstRun.h"
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "files/FilesAndForks.h"
#include "prefs/Preferences.h"
#include "remote/Shortcut.h"
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using ImportingOnFirstRun = ShortcutListTest;

void WriteBookmark(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testpeers::WriteFile(path, text);
  FSRef ref;
  FSSpec spec{};
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  FInfo info{};
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  info.fdType = kShortcutDocumentType;
  ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
}

TEST_F(ImportingOnFirstRun, BothImportsRunOnceAndOnlyForANewShortcutsFile) {
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(config + "/Orbitrel");
  WriteBookmark(config + "/Orbitrel/Bookmarks Bar/Office", "DIR ftp://anna@office.example.com/pub/");
  std::filesystem::create_directories(config + "/Quolt");
  const std::string script =
      std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/shortcuts/import_relayo_favorites.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' old '" + config + "/Quolt'").c_str()), 0);
  HaveAutomaticallyImportedShortcuts.Set(false);

  BookmarkWindow* window = Open();
  Fill(window, {"Default"});
  // A shortcuts file that was there already: nothing.
  import_shortcuts_on_first_run(window, false);
  EXPECT_EQ(ShownNames(window), std::vector<std::string>{"Default"});
  EXPECT_FALSE(HaveAutomaticallyImportedShortcuts.Get());

  import_shortcuts_on_first_run(window, true);
  EXPECT_EQ(ShownNames(window), (std::vector<std::string>{"Default", "Office", "Old One"}));
  EXPECT_TRUE(HaveAutomaticallyImportedShortcuts.Get());
  // The next run imports nothing.
  import_shortcuts_on_first_run(window, true);
  EXPECT_EQ(ShownNames(window).size(), 3u);
  HaveAutomaticallyImportedShortcuts.Set(false);
}

}  // namespace
