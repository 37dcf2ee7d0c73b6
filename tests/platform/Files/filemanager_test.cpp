/*
 * Exercises the File Manager calls against real files in a temporary folder and compares their
 * results with what plain file access sees on disk. A test usually gets a reference to the folder
 * with RefFor, makes items in it through the calls, and passes the returned references on to the
 * fork, catalog, rename, move and delete calls. CreateFile, WriteFork and ReadFork wrap the common
 * steps and check statuses on the way. Other tests cover the special folders, which depend on
 * environment variables, and early write-back, which must not alter a fork or leave its file open.
 */
#include "platform/Files/Folders.h"
#include "platform/Files/LookupBatch.h"
#include "tests/platform/Files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

namespace {

// The returned reference means something only when the creation succeeded; callers that expect an
// error ignore it.
FSRef CreateFile(const FSRef& folder, const std::u16string& name, OSErr expected = noErr) {
  HFSUniStr255 uni = UniName(name);
  FSRef made;
  EXPECT_EQ(expected, FSCreateFileUnicode(&folder, uni.length, uni.unicode, kFSCatInfoNone, nullptr, &made, nullptr));
  return made;
}

// Opens the fork, writes from its start and closes it again, so a later lookup or read finds the
// bytes in place. It returns nothing because ASSERT_EQ can be used only in a void function.
void WriteFork(const FSRef& ref, bool resource, const std::string& bytes) {
  HFSUniStr255 fork;
  resource ? FSGetResourceForkName(&fork) : FSGetDataForkName(&fork);
  FSIORefNum refNum;
  // Stops here on failure, since refNum would have no value for the calls below.
  ASSERT_EQ(noErr, FSOpenFork(&ref, fork.length, fork.unicode, fsRdWrPerm, &refNum));
  ByteCount written = 0;
  EXPECT_EQ(noErr, FSWriteFork(refNum, fsFromStart, 0, ByteCount(bytes.size()), bytes.data(), &written));
  EXPECT_EQ(bytes.size(), written);
  EXPECT_EQ(noErr, FSCloseFork(refNum));
}

std::string ReadFork(const FSRef& ref, bool resource) {
  HFSUniStr255 fork;
  resource ? FSGetResourceForkName(&fork) : FSGetDataForkName(&fork);
  FSIORefNum refNum;
  EXPECT_EQ(noErr, FSOpenFork(&ref, fork.length, fork.unicode, fsRdPerm, &refNum));
  SInt64 size = 0;
  FSGetForkSize(refNum, &size);
  // Ten bytes more than the fork holds are requested, so the read has to run into the end. For a
  // fork of 14 bytes the buffer is 24, the status eofErr and the count 14.
  std::string bytes(size_t(size) + 10, '\0');
  ByteCount got = 0;
  EXPECT_EQ(eofErr, FSReadFork(refNum, fsFromStart, 0, ByteCount(bytes.size()), bytes.data(), &got));
  FSCloseFork(refNum);
  // Cuts off the surplus; the count from the read decides the length, not the size asked for
  // before it.
  bytes.resize(got);
  return bytes;
}

TEST(FileManager, ErrnoValuesBecomeMacStatuses) {
  const std::pair<int, OSErr> table[] = {{ENOENT, fnfErr},         {EEXIST, dupFNErr},   {EACCES, afpAccessDenied},
                                         {EPERM, afpAccessDenied}, {ENOSPC, dskFulErr},  {EBUSY, fBsyErr},
                                         {ENOTDIR, dirNFErr},      {ENOTEMPTY, fBsyErr}, {EXDEV, diffVolErr},
                                         {EROFS, wPrErr},          {EIO, ioErr}};
  // Some statuses stand for two errors: EACCES and EPERM both mean access denied, and a folder
  // that is not empty is reported as busy.
  for (auto [number, status] : table) EXPECT_EQ(status, QuoltFileErrorFromErrno(number)) << std::strerror(number);
}

TEST(FileManager, ForksAndFinderInformationLiveInTheSidecar) {
  TempFolder folder;
  FSRef parent = RefFor(folder.Path());
  FSRef file = CreateFile(parent, u"Report");
  EXPECT_FALSE(Exists(folder / "._Report"));  // nothing to keep yet
  WriteFork(file, false, "data bytes");
  // Data bytes go to the plain file itself, so writing them gives no reason for a sidecar.
  EXPECT_FALSE(Exists(folder / "._Report"));
  WriteFork(file, true, "resource bytes");
  EXPECT_TRUE(Exists(folder / "._Report"));
  EXPECT_EQ("data bytes", ReadFile(folder / "Report"));
  EXPECT_EQ("data bytes", ReadFork(file, false));
  EXPECT_EQ("resource bytes", ReadFork(file, true));

  FSCatalogInfo info = {};
  FileInfo finder = {FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), kHasBeenInited, {3, 4}, 0};
  // The catalog record keeps Finder information as raw bytes, hence the copy: 4 for the type, 4
  // for the creator, 2 for flags, 4 for the position and 2 for the last field make 16.
  std::memcpy(info.finderInfo, &finder, 16);
  ASSERT_EQ(noErr, FSSetCatalogInfo(&file, kFSCatInfoFinderInfo, &info));
  FSCatalogInfo back = {};
  ASSERT_EQ(noErr, FSGetCatalogInfo(
                       &file, kFSCatInfoFinderInfo | kFSCatInfoDataSizes | kFSCatInfoRsrcSizes | kFSCatInfoNodeFlags,
                       &back, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(&finder, back.finderInfo, 16));
  // "data bytes" has 10 characters and "resource bytes" has 14, so each size must come from its
  // own fork.
  EXPECT_EQ(10u, back.dataLogicalSize);
  EXPECT_EQ(14u, back.rsrcLogicalSize);
  EXPECT_EQ(0, back.nodeFlags & kFSNodeIsDirectoryMask);
  // Big-endian in the file, as other systems read it.
  std::string sidecar = ReadFile(folder / "._Report");
  // The flags 0x0100 appear as 01 00 and the position {3, 4} as 00 03 00 04. The length 14 is
  // given because the zeros would otherwise end the string early.
  EXPECT_NE(std::string::npos, sidecar.find(std::string("TEXTttxt\x01\x00\x00\x03\x00\x04", 14)));
}

// A lookup batch answers from what it saw, and forgets what a call changes:
// every change made through the calls within one is seen by the next call.
TEST(FileManager, ALookupBatchSeesEveryChangeMadeThroughTheCalls) {
  TempFolder folder;
  FSRef parent = RefFor(folder.Path());
  // Stays in force until the end of the test. Being declared after the folder, it is destroyed
  // before the folder is removed.
  QuoltFileLookupBatch batch;
  FSRef file = CreateFile(parent, u"Growing");
  // Asks for both sizes in one call, so one lookup depends on the data file and on the sidecar.
  auto size = [&](const FSRef& ref) {
    FSCatalogInfo info = {};
    EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr));
    return std::make_pair(info.dataLogicalSize, info.rsrcLogicalSize);
  };
  // This lookup gives the batch something to remember, an empty file without a sidecar, which the
  // writes below must make it forget.
  EXPECT_EQ(size(file), std::make_pair(UInt64(0), UInt64(0)));
  WriteFork(file, false, "ten bytes!");
  EXPECT_EQ(size(file).first, 10u) << "written";
  WriteFork(file, true, "a resource");
  EXPECT_EQ(size(file).second, 10u) << "its sidecar, missing before, written";
  FSCatalogInfo info = {};
  FileInfo finder = {FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttxt"), 0, {0, 0}, 0};
  std::memcpy(info.finderInfo, &finder, 16);
  ASSERT_EQ(noErr, FSSetCatalogInfo(&file, kFSCatInfoFinderInfo, &info));
  FSCatalogInfo back = {};
  ASSERT_EQ(noErr, FSGetCatalogInfo(&file, kFSCatInfoFinderInfo, &back, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(&finder, back.finderInfo, 16)) << "its information set";
  ASSERT_EQ(noErr, FSDeleteObject(&file));
  EXPECT_EQ(fnfErr, FSGetCatalogInfo(&file, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr)) << "deleted";
  FSRef again = CreateFile(parent, u"Growing");
  // The new file has the name of the deleted one. A sidecar left behind, or still remembered,
  // would show here as a resource size of 10.
  EXPECT_EQ(size(again), std::make_pair(UInt64(0), UInt64(0))) << "made anew, without the old sidecar";
  // A folder renamed is found under its new name only.
  FSRef sub;
  HFSUniStr255 sub_name = UniName(u"Sub");
  ASSERT_EQ(noErr, FSCreateDirectoryUnicode(&parent, sub_name.length, sub_name.unicode, kFSCatInfoNone, nullptr, &sub,
                                            nullptr, nullptr));
  CreateFile(sub, u"inside");
  HFSUniStr255 renamed = UniName(u"Renamed");
  FSRef moved;
  ASSERT_EQ(noErr, FSRenameUnicode(&sub, renamed.length, renamed.unicode, kTextEncodingUnknown, &moved));
  // The old reference stops working after the rename; the one the call returned has to be used
  // from then on.
  EXPECT_EQ(fnfErr, FSGetCatalogInfo(&sub, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr));
  EXPECT_EQ(noErr, FSGetCatalogInfo(&moved, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr));
  EXPECT_TRUE(Exists(folder / "Renamed/inside"));
}

TEST(FileManager, CommentsAreKeptThroughTheDesktopCalls) {
  TempFolder folder;
  WriteFile(folder / "notes.txt", "x");
  FSSpec spec;
  FSRef ref = RefFor(folder / "notes.txt");
  ASSERT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr));
  DTPBRec pb;
  // One parameter block serves the whole test, so what the open call stores in it is still there
  // for the comment calls.
  pb.ioVRefNum = spec.vRefNum;
  ASSERT_EQ(noErr, PBDTOpenInform(&pb));
  char buffer[256];
  pb.ioNamePtr = spec.name;
  pb.ioDirID = spec.parID;
  pb.ioDTBuffer = buffer;
  pb.ioDTReqCount = 255;
  // An item without a comment is reported as not found, which differs from having an empty
  // comment.
  EXPECT_EQ(afpItemNotFound, PBDTGetCommentSync(&pb));
  std::strcpy(buffer, "From the server");
  // When setting, the request count is the length of the text without its terminator, here 15;
  // when getting, it is the room in the buffer.
  pb.ioDTReqCount = SInt32(std::strlen(buffer));
  ASSERT_EQ(noErr, PBDTSetCommentSync(&pb));
  // Clears the text just sent, so that the comparison below cannot succeed on leftovers.
  std::memset(buffer, 0, sizeof buffer);
  pb.ioDTReqCount = 255;
  ASSERT_EQ(noErr, PBDTGetCommentSync(&pb));
  // The length comes from ioDTActCount, so the test does not depend on a terminating zero.
  EXPECT_EQ("From the server", std::string(buffer, size_t(pb.ioDTActCount)));
}

