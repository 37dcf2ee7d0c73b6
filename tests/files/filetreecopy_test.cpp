/*
 * Copies and deletes real folder trees with copy_object and delete_object and checks what is left
 * on disk. The fixture builds a source tree with data, resource forks, Finder information and a
 * comment, and Snapshot turns a tree into a map, so that two trees can be compared in one step.
 * Cases that need a file size limit or another user run in a child process, because such changes
 * would spoil the rest of the test run. The child reports through its exit status, and the parent
 * then inspects the folders.
 */
#include "files/FileTreeCopy.h"

#include "tests/platform/Files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <cstring>
#include <map>
#include <random>

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

namespace {

// Every item under root, sidecars included: relative path → "dir" or the bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Keys start with a slash, as in "/Tree/Doc". A list of folders still to read replaces
  // recursion, beginning with the empty path for root itself.
  std::map<std::string, std::string> items;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string relative = pending.back();
    pending.pop_back();
    DIR* folder = opendir((root + relative).c_str());
    // A folder that can't be opened still has its own "dir" entry, but its contents are left out.
    if (folder == nullptr) continue;
    while (struct dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = relative + "/" + name;
      struct stat info;
      // lstat does not follow links, so a link to a folder isn't walked and can't lead the loop in
      // circles.
      lstat((root + path).c_str(), &info);
      if (S_ISDIR(info.st_mode)) {
        items[path] = "dir";
        pending.push_back(path);
      } else {
        items[path] = ReadFile(root + path);
      }
    }
    closedir(folder);
  }
  return items;
}

// FileInfo fills the 16 bytes exactly (4 + 4 + 2 + 4 + 2), so flags and position are overwritten
// along with type and creator.
void SetFinder(const FSRef& ref, OSType type, OSType creator) {
  FSCatalogInfo info = {};
  FileInfo finder = {type, creator, 0, {10, 20}, 0};
  std::memcpy(info.finderInfo, &finder, 16);
  ASSERT_EQ(noErr, FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info));
}

// The name of the resource fork is asked for and not spelled out. The fork is closed before
// returning, so the later copy finds it complete.
void WriteResourceFork(const FSRef& ref, const std::string& bytes) {
  HFSUniStr255 fork;
  FSGetResourceForkName(&fork);
  FSIORefNum refNum;
  ASSERT_EQ(noErr, FSOpenFork(&ref, fork.length, fork.unicode, fsWrPerm, &refNum));
  ASSERT_EQ(noErr, FSWriteFork(refNum, fsFromStart, 0, ByteCount(bytes.size()), bytes.data(), nullptr));
  ASSERT_EQ(noErr, FSCloseFork(refNum));
}

OSErr SetComment(const FSRef& ref, const std::string& text) {
  FSSpec spec;
  FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
  DTPBRec pb;
  pb.ioVRefNum = spec.vRefNum;
  // Must come before the comment call: it opens the desktop database of the volume and leaves the
  // reference to it in pb.
  PBDTOpenInform(&pb);
  pb.ioNamePtr = spec.name;
  pb.ioDirID = spec.parID;
  pb.ioDTBuffer = const_cast<char*>(text.data());
  pb.ioDTReqCount = SInt32(text.size());
  return PBDTSetCommentSync(&pb);
}

// The text has no terminator, so its length comes from ioDTActCount. A failed call gives an empty
// string, the same as an empty comment.
std::string GetComment(const FSRef& ref) {
  FSSpec spec;
  FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
  DTPBRec pb;
  char buffer[256];
  pb.ioVRefNum = spec.vRefNum;
  PBDTOpenInform(&pb);
  pb.ioNamePtr = spec.name;
  pb.ioDirID = spec.parID;
  pb.ioDTBuffer = buffer;
  pb.ioDTReqCount = 255;
  return PBDTGetCommentSync(&pb) == noErr ? std::string(buffer, size_t(pb.ioDTActCount)) : std::string();
}

// Starts from the same seed in each call, so equal sizes give equal bytes and a shorter result is
// the beginning of a longer one.
std::string RandomBytes(size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = char(random());
  return bytes;
}

