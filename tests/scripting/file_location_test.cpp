// Where a script's file parameter puts a file that need not exist yet: the
// folder's volume and node ID and the name, from file URLs, paths and
// descriptors of existing files; anything that names no file in an existing
// folder gives coreFoundationUnknownErr.
#include "scripting/FileLocation.h"

#include "files/FileRef.h"
#include "platform/CoreFoundation/CFURL.h"
#include "scripting/AEDescriptors.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

AEDesc TextDesc(DescType type, const std::string& text) {
  AEDesc desc;
  EXPECT_EQ(AECreateDesc(type, text.data(), Size(text.size()), &desc), noErr);
  return desc;
}

TEST(FileLocation, FileParametersGiveTheirFolderAndNameAndAnythingElseFails) {
  testpeers::TempFolder folder("file-location", 0755);
  testpeers::WriteFile(folder / "there.txt", "there");
  FSRef folder_ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.Path().c_str()), &folder_ref, nullptr), noErr);
  const Utilities::FileRef expected(folder_ref, false);
  const std::string url = "file://" + folder.Path();

  FSRef there;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((folder / "there.txt").c_str()), &there, nullptr), noErr);
  struct Case {
    std::string what;
    std::function<AEDesc()> make;
    OSErr status;
    std::string name;
  } cases[] = {
      {"a file URL of a new file", [&] { return TextDesc(typeFileURL, url + "/new%20file.txt"); }, noErr,
       "new file.txt"},
      {"a file URL naming localhost", [&] { return TextDesc(typeFileURL, "file://localhost" + folder.Path() + "/n"); },
       noErr, "n"},
      {"a path as text", [&] { return TextDesc(typeChar, folder.Path() + "/plain.txt"); }, noErr, "plain.txt"},
      {"an existing file's reference",
       [&] {
         AEDesc desc;
         EXPECT_EQ(AECreateDesc(typeFSRef, &there, Size(sizeof there), &desc), noErr);
         return desc;
       },
       noErr, "there.txt"},
      {"a missing folder", [&] { return TextDesc(typeFileURL, url + "/missing/new.txt"); }, coreFoundationUnknownErr,
       ""},
      {"a file as the folder", [&] { return TextDesc(typeFileURL, url + "/there.txt/new.txt"); },
       coreFoundationUnknownErr, ""},
      {"another host", [&] { return TextDesc(typeFileURL, "file://elsewhere" + folder.Path() + "/x"); },
       coreFoundationUnknownErr, ""},
      {"the root", [&] { return TextDesc(typeFileURL, "file:///"); }, coreFoundationUnknownErr, ""},
      {"the parent by name", [&] { return TextDesc(typeFileURL, url + "/.."); }, coreFoundationUnknownErr, ""},
      {"a name of 300 bytes", [&] { return TextDesc(typeFileURL, url + "/" + std::string(300, 'n')); },
       coreFoundationUnknownErr, ""},
      {"a relative path", [&] { return TextDesc(typeChar, "relative/name"); }, coreFoundationUnknownErr, ""},
      {"a number",
       [&] {
         AEDesc desc;
         EXPECT_EQ(MakeLongDesc(7, typeSInt32, &desc), noErr);
         return desc;
       },
       coreFoundationUnknownErr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AEDesc desc = c.make();
    FSVolumeRefNum volume = 0;
    SInt32 folder_id = 0;
    char name[256] = "untouched";
    EXPECT_EQ(GetFileLocationFromDesc(&desc, &volume, &folder_id, name), c.status);
    if (c.status == noErr) {
      EXPECT_EQ(volume, expected.GetVolume());
      EXPECT_EQ(UInt32(folder_id), expected.GetNodeID());
      EXPECT_EQ(std::string(name), c.name);
    } else {
      EXPECT_STREQ(name, "untouched");
    }
    ReleaseDesc(&desc);
  }
}

}  // namespace