TEST(FileManager, SidecarsGoWithRenamesMovesAndDeletions) {
  TempFolder folder;
  FSRef parent = RefFor(folder.Path());
  HFSUniStr255 sub = UniName(u"Sub");
  FSRef subfolder;
  ASSERT_EQ(noErr, FSCreateDirectoryUnicode(&parent, sub.length, sub.unicode, kFSCatInfoNone, nullptr, &subfolder,
                                            nullptr, nullptr));
  FSRef file = CreateFile(parent, u"a");
  // Writing a resource fork is what creates "._a", the sidecar that the steps below follow.
  WriteFork(file, true, "rsrc");
  HFSUniStr255 b = UniName(u"b");
  FSRef renamed, moved;
  ASSERT_EQ(noErr, FSRenameUnicode(&file, b.length, b.unicode, kTextEncodingUnknown, &renamed));
  EXPECT_TRUE(Exists(folder / "._b"));
  EXPECT_FALSE(Exists(folder / "._a"));
  ASSERT_EQ(noErr, FSMoveObject(&renamed, &subfolder, &moved));
  // Reading through the new reference proves that the fork arrived in Sub, not merely that its
  // file left the old folder.
  EXPECT_EQ("rsrc", ReadFork(moved, true));
  EXPECT_FALSE(Exists(folder / "._b"));
  // A rename never replaces an item.
  FSRef other = CreateFile(subfolder, u"c");
  HFSUniStr255 c = UniName(u"c");
  // Both b and c are in Sub now, so the new name is taken.
  EXPECT_EQ(dupFNErr, FSRenameUnicode(&moved, c.length, c.unicode, kTextEncodingUnknown, nullptr));
  // A folder with items in it is not deleted along with them; it must be emptied first, which the
  // next calls do.
  EXPECT_EQ(fBsyErr, FSDeleteObject(&subfolder));
  ASSERT_EQ(noErr, FSDeleteObject(&moved));
  ASSERT_EQ(noErr, FSDeleteObject(&other));
  EXPECT_FALSE(Exists(folder / "Sub/._b"));
  ASSERT_EQ(noErr, FSDeleteObject(&subfolder));
  EXPECT_FALSE(Exists(folder / "Sub"));
}

