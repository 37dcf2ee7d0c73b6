/*
 * Runs the file, fork, lookup, temporary-folder, resource-map and dialog helpers against real
 * folders on disk. Tests turn a path into a volume and directory ID with FolderOf, pass these to a
 * helper, and use the FSSpec it fills for opening forks, reading sizes or deleting. Results are
 * then checked with plain path calls, so an error in a helper can't hide itself. The dialog tests
 * share the installed hooks and the variables the hooks use, and clear the hooks when done.
 */
#include "files/FilesAndForks.h"

#include "core/DateUtilities.h"
#include "core/Errors.h"
#include "files/FileRef.h"
#include "platform/MemoryManager/MacMemory.h"

#include "tests/platform/Files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <cstring>
#include <random>

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

namespace {

// The volume and directory ID pair by which the helpers name a folder in place of a path.
struct Folder {
  FSVolumeRefNum volume;
  SInt32 dirID;
};

// A failed lookup is recorded with EXPECT because the ASSERT macros can only be used in functions
// returning void.
Folder FolderOf(const std::string& path) {
  FSRef ref = RefFor(path);
  FSCatalogInfo info;
  EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr));
  return {info.volume, SInt32(info.nodeID)};
}

// The name is a Pascal string: its first byte is the length and no terminator follows, so
// "file.bin" is the byte 8 and then eight characters.
std::string LeafOf(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name) + 1, spec.name[0]);
}

// Returns names in the order the iterator gives them. Each UTF-16 unit is narrowed to one char, so
// the result is exact for ASCII names only.
std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  FSRef folder = RefFor(path);
  FSIterator iterator;
  EXPECT_EQ(noErr, FSOpenIterator(&folder, kFSIterateFlat, &iterator));
  for (;;) {
    UInt32 count = 0;
    HFSUniStr255 name;
    // Asks for one item a call. The end of the folder also arrives as a status other than noErr,
    // which is the way out of the loop.
    if (FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, 0, nullptr, nullptr, nullptr, &name) != noErr) break;
    std::string text;
    for (UInt16 i = 0; i < name.length; ++i) text += char(name.unicode[i]);
    names.push_back(text);
  }
  FSCloseIterator(iterator);
  return names;
}

// A name is one item and never a path. A slash is legal in a Mac name but not on disk, where it is
// stored as a colon, so "../../escape" becomes the single file "..:..:escape".
TEST(CreateFileUnicode, NamesFromOutsideStayInTheFolder) {
  TempFolder root;
  mkdir((root / "in").c_str(), 0777);
  Folder in = FolderOf(root / "in");
  struct Case {
    // A std::string, since one case holds a zero byte. Its seven bytes are passed as a C string,
    // which ends at that zero, and the file is named "x".
    std::string name;
    OSErr status;
    const char* on_disk;
  };
  // A null on_disk marks a name that must be refused: the dot names, the empty name, a name
  // starting with "._", and bytes that are not UTF-8.
  const Case cases[] = {
      {"..", bdNamErr, nullptr},
      {".", bdNamErr, nullptr},
      {"", bdNamErr, nullptr},
      {"._sidecar", bdNamErr, nullptr},
      {"a/b", noErr, "a:b"},
      {"../../escape", noErr, "..:..:escape"},
      {"/etc/passwd", noErr, ":etc:passwd"},
      {std::string("x\0/../y", 7), noErr, "x"},
      {"\xFF\xFE", -8757, nullptr},
  };
  for (const Case& c : cases) {
    FSSpec spec;
    EXPECT_EQ(c.status, createFileUnicode(in.volume, in.dirID, c.name.c_str(), 0, 0, false, &spec)) << c.name;
    if (c.on_disk != nullptr) {
      EXPECT_TRUE(Exists(root / "in/" + c.on_disk)) << c.name;
    }
  }
  // Listings give the Mac names back.
  EXPECT_EQ((std::vector<std::string>{"../../escape", "/etc/passwd", "a/b", "x"}), Listing(root / "in"));
  // Nothing may have appeared beside the folder either.
  EXPECT_EQ((std::vector<std::string>{"in"}), Listing(root.Path()));
}

