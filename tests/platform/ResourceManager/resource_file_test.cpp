/*
 * Tests resource files on two levels. The ResourceFileTest cases use the Resource Manager calls on
 * real files, whose forks lie in AppleDouble sidecars with a "._" prefix; the ResourceForkTest
 * cases hand byte vectors straight to Build and Parse. An opened file becomes the current one,
 * which Get1Resource and Count1Resources search until it is closed. Outcomes are left in ResError,
 * so a test reads it before it makes the next call. Damaged input is put together byte by byte.
 */
#include "platform/Files/AppleDouble.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/ResourceFork.h"
#include "platform/ResourceManager/Resources.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr ResType kPREF = FOUR_CHAR_CODE("PREF");

// QUOLT_TEST_DATA must be set in the environment, because a std::string cannot be made from the
// null that getenv would give.
std::string Fixture() { return std::string(std::getenv("QUOLT_TEST_DATA")) + "/prefs/Quolt Prefs"; }

class ResourceFileTest : public testing::Test {
 protected:
  // The data file and its sidecar have to travel together, as the resources and the Finder
  // information are in the sidecar. Call it at most once per test: copy_file throws when the
  // target is already there.
  std::string CopyFixture() {
    fs::copy_file(Fixture(), dir_ / "Quolt Prefs");
    fs::copy_file(AppleDouble::SidecarPath(Fixture()), dir_ / "._Quolt Prefs");
    return (dir_ / "Quolt Prefs").string();
  }
  testpeers::TempFolder temp_{"res"};
  // Must stay declared after temp_: members are initialized in order of declaration, and this one
  // asks temp_ for its path.
  fs::path dir_ = temp_.Path();
};

