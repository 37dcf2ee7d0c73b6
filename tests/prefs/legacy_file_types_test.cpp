// The old modules' questions about files, and the user's type settings
// across restarts.
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "prefs/legacy/LegacyFileTypes.h"
#include "tests/prefs/prefs_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Meant for the new process of a test, before its first question about types. The search path is
// extended first, so that the two start calls below already see it.
void StartAsTheApplicationDoes() {
  // The system's MIME database stays in sight of the test home.
  std::string data_dirs = std::getenv("XDG_DATA_DIRS") != nullptr ? std::getenv("XDG_DATA_DIRS") : "";
  setenv("XDG_DATA_DIRS", (data_dirs + ":/usr/share").c_str(), 1);
  if (!InternetConfigStarted()) StartInternetConfig();
  LoadPreferences();
}

// The answer is an index into a pool of names and not the text itself. A null from the pool
// becomes "(none)", because a std::string cannot be made from it.
std::string KindOf(const char* name) {
  UInt32 index = 0;
  EXPECT_TRUE(GetLegacyKindName(name, &index));
  const char* kind = StringPool::At(KindNamePool(), index);
  return kind != nullptr ? kind : "(none)";
}

}  // namespace

TEST(LegacyFileTypesTest, TransferFlagsFollowTheTypes) {
  // The test body runs in two processes. The first finds that it is not the step, clears the
  // preferences and starts the same test anew; the second skips this block and does the checks
  // with fresh state. A result of 0 means that they passed.
  if (!IsStep("TransferFlagsFollowTheTypes")) {
    ClearTestPreferences();
    ASSERT_EQ(RunInNewProcess("TransferFlagsFollowTheTypes"), 0);
    return;
  }
  StartAsTheApplicationDoes();
  // A name without a suffix, such as Makefile, counts as binary, and a .hqx file sets binhex but
  // not binary.
  struct Case {
    const char* name;
    bool binary, binhex;
  } cases[] = {
      {"readme.txt", false, false}, {"Program.hqx", false, true}, {"photo.JPG", true, false},
      {"archive.zip", true, false}, {"Makefile", true, false},    {"Program.bin", true, false},
  };
  for (const auto& c : cases) {
    // Both flags start as the opposite of what is expected, so a call that reports success without
    // setting them fails.
    bool binary = !c.binary, binhex = !c.binhex;
    EXPECT_TRUE(GetLegacyTransferFlags(c.name, &binary, &binhex));
    EXPECT_EQ(binary, c.binary) << c.name;
    EXPECT_EQ(binhex, c.binhex) << c.name;
  }
}

TEST(LegacyFileTypesTest, KindNamesLeaveVersionSuffixesOut) {
  if (!IsStep("KindNamesLeaveVersionSuffixesOut")) {
    ClearTestPreferences();
    ASSERT_EQ(RunInNewProcess("KindNamesLeaveVersionSuffixesOut"), 0);
    return;
  }
  StartAsTheApplicationDoes();
  EXPECT_EQ(KindOf("FOO.TXT;12"), KindOf("FOO.TXT"));
  EXPECT_EQ(KindOf("A;1"), KindOf("A"));
  // The suffix can be the whole name, which leaves an empty one.
  EXPECT_EQ(KindOf(";7"), KindOf(""));
  EXPECT_NE(KindOf("FOO.TXT"), KindOf("photo.png"));
  EXPECT_NE(KindOf("FOO.TXT").find("text"), std::string::npos) << KindOf("FOO.TXT");
  EXPECT_EQ(KindOf("a.hqx;"), KindOf("b.hqx;"));  // no digits: nothing cut, same kind
  std::string ten(300, 'x');
  EXPECT_NE(KindOf(ten.c_str()), "(none)");  // a name is read up to 255 bytes only
}

