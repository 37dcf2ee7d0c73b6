#include "AppleDouble.h"
#include "MacMemory.h"
#include "ResourceFork.h"
#include "Resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr ResType kPREF = FOUR_CHAR_CODE("PREF");

std::string Fixture() { return std::string(std::getenv("QUOLT_TEST_DATA")) + "/prefs/Quolt Prefs"; }

class ResourceFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quolt-res-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string CopyFixture() {
    fs::copy_file(Fixture(), dir_ / "Quolt Prefs");
    fs::copy_file(AppleDouble::SidecarPath(Fixture()), dir_ / "._Quolt Prefs");
    return (dir_ / "Quolt Prefs").string();
  }
  fs::path dir_;
};

std::string Bytes(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

TEST_F(ResourceFileTest, ReadsTheIndependentlyBuiltFixture) {
  short ref = QuoltOpenResFile(Fixture(), fsRdPerm);
  ASSERT_NE(ref, -1) << ResError();
  EXPECT_EQ(CurResFile(), ref);
  Handle type = Get1Resource(kPREF, 70);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(Bytes(type), std::string("\x00\x03", 2));
  Handle recent = Get1Resource(kPREF, 1005);
  ASSERT_NE(recent, nullptr);
  short id = 0;
  ResType rtype = 0;
  unsigned char name[256];
  GetResInfo(recent, &id, &rtype, name);
  EXPECT_EQ(id, 1005);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Recent Connections");
  EXPECT_EQ(Count1Resources(kPREF), 12);
  EXPECT_EQ(Get1Resource(kPREF, 9999), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  // The application's own resources lie below in the chain.
  EXPECT_EQ(Get1Resource(FOUR_CHAR_CODE("STR "), 257), nullptr);
  Handle file_name = GetString(257);
  ASSERT_NE(file_name, nullptr);
  EXPECT_EQ(Bytes(file_name), "\x0bQuolt Prefs");
  CloseResFile(ref);
}

TEST_F(ResourceFileTest, AddedAndChangedResourcesAreWrittenAndKeepFinderInfo) {
  std::string path = CopyFixture();
  short ref = QuoltOpenResFile(path, fsWrPerm);
  ASSERT_NE(ref, -1);
  Handle h = NewHandle(3);
  std::memcpy(*h, "abc", 3);
  AddResource(h, kPREF, 500, reinterpret_cast<const unsigned char*>("\x04name"));
  ASSERT_EQ(ResError(), noErr);
  Handle existing = Get1Resource(kPREF, 70);
  SetHandleSize(existing, 4);
  std::memcpy(*existing, "wxyz", 4);
  ChangedResource(existing);
  CloseResFile(ref);
  ASSERT_EQ(ResError(), noErr);

  ref = QuoltOpenResFile(path, fsRdPerm);
  ASSERT_NE(ref, -1);
  EXPECT_EQ(Bytes(Get1Resource(kPREF, 500)), "abc");
  EXPECT_EQ(Bytes(Get1Resource(kPREF, 70)), "wxyz");
  EXPECT_EQ(Get1Resource(kPREF, 1005) != nullptr, true);
  CloseResFile(ref);
  AppleDouble::Sidecar sidecar;
  ASSERT_EQ(AppleDouble::Read(path, sidecar), noErr);
  EXPECT_EQ(std::string(sidecar.finder_info.begin(), sidecar.finder_info.begin() + 8), "QulPQULT");
}

TEST_F(ResourceFileTest, ReadOnlyFileRefusesChanges) {
  std::string path = CopyFixture();
  short ref = QuoltOpenResFile(path, fsRdPerm);
  ASSERT_NE(ref, -1);
  Handle h = NewHandle(1);
  AddResource(h, kPREF, 501, nullptr);
  EXPECT_EQ(ResError(), addResFailed);
  DisposeHandle(h);
  CloseResFile(ref);
}

TEST_F(ResourceFileTest, CreateGivesAnEmptyForkAndRefusesAFileThatHasOne) {
  std::string path = (dir_ / "new file").string();
  QuoltCreateResFile(path);
  ASSERT_EQ(ResError(), noErr);
  short ref = QuoltOpenResFile(path, fsRdWrPerm);
  ASSERT_NE(ref, -1);
  EXPECT_EQ(Count1Resources(kPREF), 0);
  CloseResFile(ref);
  QuoltCreateResFile(CopyFixture());
  EXPECT_EQ(ResError(), dupFNErr);
}

TEST_F(ResourceFileTest, FileWithoutResourcesOrMissing) {
  std::string path = (dir_ / "plain").string();
  std::ofstream(path) << "data";
  EXPECT_EQ(QuoltOpenResFile(path, fsRdPerm), -1);
  EXPECT_EQ(ResError(), eofErr);
  EXPECT_EQ(QuoltOpenResFile((dir_ / "missing").string(), fsRdPerm), -1);
  EXPECT_EQ(ResError(), fnfErr);
}

// Every cut of a valid fork, and every single corrupted header or map byte,
// gives a clean status: nothing is read outside the bytes.
TEST(ResourceForkTest, DamagedForksAreRefusedWithoutReadingOutside) {
  std::vector<ResourceFork::Resource> resources(2);
  resources[0].type = kPREF;
  resources[0].id = 1;
  resources[0].data = {1, 2, 3};
  resources[1].type = FOUR_CHAR_CODE("STCT");
  resources[1].id = -2;
  resources[1].name = "n";
  resources[1].has_name = true;
  std::vector<UInt8> fork;
  ASSERT_TRUE(ResourceFork::Build(resources, fork));
  std::vector<ResourceFork::Resource> parsed;
  ASSERT_EQ(ResourceFork::Parse(fork, parsed), noErr);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].id, -2);
  EXPECT_EQ(parsed[1].name, "n");
  for (size_t cut = 1; cut < fork.size(); ++cut) {
    std::vector<UInt8> shorter(fork.begin(), fork.begin() + long(cut));
    EXPECT_EQ(ResourceFork::Parse(shorter, parsed), mapReadErr) << cut;
  }
  for (size_t at = 0; at < fork.size(); ++at) {
    std::vector<UInt8> bad = fork;
    bad[at] ^= 0xFF;
    OSErr status = ResourceFork::Parse(bad, parsed);
    EXPECT_TRUE(status == noErr || status == mapReadErr) << at;
  }
}