// Copies by size and not up to a zero byte, since resource data may contain zeros. The handle must
// not be null, so tests that are unsure check it first.
std::string Bytes(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

TEST_F(ResourceFileTest, ReadsTheIndependentlyBuiltFixture) {
  short ref = QuoltOpenResFile(Fixture(), fsRdPerm);
  ASSERT_NE(ref, -1) << ResError();
  EXPECT_EQ(CurResFile(), ref);
  Handle type = Get1Resource(kPREF, 70);
  ASSERT_NE(type, nullptr);
  // The explicit length of 2 is needed because the data starts with a zero byte, where a plain
  // literal would end.
  EXPECT_EQ(Bytes(type), std::string("\x00\x03", 2));
  Handle recent = Get1Resource(kPREF, 1005);
  ASSERT_NE(recent, nullptr);
  short id = 0;
  ResType rtype = 0;
  // Room for a Pascal string: one length byte and up to 255 characters. The text therefore starts
  // at name + 1.
  unsigned char name[256];
  GetResInfo(recent, &id, &rtype, name);
  EXPECT_EQ(id, 1005);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Recent Connections");
  EXPECT_EQ(Count1Resources(kPREF), 12);
  EXPECT_EQ(Get1Resource(kPREF, 9999), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  // The application's own resources lie below in the chain.
  EXPECT_EQ(Get1Resource(FOUR_CHAR_CODE("STR "), 257), nullptr);
  // GetString searches the whole chain of open files, while Get1Resource stops at the current one.
  // That is why the same id gave null just above and is found here.
  Handle file_name = GetString(257);
  ASSERT_NE(file_name, nullptr);
  // The string resource starts with its length byte, 0x0b for the 11 characters of the name.
  EXPECT_EQ(Bytes(file_name), "\x0bQuolt Prefs");
  CloseResFile(ref);
}

TEST_F(ResourceFileTest, AddedAndChangedResourcesAreWrittenAndKeepFinderInfo) {
  std::string path = CopyFixture();
  short ref = QuoltOpenResFile(path, fsWrPerm);
  ASSERT_NE(ref, -1);
  Handle h = NewHandle(3);
  std::memcpy(*h, "abc", 3);
  // From here on the handle belongs to the resource file, so the test does not dispose of it.
  AddResource(h, kPREF, 500, reinterpret_cast<const unsigned char*>("\x04name"));
  ASSERT_EQ(ResError(), noErr);
  Handle existing = Get1Resource(kPREF, 70);
  SetHandleSize(existing, 4);
  std::memcpy(*existing, "wxyz", 4);
  // Resizing and filling the handle changes memory only. This call marks the resource as changed,
  // so that closing the file writes it.
  ChangedResource(existing);
  CloseResFile(ref);
  ASSERT_EQ(ResError(), noErr);

  ref = QuoltOpenResFile(path, fsRdPerm);
  ASSERT_NE(ref, -1);
  EXPECT_EQ(Bytes(Get1Resource(kPREF, 500)), "abc");
  EXPECT_EQ(Bytes(Get1Resource(kPREF, 70)), "wxyz");
  // A resource that was neither added nor changed has to survive the rewriting of the fork.
  EXPECT_EQ(Get1Resource(kPREF, 1005) != nullptr, true);
  CloseResFile(ref);
  AppleDouble::Sidecar sidecar;
  ASSERT_EQ(AppleDouble::Read(path, sidecar), noErr);
  // Finder information starts with four bytes of type and four of creator.
  EXPECT_EQ(std::string(sidecar.finder_info.begin(), sidecar.finder_info.begin() + 8), "QulPQULT");
}

TEST_F(ResourceFileTest, ReadOnlyFileRefusesChanges) {
  std::string path = CopyFixture();
  short ref = QuoltOpenResFile(path, fsRdPerm);
  ASSERT_NE(ref, -1);
  Handle h = NewHandle(1);
  AddResource(h, kPREF, 501, nullptr);
  EXPECT_EQ(ResError(), addResFailed);
  // The refused handle still belongs to the test, unlike one that was added successfully.
  DisposeHandle(h);
  CloseResFile(ref);
}

TEST_F(ResourceFileTest, CreateGivesAnEmptyForkAndRefusesAFileThatHasOne) {
  std::string path = (dir_ / "new file").string();
  QuoltCreateResFile(path);
  ASSERT_EQ(ResError(), noErr);
  short ref = QuoltOpenResFile(path, fsRdWrPerm);
  ASSERT_NE(ref, -1);
  // An empty fork is a valid one: the file opens and has no resources, whereas a file without a
  // fork cannot be opened at all.
  EXPECT_EQ(Count1Resources(kPREF), 0);
  CloseResFile(ref);
  QuoltCreateResFile(CopyFixture());
  EXPECT_EQ(ResError(), dupFNErr);
}

// A sidecar that cannot be read is never replaced by one holding the fork
// alone: neither creating a fork nor writing one that is open loses it.
TEST_F(ResourceFileTest, ADamagedSidecarIsNeverWrittenOver) {
  std::string path = CopyFixture();
  short ref = QuoltOpenResFile(path, fsRdWrPerm);
  ASSERT_NE(ref, -1);
  // Two entries over the same bytes, written while the fork was open.
  const std::string sidecar = AppleDouble::SidecarPath(path);
  // The header takes 8 bytes of magic number and version, 16 of filler and 2 for the count, and
  // the two entries take 12 each. That makes 50, or 0x32, so both entries claim the four bytes of
  // "keep".
  const std::string damaged = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(16, '\0') +
                              std::string("\x00\x02", 2) +                                           // two entries
                              std::string("\x00\x00\x00\x02\x00\x00\x00\x32\x00\x00\x00\x04", 12) +  // 2 at 50
                              std::string("\x00\x00\x00\x03\x00\x00\x00\x32\x00\x00\x00\x04", 12) +  // 3 at 50
                              "keep";
  // The unnamed stream is destroyed at the end of the statement, so the bytes are in the file
  // before the fork is updated.
  std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << damaged;
  Handle h = NewHandle(1);
  AddResource(h, kPREF, 502, nullptr);
  // Adding succeeds because it does not yet need the sidecar; the damage comes to light when the
  // update has to write.
  ASSERT_EQ(ResError(), noErr);
  UpdateResFile(ref);
  EXPECT_EQ(ResError(), ioErr);
  CloseResFile(ref);

  // The expected status is mapReadErr and not dupFNErr: with an unreadable sidecar there is no
  // telling whether the file has a fork.
  QuoltCreateResFile(path);
  EXPECT_EQ(ResError(), mapReadErr);
  std::string plain = (dir_ / "plain").string();
  std::ofstream(plain) << "data";
  fs::copy_file(sidecar, AppleDouble::SidecarPath(plain));
  QuoltCreateResFile(plain);
  EXPECT_EQ(ResError(), mapReadErr);
  // Compares every byte after the update, the close and both attempts to create, so a partial
  // rewrite would show as well.
  for (const std::string& file : {sidecar, AppleDouble::SidecarPath(plain)}) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged) << file;
  }
}

