// The archive engine on libarchive: what it recognises, what it makes (read
// back by bsdtar and gzip), and that expanding never writes outside the
// folder it expands into. StuffIt archives go through unar.
#include "platform/ArchiveEngine/ArchiveEngine.h"
#include "platform/ArchiveEngine/StuffItReader.h"
#include "platform/Files/AppleDouble.h"
#include "tests/support/FileCallCounter.h"
#include "tests/support/Process.h"
#include "tests/support/StuffItArchive.h"
#include "tests/support/TempFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::TempFolder;
using testpeers::WriteFile;

// Standard output of a shell command.
std::string Output(const std::string& command) {
  // Stays empty when the command cannot be started. The exit status is not looked at, so callers
  // judge by the text alone.
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// Gives a set, so the order of the lines and repeated lines do not count. Blank lines are dropped
// and a last line without a newline is kept: "a\n\nb" gives "a" and "b".
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Sorted because readdir promises no order. Hidden names are included, so leftover scratch folders
// and sidecars show up in the comparisons. A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* item = readdir(dir))
      if (std::string(item->d_name) != "." && std::string(item->d_name) != "..") names.push_back(item->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Owners of the engine and its objects for one test.
class Engine {
 public:
  // ASSERT macros cannot be used in a constructor because they return a value-less result, so a
  // failed opening is only reported here.
  Engine() { EXPECT_EQ(OpenStuffItEngine(&engine_), 0); }
  ~Engine() { CloseStuffItEngine(engine_); }
  StuffItEngineRef get() const { return engine_; }

 private:
  StuffItEngineRef engine_ = nullptr;
};

// Builds the object from a reference to the parent folder plus a name. Only the parent has to
// exist, which lets MakeArchive name an archive that is still to be made. The path needs a slash,
// and the caller disposes the object.
FSObjectRef Object(const std::string& path) {
  FSRef folder;
  std::string parent = path.substr(0, path.rfind('/'));
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(parent.c_str()), &folder, nullptr), 0) << parent;
  FSObjectRef object = nullptr;
  EXPECT_EQ(NewFSObjectFromFSRef(&folder, path.substr(path.rfind('/') + 1).c_str(), &object), 0);
  return object;
}

// Opens a new engine for each call, so nothing set on another engine can affect the answer.
OSStatus Format(const std::string& path, std::string* format) {
  Engine engine;
  FSObjectRef object = Object(path);
  OSStatus status = DetermineFileFormat(engine.get(), object, format);
  DisposeFSObject(object);
  return status;
}

// Expands path beside itself; the one resulting item's path, or "". With
// an engine given, that one (its limits, a cancel) is used.
OSStatus Expand(const std::string& path, bool delete_source, std::string* result, UInt64 limit = 0,
                StuffItEngineRef given = nullptr) {
  // Opened even when an engine is given, but then left unused and closed on return.
  Engine own;
  StuffItEngineRef engine = given != nullptr ? given : own.get();
  // This also changes an engine that was passed in, and the setting stays on it after the call.
  SetDeleteAction(engine, delete_source);
  // A limit of 0 means that the engine's own limit is left as it is, not that nothing may be
  // expanded.
  if (limit != 0) SetExpansionLimit(engine, limit);
  FSObjectRef source = Object(path);
  FSObjectListRef results;
  NewFSObjectList(&results);
  // The null destination asks for expansion beside the source.
  OSStatus status = ExpandOrDecodeFile(engine, source, nullptr, results, 0);
  UInt32 count = 0;
  CountFSObjectList(results, &count);
  // Cleared first, so a result from an earlier call cannot pass for this one when the count is not
  // exactly one.
  result->clear();
  if (count == 1) {
    FSObjectRef first;
    GetNthFSObject(results, 0, &first);
    *result = FSObjectPath(first);
  }
  // The path has been copied into the caller's string by now, so the list and its objects can go.
  DisposeFSObjectList(results);
  DisposeFSObject(source);
  return status;
}

