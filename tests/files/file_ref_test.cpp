/*
 * Exercises file references, their forks, aliases and temporary items on real files, in a
 * TempFolder that each test makes for itself. Items are often changed behind the objects' backs
 * with plain system calls, to see whether a held reference, alias or temporary item notices.
 * Errors surface as OSError, which StatusOf turns into a number to compare. The temporary item
 * tests share a fixture that redirects the runtime folder, and it must be in place before the
 * first item is made.
 */
#include "core/Errors.h"
#include "files/Alias.h"
#include "files/FileRef.h"
#include "files/TemporaryItems.h"
#include "platform/MemoryManager/MacMemory.h"

#include "tests/platform/Files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <sstream>

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

namespace {

using Utilities::FileRef;

FileRef Ref(const std::string& path) { return FileRef(RefFor(path), false); }

// Gives the number of the OSError that the action throws, or noErr when it returns normally. Other
// exceptions pass through and fail the test. The suppressor lasts for the whole call, as the
// errors are expected here.
OSStatus StatusOf(const std::function<void()>& action) {
  ErrorReportSuppressor quiet;
  try {
    action();
  } catch (const OSError& error) {
    return error.Number();
  }
  return noErr;
}

TEST(FileRef, NamesPathsAndCatalog) {
  TempFolder folder;
  mkdir((folder / "sub").c_str(), 0777);
  // The colon on disk is a slash in the item's own name, and the other way round. The name a/b
  // below therefore finds this file, while GetPath gives a:b again.
  WriteFile(folder / "sub" + "/a:b", "data");
  FileRef sub = Ref(folder / "sub");
  FileRef file(sub, "a/b", false);
  EXPECT_EQ("a/b", file.GetName());
  EXPECT_EQ(folder / "sub/a:b", file.GetPath());
  EXPECT_TRUE(file.IsFile());
  EXPECT_FALSE(sub.IsFile());
  // A folder's URL ends in a slash.
  EXPECT_EQ("file://" + folder / "sub/", sub.GetURLString());
  EXPECT_EQ(sub, file.GetParent());
  EXPECT_EQ(sub.GetNodeID(), file.GetFSSpec().parID);
  EXPECT_EQ(0u, file.GetCreator());
  file.SetCreatorAndType(FOUR_CHAR_CODE("????"), FOUR_CHAR_CODE("TEXT"));
  EXPECT_EQ(0u, file.GetCreator());
  EXPECT_EQ(FOUR_CHAR_CODE("TEXT"), file.GetType());
  EXPECT_EQ(4u, file.GetCatalogInfo(kFSCatInfoDataSizes).dataLogicalSize);
}

TEST(FileRef, InsideAndEquality) {
  TempFolder folder;
  mkdir((folder / "a").c_str(), 0777);
  mkdir((folder / "a/b").c_str(), 0777);
  FileRef a = Ref(folder / "a"), b = Ref(folder / "a/b");
  // The root is reached by volume and directory ID, without a path, so this also covers that way
  // of making a reference.
  FileRef root(a.GetVolume(), fsRtDirID, false);
  // An item counts as inside itself.
  EXPECT_TRUE(b.IsInside(b));
  EXPECT_TRUE(b.IsInside(a));
  EXPECT_TRUE(b.IsInside(root));
  EXPECT_FALSE(a.IsInside(b));
  EXPECT_FALSE(root.IsInside(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, FileRef(a.GetFSSpec(), false));
}

TEST(FileRef, CreateRenameAndFind) {
  TempFolder folder;
  FileRef parent = Ref(folder.Path());
  FileRef made = parent.CreateFile("report.txt");
  EXPECT_TRUE(Exists(folder / "report.txt"));
  // The fork is a temporary that closes at the end of the statement. Its text shows later that a
  // refused CreateFile did not empty the file.
  FileRef::Fork(made, fsRdWrPerm, false).Write("kept");
  // A name in use fails, whatever holds it, and what holds it stays as it was.
  mkdir((folder / "dir").c_str(), 0777);
  // The link's target does not exist. Creating through the link would make nowhere, which is
  // checked after the loop.
  symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str());
  for (const char* name : {"report.txt", "dir", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dupFNErr, StatusOf([&] { parent.CreateFile(name); }));
  }
  EXPECT_EQ("kept", ReadFile(folder / "report.txt"));
  EXPECT_FALSE(parent.FindChild("dir")->IsFile());
  EXPECT_FALSE(Exists(folder / "nowhere"));
  made.Rename("final.txt");
  EXPECT_EQ("final.txt", made.GetName());
  // Rename must update the spec held by the same object too. Its name is a Pascal string: the
  // first byte holds the length, 9 for final.txt, and the characters follow.
  const FSSpec& spec = made.GetFSSpec();
  EXPECT_EQ("final.txt", std::string(reinterpret_cast<const char*>(spec.name) + 1, spec.name[0]));
  EXPECT_FALSE(parent.FindChild("report.txt"));
  ASSERT_TRUE(parent.FindChild("final.txt"));
  EXPECT_EQ(made, *parent.FindChild("final.txt"));
  FileRef sub = parent.CreateFolder("sub");
  EXPECT_FALSE(sub.IsFile());
  // Unlike CreateFile, CreateFolder accepts a folder that is already there and returns it.
  EXPECT_EQ(sub, parent.CreateFolder("sub"));
}

TEST(FileRef, NamesThatCannotBeAnItemAreRefused) {
  TempFolder folder;
  FileRef parent = Ref(folder.Path());
  // The explicit length 7 keeps the bytes after the null, which would otherwise end the string at
  // "a". The last name has 256 bytes, one more than Linux file systems commonly allow.
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("._x"),
                                  std::string("a\0/../b", 7), std::string(256, 'n')}) {
    EXPECT_NE(noErr, StatusOf([&] { parent.CreateFile(name); })) << name;
    EXPECT_FALSE(parent.FindChild(name)) << name;
  }
  EXPECT_EQ(bdNamErr, StatusOf([&] { parent.CreateFolder(".."); }));
  // Only the folder itself exists afterwards.
  FSIterator iterator;
  // Asking for one item and getting errFSNoMoreItems at once means the folder is empty, so no
  // refused name left anything behind.
  ASSERT_EQ(noErr, FSOpenIterator(&parent.Get(), kFSIterateFlat, &iterator));
  UInt32 count = 0;
  EXPECT_EQ(errFSNoMoreItems,
            FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
  FSCloseIterator(iterator);
}