TEST_F(ResourceFileTest, FileWithoutResourcesOrMissing) {
  std::string path = (dir_ / "plain").string();
  std::ofstream(path) << "data";
  // Both failures return -1, and only ResError tells them apart: eofErr for a file without a fork,
  // fnfErr for no file.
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
  // Starts at 1, so what Parse answers to an empty vector is not settled by this test.
  for (size_t cut = 1; cut < fork.size(); ++cut) {
    std::vector<UInt8> shorter(fork.begin(), fork.begin() + long(cut));
    EXPECT_EQ(ResourceFork::Parse(shorter, parsed), mapReadErr) << cut;
  }
  for (size_t at = 0; at < fork.size(); ++at) {
    std::vector<UInt8> bad = fork;
    bad[at] ^= 0xFF;
    // A flipped byte of resource data or of an id still leaves a valid fork, so success is
    // accepted beside mapReadErr.
    OSErr status = ResourceFork::Parse(bad, parsed);
    EXPECT_TRUE(status == noErr || status == mapReadErr) << at;
  }
}

// Reads four bytes, highest first, as the fork stores its numbers; at + 3 must lie inside the
// vector. Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of an
// int.
uint32_t At32(const std::vector<UInt8>& fork, size_t at) {
  return uint32_t(fork[at]) << 24 | uint32_t(fork[at + 1]) << 16 | uint32_t(fork[at + 2]) << 8 | fork[at + 3];
}

// Parts point at bytes held elsewhere (a handle's block, a string): the
// fork gets them in its data area, each after its length, types in order.
TEST(ResourceForkTest, PartsAreWrittenFromWhereTheirBytesLie) {
  Handle block = nullptr;
  ASSERT_EQ(PtrToHand("loaded bytes", &block, 12), noErr);
  const std::string kept = "kept apart";
  // The parts only borrow their bytes, so block and kept must live until Build returns. "STR " is
  // listed first on purpose: the fork is expected to have PREF before it.
  const std::vector<ResourceFork::Part> parts = {
      {FOUR_CHAR_CODE("STR "), -3, {}, false, 0x20, reinterpret_cast<const UInt8*>(kept.data()), kept.size()},
      {kPREF, 7, "seven", true, resChanged, reinterpret_cast<const UInt8*>(*block), size_t(GetHandleSize(block))},
      {kPREF, 8, "", true, 0, nullptr, 0},
  };
  std::vector<UInt8> fork;
  ASSERT_TRUE(ResourceFork::Build(parts, fork));
  DisposeHandle(block);  // the fork has its own copy

  // Each resource is a four-byte length and its bytes: 4 + 12, then 4 + 0 for the empty one, then
  // 4 + 10, together 34. The literals with zeros are given a length so that they are not cut
  // short.
  const std::string data =
      std::string("\0\0\0\x0c", 4) + "loaded bytes" + std::string(4, '\0') + std::string("\0\0\0\x0a", 4) + kept;
  ASSERT_GT(fork.size(), 256 + data.size());
  // The header holds the data offset, map offset, data length and map length. With 34 bytes of
  // data after the first 256, the map starts at 290.
  EXPECT_EQ(At32(fork, 0), 256u);
  EXPECT_EQ(At32(fork, 4), 256 + data.size());
  EXPECT_EQ(At32(fork, 8), data.size());
  EXPECT_EQ(At32(fork, 12), fork.size() - 256 - data.size());
  EXPECT_EQ(std::string(fork.begin() + 256, fork.begin() + 256 + long(data.size())), data);

  std::vector<ResourceFork::Resource> parsed;
  ASSERT_EQ(ResourceFork::Parse(fork, parsed), noErr);
  // The resource with id 8 has an empty name and the one with id -3 has none; has_name has to keep
  // the two apart through writing and reading.
  struct {
    ResType type;
    SInt16 id;
    const char* name;
    bool has_name;
    UInt8 attributes;
    std::string data;
  } const expected[] = {
      {kPREF, 7, "seven", true, 0, "loaded bytes"},  // "changed" is not kept on disk
      {kPREF, 8, "", true, 0, ""},
      {FOUR_CHAR_CODE("STR "), -3, "", false, 0x20, "kept apart"},
  };
  ASSERT_EQ(parsed.size(), std::size(expected));
  for (size_t i = 0; i < parsed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed[i].type, expected[i].type);
    EXPECT_EQ(parsed[i].id, expected[i].id);
    EXPECT_EQ(parsed[i].name, expected[i].name);
    EXPECT_EQ(parsed[i].has_name, expected[i].has_name);
    EXPECT_EQ(parsed[i].attributes, expected[i].attributes);
    EXPECT_EQ(std::string(parsed[i].data.begin(), parsed[i].data.end()), expected[i].data);
  }

  // What the format cannot address is refused, whatever holds the bytes.
  const std::vector<UInt8> huge(0x1000000);
  const std::string long_name(256, 'n');
  const std::string name(255, 'n');
  std::vector<ResourceFork::Part> many_names;
  for (SInt16 id = 0; id < 300; ++id) many_names.push_back({kPREF, id, name, true, 0, nullptr, 0});
  struct {
    const char* what;
    std::vector<ResourceFork::Part> parts;
  } const refused[] = {
      {"data past 16 MB", {{kPREF, 1, {}, false, 0, huge.data(), huge.size()}}},
      {"a name past 255 bytes", {{kPREF, 1, long_name, true, 0, nullptr, 0}}},
      {"names past 64 KB of map", many_names},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ResourceFork::Build(c.parts, fork));
  }
}

