// Mirror documents: what the reader takes from their lines, the documents
// it refuses, and the mirrors it starts at once against pyftpdlib and, for
// two servers, pyftpdlib and vsftpd.
#include "tests/engine/documents/document_test_support.h"
#include "engine/MirrorDocumentRecords.h"
#include "files/FileRef.h"
#include "windows/items/MirrorCommands.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace documenttest {
namespace {

std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      tree[std::filesystem::relative(entry.path(), root).string()] = testpeers::Sha256OfFile(entry.path().string());
  return tree;
}

std::string PathOf(const FSRef& ref) {
  UInt8 path[4096];
  if (FSRefMakePath(&ref, path, sizeof path) != noErr) return "";
  return reinterpret_cast<const char*>(path);
}

TEST(MirrorDocumentLines, TheFirstOfEachWinsAndTheRestIsIgnored) {
  testpeers::TempFolder local("local");
  const std::string path = "PATH " + ClassicPathOf(local.Path());
  const std::string a = "URL ftp://a.example.org/one/", b = "URL2 ftp://b.example.org/two/";
  std::string past_limit(kMirrorDocumentReadLimit, 'x');
  past_limit[kMirrorDocumentReadLimit - 1] = '\r';
  const struct {
    const char* name;
    std::string text;
    const char* first_host;
    bool second, local_folder, missing;
    std::optional<bool> upload;
    bool strays, prompt_less;
    UInt8 auth, auth2;
    bool encrypt, encrypt2;
  } cases[] = {
      {"first direction and first URL", a + "\rURL ftp://c.example.org/\r" + path + "\rUPLOAD\rDOWNLOAD\r",
       "a.example.org", false, true, false, true, false, false, 0, 0, false, false},
      {"PATH first excludes URL2", a + "\r" + path + "\r" + b + "\rDOWNLOAD\r", "a.example.org", false, true, false,
       false, false, false, 0, 0, false, false},
      {"URL2 first excludes PATH", a + "\r" + b + "\r" + path + "\rUPLOAD\r", "a.example.org", true, false, false, true,
       false, false, 0, 0, false, false},
      {"a missing folder", a + "\rPATH NoSuchVolume:nowhere:\rUPLOAD\rNOPROMPT\r", "a.example.org", false, false, true,
       true, false, true, 0, 0, false, false},
      {"codes and flags, LF lines", a + "\nAUTHMETHOD 258\nENCRYPT2\n" + b + "\nAUTHMETHOD2 x1\nDELETESTRAYS\nUPLOAD\n",
       "a.example.org", true, false, false, true, true, false, 2, 1, false, true},
      {"CR LF lines: only the first line counts", a + "\r\nUPLOAD\r\n" + b + "\r\n", "a.example.org", false, false,
       false, std::nullopt, false, false, 0, 0, false, false},
      {"bytes past the limit", a + "\r" + b + "\r" + past_limit + "UPLOAD\r", "a.example.org", true, false, false,
       std::nullopt, false, false, 0, 0, false, false},
      {"hostile and foreign URLs", "URL ftp://h.example.org/%0D%0ADELE%20x\rURL http://web.example.org/\r" + a + "\r",
       "a.example.org", false, false, false, std::nullopt, false, false, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorDocument doc = read_mirror_document_text(c.text);
    ASSERT_TRUE(doc.first.has_value());
    EXPECT_EQ(doc.first->GetRemoteItemSpec().GetHost(), c.first_host);
    EXPECT_EQ(doc.second.has_value(), c.second);
    EXPECT_EQ(doc.local_folder.has_value(), c.local_folder);
    if (doc.local_folder) {
      EXPECT_EQ(PathOf(*doc.local_folder), local.Path());
    }
    EXPECT_EQ(doc.local_folder_missing, c.missing);
    EXPECT_EQ(doc.upload, c.upload);
    EXPECT_EQ(doc.delete_strays, c.strays);
    EXPECT_EQ(doc.no_prompt, c.prompt_less);
    EXPECT_EQ(doc.auth_code, c.auth);
    EXPECT_EQ(doc.auth_code2, c.auth2);
    EXPECT_EQ(doc.encrypt, c.encrypt);
    EXPECT_EQ(doc.encrypt2, c.encrypt2);
  }
}

TEST_F(DocumentTest, ADocumentWithoutURLDirectionOrSecondSideIsRefusedAndStartsNothing) {
  testpeers::TempFolder documents("docs");
  testpeers::TempFolder local("local");
  const std::string url = "URL ftp://127.0.0.1:1/x/\r", path = "PATH " + ClassicPathOf(local.Path()) + "\r";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no URL", path + "UPLOAD\rNOPROMPT\r"},
      {"no direction", url + path + "NOPROMPT\r"},
      {"no side", url + "UPLOAD\rNOPROMPT\r"},
      {"a URL that does not parse", "URL ftp://bad host/\r" + path + "UPLOAD\rNOPROMPT\r"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWithPython(documents / "mirror", c.text);
    FSSpec spec = SpecOfPath(documents / "mirror");
    EXPECT_EQ(open_mirror_document(&spec), paramErr);
    EXPECT_TRUE(NewWindows().empty());
  }
  FSSpec missing = SpecOfPath(documents.Path());
  std::strcpy(reinterpret_cast<char*>(missing.name + 1), "gone");
  missing.name[0] = 4;
  EXPECT_EQ(open_mirror_document(&missing), fnfErr);
}

// The record of saved documents: a document is known by its place and all
// of its bytes, by this user's key only, and the record keeps the most
// recent saves.
TEST(MirrorDocumentRecords, ADocumentIsKnownByItsPlaceAndBytesAndOnlyTheRecentOnesAreKept) {
  testpeers::TempFolder documents("records");
  const std::string path = documents / "mirror", text = "URL ftp://example.org/\rPATH Root:tmp:\rDOWNLOAD\rNOPROMPT\r";
  note_mirror_document_saved(path, text);
  const struct {
    const char* name;
    std::string path, text;
    bool known;
  } cases[] = {
      {"as saved", path, text, true},
      {"a byte other", path, "URL ftp://example.org/\rPATH Root:tmq:\rDOWNLOAD\rNOPROMPT\r", false},
      {"a byte more", path, text + "\r", false},
      {"cut short", path, text.substr(0, text.size() - 1), false},
      {"another place", documents / "copy", text, false},
      {"the same place, spelt otherwise", documents.Path() + "/./mirror", text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpeers::WriteFile(path, text);
    EXPECT_EQ(mirror_document_saved_here(c.path, c.text), c.known);
  }
  // The key is the user's own: with another, nothing saved is known.
  CFPreferencesSetAppValue(CFSTR("MirrorDocumentKey"), nullptr, kCFPreferencesCurrentApplication);
  EXPECT_FALSE(mirror_document_saved_here(path, text));
  note_mirror_document_saved(path, text);
  EXPECT_TRUE(mirror_document_saved_here(path, text));
  for (long i = 0; i < kRememberedMirrorDocuments; ++i)
    note_mirror_document_saved(documents / ("other " + std::to_string(i)), text);
  EXPECT_FALSE(mirror_document_saved_here(path, text)) << "the oldest save is still remembered";
  EXPECT_TRUE(mirror_document_saved_here(documents / "other 0", text));
  EXPECT_TRUE(mirror_document_saved_here(documents / ("other " + std::to_string(kRememberedMirrorDocuments - 1)), text));
}

// Where a prompt-less document comes from decides: one from elsewhere (here
// written by python3, as a download is) opens its window filled in and
// waits for Start, whichever its direction; one this program saved here,
// unchanged and in its place, mirrors at once unless Alt is held.
enum class Origin { kElsewhere, kSavedHere, kSavedThenChanged, kSavedThenMoved };

// The document written at path; for those saved here, noted as the Mirror
// window's Save notes it, then changed or moved as the case says.
void WriteDocument(const std::string& path, const std::string& text, Origin origin) {
  const std::string saved_at = origin == Origin::kSavedThenMoved ? path + " (before the move)" : path;
  WriteWithPython(path, text);
  if (origin == Origin::kElsewhere) return;
  note_mirror_document_saved(saved_at, text);
  if (origin == Origin::kSavedThenChanged) {
    std::string changed = text;
    changed[changed.find("127.0.0.1")] = '2';  // another host
    WriteWithPython(path, changed);
  }
}

TEST_F(DocumentTest, APromptLessDocumentStartsAtOnceOnlyWhenSavedHereUnchanged) {
  testpeers::PyFtpServer server;
  testpeers::TempFolder local("local");
  testpeers::TempFolder documents("docs");
  const std::string start = std::string("URL ftp://") + server.User() + ":" + server.Password() +
                            "@127.0.0.1:" + std::to_string(server.Port()) + "/site/\rPATH " +
                            ClassicPathOf(local.Path()) + "\r";
  std::vector<MirrorWindowRequest> asked;
  const struct {
    const char* name;
    bool upload, no_prompt, alt;
    Origin origin;
    bool moved;  // files went at once
  } cases[] = {
      {"upload, NOPROMPT, from elsewhere", true, true, false, Origin::kElsewhere, false},
      {"upload, NOPROMPT, saved here", true, true, false, Origin::kSavedHere, true},
      {"upload, NOPROMPT with Alt, saved here", true, true, true, Origin::kSavedHere, false},
      {"upload without NOPROMPT, saved here", true, false, false, Origin::kSavedHere, false},
      {"download without NOPROMPT, saved here", false, false, false, Origin::kSavedHere, false},
      {"download, NOPROMPT with Alt, saved here", false, true, true, Origin::kSavedHere, false},
      {"download, NOPROMPT, from elsewhere", false, true, false, Origin::kElsewhere, false},
      {"download, NOPROMPT, saved here", false, true, false, Origin::kSavedHere, true},
      {"download, NOPROMPT, saved here, then a byte changed", false, true, false, Origin::kSavedThenChanged, false},
      {"download, NOPROMPT, saved elsewhere, then moved here", false, true, false, Origin::kSavedThenMoved, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(server.Root() + "/site");
    for (const auto& entry : std::filesystem::directory_iterator(local.Path())) std::filesystem::remove_all(entry);
    ASSERT_EQ(::mkdir((server.Root() + "/site").c_str(), 0755), 0);
    const std::string from = c.upload ? local.Path() : server.Root() + "/site";
    const std::string to = c.upload ? server.Root() + "/site" : local.Path();
    WritePattern(from + "/index.bin", 12000, 8);
    ASSERT_EQ(::mkdir((from + "/inner").c_str(), 0755), 0);
    WritePattern(from + "/inner/deep.bin", 4000, 9);
    mirror_document_hooks().option_key_down = [&] { return c.alt; };
    asked.clear();
    mirror_document_hooks().open_mirror_window = [&](const MirrorWindowRequest& request) {
      asked.push_back(request);
      return noErr;
    };
    // Each case a document of its own: one case's save is not another's.
    const std::string path = documents / ("mirror " + std::to_string(&c - cases));
    WriteDocument(path,
                  start + (c.upload ? "UPLOAD\r" : "DOWNLOAD\r") + (c.no_prompt ? "NOPROMPT\r" : ""), c.origin);
    FSSpec spec = SpecOfPath(path);
    TranscriptCapture transcript;
    EXPECT_EQ(open_mirror_document(&spec), noErr);
    EXPECT_TRUE(AllRest());
    EXPECT_EQ(AllErrors(), "");
    if (c.moved) {
      EXPECT_EQ(FilesBelow(to), FilesBelow(from)) << transcript.text;
      EXPECT_EQ(NewWindows().size(), 1u);
      EXPECT_EQ(transcript.text.find(server.Password()), std::string::npos) << transcript.text;
      EXPECT_TRUE(asked.empty());
      for (TransferWindow* tw : NewWindows()) Close(tw);
    } else {
      EXPECT_TRUE(FilesBelow(to).empty());
      EXPECT_TRUE(NewWindows().empty());
      ASSERT_EQ(asked.size(), 1u);
      ASSERT_TRUE(asked[0].local_folder.has_value());
      EXPECT_EQ(PathOf(*asked[0].local_folder), local.Path());
      EXPECT_EQ(asked[0].upload, c.upload);
      EXPECT_FALSE(asked[0].second.has_value());
      // Why the window opened in place of the mirror is said, never the
      // password.
      if (c.no_prompt && !c.alt) {
        EXPECT_NE(transcript.text.find("was not saved by Quolt"), std::string::npos);
      }
      EXPECT_EQ(transcript.text.find(server.Password()), std::string::npos) << transcript.text;
    }
  }
}

// Between two servers "UPLOAD" copies the first URL's folder into the
// second's, "DOWNLOAD" the other way; the two windows are partners. With
// "DELETESTRAYS" the user is asked first, told which side loses items.
// That is for a document saved here; one from elsewhere opens the Mirror
// window for the two servers and copies nothing.
TEST_F(DocumentTest, ATwoServerMirrorCopiesInItsDirectionAndAsksBeforeDeletingStrays) {
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  const std::string py_url = std::string("ftp://") + pyftpd.User() + ":" + pyftpd.Password() +
                             "@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/";
  const std::string vs_url = std::string("ftp://") + vsftpd.User() + ":" + vsftpd.Password() +
                             "@127.0.0.1:" + std::to_string(vsftpd.Port()) + "/";
  testpeers::TempFolder documents("docs");
  const struct {
    const char* name;
    const char* direction;
    bool strays, answer;
    bool to_vsftpd;
    bool saved_here;  // else from elsewhere
  } cases[] = {
      {"UPLOAD, from elsewhere: waits in its window", "UPLOAD", false, false, true, false},
      {"UPLOAD", "UPLOAD", false, false, true, true},
      {"DOWNLOAD", "DOWNLOAD", false, false, false, true},
      {"DELETESTRAYS, cancelled", "UPLOAD", true, false, true, true},
      {"DELETESTRAYS, confirmed", "UPLOAD", true, true, true, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "m" + std::to_string(++round);
    const std::string source_root = (c.to_vsftpd ? pyftpd.Root() : vsftpd.Root()) + "/" + folder;
    const std::string destination_root = (c.to_vsftpd ? vsftpd.Root() : pyftpd.Root()) + "/" + folder;
    ASSERT_EQ(::mkdir(source_root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(destination_root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((source_root + "/sub").c_str(), 0755), 0);
    WritePattern(source_root + "/a.bin", 30000, 10);
    WritePattern(source_root + "/sub/b.bin", 2000, 11);
    testpeers::WriteFile(destination_root + "/stray.txt", "stray\n");
    ASSERT_EQ(std::system(("chown -R quoltftp: '" + vsftpd.Root() + "'").c_str()), 0);
    std::vector<std::string> warnings;
    mirror_document_hooks().confirm_stray_deletion = [&](const std::string& message, const std::string&) {
      warnings.push_back(message);
      return c.answer;
    };
    WriteDocument(documents / "mirror",
                  "URL " + py_url + folder + "/\rURL2 " + vs_url + folder + "/\r" + c.direction + "\r" +
                      (c.strays ? "DELETESTRAYS\r" : "") + "NOPROMPT\r",
                  c.saved_here ? Origin::kSavedHere : Origin::kElsewhere);
    std::vector<MirrorWindowRequest> asked;
    mirror_document_hooks().open_mirror_window = [&](const MirrorWindowRequest& request) {
      asked.push_back(request);
      return noErr;
    };
    FSSpec spec = SpecOfPath(documents / "mirror");
    const bool copies_nothing = (c.strays && !c.answer) || !c.saved_here;
    TranscriptCapture transcript;
    EXPECT_EQ(open_mirror_document(&spec), c.strays && !c.answer ? userCanceledErr : noErr);
    EXPECT_EQ(asked.size(), c.saved_here ? 0u : 1u);
    if (!c.saved_here && asked.size() == 1) {
      EXPECT_TRUE(asked[0].second.has_value());
      EXPECT_TRUE(asked[0].upload);
    }
    const std::vector<TransferWindow*> windows = NewWindows();
    if (!copies_nothing) {
      ASSERT_EQ(windows.size(), 2u);
      EXPECT_EQ(windows[0]->partner, windows[1]);
      EXPECT_EQ(windows[1]->partner, windows[0]);
    }
    EXPECT_TRUE(AllRest());
    EXPECT_EQ(AllErrors(), "") << transcript.text;
    std::map<std::string, std::string> expected = FilesBelow(source_root);
    if (copies_nothing) {
      EXPECT_TRUE(NewWindows().empty());
      expected = {{"stray.txt", testpeers::Sha256OfBytes("stray\n")}};
    } else if (!c.strays) {
      expected["stray.txt"] = testpeers::Sha256OfBytes("stray\n");
    }
    EXPECT_EQ(FilesBelow(destination_root), expected) << transcript.text;
    if (c.strays) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(folder), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("127.0.0.1"), std::string::npos) << warnings[0];
      EXPECT_EQ(warnings[0].find(vsftpd.Password()), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    if (!copies_nothing) {
      for (TransferWindow* tw : windows) Close(tw);
    }
  }
}

}  // namespace
}  // namespace documenttest

namespace documenttest {
namespace {

// A folder on a file system of its own (a separate /home, a USB disk; here
// the tmpfs at /dev/shm), written the way the mirror window writes it,
// reads back to the same folder; its volume's root too.
// A writable file system other than the root one, named by its mount
// point: /dev/shm where it is one, else the first other such mount. Every
// Linux system mounts some (/dev/shm, /run, a tmpfs /tmp).
std::string SecondFileSystem() {
  struct stat root {};
  if (::stat("/", &root) != 0) return {};
  std::vector<std::string> points = {"/dev/shm"};
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
    if (point.find('\\') == std::string::npos) points.push_back(point);
  for (const std::string& point : points) {
    struct stat own {}, above {};
    if (point == "/" || ::stat(point.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_dev == root.st_dev)
      continue;
    // The mount point itself, not a folder inside it.
    if (::stat(std::filesystem::path(point).parent_path().c_str(), &above) != 0 || above.st_dev == own.st_dev) continue;
    std::string probe = point + "/quolt-probe-XXXXXX";
    if (::mkdtemp(probe.data()) == nullptr) continue;
    ::rmdir(probe.c_str());
    return point;
  }
  return {};
}

TEST(MirrorDocumentPaths, AFolderOnASecondFileSystemReadsBackToItself) {
  const std::string mount = SecondFileSystem();
  ASSERT_FALSE(mount.empty()) << "no writable file system besides the root one is mounted";
  testpeers::TempFolder folder("mirror-mount", 0700, mount);
  ASSERT_EQ(::mkdir((folder / "inner").c_str(), 0755), 0);
  // As read by a program that has met nothing on that file system yet: the
  // volume is named by its mount point's last part.
  const std::string volume = std::filesystem::path(mount).filename().string();
  const std::string leaf = std::filesystem::path(folder.Path()).filename().string();
  const MirrorDocument first = read_mirror_document_text("URL ftp://example.org/\rPATH " + volume + ":" + leaf +
                                                         ":inner:\rDOWNLOAD\r");
  ASSERT_TRUE(first.local_folder.has_value()) << mount;
  EXPECT_EQ(PathOf(*first.local_folder), folder / "inner");
  for (const std::string& path : {folder.Path(), folder / "inner", mount}) {
    SCOPED_TRACE(path);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    const std::string written = MirrorHFSPath(Utilities::FileRef(ref, false));
    const MirrorDocument doc = read_mirror_document_text("URL ftp://example.org/\rPATH " + written + "\rDOWNLOAD\r");
    ASSERT_TRUE(doc.local_folder.has_value()) << written;
    EXPECT_FALSE(doc.local_folder_missing);
    EXPECT_EQ(PathOf(*doc.local_folder), path) << written;
  }
}


// Two file systems mounted at .../a/data and .../b/data both read "data":
// a folder on the second, written as the Mirror window writes it, reads
// back to itself, not to the first; a document naming a mount that is gone
// finds no folder rather than the other one; and a document written before
// the mount was named (the path alone) still reads. Inside a mount
// namespace of the test's own.
TEST(MirrorDocumentPaths, TwoMountsOfOneNameAreToldApart) {
  if (!testpeers::IsRoot()) GTEST_SKIP() << "mounts of the test's own need root";
  ASSERT_EQ(testpeers::RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"}), 0)
      << "unshare -m failed: no mount namespace of the test's own";
  testpeers::TempFolder place("mirror-mounts", 0755);
  std::filesystem::create_directories(place / "a/data");
  std::filesystem::create_directories(place / "b/data");
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  testpeers::Process child({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                            "mount -t tmpfs first \"$0/a/data\" && mount -t tmpfs second \"$0/b/data\" && exec \"$1\" "
                            "--gtest_filter=MirrorDocumentPathsInside.DISABLED_TwoMountsOfOneName "
                            "--gtest_also_run_disabled_tests",
                            place.Path(), self},
                           {{"QUOLT_MIRROR_MOUNTS", place.Path()}}, place / "child.log");
  EXPECT_EQ(child.Wait(), 0) << testpeers::ReadFile(place / "child.log");
  EXPECT_NE(testpeers::ReadFile(place / "child.log").find("[  PASSED  ] 1 test"), std::string::npos)
      << testpeers::ReadFile(place / "child.log");
}

TEST(MirrorDocumentPathsInside, DISABLED_TwoMountsOfOneName) {
  const char* place = std::getenv("QUOLT_MIRROR_MOUNTS");
  ASSERT_NE(place, nullptr);
  const std::string a = std::string(place) + "/a/data", b = std::string(place) + "/b/data";
  for (const std::string& mount : {a, b}) ASSERT_EQ(::mkdir((mount + "/inner").c_str(), 0755), 0) << mount;
  auto lines_of = [](const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return MirrorPathLines(Utilities::FileRef(ref, false));
  };
  auto folder_of = [](const std::string& lines) -> std::string {
    const MirrorDocument doc = read_mirror_document_text("URL ftp://example.org/\r" + lines + "DOWNLOAD\r");
    return doc.local_folder ? PathOf(*doc.local_folder) : std::string("(none)");
  };
  for (const std::string& path : {b + "/inner", a + "/inner", b, a}) {
    SCOPED_TRACE(path);
    const std::string lines = lines_of(path);
    EXPECT_EQ(folder_of(lines), path) << lines;
  }
  // A mount no longer there: no folder, not the other mount's.
  EXPECT_EQ(folder_of("VOLUME " + std::string(place) + "/c/data second\rPATH data:inner:\r"), "(none)");
  // Written before mounts were told apart: the name alone still finds one.
  const std::string old = folder_of("PATH data:inner:\r");
  EXPECT_TRUE(old == a + "/inner" || old == b + "/inner") << old;
}

}  // namespace
}  // namespace documenttest