// The items must exist, since references are made from them, while the destination must only have
// an existing parent folder. The status is returned unchecked because several callers expect a
// failure.
OSStatus MakeArchive(const char* format, const std::vector<std::string>& items, const std::string& path) {
  Engine engine;
  FSObjectListRef list;
  NewFSObjectList(&list);
  for (const std::string& item : items) {
    FSSpec spec;
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(item.c_str()), &ref, nullptr), 0) << item;
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), 0);
    EXPECT_EQ(AddFSSpecToFSObjectList(list, &spec), 0);
  }
  // The archive starts as null because it is handed to DisposeFSObject below even when the call
  // fails.
  FSObjectRef destination = Object(path), archive = nullptr;
  OSStatus status = ArchiveFSObjectList(engine.get(), format, list, destination, &archive, 0);
  if (status == 0) {
    EXPECT_EQ(FSObjectPath(archive), path);
  }
  DisposeFSObject(archive);
  DisposeFSObject(destination);
  DisposeFSObjectList(list);
  return status;
}

// A tar (or gzipped tar) written entry by entry, names as given.
struct Entry {
  std::string path;
  std::string contents;
  std::string symlink;  // a link entry when not empty
  mode_t mode = 0644;
};

// Puts the names into the archive unchecked, which is how the tests get entries such as "../x"
// that a usual tool would alter or refuse. A failed opening ends only this function; the calling
// test goes on.
void WriteTar(const std::string& path, const std::vector<Entry>& entries, bool gzip = false) {
  archive* out = archive_write_new();
  archive_write_set_format_pax_restricted(out);
  if (gzip) archive_write_add_filter_gzip(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // The size is part of the tar header, so it must be set before the header is written.
      archive_entry_set_size(entry, la_int64_t(e.contents.size()));
    }
    archive_write_header(out, entry);
    // A link is fully described by its header and has no data to follow.
    if (e.symlink.empty()) archive_write_data(out, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

TEST(ArchiveEngine, HasAVersionOfItsOwnAndListsItsFormats) {
  EXPECT_GE(GetStuffItEngineLibraryVersion(), 0x703);
  Engine engine;
  FormatIteratorRef iterator;
  ASSERT_EQ(NewFormatIterator(engine.get(), &iterator), 0);
  std::set<std::string> names;
  FormatRef format;
  // A status other than 0 marks the end of the formats. Collecting the names in a set leaves the
  // order open, while a missing or extra format still fails the comparison.
  while (GetNextFormat(iterator, &format) == 0) {
    std::string name;
    GetFormatName(format, &name);
    names.insert(name);
  }
  DisposeFormatIterator(iterator);
  EXPECT_EQ(names, (std::set<std::string>{"zip", "tar", "targz", "gz", "bz2", "rar", "lha", "sit", "sitx"}));
}

TEST(ArchiveEngine, TellsFormatsByTheirBytes) {
  TempFolder dir;
  WriteFile(dir / "a.txt", "alpha\n");
  WriteFile(dir / "b.txt", "beta\n");
  // The -k option keeps each plain file beside its compressed one, because b.txt and big.bin are
  // asked about too. The renamed copy has an extension that says nothing of its format.
  ASSERT_EQ(system(("cd " + dir.Path() +
                    " && bsdtar -cf t.tar a.txt b.txt && bsdtar -czf t.tgz a.txt && "
                    "bsdtar --format zip -cf t.zip a.txt && gzip -k a.txt && bzip2 -k b.txt && "
                    "cp a.txt.gz renamed.bin && : > empty && head -c 65536 /dev/zero | gzip > zeros.gz && "
                    // Archives too large to be read whole at once, and a plain file of that size.
                    "head -c 200000 /dev/urandom > big.bin && bsdtar -cf big.tar big.bin && "
                    "bsdtar --format zip -cf big.zip big.bin && gzip -k big.bin")
                       .c_str()),
            0);
  struct Case {
    const char* name;
    OSStatus status;
    const char* format;
  };
  // t.tgz and a.txt.gz are both gzip files; only what is inside tells "targz" from "gz".
  const Case cases[] = {{"t.tar", 0, "tar"},
                        {"t.tgz", 0, "targz"},
                        {"t.zip", 0, "zip"},
                        {"a.txt.gz", 0, "gz"},
                        {"b.txt.bz2", 0, "bz2"},
                        {"renamed.bin", 0, "gz"},
                        // Its bytes read first as an empty tar: a compressed file all the same.
                        {"zeros.gz", 0, "gz"},
                        {"big.tar", 0, "tar"},
                        {"big.zip", 0, "zip"},
                        {"big.bin.gz", 0, "gz"},
                        {"big.bin", kEngineUnknownFormat, ""},
                        {"b.txt", kEngineUnknownFormat, ""},
                        {"empty", kEngineUnknownFormat, ""}};
  for (const Case& c : cases) {
    // Starts with a value no case expects, so the call must clear the string itself when it does
    // not know the format.
    std::string format = "unset";
    EXPECT_EQ(Format(dir / c.name, &format), c.status) << c.name;
    EXPECT_EQ(format, c.format) << c.name;
  }
}

TEST(ArchiveEngine, AFileThatIsNoArchiveIsOpenedOnce) {
  // Every downloaded file is asked about: its first bytes are read once, for
  // StuffIt's marks and libarchive both, and not again by a second reader
  // that could only find the plain file the first one found.
  TempFolder dir;
  std::string bytes(4096, '\0');
  // A fixed pattern rather than random bytes, so that each run asks about the same data and no
  // chance match with a format's mark can occur on some runs only. It starts 13, 151 and repeats
  // after 251 bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919 + 13) % 251);
  WriteFile(dir / "data.bin", bytes);
  WriteFile(dir / "text.txt", "plain text, no archive\n");
  std::string loaded;
  Format(dir / "text.txt", &loaded);  // libarchive is loaded by its first use, which opens more
  for (const char* name : {"data.bin", "text.txt"}) {
    SCOPED_TRACE(name);
    std::string format = "unset";
    // The count covers all of Format: opening the engine, making the object and reading the file.
    // An extra open in any of these steps breaks the limit of one.
    file_calls_start();
    const OSStatus status = Format(dir / name, &format);
    // Counting stops before the checks, so files opened while a failure is reported are not
    // counted.
    const FileCallCounts counted = file_calls_stop();
    EXPECT_EQ(status, kEngineUnknownFormat);
    EXPECT_EQ(format, "");
    EXPECT_LE(counted.opens, 1u);
  }
}

TEST(ArchiveEngine, ExpandsBesideTheFileIntoOneItem) {
  TempFolder dir;
  WriteFile(dir / "src/one.txt", "one\n");
  WriteFile(dir / "src/two.txt", "two\n");
  WriteFile(dir / "src/sub/three.txt", "three\n");
  // The last gzip replaces note.txt with note.txt.gz, which leaves the name note.txt free for the
  // decoded file.
  ASSERT_EQ(system(("cd " + dir.Path() +
                    "/src && bsdtar --format zip -cf ../many.zip one.txt two.txt sub && "
                    "bsdtar -czf ../single.tar.gz one.txt && cp one.txt ../note.txt && gzip ../note.txt")
                       .c_str()),
            0);
  std::string result;
  // Several items: a folder named after the archive holds them.
  ASSERT_EQ(Expand(dir / "many.zip", true, &result), 0);
  // The archive holds three items at its top, and the folder takes its name from many.zip without
  // the extension.
  EXPECT_EQ(result, dir / "many");
  EXPECT_EQ(Names(result), (std::vector<std::string>{"one.txt", "sub", "two.txt"}));
  EXPECT_EQ(ReadFile(result + "/sub/three.txt"), "three\n");
  EXPECT_FALSE(Exists(dir / "many.zip"));
  // One item comes out as itself; the source stays when asked to.
  ASSERT_EQ(Expand(dir / "single.tar.gz", false, &result), 0);
  EXPECT_EQ(result, dir / "one.txt");
  EXPECT_TRUE(Exists(dir / "single.tar.gz"));
  // A second expansion never replaces the first.
  ASSERT_EQ(Expand(dir / "single.tar.gz", true, &result), 0);
  // The name one.txt is taken by the first expansion, so a number goes in before the extension.
  EXPECT_EQ(result, dir / "one 1.txt");
  // A compressed file decodes to its name without the extension.
  ASSERT_EQ(Expand(dir / "note.txt.gz", true, &result), 0);
  EXPECT_EQ(result, dir / "note.txt");
  EXPECT_EQ(ReadFile(result), "one\n");
  // Nothing of the engine's own scratch folders stays behind.
  for (const std::string& name : Names(dir.Path())) EXPECT_EQ(name.find(".quolt"), std::string::npos) << name;
}

TEST(ArchiveEngine, ExpandingWritesNothingOutsideItsFolder) {
  TempFolder outer;
  // The download folder lies inside another temporary folder, so that an entry climbing out of it
  // lands where the test can look.
  const std::string dir = outer / "downloads";
  WriteFile(dir + "/keep", "");
  // The process id keeps this name apart from that of another run on the same machine.
  const std::string etc_probe = "/etc/quolt-archive-probe-" + std::to_string(getpid());
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // Empty when the whole archive must be refused; otherwise its first name is the single item
    // expected.
    std::vector<std::string> inside;  // what may be expanded
  };
  const Case cases[] = {
      {"parent folder", {{"../x", "escaped", ""}}, {}},
      {"absolute path", {{etc_probe, "escaped", ""}}, {}},
      {"deeper parent", {{"a/../../x", "escaped", ""}}, {}},
      // The link that leads out is left in the archive, so "link" is a folder of its own.
      {"through a link", {{"link", "", ".."}, {"link/x", "escaped", ""}}, {"link"}},
      {"safe beside unsafe", {{"../x", "escaped", ""}, {"fine.txt", "fine", ""}}, {"fine.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = dir + "/evil.tar";
    WriteTar(archive, c.entries);
    std::string result;
    OSStatus status = Expand(archive, true, &result);
    // Both places are looked at before the status, whatever the engine reported.
    EXPECT_FALSE(Exists(outer / "x"));
    EXPECT_FALSE(Exists(etc_probe));
    if (c.inside.empty()) {
      EXPECT_EQ(status, kEngineNothingExpanded);
      // Nothing was expanded, so the download stays.
      EXPECT_TRUE(Exists(archive));
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(result, dir + "/" + c.inside[0]);
      // Entries were left out: the archive, which still holds them, stays.
      EXPECT_TRUE(Exists(archive));
      // A file, a folder or a link, never followed.
      ASSERT_EQ(system(("rm -r '" + result + "'").c_str()), 0);
    }
    ::unlink(archive.c_str());
    // With the archive and the expanded item gone, only "keep" may remain. This also catches an
    // entry that climbed out of the scratch folder but stayed in the download folder, and it gives
    // the next case a clean start.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"keep"});
  }
}

TEST(ArchiveEngine, ExpandedItemsNeverRunAsAnotherUser) {
  TempFolder dir;
  // Mode 06755 sets the set-user-ID and set-group-ID bits on top of rwxr-xr-x.
  WriteTar(dir / "tools.tar", {{"tool", "#!/bin/sh\n", "", 06755}});
  std::string result;
  ASSERT_EQ(Expand(dir / "tools.tar", true, &result), 0);
  struct stat info;
  ASSERT_EQ(lstat(result.c_str(), &info), 0);
  // The mask 07000 covers set-user-ID, set-group-ID and the sticky bit, which must all be gone,
  // while the owner keeps read, write and execute.
  EXPECT_EQ(info.st_mode & 07000, 0u);
  EXPECT_EQ(info.st_mode & 0700, 0700u);
}

TEST(ArchiveEngine, AnExpansionPastItsLimitLeavesNothingAndKeepsTheSource) {
  TempFolder dir;
  // A run of zeros compresses to far less than the 64 KiB limit used below, so only the expanded
  // size, 1 MiB, can exceed it.
  WriteFile(dir / "zeros", std::string(1 << 20, '\0'));
  ASSERT_EQ(system(("gzip " + (dir / "zeros")).c_str()), 0);
  std::string result;
  EXPECT_EQ(Expand(dir / "zeros.gz", true, &result, 64 * 1024), kEngineSizeLimit);
  // Deleting the source was asked for, yet it must stay after a failure, with no partial output
  // beside it.
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"zeros.gz"});
  // The same archive fits under 2 MiB, which shows that the limit caused the failure and that the
  // kept source is still whole.
  EXPECT_EQ(Expand(dir / "zeros.gz", true, &result, 2 << 20), 0);
  EXPECT_EQ(ReadFile(result).size(), size_t(1) << 20);
}

TEST(ArchiveEngine, MakesArchivesThatOtherToolsRead) {
  TempFolder dir;
  WriteFile(dir / "items/a.txt", "alpha\n");
  WriteFile(dir / "items/folder/b.txt", "beta\n");
  WriteFile(dir / "items/c.bin", std::string(100000, 'c'));
  // A link to a folder full of files: if it were followed while archiving, the listing would hold
  // names below folder/etc-link.
  ASSERT_EQ(symlink("/etc", (dir / "items/folder/etc-link").c_str()), 0);
  const std::vector<std::string> items = {dir / "items/a.txt", dir / "items/folder", dir / "items/c.bin"};
  // Names start at each item itself, not at the path it was added from, and folders are listed
  // with a trailing slash.
  const std::set<std::string> listed = {"a.txt", "folder/", "folder/b.txt", "folder/etc-link", "c.bin"};
  for (const char* format : {"zip", "tar"}) {
    SCOPED_TRACE(format);
    const std::string archive = dir / (std::string("out.") + format);
    ASSERT_EQ(MakeArchive(format, items, archive), 0);
    EXPECT_EQ(Lines(Output("bsdtar -tf '" + archive + "'")), listed);
    struct stat info;
    ASSERT_EQ(stat(archive.c_str(), &info), 0);
    // The archive may be read and written by its owner only, whatever the modes of the items in
    // it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Never over an existing item.
    EXPECT_EQ(MakeArchive(format, items, archive), dupFNErr);
    // The refused second attempt must not have emptied the first archive.
    EXPECT_GT(ReadFile(archive).size(), 0u);
  }
  ASSERT_EQ(MakeArchive("gz", {dir / "items/c.bin"}, dir / "c.bin.gz"), 0);
  EXPECT_EQ(system(("gzip -t '" + (dir / "c.bin.gz") + "'").c_str()), 0);
  EXPECT_EQ(Output("gzip -dc '" + (dir / "c.bin.gz") + "'"), std::string(100000, 'c'));
  // A gzip file made here holds one file, so two items are refused as a bad argument.
  EXPECT_EQ(MakeArchive("gz", {dir / "items/a.txt", dir / "items/c.bin"}, dir / "two.gz"), kEngineBadArgument);
  // StuffIt archives are read here, never made.
  EXPECT_EQ(MakeArchive("sitx", {dir / "items/a.txt"}, dir / "a.sitx"), kEngineCannotMake);
  EXPECT_EQ(MakeArchive("sit", {dir / "items/a.txt"}, dir / "a.sit"), kEngineCannotMake);
  // A format the engine does not know has a status of its own, apart from one it knows but cannot
  // make.
  EXPECT_EQ(MakeArchive("arj", {dir / "items/a.txt"}, dir / "a.arj"), kEngineUnknownFormat);
  // A refusal must come without leaving an empty or partial file at the destination.
  EXPECT_FALSE(Exists(dir / "two.gz"));
  EXPECT_FALSE(Exists(dir / "a.sitx"));
  EXPECT_FALSE(Exists(dir / "a.sit"));
  // The items stay as they were.
  EXPECT_EQ(ReadFile(dir / "items/a.txt"), "alpha\n");
  EXPECT_EQ(Names(dir / "items/folder"), (std::vector<std::string>{"b.txt", "etc-link"}));
}

// PATH for one scope.
class ScopedPath {
 public:
  // The change affects the whole process, including the programs it starts. Tied to a scope, it is
  // undone even when an ASSERT leaves the test early.
  explicit ScopedPath(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Gives an empty string both when there is no readable sidecar and when the sidecar has no
// resource fork, so only a comparison with non-empty text proves anything.
std::string ResourceForkOf(const std::string& path) {
  AppleDouble::Sidecar sidecar;
  if (AppleDouble::Read(path, sidecar) != 0 || !sidecar.resource_fork) return {};
  return *sidecar.resource_fork;
}

TEST(ArchiveEngine, TellsStuffItArchivesByTheirFirstBytes) {
  TempFolder dir;
  using stuffit_fixture::Entry;
  WriteFile(dir / "classic", stuffit_fixture::Archive({Entry{"a", "alpha", "", "TEXT", "ttxt", 0}}, 1));
  WriteFile(dir / "five", "StuffIt (c)1997-2002 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n");
  WriteFile(dir / "x", "StuffIt!" + std::string(100, '\0'));
  // The first signature without the second is no archive.
  WriteFile(dir / "half", "SIT!" + std::string(100, '\0'));
  struct Case {
    const char* name;
    OSStatus status;
    const char* format;
  };
  for (const Case& c : {Case{"classic", 0, "sit"}, Case{"five", 0, "sit"}, Case{"x", 0, "sitx"},
                        Case{"half", kEngineUnknownFormat, ""}}) {
    std::string format = "unset";
    EXPECT_EQ(Format(dir / c.name, &format), c.status) << c.name;
    EXPECT_EQ(format, c.format) << c.name;
  }
  // Told the same without the programs that read them.
  ScopedPath no_tools(dir.Path());
  // PATH now leads only to the temporary folder, which holds no programs, so the answer has to
  // come from the bytes alone.
  std::string format;
  EXPECT_EQ(Format(dir / "classic", &format), 0);
  EXPECT_EQ(format, "sit");
}

TEST(ArchiveEngine, ExpandsStuffItArchivesWithUnar) {
  // A missing tool fails the test here with a plain message, rather than later as a confusing
  // expansion error.
  ASSERT_TRUE(stuffit_reader::FindTool("unar")) << "the package unar is not installed";
  ASSERT_TRUE(stuffit_reader::FindTool("lsar"));
  TempFolder dir;
  using stuffit_fixture::Entry;
  // A Mac OS Roman name (0x8E is an e with an acute accent), a folder, and a
  // file with a resource fork.
  const std::string archive = stuffit_fixture::Archive(
      {Entry{"Caf\x8E notes.txt", "coffee\r", "", "TEXT", "ttxt", 0}, Entry{"Folder", "", "", "", "", 32},
       Entry{"inner.bin", std::string(3000, 'x'), "resource bytes", "BINA", "QuLT", 0},
       Entry{"Folder", "", "", "", "", 33}},
      2);
  WriteFile(dir / "old.sit", archive);
  std::string result;
  ASSERT_EQ(Expand(dir / "old.sit", true, &result), 0);
  // The notes file and Folder are two items at the top, so they are held by a folder named after
  // the archive.
  EXPECT_EQ(result, dir / "old");
  // The name comes out in UTF-8: the single byte 0x8E has become the two bytes C3 A9.
  EXPECT_EQ(Names(result), (std::vector<std::string>{"Caf\xC3\xA9 notes.txt", "Folder"}));
  // The carriage return must survive, since line endings are not converted.
  EXPECT_EQ(ReadFile(result + "/Caf\xC3\xA9 notes.txt"), "coffee\r");
  EXPECT_EQ(ReadFile(result + "/Folder/inner.bin"), std::string(3000, 'x'));
  // The resource fork and the type land in the files layer's sidecar.
  EXPECT_EQ(ResourceForkOf(result + "/Folder/inner.bin"), "resource bytes");
  AppleDouble::Sidecar sidecar;
  ASSERT_EQ(AppleDouble::Read(result + "/Folder/inner.bin", sidecar), 0);
  // Finder info begins with the four-byte type followed by the four-byte creator, so "BINA" and
  // "QuLT" read as one run of eight bytes.
  EXPECT_EQ(std::string(sidecar.finder_info.begin(), sidecar.finder_info.begin() + 8), "BINAQuLT");
  EXPECT_FALSE(Exists(dir / "old.sit"));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"old"});

  // A single file comes out as itself, its sidecar beside it.
  WriteFile(dir / "one.sit", stuffit_fixture::Archive({Entry{"lone.dat", "lone", "fork", "BINA", "QuLT", 0}}, 1));
  ASSERT_EQ(Expand(dir / "one.sit", true, &result), 0);
  EXPECT_EQ(result, dir / "lone.dat");
  EXPECT_EQ(ReadFile(result), "lone");
  EXPECT_EQ(ResourceForkOf(result), "fork");
}

TEST(ArchiveEngine, StuffItNamesThatClimbOutAreLeftInTheArchive) {
  TempFolder outer;
  const std::string dir = outer / "downloads";
  WriteFile(dir + "/keep", "");
  using stuffit_fixture::Entry;
  // An absolute path within the outer temporary folder, so the test can both check it and have it
  // cleaned up.
  const std::string absolute = outer / "absolute.txt";
  // "._keep" is the name a sidecar of the existing file "keep" would have; expanded, it would be
  // taken for that file's metadata. It is left out along with the two names that lead elsewhere.
  WriteFile(dir + "/evil.sit", stuffit_fixture::Archive({Entry{"../escape.txt", "bad", "", "TEXT", "ttxt", 0},
                                                         Entry{absolute, "bad", "", "TEXT", "ttxt", 0},
                                                         Entry{"._keep", "not a sidecar", "", "TEXT", "ttxt", 0},
                                                         Entry{"fine.txt", "fine", "", "TEXT", "ttxt", 0}},
                                                        4));
  std::string result;
  ASSERT_EQ(Expand(dir + "/evil.sit", true, &result), 0);
  // With three of the four entries left out, one item remains, so it comes out as itself without a
  // folder around it.
  EXPECT_EQ(result, dir + "/fine.txt");
  EXPECT_EQ(ReadFile(result), "fine");
  EXPECT_FALSE(Exists(outer / "escape.txt"));
  EXPECT_FALSE(Exists(absolute));
  // The archive still holds what was left out, so it stays.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"evil.sit", "fine.txt", "keep"}));
  EXPECT_EQ(Names(outer.Path()), std::vector<std::string>{"downloads"});
}

TEST(ArchiveEngine, WithoutUnarAStuffItArchiveIsKeptAndTheEngineSaysSo) {
  TempFolder dir;
  using stuffit_fixture::Entry;
  const std::string archive = stuffit_fixture::Archive({Entry{"a.txt", "alpha", "", "TEXT", "ttxt", 0}}, 1);
  // The archive has a folder of its own, so the PATH folders made below do not appear when its
  // contents are listed.
  WriteFile(dir / "files/a.sit", archive);
  // A PATH that holds lsar but not unar, and one that holds neither.
  ASSERT_EQ(mkdir((dir / "lsar-only").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/usr/bin/lsar", (dir / "lsar-only/lsar").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "none").c_str(), 0755), 0);
  for (const char* folder : {"lsar-only", "none"}) {
    SCOPED_TRACE(folder);
    ScopedPath path(dir / folder);
    std::string result;
    // Being able to list the archive is not enough: a missing unar gives the same status whether
    // or not lsar is found. The source stays although its deletion was asked for.
    EXPECT_EQ(Expand(dir / "files/a.sit", true, &result), kEngineNotInstalled);
    EXPECT_EQ(ReadFile(dir / "files/a.sit"), archive);
    EXPECT_EQ(Names(dir / "files"), std::vector<std::string>{"a.sit"});
  }
}

TEST(ArchiveEngine, LinksThatLeadOutOfTheExpandedItemsAreLeftInTheArchive) {
  struct Case {
    const char* link;
    const char* target;
    bool kept;
  };
  // A target is followed from the folder that holds the link, top/a. "../../top/b.txt" climbs to
  // the folder around top and comes back into it, so it is kept; "../../../outside" climbs one
  // level further and is not.
  const Case cases[] = {
      {"top/a/near", "b.txt", true},
      {"top/a/up", "../b.txt", true},
      {"top/a/twice", "../../top/b.txt", true},
      {"top/a/dot", "./b.txt", true},
      {"top/a/absolute", "/etc/passwd", false},
      {"top/a/out", "../../../outside", false},
      {"top/a/climb", "../../..", false},
      // ".." after a name may climb through a link: never trusted.
      {"top/a/through", "near/../../..", false},
      {"top/a/late", "b/../../../x", false},
  };
  TempFolder outer;
  const std::string dir = outer / "downloads";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // Real files at both levels, so each link that is kept has something to lead to and realpath
  // below can resolve it.
  std::vector<Entry> entries = {{"top/b.txt", "b", ""}, {"top/a/b.txt", "ab", ""}};
  for (const Case& c : cases) entries.push_back({c.link, "", c.target});
  WriteTar(dir + "/links.tar", entries);
  std::string result;
  ASSERT_EQ(Expand(dir + "/links.tar", true, &result), 0);
  EXPECT_EQ(result, dir + "/top");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string path = dir + "/" + c.link;
    struct stat info;
    // lstat asks about the link itself, so a link counts as present wherever its target leads.
    const bool present = lstat(path.c_str(), &info) == 0;
    EXPECT_EQ(present, c.kept);
    if (present) {
      EXPECT_TRUE(S_ISLNK(info.st_mode));
      char* real = realpath(path.c_str(), nullptr);
      ASSERT_NE(real, nullptr);
      // The slash at the end of the prefix matters: without it, a neighbour whose name merely
      // begins with "top" would match as well.
      EXPECT_EQ(std::string(real).rfind(dir + "/top/", 0), 0u) << real;
      // realpath allocates its result when given no buffer, so it is freed here.
      free(real);
    }
  }
  // Left-out entries keep the archive.
  EXPECT_TRUE(Exists(dir + "/links.tar"));

  // A lone link would stand beside the download, outside what was expanded.
  WriteTar(dir + "/lone.tar", {{"lone", "", "links.tar"}});
  // The target links.tar does exist in the download folder, but it did not come from this archive,
  // so the link is refused and nothing is left to expand.
  EXPECT_EQ(Expand(dir + "/lone.tar", true, &result), kEngineNothingExpanded);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"links.tar", "lone.tar", "top"}));
}

