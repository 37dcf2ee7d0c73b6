/*
 * Checks how extensions are found, replaced, appended, removed and compared in plain name strings,
 * without touching a disk. One table drives the range, the extension and both edits, so that they
 * agree on where an extension starts. A closing version such as ;1 stays at the end through the
 * edits.
 */
#include "files/FileNameExtensions.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNameExtensions, RangesAndEditsOfTheWorkedNames) {
  struct Case {
    const char* name;
    // Both count bytes, and length includes the dot: report.txt gives 6 and 4. Without an
    // extension, position is where one would go, so name;3 gives 4 and 0.
    size_t position, length;
    const char* extension;
    const char* replaced;  // with "pdf"
    const char* removed;
  };
  // A space or tab after the dot rules out an extension, and ;2 before the dot is no version. The
  // accented row has a 5 byte stem, as its last letter takes two bytes.
  const Case cases[] = {
      {"report.txt", 6, 4, "txt", "report.pdf", "report"},
      {"archive.tar.gz", 11, 3, "gz", "archive.tar.pdf", "archive.tar"},
      {".profile", 8, 0, "", ".profile.pdf", ".profile"},
      {"notes", 5, 0, "", "notes.pdf", "notes"},
      {"my file.old copy", 16, 0, "", "my file.old copy.pdf", "my file.old copy"},
      {"README.TXT;1", 6, 4, "TXT", "README.pdf;1", "README;1"},
      {"old;2.txt", 5, 4, "txt", "old;2.pdf", "old;2"},
      {"name;3", 4, 0, "", "name.pdf;3", "name;3"},
      {"file.", 4, 1, "", "file.pdf", "file"},
      {"tab.\tx", 6, 0, "", "tab.\tx.pdf", "tab.\tx"},
      {"caf\xC3\xA9.r\xC3\xA9sum\xC3\xA9", 5, 9, "r\xC3\xA9sum\xC3\xA9", "caf\xC3\xA9.pdf", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    ExtensionRange range = FindExtensionRange(c.name);
    EXPECT_EQ(c.position, range.position) << c.name;
    EXPECT_EQ(c.length, range.length) << c.name;
    EXPECT_EQ(c.extension, GetExtension(c.name)) << c.name;
    EXPECT_EQ(c.replaced, ReplaceExtension(c.name, "pdf")) << c.name;
    // The new extension may come with its dot or without it.
    EXPECT_EQ(c.replaced, ReplaceExtension(c.name, ".pdf")) << c.name;
    EXPECT_EQ(c.removed, RemoveExtension(c.name)) << c.name;
  }
}

TEST(FileNameExtensions, AppendDotAndCompare) {
  EXPECT_EQ("photo.jpg.bin", AppendExtension("photo.jpg", "bin"));
  EXPECT_EQ("README.TXT.hqx;1", AppendExtension("README.TXT;1", "hqx"));
  EXPECT_EQ("photo.jpg", AppendExtension("photo.jpg", ""));
  EXPECT_EQ("report", ReplaceExtension("report.txt", ""));
  EXPECT_EQ("", DottedExtension(""));
  EXPECT_EQ(".txt", DottedExtension("txt"));
  EXPECT_EQ(".txt", DottedExtension(".txt"));
  EXPECT_TRUE(ExtensionsEqual("txt", ".txt"));
  // Case counts in this comparison, although a leading dot does not.
  EXPECT_FALSE(ExtensionsEqual("TXT", "txt"));
}

TEST(FileNameExtensions, RemoveMatchingExtensionNeedsEveryPart) {
  struct Case {
    const char* name;
    const char* extension;
    const char* result;
  };
  const Case cases[] = {
      {"archive.tar.gz", "tar.gz", "archive"},
      {"archive.gz", "tar.gz", "archive.gz"},
      {"archive.TAR.GZ", "tar.gz", "archive.TAR.GZ"},
      {"README.TXT;1", "TXT", "README;1"},
      {"notes", "hqx", "notes"},
      {"file.hqx", ".hqx", "file"},
      {"file.bin", "hqx", "file.bin"},
      {"gz", "tar.gz", "gz"},
      {"file.txt", "", "file.txt"},
  };
  // A compound extension goes as a whole or not at all: archive.gz keeps its gz when tar.gz is
  // asked for. An empty extension removes nothing.
  for (const Case& c : cases) EXPECT_EQ(c.result, RemoveMatchingExtension(c.name, c.extension)) << c.name;
}

}  // namespace