// The number goes before the last extension, and the lowest free one from 1 is taken: with "name",
// "name 2" and "name 3" present, the gap at "name 1" is filled.
TEST(CreateFileUnicode, ClashesTakeTheNextFreeNumber) {
  struct Case {
    std::vector<std::string> existing;
    const char* name;
    const char* made;
  };
  const Case cases[] = {
      {{"report.txt"}, "report.txt", "report 1.txt"},
      {{"report.txt", "report 1.txt"}, "report.txt", "report 2.txt"},
      {{"name", "name 2", "name 3"}, "name", "name 1"},
      {{"name", "name 1", "name 2", "name 3"}, "name", "name 4"},
      {{"README"}, "README", "README 1"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 1.gz"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that files made by one case can't cause clashes in the next.
    TempFolder root;
    for (const std::string& name : c.existing) WriteFile(root / name, "old");
    Folder folder = FolderOf(root.Path());
    FSSpec spec;
    ASSERT_EQ(noErr, createFileUnicode(folder.volume, folder.dirID, c.name, FOUR_CHAR_CODE("QUOL"),
                                       FOUR_CHAR_CODE("TEXT"), false, &spec))
        << c.name;
    EXPECT_EQ(c.made, LeafOf(spec));
    // The new file starts empty and the old ones keep their bytes, so the clash was settled
    // without opening or truncating an existing file.
    EXPECT_EQ("", ReadFile(root / c.made));
    for (const std::string& name : c.existing) EXPECT_EQ("old", ReadFile(root / name));
    // Mind the order: createFileUnicode takes the creator before the type, while
    // getFileTypeAndCreator gives the type first.
    OSType type, creator;
    ASSERT_EQ(noErr, getFileTypeAndCreator(&spec, &type, &creator));
    EXPECT_EQ(FOUR_CHAR_CODE("TEXT"), type);
    EXPECT_EQ(FOUR_CHAR_CODE("QUOL"), creator);
  }
}

// A symbolic link already holding the wanted name must not lead a write to a file outside the
// folder.
TEST(CreateFileUnicode, PlantedLinkIsNeverWrittenThrough) {
  TempFolder root, outside;
  WriteFile(outside / "target", "keep");
  symlink((outside / "target").c_str(), (root / "file.bin").c_str());
  Folder folder = FolderOf(root.Path());
  FSSpec spec;
  // Without replacing, the link keeps its name and the file takes another.
  ASSERT_EQ(noErr, createFileUnicode(folder.volume, folder.dirID, "file.bin", 0, 0, false, &spec));
  EXPECT_EQ("file 1.bin", LeafOf(spec));
  // Replacing removes the link itself, not what it points at.
  ASSERT_EQ(noErr, createFileUnicode(folder.volume, folder.dirID, "file.bin", 0, 0, true, &spec));
  EXPECT_EQ("file.bin", LeafOf(spec));
  // lstat looks at the item itself. With stat, a link left in place would pass as the regular file
  // it points to.
  struct stat info;
  ASSERT_EQ(0, lstat((root / "file.bin").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Writing through the returned spec shows where the bytes really go: into the new file, with the
  // link's old target unchanged.
  FSIORefNum fork;
  ASSERT_EQ(noErr, openFork(&spec, false, fsRdWrPerm, &fork));
  ByteCount count = 3;
  EXPECT_EQ(noErr, writeFork(fork, &count, "new"));
  EXPECT_EQ(noErr, closeFork(fork));
  EXPECT_EQ("keep", ReadFile(outside / "target"));
  EXPECT_EQ("new", ReadFile(root / "file.bin"));
}

// With replacing on, a folder that holds items gives fBsyErr and keeps them, while an empty one is
// replaced. With replacing off, a clash is numbered as for files, so "full" gives "full 1".
TEST(CreateFolderUnicode, ReplacesOnlyAnEmptyFolder) {
  TempFolder root;
  mkdir((root / "full").c_str(), 0777);
  WriteFile(root / "full/item", "x");
  mkdir((root / "empty").c_str(), 0777);
  Folder folder = FolderOf(root.Path());
  SInt32 made = 0;
  EXPECT_EQ(fBsyErr, createFolderUnicode(folder.volume, folder.dirID, "full", &made, true));
  EXPECT_TRUE(Exists(root / "full/item"));
  ASSERT_EQ(noErr, createFolderUnicode(folder.volume, folder.dirID, "empty", &made, true));
  // The ID handed back must be that of the folder now under the name, not of the one removed.
  EXPECT_EQ(FolderOf(root / "empty").dirID, made);
  ASSERT_EQ(noErr, createFolderUnicode(folder.volume, folder.dirID, "full", &made, false));
  EXPECT_EQ(FolderOf(root / "full 1").dirID, made);
  // Asking to replace does not get round the name check.
  EXPECT_EQ(bdNamErr, createFolderUnicode(folder.volume, folder.dirID, "..", &made, true));
}

// Writes bytes through the 512-byte buffer in pieces of varying size.
void WriteBuffered(FSIORefNum fork, const std::string& bytes, std::mt19937& random) {
  // The number of bytes waiting in the buffer. It starts at 0 and must be passed with the same
  // buffer in each call, since the two together carry the unwritten tail along.
  SInt16 buffered = 0;
  UInt8 buffer[kForkWriteBufferSize];
  size_t at = 0;
  while (at < bytes.size()) {
    // Pieces run from 0 to 2999 bytes, so some are empty, some fit in the buffer and some span
    // several blocks.
    ByteCount piece = ByteCount(std::min<size_t>(bytes.size() - at, random() % 3000));
    ByteCount count = piece;
    ASSERT_EQ(noErr, bufferedForkWrite(fork, &buffered, buffer, &count, bytes.data() + at, false));
    // The count includes bytes that are only waiting in the buffer, so a successful call reports
    // the whole piece as taken.
    ASSERT_EQ(piece, count);
    at += piece;
  }
  // A last call with no data and the flush flag set writes out what is still waiting. Without it
  // the end of the fork would be missing.
  ByteCount none = 0;
  ASSERT_EQ(noErr, bufferedForkWrite(fork, &buffered, buffer, &none, nullptr, true));
  EXPECT_EQ(0, buffered);
}

TEST(BufferedForkWrite, BothForksReadBackIdentically) {
  // A fixed seed gives the same bytes and pieces in each run, so a failure can be repeated.
  std::mt19937 random(5);
  // Nothing, one byte, the three sizes around a 512-byte block, and 5 MiB for many blocks in a
  // row.
  for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(5 << 20)}) {
    std::string data(size, '\0'), resource(std::min<size_t>(size, 5 << 20), '\0');
    for (char& c : data) c = char(random());
    for (char& c : resource) c = char(random());
    TempFolder root;
    Folder folder = FolderOf(root.Path());
    FSSpec spec;
    ASSERT_EQ(noErr, createFileUnicode(folder.volume, folder.dirID, "download", 0, 0, false, &spec));
    // Both forks of one file are written in turn, so bytes of the resource fork that strayed into
    // the data fork would show in the plain read below.
    for (bool resource_fork : {false, true}) {
      FSIORefNum fork;
      ASSERT_EQ(noErr, openFork(&spec, resource_fork, fsRdWrPerm, &fork));
      WriteBuffered(fork, resource_fork ? resource : data, random);
      ASSERT_EQ(noErr, closeFork(fork));
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes; the size is enough to
    // find the case.
    EXPECT_TRUE(ReadFile(root / "download") == data) << size;
    SInt64 data_size, resource_size;
    ASSERT_EQ(noErr, getForkSizes(&spec, &data_size, &resource_size));
    EXPECT_EQ(SInt64(size), data_size);
    EXPECT_EQ(SInt64(resource.size()), resource_size);
    FSIORefNum fork;
    ASSERT_EQ(noErr, openFork(&spec, true, fsRdPerm, &fork));
    std::string back(resource.size(), '\0');
    ByteCount count = ByteCount(back.size());
    EXPECT_EQ(noErr, readFork(fork, &count, back.data()));
    // Reading exactly the fork's length gives noErr and leaves the mark at the end. This holds for
    // the empty fork too, where zero bytes are asked for.
    EXPECT_TRUE(isForkAtEnd(fork));
    closeFork(fork);
    EXPECT_TRUE(back == resource) << size;
  }
}

// Only full 512-byte blocks reach the fork before the flush, so its size lags behind the bytes
// accepted.
TEST(BufferedForkWrite, ForkSeesWholeBlocksUntilTheFlush) {
  TempFolder root;
  Folder folder = FolderOf(root.Path());
  FSSpec spec;
  ASSERT_EQ(noErr, createFileUnicode(folder.volume, folder.dirID, "f", 0, 0, false, &spec));
  FSIORefNum fork;
  ASSERT_EQ(noErr, openFork(&spec, false, fsRdWrPerm, &fork));
  SInt16 buffered = 0;
  UInt8 buffer[kForkWriteBufferSize];
  std::string data(1100, 'd');
  struct Step {
    ByteCount count;
    bool flush;
    SInt16 buffered_after;
    SInt64 size_after;
  };
  // 700 bytes are one block and 188 waiting; 10 more make 198; 390 more make 588, a second block
  // and 76 waiting. The flush writes those 76, and 1024 + 76 = 1100.
  const Step steps[] = {{700, false, 188, 512}, {10, false, 198, 512}, {390, false, 76, 1024}, {0, true, 0, 1100}};
  size_t at = 0;
  for (const Step& step : steps) {
    ByteCount count = step.count;
    ASSERT_EQ(noErr, bufferedForkWrite(fork, &buffered, buffer, &count, data.data() + at, step.flush));
    at += step.count;
    EXPECT_EQ(step.count, count);
    EXPECT_EQ(step.buffered_after, buffered);
    SInt64 size;
    getForkSize(fork, &size);
    EXPECT_EQ(step.size_after, size);
  }
  closeFork(fork);
  // A fork open only for reading takes nothing, and says how much it took.
  ASSERT_EQ(noErr, openFork(&spec, false, fsRdPerm, &fork));
  // More than the buffer holds, so the call has to reach the fork. A small piece, like the 10
  // bytes above, would only be buffered and show no error.
  ByteCount count = 1024;
  EXPECT_EQ(wrPermErr, bufferedForkWrite(fork, &buffered, buffer, &count, data.data(), false));
  EXPECT_EQ(0u, count);
  closeFork(fork);
}

TEST(Forks, AlignedReadsAndTransferBufferSizes) {
  struct Case {
    ByteCount requested, limit, size;
  };
  // A limit of 0 means none. Without one, sizes start at 4096 and stop at 4 MiB, and 10000 is
  // rounded up to 20 * 512 = 10240. A limit of 5000 is rounded down to 9 * 512 = 4608, and a limit
  // of 100 still gives one block of 512.
  const Case cases[] = {{1, 0, 4096},           {10000, 0, 10240}, {10000, 5000, 4608},
                        {10000000, 0, 4194304}, {4096, 100, 512},  {0, 0, 4096}};
  for (const Case& c : cases) EXPECT_EQ(c.size, transferBufferSize(c.requested, c.limit)) << c.requested;

  TempFolder root;
  WriteFile(root / "f", std::string(1500, 'r'));
  Folder folder = FolderOf(root.Path());
  FSSpec spec;
  ASSERT_TRUE(fileExistsUnicode(folder.volume, folder.dirID, "f", &spec));
  FSIORefNum fork;
  ASSERT_EQ(noErr, openFork(&spec, false, fsRdPerm, &fork));
  char buffer[1500];
  // When more reads will follow, the count is cut to whole blocks: 1300 becomes 2 * 512 = 1024.
  // The flag for the last read, set in the second call, lets the odd 300 through.
  ByteCount count = 1300;
  EXPECT_EQ(noErr, alignReadSize512(fork, &count, buffer, false));
  EXPECT_EQ(1024u, count);
  count = 300;
  EXPECT_EQ(noErr, alignReadSize512(fork, &count, buffer, true));
  EXPECT_EQ(300u, count);
  // The mark is now at 1024 + 300 = 1324 of 1500, so 176 bytes are left. The short read gives
  // eofErr, yet its bytes and count are valid.
  count = 400;
  EXPECT_EQ(eofErr, readForkAtMark(fork, &count, buffer));
  EXPECT_EQ(176u, count);
  EXPECT_TRUE(isForkAtEnd(fork));
  closeFork(fork);
  // A closed fork counts as at its end, so a loop that reads until the end also stops there.
  EXPECT_TRUE(isForkAtEnd(fork));
}

TEST(FileDates, ModificationDateIsSetCreationDateCannotBe) {
  TempFolder root;
  WriteFile(root / "f", "x");
  Folder folder = FolderOf(root.Path());
  FSSpec spec;
  ASSERT_TRUE(fileExistsUnicode(folder.volume, folder.dirID, "f", &spec));
  // The setter takes local time, while the getter and the file system use UTC. The value is above
  // 2147483647, so a cut to a signed 32-bit number would show.
  SInt64 local = utcToLocalSeconds(3000000000);
  ASSERT_EQ(noErr, setCreationAndModificationDate(&spec, local));
  EXPECT_EQ(3000000000, getModificationDateUTC(&spec));
  struct stat info;
  ASSERT_EQ(0, stat((root / "f").c_str(), &info));
  // The disk counts from 1970 and these dates from 1904, so the two differ by a constant.
  EXPECT_EQ(3000000000 - kUnixEpochIn1904Seconds, info.st_mtime);
  unlink((root / "f").c_str());
  // The error code comes back in place of the date, so callers have to tell the two apart.
  EXPECT_EQ(fnfErr, getModificationDateUTC(&spec));
}

// Walks one small tree through the lookups by ID, by spec and by colon path, with each result used
// as input for the next.
TEST(Lookups, FoldersFilesNamesAndPaths) {
  TempFolder root;
  mkdir((root / "Sub").c_str(), 0777);
  WriteFile(root / "Sub/File", "x");
  Folder top = FolderOf(root.Path());
  SInt32 sub_id = 0;
  EXPECT_TRUE(folderExistsUnicode(top.volume, top.dirID, "Sub", &sub_id));
  EXPECT_EQ(FolderOf(root / "Sub").dirID, sub_id);
  // The ID is optional: a null pointer asks only whether the folder exists.
  EXPECT_FALSE(folderExistsUnicode(top.volume, top.dirID, "Missing", nullptr));
  // An item of the other kind does not count, so a folder is not found as a file.
  EXPECT_FALSE(fileExistsUnicode(top.volume, top.dirID, "Sub", nullptr));
  FSSpec file, same;
  ASSERT_TRUE(fileExistsUnicode(top.volume, sub_id, "File", &file));
  Str255 name;
  ASSERT_EQ(noErr, getFolderName(top.volume, sub_id, name));
  EXPECT_EQ("Sub", std::string(reinterpret_cast<char*>(name) + 1, name[0]));
  FSVolumeRefNum volume;
  SInt32 dir;
  // Given a file, this call answers with the folder around it, while getFolderLocation accepts
  // only a folder and returns dupFNErr.
  ASSERT_EQ(noErr, getFolderOrParentLocation(&file, &volume, &dir));
  EXPECT_EQ(sub_id, dir);
  EXPECT_EQ(dupFNErr, getFolderLocation(&file, &volume, &dir));
  char utf8[256];
  ASSERT_EQ(noErr, getFSSpecUTF8Name(&file, utf8));
  EXPECT_STREQ("File", utf8);
  // Specs are equal when the names differ only in case. The next one has the same length but
  // another last byte, and must not match.
  ASSERT_EQ(noErr, fillFSSpec(file.vRefNum, file.parID, reinterpret_cast<const unsigned char*>("\4FILE"), &same));
  EXPECT_TRUE(equalFSSpecs(&file, &same));
  ASSERT_EQ(noErr, fillFSSpec(file.vRefNum, file.parID, reinterpret_cast<const unsigned char*>("\4Fil\xC3"), &same));
  EXPECT_FALSE(equalFSSpecs(&file, &same));
  EXPECT_FALSE(isCopyProtected(&file));
  EXPECT_FALSE(isTrashFolder(top.volume, top.dirID));

  // Colon paths from the volume's name, which compares ignoring case.
  HParamBlockRec pb;
  Str255 volume_name;
  // The call writes the volume's name through this pointer, so it has to be set before the call.
  pb.ioNamePtr = volume_name;
  pb.ioVRefNum = top.volume;
  ASSERT_EQ(noErr, PBHGetVInfoSync(&pb));
  std::string root_path = Utilities::FileRef(RefFor(root.Path()), false).GetPath();
  std::string volume_root = QuoltPathForDirID(top.volume, fsRtDirID);
  // Takes the volume's root off the front, with the slash after it. A root of "/" is itself that
  // slash, so one character goes: "/tmp/x" gives "tmp/x", and then "tmp:x".
  std::string relative = root_path.substr(volume_root == "/" ? 1 : volume_root.size() + 1);
  for (char& c : relative)
    if (c == '/') c = ':';
  std::string volume_text(reinterpret_cast<char*>(volume_name) + 1, volume_name[0]);
  // Upper case proves that the volume's name is matched without regard to case. The cast is needed
  // because toupper is undefined for negative char values.
  for (char& c : volume_text) c = char(std::toupper(static_cast<unsigned char>(c)));
  auto walk = [&](const std::string& path, FSRef* ref) {
    // Widens char by char, which gives correct UTF-16 for ASCII paths only.
    std::u16string units(path.begin(), path.end());
    return makeFSRefFromHFSPath(reinterpret_cast<const UniChar*>(units.data()), UniCharCount(units.size()), ref);
  };
  FSRef ref;
  ASSERT_EQ(noErr, walk(volume_text + ":" + relative + ":Sub:File", &ref));
  EXPECT_EQ(root_path + "/Sub/File", ref.path);
  // With two colons in a row the answer is the folder before them, Sub, with noErr; the name after
  // them has no effect on it.
  ASSERT_EQ(noErr, walk(volume_text + ":" + relative + ":Sub::File", &ref));
  EXPECT_EQ(root_path + "/Sub", ref.path);
  EXPECT_EQ(fnfErr, walk(volume_text + ":" + relative + ":Nothing", &ref));
  EXPECT_EQ(nsvErr, walk("No Such Volume:a", &ref));
}

// Points the runtime directory at a folder of the test's own, so the private folder is made there.
// The member outlives TearDown, so the variable is gone before the folder it names.
class TemporaryFolderTest : public testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  std::string Private() { return runtime_ / "Quolt Temporary Items"; }
  TempFolder runtime_;
};

TEST_F(TemporaryFolderTest, FreeNameInTheFolderOrANewFolderForIt) {
  FSVolumeRefNum volume;
  SInt32 dir;
  // The runtime folder is new, so the private folder is created by this call. The name is free in
  // it, so it is chosen itself.
  ASSERT_EQ(noErr, chooseTemporaryFolder("a.txt", &volume, &dir));
  EXPECT_EQ(FolderOf(Private()).dirID, dir);
  // Now the name is taken, and QuolBBTemp exists with something in it. The existing folder is not
  // reused: a new one with the next free number is made.
  WriteFile(Private() + "/a.txt", "taken");
  mkdir((Private() + "/QuolBBTemp").c_str(), 0700);
  WriteFile(Private() + "/QuolBBTemp/other", "x");
  ASSERT_EQ(noErr, chooseTemporaryFolder("a.txt", &volume, &dir));
  EXPECT_EQ(FolderOf(Private() + "/QuolBBTemp 1").dirID, dir);
  FSSpec spec;
  ASSERT_EQ(noErr, createFileUnicode(volume, dir, "a.txt", 0, 0, false, &spec));
  // The file goes, and its emptied folder with it; other folders stay.
  EXPECT_EQ(noErr, deleteTemporaryItem(&spec));
  EXPECT_FALSE(Exists(Private() + "/QuolBBTemp 1"));
  ASSERT_TRUE(fileExistsUnicode(volume, FolderOf(Private() + "/QuolBBTemp").dirID, "other", &spec));
  EXPECT_EQ(fBsyErr, [&] {
    // A second item keeps the folder from being empty once "other" is deleted. The folder then
    // stays, and fBsyErr reports that.
    WriteFile(Private() + "/QuolBBTemp/second", "y");
    return deleteTemporaryItem(&spec);
  }());
  EXPECT_TRUE(Exists(Private() + "/QuolBBTemp"));
  ASSERT_TRUE(fileExistsUnicode(volume, FolderOf(Private()).dirID, "a.txt", &spec));
  // A file directly in the private folder gives 1 instead of noErr, and the private folder is
  // kept.
  EXPECT_EQ(1, deleteTemporaryItem(&spec));
  EXPECT_TRUE(Exists(Private()));
}

// Resource fork bytes: header, one resource of data, a map with one type.
std::string ResourceFork(UInt16 name_list = 40, UInt32 map_length = 50) {
  // Appends a number with its highest byte first, as resource forks store them: 28 in two bytes is
  // 00 1C.
  auto be = [](std::string& s, UInt32 value, int width) {
    for (int i = width - 1; i >= 0; --i) s += char(value >> (8 * i));
  };
  std::string data;
  be(data, 4, 4);
  data += "abcd";
  // After these 24 bytes and two offsets of 2 bytes, the type list starts at 28. The reference
  // list is 10 bytes further, at 38.
  std::string map(24, '\0');
  be(map, 28, 2);         // type list
  be(map, name_list, 2);  // name list
  be(map, 0, 2);          // one type
  map += "TEXT";
  be(map, 0, 2);   // one reference
  be(map, 10, 2);  // its list, from the type list
  be(map, 128, 2);
  be(map, 0, 2);  // name offset
  be(map, 0, 4);  // attributes and data offset
  be(map, 0, 4);
  map += std::string{3, 'n', 'a', 'm'};
  // The map is 54 bytes long here and is cut to the length asked for. The default of 50 drops the
  // name; 28 ends the map where its type list would begin.
  map.resize(map_length, '\0');
  std::string fork;
  // The header is 16 bytes and the data 8, so the map starts at 24. Lengths are taken after the
  // cut, so the header agrees with a shortened map.
  be(fork, 16, 4);
  be(fork, UInt32(16 + data.size()), 4);
  be(fork, UInt32(data.size()), 4);
  be(fork, UInt32(map.size()), 4);
  return fork + data + map;
}

TEST(ResourceMap, SoundForksAndDamagedOnes) {
  struct Case {
    const char* what;
    std::string fork;
    bool valid;
  };
  const Case cases[] = {
      {"sound", ResourceFork(), true},
      {"empty", "", false},
      {"short", "0123456789", false},
      {"map of 28 bytes", ResourceFork(40, 28), false},
      {"odd name list", ResourceFork(41), false},
      {"name list past the map", ResourceFork(60), false},
  };
  TempFolder root;
  WriteFile(root / "f", "");
  Folder folder = FolderOf(root.Path());
  FSSpec spec;
  ASSERT_TRUE(fileExistsUnicode(folder.volume, folder.dirID, "f", &spec));
  for (const Case& c : cases) {
    FSIORefNum fork;
    ASSERT_EQ(noErr, openFork(&spec, true, fsRdWrPerm, &fork));
    // Empties the fork first, as one file serves all cases. Otherwise the "empty" case would write
    // nothing and still find the sound fork before it.
    setForkSize(fork, fsFromStart, 0);
    ByteCount count = ByteCount(c.fork.size());
    ASSERT_EQ(noErr, writeFork(fork, &count, c.fork.data()));
    closeFork(fork);
    EXPECT_EQ(c.valid, isResourceMapValid(&spec)) << c.what;
  }
  unlink((root / "f").c_str());
  EXPECT_FALSE(isResourceMapValid(&spec));
}

// The hooks below capture nothing, so what they answer and what they saw is kept at namespace
// scope. Set next_reply before each call that opens a dialog.
DownloadDialogReply next_reply;
bool brought_forward = false;
NavSaveRequest last_save;

// With empty hooks the choosers answer as if the user had cancelled, and the drop folder gives
// unimpErr.
TEST(DownloadDialogs, NothingIsChosenWithoutTheWindowsLayer) {
  setDownloadDialogHooks({});
  Handle chosen = NewHandle(0);
  EXPECT_FALSE(chooseFiles("Pick", 0, nullptr, true, chosen));
  FSVolumeRefNum volume;
  SInt32 dir;
  char name[256];
  EXPECT_FALSE(askSaveLocation("Save", reinterpret_cast<const unsigned char*>("\1a"), &volume, &dir, name));
  EXPECT_EQ(unimpErr, getDropFolder(nullptr, &volume, &dir));
  DisposeHandle(chosen);
}

TEST(DownloadDialogs, RepliesBecomeLocationsAndTypedNamesAreChecked) {
  TempFolder root;
  WriteFile(root / "one", "1");
  DownloadDialogHooks hooks;
  hooks.bringApplicationForward = [] { brought_forward = true; };
  hooks.runOpenDialog = [](const NavOpenRequest&, DownloadDialogReply& reply) {
    reply = next_reply;
    return true;
  };
  hooks.runSaveDialog = [](const NavSaveRequest& request, DownloadDialogReply& reply) {
    last_save = request;
    reply = next_reply;
    return true;
  };
  setDownloadDialogHooks(hooks);
  next_reply = {true, {root / "one", root.Path()}, ""};
  // Starts with three stray bytes, so the size check shows that the list replaces the handle's
  // contents and isn't added to them.
  Handle chosen = NewHandle(3);
  ASSERT_TRUE(chooseFiles(nullptr, 0, nullptr, true, chosen));
  ASSERT_EQ(Size(2 * sizeof(FSSpec)), GetHandleSize(chosen));
  FSSpec first;
  std::memcpy(&first, *chosen, sizeof first);
  EXPECT_EQ("one", LeafOf(first));
  DisposeHandle(chosen);

  Folder folder = FolderOf(root.Path());
  FSVolumeRefNum volume;
  SInt32 dir;
  char name[256];
  // The dialog reports success each time, so it is the check of the typed name that turns the
  // answer into false.
  for (const char* bad : {"", ".", "..", "._x"}) {
    next_reply = {true, {root.Path()}, bad};
    EXPECT_FALSE(askSaveLocation("Save", reinterpret_cast<const unsigned char*>("\3abc"), &volume, &dir, name)) << bad;
  }
  EXPECT_TRUE(brought_forward);
  EXPECT_EQ("abc", last_save.defaultName);
  // A slash passes because it is legal in a Mac name. It comes back unchanged and becomes a colon
  // only when the file is created.
  next_reply = {true, {root.Path()}, "a/b.txt"};
  ASSERT_TRUE(askSaveLocation("Save", reinterpret_cast<const unsigned char*>("\3abc"), &volume, &dir, name));
  EXPECT_EQ(folder.dirID, dir);
  EXPECT_STREQ("a/b.txt", name);
  FSSpec spec;
  ASSERT_EQ(noErr, createFileUnicode(volume, dir, name, 0, 0, false, &spec));
  EXPECT_TRUE(Exists(root / "a:b.txt"));
  // A reply needs a folder to save in: no path at all and a path to a file give the same error.
  next_reply = {true, {}, "x"};
  EXPECT_EQ(-4960, getNavReplySaveLocation(&next_reply, &volume, &dir, name));
  next_reply = {true, {root / "one"}, "x"};
  EXPECT_EQ(-4960, getNavReplySaveLocation(&next_reply, &volume, &dir, name));
  // The hooks outlast the test, so they are removed before other tests run.
  setDownloadDialogHooks({});
}

}  // namespace