// A fork whose types all use one reference list and whose references all
// point at one resource's data of the given size.
std::vector<UInt8> SharedFork(size_t types, size_t refs, size_t data_size) {
  // The 16 header bytes stay zero until the end, when the offsets and sizes that belong there are
  // known.
  std::vector<UInt8> fork(16);
  // Appends the lowest bytes of the value, highest first: 28 in two bytes becomes 00 1C.
  auto put = [&fork](uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) fork.push_back(UInt8(value >> shift));
  };
  auto patch = [&fork](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) fork[at + size_t(i)] = UInt8(value >> (24 - 8 * i));
  };
  put(uint32_t(data_size), 4);
  fork.resize(fork.size() + data_size, 0xAB);
  const size_t map = fork.size();
  // The map begins with 24 bytes that stay zero and the two offsets written next, 28 in all, which
  // is where the type list starts.
  fork.resize(map + 24, 0);
  size_t map_size = 28 + 2 + types * 8 + refs * 12;
  put(28, 2);                  // type list
  put(uint32_t(map_size), 2);  // name list, empty
  // The format stores counts less one, here and for the references, so types and refs must both be
  // at least 1.
  put(uint32_t(types - 1), 2);
  for (size_t t = 0; t < types; ++t) {
    put(FOUR_CHAR_CODE("T000") + uint32_t(t), 4);
    put(uint32_t(refs - 1), 2);
    // The offset is counted from the start of the type list and skips the count and all type
    // entries. It is the same for every type, which is how they come to share one reference list.
    put(uint32_t(2 + types * 8), 2);
  }
  for (size_t r = 0; r < refs; ++r) {
    put(uint32_t(r), 2);
    // 0xFFFF in place of a name offset means that the resource has no name.
    put(0xFFFF, 2);
    put(0, 4);  // attributes, then data offset 0
    put(0, 4);
  }
  patch(0, 16);
  patch(4, uint32_t(map));
  patch(8, uint32_t(map - 16));
  patch(12, uint32_t(map_size));
  return fork;
}

// Sharing would turn a fork of some kilobytes into thousands of copies of
// its data (a larger one into billions); such a fork is refused as damaged.
TEST(ResourceForkTest, TypesOrResourcesSharingBytesAreRefused) {
  struct {
    const char* what;
    size_t types, refs;
    OSErr status;
  } const cases[] = {
      {"one type, one resource", 1, 1, noErr},
      {"types sharing a reference list", 100, 1, mapReadErr},
      {"resources sharing data", 1, 100, mapReadErr},
      {"both", 100, 100, mapReadErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ResourceFork::Resource> parsed;
    // Unshared, the fork is valid, so the refusals come from the sharing alone. With 100 types and
    // 100 references, 1020 bytes of header and data and 2030 of map would unfold into 10000 copies
    // of 1000 bytes.
    EXPECT_EQ(c.status, ResourceFork::Parse(SharedFork(c.types, c.refs, 1000), parsed));
    if (c.status == noErr) {
      ASSERT_EQ(1u, parsed.size());
      EXPECT_EQ(std::vector<UInt8>(1000, 0xAB), parsed[0].data);
    }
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
  // The parent is given by the folder's own node number, since folder_spec names the folder inside
  // its parent. The name is split after the length byte because the "a" would otherwise be read as
  // part of the hex escape. fnfErr is the wanted answer: the specification is filled in for a file
  // still to be made.
  ASSERT_EQ(FSMakeFSSpec(folder_spec.vRefNum, SInt32(info.nodeID),
                         reinterpret_cast<const unsigned char*>("\x05"
                                                                "a/b c"),
                         &spec),
            fnfErr);
  EXPECT_EQ(FSpOpenResFile(&spec, fsRdPerm), -1);
  EXPECT_EQ(ResError(), fnfErr);

  // The creator comes before the type in this call, the reverse of their order in the Finder
  // information.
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

  // This writes over the sidecar that FSpCreateResFile made for the same file.
  std::ofstream(dir_ / "._a:b c") << "not an AppleDouble file";
  EXPECT_EQ(FSpOpenResFile(&spec, fsRdPerm), -1);
  EXPECT_EQ(ResError(), mapReadErr);
}

}  // namespace
