/*
 * Checks the file helpers by running them on files in temporary folders and comparing their status
 * codes and results with fixed values. Names and comments go in and out as Pascal strings through
 * the small converters below, and FolderID turns a folder's path into the volume and directory ID
 * that the helpers take as a location. Steps within a test build on one another: a comment is set
 * before it is copied, and a first file copy must exist before a second one can be refused as a
 * duplicate.
 */
#include "files/FileUtilities.h"

#include "tests/platform/Files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <cstring>

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

namespace {

// Puts the length in one byte before the text, so "File" becomes 4 and then F, i, l, e. The text
// must be at most 255 bytes, or the length byte wraps.
std::string P(const std::string& text) { return std::string(1, char(text.size())) + text; }
// The pointer borrows the string's storage. With a temporary, as in Pascal(P("a")), it is valid
// only until the end of the full expression, which covers the call it is passed to.
const unsigned char* Pascal(const std::string& pascal) { return reinterpret_cast<const unsigned char*>(pascal.data()); }
std::string FromPascal(const unsigned char* pascal) { return std::string((const char*)pascal + 1, pascal[0]); }

// The volume and directory ID of a folder.
std::pair<FSVolumeRefNum, SInt32> FolderID(const std::string& path) {
  FSRef ref = RefFor(path);
  FSCatalogInfo info;
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr));
  return {info.volume, SInt32(info.nodeID)};
}

TEST(FileUtilities, NameFromPath) {
  struct Case {
    const char* path;
    OSErr status;
    const char* name;
  };
  // One trailing colon is dropped, so "Disk:Folder:" gives "Folder". A bare volume, an empty path
  // and a double colon at the end name no file, while a name without colons is returned whole.
  const Case cases[] = {{"Disk:Folder:File", noErr, "File"}, {"Disk:Folder:", noErr, "Folder"},
                        {"Disk:", notAFileErr, ""},          {"", notAFileErr, ""},
                        {"Disk:Folder::", notAFileErr, ""},  {"File", noErr, "File"}};
  for (const Case& c : cases) {
    Str255 name;
    std::string path = P(c.path);
    EXPECT_EQ(c.status, name_from_path(Pascal(path), name)) << c.path;
    if (c.status == noErr) {
      EXPECT_EQ(c.name, FromPascal(name));
    }
  }
}

TEST(FileUtilities, CommentsAreCutAt200AndCopied) {
  TempFolder folder;
  WriteFile(folder / "a", "x");
  WriteFile(folder / "b", "y");
  auto [volume, id] = FolderID(folder.Path());
  Str255 comment;
  // A file without a comment gives an error here, not an empty comment.
  EXPECT_EQ(afpItemNotFound, get_comment(volume, id, Pascal(P("a")), comment));
  // 250 still fits a length byte but exceeds the limit of 200. The differing first character shows
  // that the cut takes the end and keeps the start.
  std::string text(250, 'c');
  text[0] = 'S';
  ASSERT_EQ(noErr, set_comment(volume, id, Pascal(P("a")), Pascal(P(text))));
  ASSERT_EQ(noErr, get_comment(volume, id, Pascal(P("a")), comment));
  EXPECT_EQ(text.substr(0, 200), FromPascal(comment));
  ASSERT_EQ(noErr, copy_comment(volume, id, Pascal(P("a")), volume, id, Pascal(P("b"))));
  ASSERT_EQ(noErr, get_comment(volume, id, Pascal(P("b")), comment));
  EXPECT_EQ(200, comment[0]);
}

TEST(FileUtilities, ForkContentsCopyWithAnyBufferSize) {
  TempFolder folder;
  std::string bytes;
  // The values wrap at 256, and since 7 is odd they run through every byte value, zero included,
  // before repeating.
  for (int i = 0; i < 5000; ++i) bytes.push_back(char(i * 7));
  WriteFile(folder / "src", bytes);
  auto [volume, id] = FolderID(folder.Path());
  // For 5000 bytes, 1000 fits exactly five times, 300 leaves a last piece of 200 after sixteen
  // full ones, and 16384 holds everything at once.
  for (SInt32 size : {1000, 300, 16384}) {
    // Longer than the source, so leftover z's would show if the copy did not shorten the target.
    WriteFile(folder / "dst", std::string(9000, 'z'));
    FSIORefNum in, out;
    ASSERT_EQ(noErr, open_data_fork_deny(volume, id, Pascal(P("src")), dmRdDenyWr | dmRd, &in));
    // Without deny modes on the volume, 3 opens for shared reading and writing.
    ASSERT_EQ(noErr, open_data_fork_deny(volume, id, Pascal(P("dst")), 3, &out));
    std::vector<char> buffer(static_cast<size_t>(size));
    EXPECT_EQ(noErr, copy_fork_contents(in, out, buffer.data(), size));
    FSClose(in);
    FSClose(out);
    EXPECT_EQ(bytes, ReadFile(folder / "dst")) << size;
  }
  EXPECT_EQ(paramErr, copy_fork_contents(1, 2, nullptr, 10));
}