TEST(FileManager, NamesStayInsideTheirFolder) {
  TempFolder folder;
  FSRef parent = RefFor(folder.Path());
  // A slash in a Mac name is a colon on disk.
  CreateFile(parent, u"a/b");
  EXPECT_TRUE(Exists(folder / "a:b"));
  // Besides the empty name and the two names that stand for folders, the prefix "._" is refused,
  // because such a file would be taken for the sidecar of another item.
  const std::u16string bad[] = {u"", u".", u"..", u"._x"};
  for (const auto& name : bad) CreateFile(parent, name, bdNamErr);
  // The same Mac name leads to the same "a:b" on disk, so the second attempt finds it taken.
  CreateFile(parent, u"a/b", dupFNErr);
  FSIterator iterator;
  // Written directly, since the File Manager calls refuse such a name. The listing below must
  // leave it out even though it belongs to no item.
  WriteFile(folder / "._orphan", "x");
  ASSERT_EQ(noErr, FSOpenIterator(&parent, kFSIterateFlat, &iterator));
  // Room for four, so that an item listed by mistake would raise the count above 1.
  HFSUniStr255 names[4];
  UInt32 count = 0;
  // A batch that is only partly filled still returns noErr; the end is reported by the following
  // call, which has nothing more to give.
  EXPECT_EQ(noErr,
            FSGetCatalogInfoBulk(iterator, 4, &count, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr, names));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(u"a/b", std::u16string(reinterpret_cast<char16_t*>(names[0].unicode), names[0].length));
  EXPECT_EQ(errFSNoMoreItems,
            FSGetCatalogInfoBulk(iterator, 4, &count, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr, names));
  FSCloseIterator(iterator);
}