TEST(ArchiveEngine, AnExpansionPastItsEntryLimitLeavesNothingAndKeepsTheSource) {
  TempFolder dir;
  using stuffit_fixture::Entry;
  // Inside this test the using declaration makes Entry the StuffIt fixture's type, so the tar
  // struct above has to be written as ::Entry.
  std::vector<Entry> stuffit;
  std::vector<::Entry> tar;
  // Six entries: one more than the first limit below and exactly as many as the second.
  for (int i = 0; i < 6; ++i) {
    stuffit.push_back(Entry{"e" + std::to_string(i), "x", "", "TEXT", "ttxt", 0});
    tar.push_back({"e" + std::to_string(i), "x", ""});
  }
  WriteTar(dir / "many.tar.gz", tar, true);
  WriteFile(dir / "many.sit", stuffit_fixture::Archive(stuffit, 6));
  // A tar.gz under a StuffIt name is told by its bytes all the same.
  ASSERT_EQ(system(("cp '" + (dir / "many.tar.gz") + "' '" + (dir / "renamed.sit") + "'").c_str()), 0);
  for (const char* name : {"many.tar.gz", "renamed.sit", "many.sit"}) {
    SCOPED_TRACE(name);
    // Taken anew in each round and compared after the failure, so it covers both the kept source
    // and any leftovers.
    const std::vector<std::string> before = Names(dir.Path());
    Engine engine;
    SetExpansionEntryLimit(engine.get(), 5);
    std::string result;
    EXPECT_EQ(Expand(dir / name, true, &result, 0, engine.get()), kEngineEntryLimit);
    EXPECT_EQ(Names(dir.Path()), before) << "nothing half-expanded stays, and the source is kept";
    Engine roomy;
    // A limit equal to the number of entries is enough, so the limit is the highest count allowed.
    SetExpansionEntryLimit(roomy.get(), 6);
    ASSERT_EQ(Expand(dir / name, false, &result, 0, roomy.get()), 0);
    EXPECT_EQ(Names(result).size(), 6u);
    // many.tar.gz and many.sit both expand into a folder named "many", so the name must be free
    // again for the later round.
    ASSERT_EQ(system(("rm -r '" + result + "'").c_str()), 0);
  }
}