TEST(FileUtilities, FileCopyCarriesForksFinderInformationAndComment) {
  TempFolder from, to;
  WriteFile(from / "doc", "data fork");
  FSRef doc = RefFor(from / "doc");
  HFSUniStr255 rsrc;
  FSGetResourceForkName(&rsrc);
  FSIORefNum refNum;
  ASSERT_EQ(noErr, FSOpenFork(&doc, rsrc.length, rsrc.unicode, fsWrPerm, &refNum));
  ASSERT_EQ(noErr, FSWriteFork(refNum, fsFromStart, 0, 8, "resource", nullptr));
  FSCloseFork(refNum);
  FSSpec spec;
  FSGetCatalogInfo(&doc, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
  // kHasBeenInited is set here so that the check on the copy can show it was cleared, while type
  // and creator were kept.
  FInfo finder = {FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), kHasBeenInited, {0, 0}, 0};
  ASSERT_EQ(noErr, FSpSetFInfo(&spec, &finder));
  auto [sv, sid] = FolderID(from.Path());
  auto [dv, did] = FolderID(to.Path());
  ASSERT_EQ(noErr, set_comment(sv, sid, Pascal(P("doc")), Pascal(P("kept"))));

  // With a null buffer and size 0 the copy still has to succeed, unlike copy_fork_contents, which
  // refuses a null buffer.
  ASSERT_EQ(noErr, file_copy(sv, sid, Pascal(P("doc")), dv, did, nullptr, Pascal(P("copy")), nullptr, 0, true));
  EXPECT_EQ("data fork", ReadFile(to / "copy"));
  SInt64 data = 0, resource = 0;
  ASSERT_EQ(noErr, get_fork_sizes(dv, did, Pascal(P("copy")), &data, &resource));
  EXPECT_EQ(9, data);
  EXPECT_EQ(8, resource);
  FSSpec copy;
  ASSERT_EQ(noErr, spec_make(dv, did, Pascal(P("copy")), &copy));
  FInfo back;
  ASSERT_EQ(noErr, spec_get_finder_info(&copy, &back));
  EXPECT_EQ(FOUR_CHAR_CODE("TEXT"), back.fdType);
  EXPECT_EQ(FOUR_CHAR_CODE("ttxt"), back.fdCreator);
  EXPECT_EQ(0, back.fdFlags & kHasBeenInited);
  Str255 comment;
  ASSERT_EQ(noErr, get_comment(dv, did, Pascal(P("copy")), comment));
  EXPECT_EQ("kept", FromPascal(comment));
  EXPECT_EQ(dupFNErr, file_copy(sv, sid, Pascal(P("doc")), dv, did, nullptr, Pascal(P("copy")), nullptr, 0, false));

  // A write that fails halfway leaves no file at all.
  WriteFile(from / "big", std::string(3 * 1024 * 1024, 'b'));
  // The size limit applies to a whole process, so a child takes it on and the test process stays
  // unrestricted.
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit = {1024 * 1024, 1024 * 1024};
    // By default this signal would kill the child at the limit. Ignored, it lets the write fail
    // with an error that file_copy can report.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips the exit handlers and buffered output inherited from the parent. The exit code
    // carries the result back.
    _exit(file_copy(sv, sid, Pascal(P("big")), dv, did, nullptr, nullptr, nullptr, 0, false) == dskFulErr ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> left;
  FSRef target = RefFor(to.Path());
  FSIterator iterator;
  FSOpenIterator(&target, kFSIterateFlat, &iterator);
  HFSUniStr255 names[8];
  UInt32 count = 0;
  // There is room for eight names, so a partial file left behind would raise the count to 2.
  FSGetCatalogInfoBulk(iterator, 8, &count, nullptr, 0, nullptr, nullptr, nullptr, names);
  FSCloseIterator(iterator);
  EXPECT_EQ(1u, count);  // only "copy"
}

TEST(FileUtilities, WalksAndDeletesFolders) {
  TempFolder folder;
  // mkdir makes one level at a time, so parents come before their subfolders.
  for (const char* sub : {"top", "top/a", "top/a/deep", "top/b"}) mkdir((folder / sub).c_str(), 0755);
  for (const char* file : {"top/1", "top/a/2", "top/a/deep/3", "top/b/4"}) WriteFile(folder / file, "x");
  auto [volume, id] = FolderID(folder.Path());
  std::vector<std::string> seen;
  // Captures nothing, so it can serve as a plain function pointer; the list arrives through the
  // data pointer instead.
  auto record = [](const CInfoPBRec* pb, bool*, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(FromPascal(pb->ioNamePtr));
  };
  // Depth 0 walks all levels, reporting a folder before its contents: "a", then "2", "deep" and
  // "3", and only then "b". Depth 1 below stops at the direct contents.
  ASSERT_EQ(noErr, iterate_directory(volume, id, Pascal(P("top")), 0, record, &seen));
  EXPECT_EQ((std::vector<std::string>{"1", "a", "2", "deep", "3", "b", "4"}), seen);
  seen.clear();
  ASSERT_EQ(noErr, iterate_directory(volume, id, Pascal(P("top")), 1, record, &seen));
  EXPECT_EQ((std::vector<std::string>{"1", "a", "b"}), seen);
  EXPECT_EQ(paramErr, iterate_directory(volume, id, Pascal(P("top")), 0, nullptr, nullptr));
  // The partial path leads to the file "1" inside "top", and a file is refused where a folder is
  // expected.
  EXPECT_EQ(dirNFErr, iterate_directory(volume, id, Pascal(P(":top:1")), 0, record, &seen));
  DInfo info;
  EXPECT_EQ(dirNFErr, get_folder_finder_info(volume, id, Pascal(P(":top:1")), &info));
  ASSERT_EQ(noErr, delete_directory(volume, id, Pascal(P("top"))));
  EXPECT_FALSE(Exists(folder / "top"));
}

TEST(FileUtilities, VolumesHaveCommentsButNeitherServerCopiesNorDenyModes) {
  TempFolder folder;
  auto [volume, id] = FolderID(folder.Path());
  GetVolParmsInfoBuffer parms;
  SInt32 size = sizeof parms;
  ASSERT_EQ(noErr, get_vol_parms(nullptr, volume, &parms, &size));
  EXPECT_TRUE(has_desktop_manager(&parms));
  EXPECT_FALSE(has_copy_file(&parms));
  EXPECT_FALSE(has_open_deny(&parms));
  EXPECT_EQ(noErr, check_volume_lock(nullptr, volume));
  EXPECT_TRUE(is_drop_box_access(3));
  EXPECT_FALSE(is_drop_box_access(7));
  SInt16 ref;
  // Starts as true, so the false below must have been written by the call.
  bool isNew = true;
  ASSERT_EQ(noErr, open_desktop_database(nullptr, volume, &ref, &isNew));
  EXPECT_FALSE(isNew);
  (void)id;
}

TEST(FileUtilities, NamesPathsAndStreams) {
  HFSUniStr255 name;
  // Five bytes of UTF-8 become four units, the last two bytes joining into 0xE9.
  ASSERT_EQ(noErr, pascal_to_unicode_name(Pascal(P("caf\xC3\xA9")), &name));
  EXPECT_EQ(4, name.length);
  EXPECT_EQ(0xE9, name.unicode[3]);
  // These bytes are not valid UTF-8, so each one becomes a unit of the same value.
  ASSERT_EQ(noErr, pascal_to_unicode_name(Pascal(P("\xE9t\xE9")), &name));
  EXPECT_EQ(3, name.length);
  EXPECT_EQ(0xE9, name.unicode[0]);

  TempFolder folder;
  std::string missing = folder / "new.log";
  FSSpec spec;
  // The file is missing but its folder exists, so the spec is filled in despite the error and can
  // be used to create the file.
  ASSERT_EQ(fnfErr, location_from_full_path(SInt16(missing.size()), missing.data(), &spec));
  EXPECT_EQ("new.log", FromPascal(spec.name));
  EXPECT_EQ(nullptr, spec_fopen(&spec, "r"));
  EXPECT_EQ(nullptr, spec_fopen(&spec, "x"));
  FILE* stream = spec_fopen(&spec, "w");
  ASSERT_NE(nullptr, stream);
  std::fputs("line", stream);
  std::fclose(stream);
  EXPECT_EQ("line", ReadFile(missing));
  std::string nowhere = folder / "no/such/file";
  // Here the folder is missing too. The spec still held the earlier location, so the zero below
  // shows that it was cleared.
  EXPECT_EQ(nsvErr, location_from_full_path(SInt16(nowhere.size()), nowhere.data(), &spec));
  EXPECT_EQ(0, spec.vRefNum);
}

}  // namespace