TEST(FileManager, ReferencesNoticeAReplacedItem) {
  TempFolder folder;
  WriteFile(folder / "a", "1");
  FSRef ref = RefFor(folder / "a");
  WriteFile(folder / "b", "2");
  // The path "a" exists again after this, but it now leads to another file, so a reference that
  // compared nothing but the path would wrongly accept it.
  rename((folder / "b").c_str(), (folder / "a").c_str());
  FSCatalogInfo info;
  EXPECT_EQ(fnfErr, FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr));
}

TEST(FileManager, SpecsNameItemsByFolderAndName) {
  TempFolder folder;
  mkdir((folder / "Sub").c_str(), 0755);
  WriteFile(folder / "Sub/file", "abc");
  FSRef sub = RefFor(folder / "Sub");
  FSCatalogInfo info;
  // The folder's node ID serves as the directory ID in the calls below.
  ASSERT_EQ(noErr, FSGetCatalogInfo(&sub, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr));
  FSSpec spec;
  // Names are Pascal strings with the length in the first byte. The literal is split because in
  // "\x04file" the f would be read as part of the hexadecimal number.
  ASSERT_EQ(noErr, FSMakeFSSpec(info.volume, SInt32(info.nodeID),
                                (const unsigned char*)"\x04"
                                                      "file",
                                &spec));
  EXPECT_EQ(SInt32(info.nodeID), spec.parID);
  // A missing last part gives fnfErr and still means that the folder was found; a missing folder
  // on the way, like x below, gives dirNFErr.
  EXPECT_EQ(fnfErr, FSMakeFSSpec(info.volume, SInt32(info.nodeID),
                                 (const unsigned char*)"\x04"
                                                       "none",
                                 &spec));
  EXPECT_EQ(dirNFErr, FSMakeFSSpec(info.volume, SInt32(info.nodeID),
                                   (const unsigned char*)"\x06"
                                                         ":x:one",
                                   &spec));
  // Relative paths: up to the parent and down again.
  ASSERT_EQ(noErr, FSMakeFSSpec(info.volume, SInt32(info.nodeID),
                                (const unsigned char*)"\x0A"
                                                      "::Sub:file",
                                &spec));
  FSIORefNum refNum;
  // The spec comes from "::Sub:file", where the double colon climbs from Sub to its parent before
  // going down again. Opening it shows that it leads to the real file.
  ASSERT_EQ(noErr, FSpOpenDF(&spec, fsRdPerm, &refNum));
  char buffer[8];
  SInt32 count = 8;
  // Eight bytes are asked for and the file has three, so the call reports eofErr and lowers count
  // to 3.
  EXPECT_EQ(eofErr, FSRead(refNum, &count, buffer));
  EXPECT_EQ(3, count);
  EXPECT_EQ(noErr, FSClose(refNum));
  CInfoPBRec pb;
  Str255 name;
  pb.ioNamePtr = name;
  pb.ioVRefNum = info.volume;
  pb.ioDirID = SInt32(info.nodeID);
  // A positive index asks for that item of the folder in ioDirID, counted from 1, and the call
  // fills in the name buffer.
  pb.ioFDirIndex = 1;
  ASSERT_EQ(noErr, PBGetCatInfoSync(&pb));
  EXPECT_EQ(3, pb.ioFlLgLen);
  EXPECT_EQ("file", std::string((char*)name + 1, name[0]));
  // Sub holds one item, so index 2 is past the end; fnfErr is how a caller counting upwards learns
  // to stop.
  pb.ioFDirIndex = 2;
  EXPECT_EQ(fnfErr, PBGetCatInfoSync(&pb));
}

