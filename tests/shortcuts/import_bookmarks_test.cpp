// Importing the bookmark folders of another client: shortcut documents
// (Finder type 'AURL' in their sidecars) anywhere below the folders it
// keeps, except below "Bookmarks/Mac"; other files are ignored.
#include "shortcuts/ImportBookmarkFolders.h"
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "files/FilesAndForks.h"
#include "remote/Shortcut.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The path is rebuilt from the environment on each call, so XDG_CONFIG_HOME must be set first. The
// tests delete this whole tree, so it has to lie in the temporary home.
std::string Orbitrel() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Orbitrel"; }

// The file is written before its reference is made, because an FSRef can only stand for an
// existing file. A failed ASSERT leaves this helper alone; the calling test runs on.
void WriteDocument(const std::string& path, const std::string& text, OSType type = kShortcutDocumentType) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testpeers::WriteFile(path, text);
  FSRef ref;
  FSSpec spec{};
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
  FInfo info{};
  // The Finder info is read first so that only type and creator change and the other fields keep
  // their values.
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  info.fdType = type;
  info.fdCreator = FOUR_CHAR_CODE("OrbT");
  ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
}

// Sorting frees the comparison from the order in which the import adds rows. Capitals sort before
// small letters, so "Work Server" comes before "one".
std::vector<std::string> SortedNames(BookmarkWindow* window) {
  std::vector<std::string> names = ShortcutListTest::ShownNames(window);
  std::sort(names.begin(), names.end());
  return names;
}

using ImportingBookmarks = ShortcutListTest;

TEST_F(ImportingBookmarks, WithoutTheFolderNothingHappens) {
  std::filesystem::remove_all(Orbitrel());
  BookmarkWindow* window = Open();
  import_bookmark_folders(window);
  EXPECT_TRUE(ShownNames(window).empty());
}

TEST_F(ImportingBookmarks, DocumentsBelowTheFoldersAreAddedButNotThoseOfBookmarksMac) {
  std::filesystem::remove_all(Orbitrel());
  const std::string root = Orbitrel();
  // The closing CR ends the line without starting a second one, so this still counts as a one-line
  // document and takes its file's name.
  WriteDocument(root + "/Bookmarks/Work Server", "DIR ftp://anna@work.example.com/pub/\r");
  WriteDocument(root + "/Bookmarks/Deep/Deeper/Archive", "GET ftp://anna@files.example.com/pub/a.tgz");
  WriteDocument(root + "/Bookmarks/Two Places",
                "DIR ftp://anna@one.example.com/one/\rDIR sftp://bo@two.example.com/two/\rAUTH GSSAPI CLEAR");
  WriteDocument(root + "/Bookmarks/Mac/Hidden", "DIR ftp://anna@hidden.example.com/pub/");
  // Only the Mac folder directly below "Bookmarks" is left out; one below "Bookmarks Bar" is still
  // read.
  WriteDocument(root + "/Bookmarks Bar/Mac/Bar Mac", "DIR ftp://anna@barmac.example.com/pub/");
  WriteDocument(root + "/Startup Items/Startup", "DIR ftp://anna@startup.example.com/pub/");
  WriteDocument(root + "/Auto Uploads/Not A Bookmark", "DIR ftp://anna@text.example.com/pub/", FOUR_CHAR_CODE("TEXT"));
  WriteDocument(root + "/Elsewhere/Outside", "DIR ftp://anna@outside.example.com/pub/");
  // Written without WriteDocument, so no shortcut type is set on it.
  testpeers::WriteFile(root + "/Scheduled Bookmarks/plain.txt", "DIR ftp://anna@plain.example.com/pub/");

  BookmarkWindow* window = Open();
  import_bookmark_folders(window);
  // One-line documents are named after their files, longer ones after
  // their items.
  EXPECT_EQ(SortedNames(window),
            (std::vector<std::string>{"Archive", "Bar Mac", "Startup", "Work Server", "one", "two"}));
  ShortcutRecord record;
  // Rows count from 1, and the loop ends at the first row that has no record.
  for (SInt32 row = 1; shortcut_record_at_row(row, &record, window); ++row) {
    const std::string name = shortcut_record_name(&record);
    if (name == "Archive") {
      EXPECT_EQ(record.item_kind, 3);
    }
    if (name == "two") {
      // The security line applies to the place before it.
      EXPECT_EQ(record.connection_kind, kShortcutConnectionGSSAPI);
    }
  }
}

}  // namespace