TEST(LegacyFileTypesTest, TheOpeningApplicationAfterADownload) {
  if (!IsStep("TheOpeningApplicationAfterADownload")) {
    ClearTestPreferences();
    ASSERT_EQ(RunInNewProcess("TheOpeningApplicationAfterADownload"), 0);
    return;
  }
  StartAsTheApplicationDoes();
  // The 1 is a marker: when no application is found, the creator must be left as it was.
  OSType creator = 1;
  char name[8] = "unset";
  EXPECT_FALSE(GetLegacyOpenApplication("photo.png", &creator, name, sizeof name));
  EXPECT_EQ(creator, 1u);

  // An "application" of our own making, with a creator in its Finder information.
  fs::path folder = fs::path(TestHome()) / "Applications";
  fs::create_directories(folder);
  std::ofstream(folder / "Viewer With A Long Name") << "#!/bin/sh\n";
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((folder / "Viewer With A Long Name").c_str()), &ref, nullptr),
            noErr);
  Utilities::FileRef file(ref, false);
  file.SetCreatorAndType(FOUR_CHAR_CODE("VwR1"), FOUR_CHAR_CODE("APPL"));
  AbstractType png = TypeForFilename("photo.png", WellKnownTypes().data);
  // The lookup by file name below finds what is set through this local object, so the settings
  // belong to the kind and not to the object.
  png.SetTransferAction(kTransferActionOpen);
  png.SetPreferredApplication(ApplicationRef(file));
  EXPECT_TRUE(GetLegacyOpenApplication("photo.png", &creator, name, sizeof name));
  EXPECT_EQ(creator, FOUR_CHAR_CODE("VwR1"));
  // The 8 bytes hold seven characters, the last of them the space, and the ending zero.
  EXPECT_STREQ(name, "Viewer ");  // cut to the buffer
  // Another image kind inherits nothing of it: the action is per kind.
  EXPECT_FALSE(GetLegacyOpenApplication("photo.gif", &creator, name, sizeof name));
}

TEST(LegacyFileTypesTest, TheUsersTypeSettingsSurviveARestart) {
  if (!IsStep("TheUsersTypeSettingsSurviveARestart")) {
    ClearTestPreferences();
    // The new processes inherit this variable and learn from it which half to do. The preferences
    // are cleared only before the first, because the second must find what the first one left.
    setenv("QUOLT_TYPES_PHASE", "write", 1);
    ASSERT_EQ(RunInNewProcess("TheUsersTypeSettingsSurviveARestart"), 0);
    setenv("QUOLT_TYPES_PHASE", "read", 1);
    ASSERT_EQ(RunInNewProcess("TheUsersTypeSettingsSurviveARestart"), 0);
    unsetenv("QUOLT_TYPES_PHASE");
    return;
  }
  StartAsTheApplicationDoes();
  AbstractType text = FindTypeByIdentifier("public.text");
  AbstractType zip = TypeForFilename("a.zip", WellKnownTypes().data);
  // No type is registered for this suffix, so the kind is made up for it.
  AbstractType unknown = TypeForFilename("a.qzqzq", WellKnownTypes().data);
  if (std::string(std::getenv("QUOLT_TYPES_PHASE")) == "write") {
    // The starting values are checked first, which shows that the settings below really change
    // something.
    EXPECT_EQ(text.GetTransferMode(), kTextTransferMode);
    EXPECT_TRUE(TypeForFilename("a.hqx", WellKnownTypes().data).GetAutoDecode());
    text.SetTransferMode(kBinaryTransferMode);
    zip.SetAutoDecode(true);
    unknown.SetTransferMode(kTextTransferMode);
    TypeForFilename("a.hqx", WellKnownTypes().data).SetAutoDecode(false);
    // The reading process compares its own made-up identifier with this one, so it is passed on in
    // a file of the test home.
    std::ofstream(fs::path(TestHome()) / "dynamic-identifier") << unknown.GetIdentifier();
    // No save is asked for here; the settings must reach the disk through the setters or the
    // normal end of the process.
    return;
  }
  std::ifstream in(fs::path(TestHome()) / "dynamic-identifier");
  std::string dynamic_identifier;
  in >> dynamic_identifier;
  EXPECT_EQ(text.GetTransferMode(), kBinaryTransferMode);  // the user's over the built-in Text
  // The mode was set on public.text alone, and a .txt file has to follow it.
  EXPECT_EQ(TypeForFilename("notes.txt", WellKnownTypes().data).GetTransferMode(), kBinaryTransferMode);
  EXPECT_TRUE(zip.GetAutoDecode());
  EXPECT_FALSE(TypeForFilename("a.hqx", WellKnownTypes().data).GetAutoDecode());
  // The made-up kind comes back under its identifier, with its setting.
  EXPECT_EQ(unknown.GetIdentifier(), dynamic_identifier);
  EXPECT_EQ(unknown.GetTransferMode(), kTextTransferMode);
}