TEST(FileManager, AFifoIsNoFileToOpen) {
  TempFolder folder;
  ASSERT_EQ(0, mkfifo((folder / "pipe").c_str(), 0644));
  FSRef ref = RefFor(folder / "pipe");
  FSIORefNum refNum;
  // Opening a pipe for reading normally waits until someone opens it for writing. No one does
  // here, so the call must refuse it without waiting. The empty fork name stands for the data
  // fork.
  EXPECT_EQ(afpAccessDenied, FSOpenFork(&ref, 0, nullptr, fsRdPerm, &refNum));
}

TEST(FolderManager, SpecialFoldersAreTheXdgFolders) {
  TempFolder home;
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);
  mkdir((home / "conf").c_str(), 0700);
  WriteFile(home / "conf/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  FSRef ref;
  // The setting names a folder that does not exist yet: without permission to create it the call
  // fails, and with permission it makes the folder.
  EXPECT_EQ(fnfErr, FSFindFolder(kUserDomain, kDownloadsFolderType, kDontCreateFolder, &ref));
  ASSERT_EQ(noErr, FSFindFolder(kUserDomain, kDownloadsFolderType, kCreateFolder, &ref));
  // "$HOME" in the settings file was replaced by the value set above, giving the Fetched folder
  // inside the temporary one.
  EXPECT_EQ(home / "Fetched", ref.path);
  ASSERT_EQ(noErr, FSFindFolder(kUserDomain, kPreferencesFolderType, kDontCreateFolder, &ref));
  EXPECT_EQ(home / "conf", ref.path);
  // An unknown folder type is refused even when creating is allowed, as there is no path to
  // create.
  EXPECT_EQ(fnfErr, FSFindFolder(kUserDomain, FOUR_CHAR_CODE("zzzz"), kCreateFolder, &ref));
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", old_home.c_str(), 1);
}

}  // namespace