TEST(FileRef, ReplacedItemIsNoticed) {
  TempFolder folder;
  WriteFile(folder / "f", "one");
  FileRef file = Ref(folder / "f");
  // The old file stays (elsewhere), so the new one cannot take its inode.
  rename((folder / "f").c_str(), (folder / "g").c_str());
  WriteFile(folder / "f", "two");
  // The path still leads to a file, but not to the one the reference was made for. That must give
  // an error, not the new file's name or contents.
  EXPECT_EQ(fnfErr, StatusOf([&] { file.GetName(); }));
  EXPECT_EQ(fnfErr, StatusOf([&] { FileRef::Fork(file, fsRdPerm, false); }));
}

TEST(FileRef, ForksReadWriteAndEndOfFile) {
  TempFolder folder;
  FileRef file = Ref(folder.Path()).CreateFile("f");
  {
    FileRef::Fork data(file, fsRdWrPerm, false);
    data.Write("hello world");
    EXPECT_EQ(11u, data.GetSize());
    // The cut leaves "hello". Reading 4 bytes from position 1 gives "ello" and reaches the end, so
    // one more byte is eofErr.
    data.SetSize(5);
    data.SetPosition(fsFromStart, 1);
    char buffer[4];
    data.Read(buffer, 4);
    EXPECT_EQ("ello", std::string(buffer, 4));
    EXPECT_EQ(eofErr, StatusOf([&] { data.Read(buffer, 1); }));
    FileRef::Fork resource(file, fsRdWrPerm, true);
    resource.Write("rsrc");
  }
  // Opened again after both forks have closed. The size is that of "rsrc", untouched by the 5
  // bytes in the data fork.
  FileRef::Fork resource(file, fsRdPerm, true);
  EXPECT_EQ(4u, resource.GetSize());
}

TEST(FileRef, SymbolicLinkIsNamedNotFollowed) {
  TempFolder folder;
  WriteFile(folder / "target", "secret");
  symlink((folder / "target").c_str(), (folder / "link").c_str());
  FileRef parent = Ref(folder.Path());
  EXPECT_EQ(dupFNErr, StatusOf([&] { parent.CreateFile("link"); }));
  FileRef link(parent, "link", false);
  EXPECT_EQ(folder / "link", link.GetPath());
  // The error alone is not enough: the target is read afterwards to show that nothing was written
  // through the link.
  EXPECT_NE(noErr, StatusOf([&] { FileRef::Fork(link, fsRdWrPerm, false).Write("x"); }));
  EXPECT_EQ("secret", ReadFile(folder / "target"));
}

TEST(Alias, ResolvesComparesAndCopies) {
  TempFolder folder;
  WriteFile(folder / "a", "1");
  WriteFile(folder / "b", "2");
  FileRef a = Ref(folder / "a"), b = Ref(folder / "b");
  Utilities::Alias alias_a(a), alias_b(b);
  Utilities::Alias copy = alias_a;
  ASSERT_TRUE(alias_a.Resolve());
  // Resolve gives an optional reference, so the assertion before it guards the dereference.
  EXPECT_EQ(a, *alias_a.Resolve());
  EXPECT_TRUE(copy.RefersTo(a));
  EXPECT_FALSE(copy.RefersTo(b));
  EXPECT_TRUE(alias_a == copy);
  EXPECT_TRUE(alias_a != alias_b);
  unlink((folder / "a").c_str());
  unlink((folder / "b").c_str());
  // Neither resolves now, so they are equal; one that resolves is not.
  EXPECT_FALSE(alias_a.Resolve());
  EXPECT_TRUE(alias_a == alias_b);
  // A new file at the old path lets alias_a resolve again while alias_b still does not, so the two
  // stop being equal.
  WriteFile(folder / "a", "new");
  EXPECT_TRUE(alias_a.Resolve());
  EXPECT_TRUE(alias_a != alias_b);
}

