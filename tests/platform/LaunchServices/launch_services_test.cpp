/*
 * Checks version lookup for applications and item information for paths, using real files written
 * into temporary folders. The version test points the XDG data variables at its own tree, writes
 * one metadata file per table row and asks for the version by application id. The item test builds
 * a reference from each path, reads its record and compares flags and extension with the row. The
 * environment is shared by the whole process, so the first test puts it back before it ends.
 */
#include "platform/LaunchServices/LaunchServices.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

using testpeers::WriteFile;

// AppStream files are outside input: only a sane newest release counts.
TEST(LaunchServices, VersionsComeFromTheNewestAppStreamRelease) {
  testpeers::TempFolder temp("ls-versions");
  fs::path root = temp.Path();
  const char* home = std::getenv("XDG_DATA_HOME");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // Copies the text because setenv may invalidate the pointers getenv returned; nullopt records
  // that the variable was absent.
  std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  std::optional<std::string> saved_dirs = dirs ? std::optional<std::string>(dirs) : std::nullopt;
  setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
  // The system's folder stays for the shared MIME database of other tests.
  setenv("XDG_DATA_DIRS", ((root / "system").string() + ":/usr/share").c_str(), 1);
  struct Case {
    const char* id;
    const char* file;  // under the data folders
    std::string xml;
    const char* version;
  } const cases[] = {
      {"org.example.A.desktop", "home/metainfo/org.example.A.metainfo.xml",
       "<component><releases><release version=\"2.0\"/><release version=\"1.0\"/></releases></component>", "2.0"},
      {"org.example.B", "system/appdata/org.example.B.appdata.xml",
       "<component><releases><release version=\" 1.4 \"/></releases></component>", "1.4"},
      {"org.example.C.desktop", "home/metainfo/org.example.C.metainfo.xml",
       "<component><release version=\"9\"/><releases></releases></component>", ""},
      {"org.example.D.desktop", "home/metainfo/org.example.D.metainfo.xml",
       "<component><releases><release version=\"" + std::string(200, '7') + "\"/></releases></component>", ""},
      {"org.example.E.desktop", "home/metainfo/org.example.E.metainfo.xml", "<component><releases><release", ""},
      {"org.example.None.desktop", "home/metainfo/unrelated.xml", "<component/>", ""},
      {"../org.example.A.desktop", "home/metainfo/x.xml", "<component/>", ""},
  };
  // Files pile up in one tree, so each lookup also sees those of earlier rows. An id matches with
  // or without its .desktop ending, and " 1.4 " comes back as "1.4". A release outside the
  // releases element, a 200-digit version, cut-off XML, a missing file and an id with "../" all
  // give an empty string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    WriteFile(root / c.file, c.xml);
    EXPECT_EQ(LSApplicationVersion(c.id), c.version);
  }
  // The loop uses only EXPECT, so a failed row still reaches this restoration.
  if (saved_home)
    setenv("XDG_DATA_HOME", saved_home->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  if (saved_dirs)
    setenv("XDG_DATA_DIRS", saved_dirs->c_str(), 1);
  else
    unsetenv("XDG_DATA_DIRS");
}

TEST(LaunchServices, ItemInformationOfFilesFoldersAndPrograms) {
  testpeers::TempFolder temp("ls-items");
  fs::path root = temp.Path();
  WriteFile(root / "notes.txt", "text");
  WriteFile(root / "run", "#!/bin/sh\n");
  // The execute bit is what lets the script count as an application.
  fs::permissions(root / "run", fs::perms::owner_all);
  WriteFile(root / "viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %F\n");
  fs::create_directories(root / "folder.d");
  struct Case {
    const char* name;
    // Flags named in neither mask go unchecked: viewer.desktop says nothing about being a plain
    // file.
    LSItemInfoFlags set, clear;
    const char* extension;
  } const cases[] = {
      {"notes.txt", kLSItemInfoIsPlainFile, kLSItemInfoIsApplication | kLSItemInfoIsContainer, "txt"},
      {"run", kLSItemInfoIsPlainFile | kLSItemInfoIsApplication, kLSItemInfoIsContainer, nullptr},
      {"viewer.desktop", kLSItemInfoIsApplication, kLSItemInfoIsContainer, "desktop"},
      {"folder.d", kLSItemInfoIsContainer, kLSItemInfoIsPlainFile | kLSItemInfoIsApplication, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FSRef ref;
    ASSERT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>((root / c.name).c_str()), &ref, nullptr));
    LSItemInfoRecord info;
    ASSERT_EQ(noErr, LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info));
    // Requires every bit of the set mask, while other bits may also be present.
    EXPECT_EQ(info.flags & c.set, c.set);
    EXPECT_EQ(info.flags & c.clear, 0u);
    EXPECT_EQ(info.creator, 0u);
    // folder.d expects no extension although its name has a dot.
    if (c.extension == nullptr) {
      EXPECT_EQ(info.extension, nullptr);
    } else {
      ASSERT_NE(info.extension, nullptr);
      char text[64];
      CFStringGetCString(info.extension, text, sizeof text, kCFStringEncodingUTF8);
      EXPECT_STREQ(text, c.extension);
      // The copied record hands the extension string to the caller, who must release it.
      CFRelease(info.extension);
    }
  }
  // The reference is made while the file exists, then the file is deleted, so the error comes from
  // reading the information.
  FSRef gone;
  ASSERT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>((root / "notes.txt").c_str()), &gone, nullptr));
  fs::remove(root / "notes.txt");
  LSItemInfoRecord info;
  EXPECT_EQ(fnfErr, LSCopyItemInfoForRef(&gone, kLSRequestAllInfo, &info));
  EXPECT_EQ(paramErr, LSCopyItemInfoForRef(nullptr, kLSRequestAllInfo, &info));
}

}  // namespace