TEST(ArchiveEngine, ACancelledExpansionLeavesNothingAndKeepsTheSource) {
  TempFolder dir;
  std::vector<Entry> entries;
  // Many small files keep the expansion running long enough for the cancel to arrive in the middle
  // of it.
  for (int i = 0; i < 40000; ++i) entries.push_back({"f/" + std::to_string(i), "", ""});
  WriteTar(dir / "big.tar.gz", entries, true);
  const std::string archive = ReadFile(dir / "big.tar.gz");
  {
    SCOPED_TRACE("cancelled while it runs");
    Engine engine;
    // Starts as neither success nor the cancel status, so a worker that never stored its result is
    // noticed.
    OSStatus status = 1;
    std::string result;
    // The worker uses these locals by reference, so they must outlive it, and the test must not
    // read them before the join.
    std::thread worker([&] { status = Expand(dir / "big.tar.gz", true, &result, 0, engine.get()); });
    // Once items are being written, the cancel comes from this thread.
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          // The scratch folder's name has a varying end, so it is found by its prefix. Once f/10
          // exists in it, items are being written.
          for (const std::string& name : Names(dir.Path()))
            if (name.rfind(".quolt-expanding-", 0) == 0 && Exists(dir / (name + "/f/10"))) return true;
          return false;
        },
        60));
    // The wait above only reports a failure and does not return, so the cancel and the join are
    // reached either way. Leaving the scope with the thread still joinable would end the whole
    // program.
    CancelExpansion(engine.get());
    worker.join();
    EXPECT_EQ(status, userCanceledErr);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"big.tar.gz"});
    // The same name is not enough: the source must be unchanged byte for byte.
    EXPECT_EQ(ReadFile(dir / "big.tar.gz"), archive);
  }
  {
    SCOPED_TRACE("cancelled before it starts");
    Engine engine;
    // No expansion is running yet, so the engine has to remember the cancel and stop the next one
    // it is given.
    CancelExpansion(engine.get());
    std::string result;
    EXPECT_EQ(Expand(dir / "big.tar.gz", true, &result, 0, engine.get()), userCanceledErr);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"big.tar.gz"});
  }
}

}  // namespace