TEST(Alias, StreamFormAndDamagedRecords) {
  TempFolder folder;
  WriteFile(folder / "a", "1");
  Utilities::Alias alias(Ref(folder / "a"));
  std::string record(*alias.Get(), size_t(GetHandleSize(alias.Get())));
  std::string digits = std::to_string(record.size());
  // The form is a four byte count, the record's length in decimal digits, then the record. A
  // record of 150 bytes would start 0, 0, 0, 3, then "150". The braces make a string of
  // characters, which keeps the zeros.
  std::string stream_form = std::string{0, 0, 0, char(digits.size())} + digits + record;
  std::istringstream good(stream_form);
  EXPECT_TRUE(Utilities::Alias::ReadFromStream(good).RefersTo(Ref(folder / "a")));
  // In turn: a record one byte short, a length that is not a number, a huge length with no data
  // behind it, and a count cut off after two bytes.
  const std::string bad[] = {stream_form.substr(0, stream_form.size() - 1), std::string{0, 0, 0, 2} + "1x",
                             std::string{0, 0, 0, 9} + "999999999", std::string{0, 0}};
  for (const std::string& bytes : bad) {
    std::istringstream in(bytes);
    EXPECT_EQ(paramErr, StatusOf([&] { Utilities::Alias::ReadFromStream(in); }));
  }
  // A record of another kind resolves to nothing.
  std::string foreign = record;
  // The length stays the same, so reading still succeeds and only resolving comes to nothing.
  foreign[6] = 0;
  std::string foreign_form = std::string{0, 0, 0, char(digits.size())} + digits + foreign;
  std::istringstream in(foreign_form);
  EXPECT_FALSE(Utilities::Alias::ReadFromStream(in).Resolve());
}

class TemporaryItemsTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old != nullptr) saved_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
  }
  std::string Private() { return runtime_ / "Quolt Temporary Items"; }

  // Lives as long as the fixture, so the folder goes only after TearDown has put the variable
  // back.
  TempFolder runtime_;
  std::string saved_;
};

TEST_F(TemporaryItemsTest, MadeOnFirstUseInAPrivateFolderAndDeletedWithOwner) {
  std::string folder_path, file_path;
  {
    Utilities::TemporaryFolder folder("Update", kOnAppropriateDisk);
    Utilities::TemporaryFile file("IconFile", kOnAppropriateDisk);
    // Making the two objects creates nothing on disk; the first Get does.
    EXPECT_FALSE(Exists(Private()));
    folder_path = folder.Get().GetPath();
    file_path = file.Get().GetPath();
    EXPECT_EQ(folder_path, folder.Get().GetPath());
    struct stat info;
    ASSERT_EQ(0, lstat(Private().c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    EXPECT_EQ(Private(), folder_path.substr(0, Private().size()));
    std::string leaf = folder_path.substr(Private().size() + 1);
    // The prefix with its closing space has 26 characters, and 36 more follow it to tell items of
    // the same name apart.
    EXPECT_EQ("com.tallowin.Quolt Update ", leaf.substr(0, 26));
    EXPECT_EQ(26u + 36u, leaf.size());
    EXPECT_TRUE(file.Get().IsFile());
    WriteFile(folder_path + "/inner", "x");
    // The folder must go although it is not empty and holds a read-only file.
    chmod((folder_path + "/inner").c_str(), 0400);
  }
  EXPECT_FALSE(Exists(folder_path));
  EXPECT_FALSE(Exists(file_path));
}

TEST_F(TemporaryItemsTest, VanishedItemIsMadeAgainUnderANewName) {
  Utilities::TemporaryFile file("AppsForURL", kOnAppropriateDisk);
  std::string first = file.Get().GetPath();
  unlink(first.c_str());
  // Get has to notice that the item is gone and not return the remembered path.
  std::string second = file.Get().GetPath();
  EXPECT_NE(first, second);
  EXPECT_TRUE(Exists(second));
}

TEST_F(TemporaryItemsTest, PrivateFolderOfAnotherKindIsRefused) {
  // A link planted where the private folder goes is not used.
  TempFolder elsewhere;
  symlink(elsewhere.Path().c_str(), Private().c_str());
  Utilities::TemporaryFile file("IconFile", kOnAppropriateDisk);
  // The link leads to a usable folder, so the refusal is due to its being a link.
  EXPECT_NE(noErr, StatusOf([&] { file.Get(); }));
  unlink(Private().c_str());
  // An open folder is closed to others before use.
  mkdir(Private().c_str(), 0777);
  // mkdir's mode is cut by the umask, with 022 to 0755, so chmod is needed to open the folder to
  // all.
  chmod(Private().c_str(), 0777);
  // The same object failed above and works now, so an earlier failure is not remembered.
  file.Get();
  struct stat info;
  ASSERT_EQ(0, lstat(Private().c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
}

}  // namespace