// Each test gets a new fixture object, and so a freshly built source and an empty destination.
class FileTreeCopy : public testing::Test {
 protected:
  void SetUp() override {
    mkdir((source / "Tree").c_str(), 0755);
    // Parents stand before their children in this list, since mkdir makes one level at a time.
    // Mode 0750 differs from Tree's 0755, so a copy that used one fixed mode would be noticed.
    for (const char* folder : {"Tree/Nested", "Tree/Nested/Deeper", "Tree/Nested/Deeper/Deepest", "Tree/Empty folder"})
      mkdir((source / folder).c_str(), 0750);
    WriteFile(source / "Tree/empty.txt", "");
    // 10485883 bytes: large enough to pass the 1 MiB limit of the child below, and not a whole
    // number of blocks.
    WriteFile(source / "Tree/big.bin", RandomBytes(10 * 1024 * 1024 + 123));
    WriteFile(source / "Tree/Nested/Deeper/Deepest/leaf.txt", "deep");
    WriteFile(source / "Tree/Doc", "document text");
    FSRef doc = RefFor(source / "Tree/Doc");
    SetFinder(doc, FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"));
    WriteResourceFork(doc, RandomBytes(3000));
    ASSERT_EQ(noErr, SetComment(doc, "Fetched from the server"));
    // With no data at all, this file loses everything if only data forks are copied.
    WriteFile(source / "Tree/Nested/rsrc only", "");
    WriteResourceFork(RefFor(source / "Tree/Nested/rsrc only"), "resources");
    // Finder information on a folder gives it a sidecar as well, which the copy has to carry over.
    FSRef nested = RefFor(source / "Tree/Nested");
    FSCatalogInfo info = {};
    FolderInfo finder = {{1, 2, 3, 4}, 0x0400, {5, 6}, 0};
    std::memcpy(info.finderInfo, &finder, 16);
    ASSERT_EQ(noErr, FSSetCatalogInfo(&nested, kFSCatInfoFinderInfo, &info));
  }

  TempFolder source, destination;
};

TEST_F(FileTreeCopy, CopiesATreeByteForByteAndDeletesItCompletely) {
  FSRef tree = RefFor(source / "Tree"), into = RefFor(destination.Path()), made;
  ASSERT_EQ(noErr, copy_object(&tree, &into, nullptr, 0, kFSCatInfoNone, kCopyFailOnClash, false, false, nullptr,
                               nullptr, &made, nullptr));
  EXPECT_EQ(destination / "Tree", made.path);
  // Sidecars are part of the snapshots, so this also compares resource forks, Finder information
  // and comments byte for byte.
  auto original = Snapshot(source.Path()), copy = Snapshot(destination.Path());
  EXPECT_EQ(original.size(), copy.size());
  EXPECT_TRUE(original == copy);
  // Two trees that both lacked sidecars would be equal too, so their presence is checked
  // separately.
  EXPECT_TRUE(copy.count("/Tree/._Doc") && copy.count("/Tree/._Nested") && copy.count("/Tree/Nested/._rsrc only"));
  // Mode and date are not in a snapshot. A folder's date shows that it is set after the contents
  // are copied, since each new item in a folder changes it.
  struct stat before, after;
  lstat((source / "Tree/Nested").c_str(), &before);
  lstat((destination / "Tree/Nested").c_str(), &after);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  lstat((source / "Tree/big.bin").c_str(), &before);
  lstat((destination / "Tree/big.bin").c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

  // Type, creator and comment read back from the copy.
  FSRef doc = RefFor(destination / "Tree/Doc");
  FSCatalogInfo info;
  ASSERT_EQ(noErr, FSGetCatalogInfo(&doc, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr));
  FileInfo finder;
  std::memcpy(&finder, info.finderInfo, 16);
  EXPECT_EQ(FOUR_CHAR_CODE("TEXT"), finder.fileType);
  EXPECT_EQ(FOUR_CHAR_CODE("ttxt"), finder.fileCreator);
  EXPECT_EQ("Fetched from the server", GetComment(doc));

  // The reference filled in by the copy is used to delete it. An empty snapshot means that no
  // sidecar was left over either.
  ASSERT_EQ(noErr, delete_object(&made));
  EXPECT_TRUE(Snapshot(destination.Path()).empty());
}

TEST_F(FileTreeCopy, AFailingItemIsReportedAndTheOthersStay) {
  // A FIFO is an item that the copy refuses, placed deep enough that items before and after it
  // still have to be copied.
  ASSERT_EQ(0, mkfifo((source / "Tree/Nested/pipe").c_str(), 0644));
  FSRef tree = RefFor(source / "Tree"), into = RefFor(destination.Path());
  struct Seen {
    std::vector<OSErr> statuses;
  } seen;
  // The filter captures nothing so that it converts to a plain function pointer; its list reaches
  // it through the data argument. Returning false lets the copy go on.
  auto filter = [](Boolean, ItemCount, OSErr status, const FSCatalogInfo*, const FSRef*, const FSSpec*,
                   const HFSUniStr255*, void* data) -> Boolean {
    static_cast<Seen*>(data)->statuses.push_back(status);
    return false;
  };
  EXPECT_EQ(afpAccessDenied, copy_object(&tree, &into, nullptr, 0, kFSCatInfoNone, kCopyFailOnClash, false, false,
                                         filter, &seen, nullptr, nullptr));
  // The error is reported once, for the item itself, and not again for the folders around it.
  EXPECT_EQ(1, std::count(seen.statuses.begin(), seen.statuses.end(), afpAccessDenied));
  auto copy = Snapshot(destination.Path());
  EXPECT_FALSE(copy.count("/Tree/Nested/pipe"));
  EXPECT_EQ("deep", copy["/Tree/Nested/Deeper/Deepest/leaf.txt"]);
  EXPECT_EQ(ReadFile(source / "Tree/big.bin"), copy["/Tree/big.bin"]);
  // Files are written under a temporary name first, and none of those names may remain.
  for (const auto& [path, bytes] : copy) EXPECT_EQ(std::string::npos, path.find(".quolt-copy-")) << path;
}

// Copies big.bin in a child whose file size limit stops the copy halfway.
int CopyInLimitedChild(const std::string& file, const std::string& folder, bool survive) {
  // A separate process, because the limit applies to the whole process and the signal would end
  // the test program.
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit = {1024 * 1024, 1024 * 1024}, none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // By default, passing the limit raises a signal that kills the child in the middle of a write.
    // When it is ignored, the write fails instead and copy_object gets to clean up.
    if (survive) signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    FSRef from = RefFor(file), into = RefFor(folder);
    OSErr status =
        copy_object(&from, &into, nullptr, 0, 0, kCopyFailOnClash, false, false, nullptr, nullptr, nullptr, nullptr);
    // _exit skips the exit handlers and output buffers inherited from the test program, which
    // would otherwise run or print twice.
    _exit(status == dskFulErr ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// The child dies without any chance to clean up, so only the order of steps protects the final
// name: it appears once the data is complete.
TEST_F(FileTreeCopy, AnInterruptedCopyLeavesNothingUnderTheFinalName) {
  int status = CopyInLimitedChild(source / "Tree/big.bin", destination.Path(), false);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGXFSZ, WTERMSIG(status));
  auto left = Snapshot(destination.Path());
  EXPECT_FALSE(left.count("/big.bin"));
  // Only the temporary file (and its sidecar) stays, under names no one asked for.
  ASSERT_FALSE(left.empty());
  for (const auto& [path, bytes] : left) EXPECT_NE(std::string::npos, path.find(".quolt-copy-")) << path;
}

TEST_F(FileTreeCopy, AFailedWriteLeavesNothingBehind) {
  int status = CopyInLimitedChild(source / "Tree/big.bin", destination.Path(), true);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 means that the child got dskFulErr from the copy; another status from it would give 1.
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(Snapshot(destination.Path()).empty());
}

// The cases share one destination and run in order. "report 1" and "report 2" exist, so renaming
// gives 3, and the leading dot of ".profile" does not start an extension, so the number goes at
// the end.
TEST_F(FileTreeCopy, NameClashes) {
  for (const char* name : {"report.txt", "report 1.txt", "report 2.txt", "README", ".profile"})
    WriteFile(destination / name, "old");
  WriteFile(source / "report.txt", "new");
  WriteFile(source / "README", "new");
  WriteFile(source / ".profile", "new");
  FSRef into = RefFor(destination.Path()), made;
  struct Case {
    const char* source;
    UInt32 action;
    OSErr status;
    const char* made;
  };
  const Case cases[] = {
      {"report.txt", kCopyRenameOnClash, noErr, "report 3.txt"}, {"README", kCopyRenameOnClash, noErr, "README 1"},
      {".profile", kCopyRenameOnClash, noErr, ".profile 1"},     {"README", kCopyFailOnClash, dupFNErr, nullptr},
      {"report.txt", kCopyReplaceOnClash, noErr, "report.txt"},
  };
  for (const Case& c : cases) {
    FSRef from = RefFor(source / c.source);
    EXPECT_EQ(c.status,
              copy_object(&from, &into, nullptr, 0, 0, c.action, false, false, nullptr, nullptr, &made, nullptr))
        << c.source;
    if (c.made != nullptr) {
      EXPECT_EQ(destination / c.made, made.path);
      EXPECT_EQ("new", ReadFile(destination / c.made));
    }
  }
  // A finished replacement leaves nothing behind under this name.
  EXPECT_FALSE(Exists(destination / ".DeleteMe"));
  // With an item ".DeleteMe" in the way, replacing fails and keeps the old item.
  WriteFile(destination / ".DeleteMe", "blocker");
  FSRef readme = RefFor(source / "README");
  EXPECT_EQ(dupFNErr, copy_object(&readme, &into, nullptr, 0, 0, kCopyReplaceOnClash, false, false, nullptr, nullptr,
                                  nullptr, nullptr));
  EXPECT_EQ("old", ReadFile(destination / "README"));
}

// Both the folder itself and one deeper inside it are refused, as such a copy would find its own
// output among the items to copy.
TEST_F(FileTreeCopy, RefusesToCopyAFolderIntoItself) {
  FSRef tree = RefFor(source / "Tree");
  for (const char* inside : {"Tree", "Tree/Nested/Deeper"}) {
    FSRef into = RefFor(source / inside);
    EXPECT_EQ(kCopyIntoItselfErr, copy_object(&tree, &into, nullptr, 0, 0, kCopyFailOnClash, false, false, nullptr,
                                              nullptr, nullptr, nullptr));
  }
  EXPECT_FALSE(Exists(source / "Tree/Nested/Deeper/Tree"));
}

// A depth of 1 takes the items directly in Tree and makes its subfolders without filling them. The
// other tests pass 0, which sets no limit.
TEST_F(FileTreeCopy, OneLevelMakesSubfoldersEmpty) {
  FSRef tree = RefFor(source / "Tree"), into = RefFor(destination.Path());
  ASSERT_EQ(noErr, copy_object(&tree, &into, nullptr, 1, 0, kCopyFailOnClash, false, false, nullptr, nullptr, nullptr,
                               nullptr));
  EXPECT_TRUE(Exists(destination / "Tree/Doc"));
  EXPECT_TRUE(Exists(destination / "Tree/Nested"));
  EXPECT_FALSE(Exists(destination / "Tree/Nested/Deeper"));
}

// Answering true ends the copy with a status of its own, so a caller can tell a stop from a
// failure.
TEST_F(FileTreeCopy, AFilterCanStopAFolderCopy) {
  FSRef tree = RefFor(source / "Tree"), into = RefFor(destination.Path());
  auto stop = [](Boolean, ItemCount, OSErr, const FSCatalogInfo*, const FSRef*, const FSSpec*, const HFSUniStr255*,
                 void*) -> Boolean { return true; };
  EXPECT_EQ(kCopyStoppedByFilterErr,
            copy_object(&tree, &into, nullptr, 0, 0, kCopyFailOnClash, false, false, stop, nullptr, nullptr, nullptr));
  // For a single file the answer changes nothing.
  FSRef doc = RefFor(source / "Tree/Doc");
  EXPECT_EQ(noErr,
            copy_object(&doc, &into, nullptr, 0, 0, kCopyFailOnClash, false, false, stop, nullptr, nullptr, nullptr));
}

TEST_F(FileTreeCopy, AnOddSizedFileEndsAtItsOwnSize) {
  // 1000 is 512 + 488, so a copy that wrote whole blocks would come out at 1024 bytes.
  WriteFile(source / "thousand", RandomBytes(1000));
  FSRef from = RefFor(source / "thousand"), into = RefFor(destination.Path());
  ASSERT_EQ(noErr, copy_object(&from, &into, nullptr, 0, 0, kCopyFailOnClash, false, false, nullptr, nullptr, nullptr,
                               nullptr));
  EXPECT_EQ(ReadFile(source / "thousand"), ReadFile(destination / "thousand"));
}

TEST(FileTreeDelete, RefusesNullsAndEmptiesFolders) {
  EXPECT_EQ(paramErr, delete_object(nullptr));
  EXPECT_EQ(paramErr,
            copy_object(nullptr, nullptr, nullptr, 0, 0, 0, false, false, nullptr, nullptr, nullptr, nullptr));
  TempFolder folder;
  mkdir((folder / "a").c_str(), 0755);
  mkdir((folder / "a/b").c_str(), 0755);
  WriteFile(folder / "a/b/c", "x");
  // A sidecar without its main file. It has to go as well, because a folder that still holds it
  // can't be removed by the last call.
  WriteFile(folder / "a/._orphan", "left by another system");
  FSRef a = RefFor(folder / "a");
  ASSERT_EQ(noErr, delete_folder_contents(&a));
  EXPECT_TRUE(Exists(folder / "a"));
  EXPECT_FALSE(Exists(folder / "a/b"));
  ASSERT_EQ(noErr, delete_object(&a));
  EXPECT_FALSE(Exists(folder / "a"));
}

}  // namespace

namespace {

// Runs f as an unprivileged user in a child, on folders that user owns: the
// permission checks that root skips then apply.
template <class F>
int AsNobody(const std::vector<std::string>& folders, F f) {
  // Ownership is changed while the process still has the right to do so. Links are neither
  // followed by the walk nor by lchown, so nothing outside the folders changes hands.
  for (const auto& folder : folders)
    nftw(
        folder.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return lchown(path, 65534, 65534); }, 16,
        FTW_PHYS);
  pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user ID is given up, the process may no longer change its
    // group. Exit status 2 keeps a failed switch apart from a false result of f.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(f() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // -1 stands for a child ended by a signal, so a crash can't pass as a result of f.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileTreePermissions, ReadOnlyFoldersFillAndUnreadableFilesAreReported) {
  TempFolder source, destination;
  mkdir((source / "Tree").c_str(), 0755);
  mkdir((source / "Tree/Read only").c_str(), 0755);
  WriteFile(source / "Tree/Read only/inside.txt", "inside");
  WriteFile(source / "Tree/secret", "hidden");
  WriteFile(source / "Tree/plain", "plain");
  // Modes are tightened only after the files are written, since the folder takes no new items
  // afterwards.
  chmod((source / "Tree/secret").c_str(), 0);
  chmod((source / "Tree/Read only").c_str(), 0555);
  int result = AsNobody({source.Path(), destination.Path()}, [&] {
    FSRef tree = RefFor(source / "Tree"), into = RefFor(destination.Path());
    return copy_object(&tree, &into, nullptr, 0, 0, kCopyFailOnClash, false, false, nullptr, nullptr, nullptr,
                       nullptr) == afpAccessDenied;
  });
  // 0 means that the copy returned afpAccessDenied for the unreadable file, while the checks below
  // show that the other items arrived.
  EXPECT_EQ(0, result);
  EXPECT_EQ("inside", ReadFile(destination / "Tree/Read only/inside.txt"));
  EXPECT_EQ("plain", ReadFile(destination / "Tree/plain"));
  EXPECT_FALSE(Exists(destination / "Tree/secret"));
  struct stat info;
  ASSERT_EQ(0, lstat((destination / "Tree/Read only").c_str(), &info));
  // The copy ends up read-only like its source although a file was put into it, so the final mode
  // has to be set after filling.
  EXPECT_EQ(0555u, info.st_mode & 0777);
  // Gives back write permission, so that the file inside can be removed with the temporary folder.
  chmod((destination / "Tree/Read only").c_str(), 0755);
}

}  // namespace
