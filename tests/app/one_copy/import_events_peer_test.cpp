// The import events of the program's suite sent by a peer: 'ImTr' takes
// over another client's favorites and 'ImIn' another client's bookmark
// folders into the Shortcuts window, each answered without error, also
// when the import fails or there is no Shortcuts window.
#include "tests/app/one_copy/script_peer_support.h"

#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

std::vector<std::string> RowNames(BookmarkWindow* window) {
  std::vector<std::string> names;
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, false);
  ShortcutRecord record;
  while (next_shortcut(&iterator, nullptr, &record)) names.push_back(shortcut_record_name(&record));
  end_shortcut_iteration(&iterator);
  // The window keeps its rows in name order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ConfigFolder() { return std::getenv("XDG_CONFIG_HOME"); }

// The favorites client's preference domains, as its own writer leaves them.
void WriteFavorites(const std::string& which) {
  const std::string folder = ConfigFolder() + "/Quolt";
  std::filesystem::create_directories(folder);
  const std::string script =
      std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/shortcuts/import_relayo_favorites.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + which + "' '" + folder + "'").c_str()), 0);
}

void WriteBookmark(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testpeers::WriteFile(path, text);
  FSRef ref;
  FSSpec spec{};
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  FInfo info{};
  info.fdType = kShortcutDocumentType;
  ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
}

class ImportEvents : public ScriptPeer {
 protected:
  void TearDown() override {
    if (sShortcutsWindow != nullptr) close_shortcut_list_window(shortcut_list_window_record(sShortcutsWindow));
    sShortcutsWindow = nullptr;
    FSSpec file;
    if (locate_shortcuts_file(&file) == noErr) {
      FSRef ref;
      if (FSpMakeFSRef(&file, &ref) == noErr) std::filesystem::remove(ref.path);
    }
    std::filesystem::remove_all(ConfigFolder() + "/Orbitrel");
    ScriptPeer::TearDown();
  }
};

TEST_F(ImportEvents, FavoritesAndBookmarkFoldersComeIntoTheShortcutsWindowAndEveryImportAnswersNoError) {
  WriteFavorites("archive");
  WriteBookmark(ConfigFolder() + "/Orbitrel/Bookmarks/Work Server", "DIR ftp://anna@work.example.com/pub/\r");
  // Without the Shortcuts window nothing is imported, and nothing fails.
  ASSERT_EQ(sShortcutsWindow, nullptr);
  EXPECT_EQ(RunPeer({"send", folder_, "QuLT", "ImTr"}), "errn 0\n");
  EXPECT_EQ(RunPeer({"send", folder_, "QuLT", "ImIn"}), "errn 0\n");

  init_shortcut_list_windows();
  ResetOldPreferencesState();
  LoadPreferences();
  ASSERT_EQ(open_shortcuts_window(), noErr);
  BookmarkWindow* window = shortcut_list_window_record(sShortcutsWindow);
  ASSERT_NE(window, nullptr);
  const std::vector<std::string> before = RowNames(window);

  EXPECT_EQ(RunPeer({"send", folder_, "QuLT", "ImTr"}), "errn 0\n");
  std::vector<std::string> expected = before;
  for (const char* name : {"Plain", "Secure", "Odd Port", "Home"}) expected.emplace_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(RowNames(window), expected);

  EXPECT_EQ(RunPeer({"send", folder_, "QuLT", "ImIn"}), "errn 0\n");
  expected.emplace_back("Work Server");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(RowNames(window), expected);

  // A damaged archive ends the import; the event still answers no error and
  // the rows stay.
  WriteFavorites("broken-truncated");
  EXPECT_EQ(RunPeer({"send", folder_, "QuLT", "ImTr"}), "errn 0\n");
  EXPECT_EQ(RowNames(window), expected);
}

}  // namespace