// Starting a data fork's write-back early changes none of its bytes, in the
// range or beyond its end; a resource fork (kept in the sidecar) and a
// closed fork are refused or left alone as the other fork calls do.
TEST(FileManager, StartingWriteBackEarlyKeepsTheForksBytes) {
  TempFolder folder;
  FSRef file = CreateFile(RefFor(folder.Path()), u"Large");
  std::string bytes(3 << 20, '\0');
  // Each byte is computed from its position, so bytes that are lost or land in the wrong place
  // show up in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  HFSUniStr255 data;
  FSGetDataForkName(&data);
  FSIORefNum refNum;
  ASSERT_EQ(noErr, FSOpenFork(&file, data.length, data.unicode, fsRdWrPerm, &refNum));
  // The first megabyte, the remaining two, a range starting where the finished fork ends, an empty
  // range and one with a negative offset.
  const struct {
    SInt64 offset, length;
  } ranges[] = {{0, 1 << 20}, {1 << 20, 2 << 20}, {3 << 20, 8 << 20}, {0, 0}, {-1, 5}};
  ByteCount done = 0;
  for (const auto& range : ranges) {
    SCOPED_TRACE(std::to_string(range.offset) + "+" + std::to_string(range.length));
    ByteCount written = 0;
    // 3145728 / 5 gives 629145, and five such pieces leave 3 bytes for the write after the loop.
    // After the first piece the range of one megabyte already reaches past what has been written.
    const ByteCount piece = bytes.size() / std::size(ranges);
    // Writes at the mark, so the piece lands correctly only if the write-back before it did not
    // move the mark.
    EXPECT_EQ(noErr, FSWriteFork(refNum, fsAtMark, 0, piece, bytes.data() + done, &written));
    done += written;
    EXPECT_EQ(noErr, QuoltStartForkWriteBack(refNum, range.offset, range.length));
  }
  ByteCount written = 0;
  EXPECT_EQ(noErr, FSWriteFork(refNum, fsAtMark, 0, bytes.size() - done, bytes.data() + done, &written));
  EXPECT_EQ(noErr, FSFlushFork(refNum));
  EXPECT_EQ(noErr, FSCloseFork(refNum));
  // The number of a closed fork is refused, even for a range that was valid before.
  EXPECT_EQ(rfNumErr, QuoltStartForkWriteBack(refNum, 0, 1 << 20));
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MB.
  EXPECT_TRUE(ReadFork(file, false) == bytes);

  WriteFork(file, true, "resource bytes");
  HFSUniStr255 resource;
  FSGetResourceForkName(&resource);
  ASSERT_EQ(noErr, FSOpenFork(&file, resource.length, resource.unicode, fsRdWrPerm, &refNum));
  EXPECT_EQ(noErr, QuoltStartForkWriteBack(refNum, 0, 1 << 20));
  EXPECT_EQ(noErr, FSCloseFork(refNum));
  EXPECT_EQ("resource bytes", ReadFork(file, true));
  EXPECT_TRUE(ReadFork(file, false) == bytes);
}