namespace {

// Asks for no catalog fields, only the spec. It starts zeroed, so a failed lookup returns no
// random contents.
FSSpec DataForkSpecOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)) << path;
  FSSpec spec{};
  EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr));
  return spec;
}

// Takes the length from the handle, so zero bytes are kept, and copies, so the string stays valid
// when the handle is resized.
std::string HandleContents(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

// Each accepted file is added after what the handle already holds, followed by one carriage
// return; an empty file adds just the return. 32000 bytes is the largest size taken.
TEST(ReadDataFork, AppendsEachFileWithACarriageReturnAndRefusesLargeOnes) {
  testpeers::TempFolder folder("read-data-fork");
  testpeers::WriteFile(folder / "empty", "");
  testpeers::WriteFile(folder / "first", "one");
  testpeers::WriteFile(folder / "limit", std::string(32000, 'a'));
  testpeers::WriteFile(folder / "over", std::string(32001, 'b'));

  Handle h = NewHandle(0);
  ASSERT_EQ(noErr, read_data_fork(DataForkSpecOf(folder / "empty"), h));
  EXPECT_EQ(HandleContents(h), "\r");
  ASSERT_EQ(noErr, read_data_fork(DataForkSpecOf(folder / "first"), h));
  EXPECT_EQ(HandleContents(h), "\rone\r");

  ASSERT_EQ(noErr, read_data_fork(DataForkSpecOf(folder / "limit"), h));
  // "\rone\r" is 5 bytes, and the file adds 32000 and its carriage return.
  EXPECT_EQ(GetHandleSize(h), Size(5 + 32001));
  EXPECT_EQ(memFullErr, read_data_fork(DataForkSpecOf(folder / "over"), h));
  EXPECT_EQ(GetHandleSize(h), Size(5 + 32001)) << "a refused file leaves the handle as it was";
  DisposeHandle(h);
}

}  // namespace