// Files named by specification: a new file gets its type and creator and an
// empty map; a damaged sidecar is a damaged map, not a file without one.
TEST_F(ResourceFileTest, SpecificationsCreateAndOpen) {
  FSRef folder;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir_.c_str()), &folder, nullptr), noErr);
  FSSpec folder_spec;
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNone, nullptr, nullptr, &folder_spec, nullptr), noErr);
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
  FSSpec spec;
  ASSERT_EQ(FSMakeFSSpec(folder_spec.vRefNum, SInt32(info.nodeID), reinterpret_cast<const unsigned char*>("\x05" "a/b c"),
                         &spec),
            fnfErr);
  EXPECT_EQ(FSpOpenResFile(&spec, fsRdPerm), -1);
  EXPECT_EQ(ResError(), fnfErr);

  FSpCreateResFile(&spec, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("QulP"), 0);
  ASSERT_EQ(ResError(), noErr);
  FInfo finder;
  ASSERT_EQ(FSpGetFInfo(&spec, &finder), noErr);
  EXPECT_EQ(finder.fdType, FOUR_CHAR_CODE("QulP"));
  EXPECT_EQ(finder.fdCreator, FOUR_CHAR_CODE("QuLT"));
  EXPECT_TRUE(fs::exists(dir_ / "a:b c"));  // a "/" in a name is a ":" on disk
  short ref = FSpOpenResFile(&spec, fsRdWrPerm);
  ASSERT_NE(ref, -1) << ResError();
  EXPECT_EQ(Count1Resources(kPREF), 0);
  CloseResFile(ref);
  FSpCreateResFile(&spec, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("QulP"), 0);
  EXPECT_EQ(ResError(), dupFNErr);

  std::ofstream(dir_ / "._a:b c") << "not an AppleDouble file";
  EXPECT_EQ(FSpOpenResFile(&spec, fsRdPerm), -1);
  EXPECT_EQ(ResError(), mapReadErr);
}

}  // namespace