namespace {

// The descriptors of this process that name a file inside the folder.
std::vector<std::string> DescriptorsInto(const std::filesystem::path& folder) {
  // The links in /proc/self/fd show resolved paths, so the folder is resolved too. The slash at
  // the end keeps out a neighbour whose name merely starts the same way.
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor may be closed between the listing and this read; the error code lets such an
    // entry be skipped instead of throwing.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.compare(0, prefix.size(), prefix) == 0) found.push_back(target);
  }
  return found;
}

}  // namespace

// Early write-backs run on copies of the forks' descriptors. Closing a fork,
// however far its write-backs have come (many still waiting, one, or all
// made to reach the disk first), leaves no descriptor of its file open and
// its bytes whole, while the other forks' write-backs go on.
TEST(FileManager, WriteBacksOfClosedForksLeaveNoDescriptorBehind) {
  TempFolder folder;
  constexpr size_t kStretch = 1 << 20;
  const struct {
    const char* name;
    int stretches;
    bool synced;  // the file was made to reach the disk before the close
  } cases[] = {{"Queued", 12, false}, {"One", 1, false}, {"Synced", 6, true}, {"Many", 24, false}};
  HFSUniStr255 data;
  FSGetDataForkName(&data);
  // Keeps the expected bytes beside the reference and the open fork, because they are compared
  // only after the fork has been closed.
  struct Opened {
    FSRef file;
    std::string bytes;
    FSIORefNum refNum = 0;
  };
  std::vector<Opened> forks;
  // All open at once, so that a fork closes while others' write-backs wait.
  for (const auto& item : cases) {
    Opened fork;
    // Widens the name one character at a time, which is right for plain ASCII names like these.
    fork.file = CreateFile(RefFor(folder.Path()), std::u16string(item.name, item.name + std::strlen(item.name)));
    fork.bytes.resize(size_t(item.stretches) * kStretch);
    for (size_t i = 0; i < fork.bytes.size(); ++i) fork.bytes[i] = char((i * 40503u + size_t(item.stretches)) >> 7);
    ASSERT_EQ(noErr, FSOpenFork(&fork.file, data.length, data.unicode, fsRdWrPerm, &fork.refNum));
    // Each megabyte gets its own write-back request directly after it is written, so requests can
    // pile up: 12 + 1 + 6 + 24 = 43 across the four forks.
    for (int stretch = 0; stretch < item.stretches; ++stretch) {
      ByteCount written = 0;
      ASSERT_EQ(noErr, FSWriteFork(fork.refNum, fsAtMark, 0, kStretch, fork.bytes.data() + size_t(stretch) * kStretch,
                                   &written));
      ASSERT_EQ(noErr, QuoltStartForkWriteBack(fork.refNum, SInt64(stretch) * SInt64(kStretch), SInt64(kStretch)));
    }
    forks.push_back(std::move(fork));
  }
  // Forks close in the order they were opened, so the first three close while at least one other
  // is still open.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = std::filesystem::canonical(forks[i].file.path).string();
    if (cases[i].synced) {
      // fsync works on the file, whichever descriptor wrote to it, so a separate one will do. It
      // is closed again before the check below, which would otherwise find it.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_LE(0, fd);
      EXPECT_EQ(0, fsync(fd));
      ::close(fd);
    }
    EXPECT_EQ(noErr, FSCloseFork(forks[i].refNum));
    // Checked straight after the close, so the copies must be gone when FSCloseFork returns.
    // Descriptors of the other forks may still be listed, hence the comparison with this one path.
    for (const std::string& left : DescriptorsInto(folder.Path())) EXPECT_NE(path, left);
    EXPECT_TRUE(ReadFork(forks[i].file, false) == forks[i].bytes);
  }
  // With all four forks closed, nothing in the folder may be open any longer.
  EXPECT_TRUE(DescriptorsInto(folder.Path()).empty());
}
