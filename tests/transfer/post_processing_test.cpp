// Downloaded archives expand beside the download when their type says so;
// the archive engine's session as the type registry and the pre-processor
// use it.
#include "files/types/StuffItSession.h"
#include "files/types/TypeRegistry.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "tests/support/Process.h"
#include "tests/transfer/upload_test_support.h"
#include "transfer/PrePostProcessing.h"
#include "transfer/UploadFormats.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

using testpeers::Exists;
using testpeers::ReadFile;
using testpeers::RunTestsInNewProcess;
using testpeers::TempFolder;
using testpeers::WriteFile;
using namespace uploadtest;

// Expands downloaded archives made by command-line tools and checks what lands beside the
// download, then tests the archive session, the pre-processor and the choice of upload format.
// Most PostProcessing tests first store a decode setting with SetAutoDecode, since it decides
// whether an archive is opened, and the fixture undoes the setting afterwards. Expansion is driven
// either directly, through PostProcessDownloadedFile, or in the background, through
// StartPostProcessing and a turning main loop. Names lists a folder with hidden entries included,
// so a leftover working folder makes a comparison fail; it sorts because readdir promises no
// order.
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

// The user's settings of the archive types: whether each is decoded after
// download.
void SetAutoDecode(bool on) {
  const char* value = on ? "<true/>" : "<false/>";
  std::string entries;
  for (const char* type : {"com.pkware.zip-archive", "org.gnu.gnu-zip-archive", "org.gnu.gnu-zip-tar-archive"})
    entries += std::string("<key>") + type + "</key><dict><key>AutoDecode</key>" + value + "</dict>";
  // The setting is written as a property list in XML, one dictionary per type, and parsed into the
  // form that the preferences take.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size()));
  CFPropertyListRef types = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
  // The parsed list stands on its own, so the bytes can go before the result is checked; a failed
  // assertion then leaks nothing.
  CFRelease(data);
  ASSERT_NE(types, nullptr);
  CFPreferencesSetAppValue(CFSTR("Types"), types, kCFPreferencesCurrentApplication);
  CFRelease(types);
  // Comes after the value is stored, so the registry reads the new setting.
  ReloadFileTypes();
}

class PostProcessing : public testing::Test {
 protected:
  void TearDown() override {
    // A null value removes the key, so no test inherits the setting of the one before.
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    ReloadFileTypes();
    // Puts back a limit of 16 GiB, which one test lowers to 4096 bytes. The shift is done in 64
    // bits because 16 << 30 overflows a 32-bit int.
    SetPostProcessingSizeLimit(UInt64(16) << 30);
  }
};

TEST_F(PostProcessing, DownloadedArchivesOfDecodingTypesExpandBesideTheDownload) {
  SetAutoDecode(true);
  TempFolder dir;
  WriteFile(dir / "src/a.txt", "alpha\n");
  WriteFile(dir / "src/b.txt", "beta\n");
  WriteFile(dir / "src/sub/c.txt", "gamma\n");
  ASSERT_EQ(system(("cd " + dir.Path() +
                    "/src && mkdir ../dl && bsdtar --format zip -cf ../dl/pack.zip a.txt b.txt "
                    "sub && bsdtar -czf ../dl/tree.tar.gz a.txt sub && cp b.txt ../dl/note.txt && gzip ../dl/note.txt")
                       .c_str()),
            0);
  const std::string dl = dir / "dl";
  struct Case {
    const char* download;
    const char* result;
    std::vector<std::string> inside;
  };
  // Two suffixes come off tree.tar.gz in a single call, and the bare gzip becomes a file, not a
  // folder, so it has no list of contents.
  const Case cases[] = {{"pack.zip", "pack", {"a.txt", "b.txt", "sub"}},
                        {"tree.tar.gz", "tree", {"a.txt", "sub"}},
                        {"note.txt.gz", "note.txt", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download);
    FSSpec result = PostProcessDownloadedFile(SpecOf(dl + "/" + c.download));
    // FSSpec names are Pascal strings: the length is in byte 0 and the characters start at byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.name + 1), result.name[0]), c.result);
    EXPECT_FALSE(Exists(dl + "/" + c.download)) << "the expanded download goes";
    if (!c.inside.empty()) {
      EXPECT_EQ(Names(dl + "/" + c.result), c.inside);
    }
  }
  EXPECT_EQ(ReadFile(dl + "/note.txt"), "beta\n");
  EXPECT_EQ(ReadFile(dl + "/tree/sub/c.txt"), "gamma\n");
  EXPECT_EQ(Names(dl), (std::vector<std::string>{"note.txt", "pack", "tree"}));
}

TEST_F(PostProcessing, TypesNotMarkedForDecodingStayAsTheyCame) {
  SetAutoDecode(false);
  TempFolder dir;
  WriteFile(dir / "a.txt", "alpha\n");
  ASSERT_EQ(system(("cd " + dir.Path() + " && bsdtar --format zip -cf pack.zip a.txt").c_str()), 0);
  FSSpec result = PostProcessDownloadedFile(SpecOf(dir / "pack.zip"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.name + 1), result.name[0]), "pack.zip");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.txt", "pack.zip"}));
}

TEST_F(PostProcessing, AnArchiveHoldingPathsOutsideItsFolderWritesNothingThere) {
  SetAutoDecode(true);
  TempFolder dir;
  const std::string dl = dir / "dl";
  // The process ID keeps the probe's name from meeting a file of another run.
  const std::string probe = "/etc/quolt-post-probe-" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir " + dl +
                    " && /usr/bin/python3 -c '"
                    "import io, sys, tarfile\n"
                    "for path, name in ((sys.argv[1], \"../x\"), (sys.argv[2], sys.argv[3])):\n"
                    "  with tarfile.open(path, \"w:gz\") as out:\n"
                    "    info = tarfile.TarInfo(name); info.size = 8\n"
                    "    out.addfile(info, io.BytesIO(b\"escaped\\n\"))\n"
                    "' " +
                    dl + "/evil.tar.gz " + dl + "/abs.tar.gz " + probe)
                       .c_str()),
            0);
  // Makes sure the outside paths really are in the archives, since otherwise the checks below
  // would pass without testing anything.
  ASSERT_NE(Output("bsdtar -tf '" + dl + "/abs.tar.gz'").find(probe), std::string::npos);
  ASSERT_NE(Output("bsdtar -tf '" + dl + "/evil.tar.gz'").find("../x"), std::string::npos);
  for (const char* name : {"evil.tar.gz", "abs.tar.gz"}) {
    SCOPED_TRACE(name);
    FSSpec result = PostProcessDownloadedFile(SpecOf(dl + "/" + name));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.name + 1), result.name[0]), name);
    EXPECT_FALSE(Exists(dir / "x"));
    EXPECT_FALSE(Exists(probe));
    EXPECT_TRUE(Exists(dl + "/" + name)) << "nothing expanded: the download stays";
  }
  // Seen from a folder inside dl, ../x would be dl/x; the exact list rules that out too.
  EXPECT_EQ(Names(dl), (std::vector<std::string>{"abs.tar.gz", "evil.tar.gz"}));
}

// An archive's names come from outside as a server's do: what it expands
// to holds no control or bidirectional formatting character, in any folder
// of it; two names made alike both stay.
TEST_F(PostProcessing, ControlAndBidiCharactersOfAnArchivesNamesBecomeUnderscores) {
  SetAutoDecode(true);
  TempFolder dir;
  const std::string dl = dir / "dl";
  // The doubled backslashes leave the escapes to Python, which turns them into the real characters
  // when it writes the names.
  ASSERT_EQ(
      system(("mkdir " + dl +
              " && /usr/bin/python3 -c '"
              "import io, sys, tarfile\n"
              "with tarfile.open(sys.argv[1], \"w:gz\") as out:\n"
              "  for name, text in ((\"dir\\x07/bidi-\\u202etxt.exe\", b\"one\"), (\"esc\\x1b[2J.txt\", b\"two\"),\n"
              "                     (\"a\\x01.txt\", b\"three\"), (\"a\\x02.txt\", b\"four\")):\n"
              "    info = tarfile.TarInfo(name); info.size = len(text)\n"
              "    out.addfile(info, io.BytesIO(text))\n"
              "' " +
              dl + "/names.tar.gz")
                 .c_str()),
      0);
  FSSpec result = PostProcessDownloadedFile(SpecOf(dl + "/names.tar.gz"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.name + 1), result.name[0]), "names");
  // Both a names turn into a_.txt, and the second gets a 1 after a space to stay apart. The space
  // sorts before the dot, so a_ 1.txt comes first.
  EXPECT_EQ(Names(dl + "/names"), (std::vector<std::string>{"a_ 1.txt", "a_.txt", "dir_", "esc_[2J.txt"}));
  EXPECT_EQ(Names(dl + "/names/dir_"), (std::vector<std::string>{"bidi-_txt.exe"}));
  EXPECT_EQ(ReadFile(dl + "/names/dir_/bidi-_txt.exe"), "one");
  EXPECT_EQ(ReadFile(dl + "/names/esc_[2J.txt"), "two");
  // The archive's order decides who keeps the plain name: three was stored before four.
  EXPECT_EQ(ReadFile(dl + "/names/a_.txt") + ReadFile(dl + "/names/a_ 1.txt"), "threefour");
}

TEST_F(PostProcessing, NestedArchivesStopAfterAFewRoundsAndAtTheSizeBound) {
  SetAutoDecode(true);
  TempFolder dir;
  // Archives inside archives, one inside the next.
  WriteFile(dir / "layer0", "core\n");
  // Two layers more than the rounds allowed, so the limit is reached while there is still an
  // archive to open.
  const int layers = kMaxPostProcessingRounds + 2;
  for (int i = 1; i <= layers; ++i) {
    // The first zip holds the plain file and each later one holds the zip before it; removing the
    // inner file leaves one archive in the folder.
    const std::string inner = i == 1 ? "layer0" : "layer" + std::to_string(i - 1) + ".zip";
    ASSERT_EQ(system(("cd " + dir.Path() + " && bsdtar --format zip -cf layer" + std::to_string(i) + ".zip " + inner +
                      " && rm " + inner)
                         .c_str()),
              0);
  }
  FSSpec result = PostProcessDownloadedFile(SpecOf(dir / ("layer" + std::to_string(layers) + ".zip")));
  // Each round takes off one layer, so from kMaxPostProcessingRounds + 2 the expansion stops at
  // layer2.zip whatever the constant is.
  const std::string left = "layer" + std::to_string(layers - kMaxPostProcessingRounds) + ".zip";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.name + 1), result.name[0]), left);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{left});

  // Compression inside compression is undone in one round.
  WriteFile(dir / "twice", "core\n");
  // The first gzip replaces twice by twice.gz, and -c keeps its input, which is why twice.gz has
  // to be removed by hand.
  ASSERT_EQ(system(("cd " + dir.Path() + " && gzip twice && gzip -c twice.gz > twice.gz.gz && rm twice.gz").c_str()),
            0);
  result = PostProcessDownloadedFile(SpecOf(dir / "twice.gz.gz"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.name + 1), result.name[0]), "twice");
  EXPECT_EQ(ReadFile(dir / "twice"), "core\n");

  // A file that would expand past the bound is left whole.
  WriteFile(dir / "big", std::string(1 << 20, '\0'));
  ASSERT_EQ(system(("gzip '" + (dir / "big") + "'").c_str()), 0);
  // A megabyte of zeros packs to far less than 4096 bytes, so it is the expanded size that breaks
  // the bound, not the download's.
  SetPostProcessingSizeLimit(4096);
  EXPECT_THROW(PostProcessDownloadedFile(SpecOf(dir / "big.gz")), StuffItError);
  EXPECT_TRUE(Exists(dir / "big.gz"));
  EXPECT_FALSE(Exists(dir / "big"));
}

// Turns the main loop until done says so (at most five minutes).
bool TurnLoopUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  return done();
}

TEST_F(PostProcessing, InTheBackgroundRoundsRunOffTheLoopAndACancelLeavesTheDownload) {
  SetAutoDecode(true);
  TempFolder dir;
  // A zip inside a zip: two rounds, each on the expansion thread.
  WriteFile(dir / "core.txt", "core\n");
  ASSERT_EQ(system(("cd " + dir.Path() +
                    " && bsdtar --format zip -cf inner.zip core.txt && bsdtar --format zip -cf outer.zip inner.zip"
                    " && rm core.txt inner.zip")
                       .c_str()),
            0);
  // The callback writes here by reference, so an Outcome has to outlive its job. calls counts up
  // instead of being a flag, so that a second call would be noticed.
  struct Outcome {
    int calls = 0;
    FSSpec result{};
    std::exception_ptr failure;
    bool cancelled = false;
  };
  auto Start = [](const std::string& path, Outcome& outcome) {
    return StartPostProcessing(SpecOf(path), [&outcome](const FSSpec& result, std::exception_ptr failure, bool cancelled) {
      ++outcome.calls;
      outcome.result = result;
      outcome.failure = failure;
      outcome.cancelled = cancelled;
    });
  };
  {
    SCOPED_TRACE("two rounds");
    Outcome outcome;
    Start(dir / "outer.zip", outcome);
    // The callback is awaited from the main loop, which has not turned yet.
    EXPECT_EQ(outcome.calls, 0) << "the expansion holds nothing up";
    ASSERT_TRUE(TurnLoopUntil([&] { return outcome.calls > 0; }));
    EXPECT_FALSE(outcome.failure);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outcome.result.name + 1), outcome.result.name[0]), "core.txt");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"core.txt"});
    EXPECT_FALSE(PostProcessingRunning());
  }
  {
    SCOPED_TRACE("a failure");
    // A gzipped tar cut short halfway through its member.
    ASSERT_EQ(system(("cd " + dir.Path() +
                      " && head -c 400000 /dev/urandom > big.dat && bsdtar -czf whole.tar.gz big.dat"
                      " && head -c 150000 whole.tar.gz > broken.tar.gz && rm whole.tar.gz big.dat")
                         .c_str()),
              0);
    Outcome outcome;
    Start(dir / "broken.tar.gz", outcome);
    ASSERT_TRUE(TurnLoopUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.failure);
    // The exception crosses from the expansion to the callback as a pointer; rethrowing it is the
    // way to check its type.
    EXPECT_THROW(std::rethrow_exception(outcome.failure), StuffItError);
    // core.txt is left from the block before; nothing of the broken archive's content may remain
    // beside it.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"broken.tar.gz", "core.txt"}));
    ::unlink((dir / "broken.tar.gz").c_str());
  }
  {
    SCOPED_TRACE("cancelled while it runs");
    // Thirty thousand empty files make a small archive that takes long enough to expand for the
    // cancel to come in between.
    ASSERT_EQ(system(("mkdir '" + (dir / "many") + "' && cd '" + (dir / "many") +
                      "' && seq 0 29999 | xargs touch && cd .. && bsdtar -czf many.tar.gz many && rm -r many")
                         .c_str()),
              0);
    const std::string archive = ReadFile(dir / "many.tar.gz");
    Outcome outcome;
    std::shared_ptr<PostProcessingJob> job = Start(dir / "many.tar.gz", outcome);
    // Waits for a member inside the hidden working folder, which shows that the expansion is under
    // way. It also ends if the callback comes first, so the assertion below can report that at
    // once.
    ASSERT_TRUE(TurnLoopUntil([&] {
      for (const std::string& name : Names(dir.Path()))
        if (name.rfind(".quolt-expanding-", 0) == 0 && Exists(dir / (name + "/many/100"))) return true;
      return outcome.calls > 0;
    }));
    ASSERT_EQ(outcome.calls, 0) << "the expansion ended before it was cancelled";
    CancelPostProcessing(job);
    // A cancel is reported through the same callback, once, with no failure set.
    ASSERT_TRUE(TurnLoopUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"core.txt", "many.tar.gz"}));
    EXPECT_EQ(ReadFile(dir / "many.tar.gz"), archive);
  }
  {
    SCOPED_TRACE("stopped for quitting");
    Outcome outcome;
    Start(dir / "many.tar.gz", outcome);
    // Unlike a cancel, a stop drops the callback, and nothing counts as running from here on.
    StopPostProcessing();
    EXPECT_FALSE(PostProcessingRunning());
    // The working folder may outlast the stop, so the loop turns until its removal; this also
    // gives a stray callback the chance to show.
    EXPECT_TRUE(TurnLoopUntil([&] {
      for (const std::string& name : Names(dir.Path()))
        if (name.rfind(".quolt-expanding-", 0) == 0) return false;
      return true;
    }));
    EXPECT_EQ(outcome.calls, 0) << "nothing is called after the stop";
    EXPECT_TRUE(Exists(dir / "many.tar.gz"));
  }
}

// The loader meets a file of the library's name that is no library, as on
// a system whose archive library is broken or half removed. The archives
// are made here: bsdtar needs the library too.
TEST_F(PostProcessing, WithoutTheArchiveLibraryDownloadsStayAsTheyCame) {
  TempFolder dir;
  WriteFile(dir / "src/a.txt", "alpha\n");
  WriteFile(dir / "lib/libarchive.so.13", "not a library\n");
  ASSERT_EQ(system(("cd " + dir.Path() +
                    "/src && mkdir ../dl && bsdtar --format zip -cf ../dl/pack.zip a.txt && "
                    "bsdtar -czf ../dl/tree.tar.gz a.txt")
                       .c_str()),
            0);
  const std::string zip = ReadFile(dir / "dl/pack.zip");
  // The loader reads LD_LIBRARY_PATH when a process starts, so the broken library can only be met
  // in a new one. It is told where the archives are through QUOLT_TEST_FOLDER.
  EXPECT_EQ(RunTestsInNewProcess("PostProcessing.DISABLED_WithoutTheArchiveLibrary*",
                                 {{"LD_LIBRARY_PATH", dir / "lib"}, {"QUOLT_TEST_FOLDER", dir.Path()}}),
            0);
  EXPECT_EQ(Names(dir / "dl"), (std::vector<std::string>{"pack.zip", "tree.tar.gz"}));
  EXPECT_EQ(ReadFile(dir / "dl/pack.zip"), zip);
  EXPECT_EQ(Names(dir / "src"), std::vector<std::string>{"a.txt"});
}

// Left out of ordinary runs by its DISABLED_ prefix; the test above starts it by name and must set
// QUOLT_TEST_FOLDER, without which getenv gives null.
TEST_F(PostProcessing, DISABLED_WithoutTheArchiveLibraryNothingIsExpandedOrMade) {
  // Decoding is switched on, so an unopened archive is due to the library and not to the setting.
  SetAutoDecode(true);
  const std::string folder = std::getenv("QUOLT_TEST_FOLDER");
  for (const char* name : {"pack.zip", "tree.tar.gz"}) {
    SCOPED_TRACE(name);
    FSSpec result = PostProcessDownloadedFile(SpecOf(folder + "/dl/" + name));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.name + 1), result.name[0]), name);
  }
  // No format of the library's is known, so none is made either.
  const FSSpec item = SpecOf(folder + "/src/a.txt");
  StuffItEnginePreProcessor pre(&item, 1, "zip", "a.zip");
  try {
    pre.Process();
    ADD_FAILURE() << "made a zip archive";
  } catch (const StuffItError& error) {
    EXPECT_EQ(error.Number(), kEngineUnknownFormat);
  }
}

TEST(StuffItSessionTest, FindsFormatsByExtensionAndFileType) {
  ASSERT_TRUE(StuffItSession::EngineAvailable());
  StuffItSession session;
  EXPECT_EQ(session.FormatForExtension("zip"), "zip");
  EXPECT_EQ(session.FormatForExtension(".zip"), "zip");
  EXPECT_EQ(session.FormatForExtension("tgz"), "gz");  // one of the four extra rows
  // The extra rows match exactly: neither capitals nor a leading dot are accepted, although .zip
  // with its dot is found.
  EXPECT_EQ(session.FormatForExtension("TGZ"), "");
  EXPECT_EQ(session.FormatForExtension(".tgz"), "");
  // StuffIt archives are known (read through unar), never made.
  EXPECT_EQ(session.FormatForExtension("sitx"), "sitx");
  EXPECT_EQ(session.FormatForExtension("sit"), "sit");
  EXPECT_EQ(session.FormatForFileType(FOUR_CHAR_CODE("SIT!")), "sit");
  EXPECT_EQ(session.FormatForFileType(FOUR_CHAR_CODE("ZIP ")), "zip");
  EXPECT_EQ(session.FormatForFileType(FOUR_CHAR_CODE("TEXT")), "");
  EXPECT_FALSE(StuffItSession::CanArchive("sitx"));
  EXPECT_TRUE(StuffItSession::CanArchive("targz"));
}

TEST(StuffItSessionTest, WritesWhatItHas) {
  std::ostringstream out;
  StuffItSession::WriteInfo(out);
  const std::string text = out.str();
  // rfind from position 0 can match only there, which makes this a test of how the text begins.
  EXPECT_EQ(text.rfind("Archive support: available\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nzip\n    Extension: zip\n    File type: ZIP \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nAdditional formats:\n    rar\n        Extension: rar\n"), std::string::npos) << text;
}

TEST(StuffItSessionTest, ArchivingInAFormatItDoesNotMakeFails) {
  TempFolder dir;
  const FSSpec item = MakeMacFile(dir / "item.txt", "x");
  // StuffIt is read here but not made; a format it does not know at all is
  // another failure.
  for (const auto& [format, status] : {std::pair{"sitx", 17517}, std::pair{"sit", 17517}, std::pair{"arj", 17514}}) {
    SCOPED_TRACE(format);
    // Built outside the try block: the refusal is expected from Process, not from the constructor.
    StuffItEnginePreProcessor pre(&item, 1, format, std::string("item.") + format);
    try {
      pre.Process();
      ADD_FAILURE() << "made a " << format << " archive";
    } catch (const StuffItError& error) {
      EXPECT_EQ(error.Number(), status);
    }
  }
}

TEST(UploadFormatsTest, ResourcesAndWhatTheServerTakesChooseTheAutomaticFormat) {
  TempFolder dir;
  // A resource fork with one 'snd ' resource: significant.
  std::string fork(256 + 50, '\0');
  // Writes big-endian: put(0, 256, 4) stores 00 00 01 00.
  auto put = [&](size_t at, UInt32 value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) fork[at + size_t(bytes - 1 - i)] = char(value >> (8 * i));
  };
  // The fork has 256 bytes of header area, 4 of data and 50 of map, so the map starts at 260 and
  // the fork ends at 310.
  put(0, 256, 4);  // data offset
  put(4, 260, 4);  // map offset
  put(8, 4, 4);    // data length
  put(12, 50, 4);  // map length
  fork.resize(260 + 50);
  put(260 + 24, 28, 2);  // type list offset in the map
  put(260 + 26, 50, 2);  // name list offset
  // Counts are stored one less than they are, so 0 stands for one type.
  put(260 + 28, 0, 2);   // one type
  put(260 + 30, FOUR_CHAR_CODE("snd "), 4);
  put(260 + 34, 0, 2);       // one resource
  // The reference list follows the 2-byte count and one 8-byte type entry, hence 10.
  put(260 + 36, 10, 2);      // its reference list, from the type list
  put(260 + 38, 8192, 2);    // ID
  put(260 + 40, 0xFFFF, 2);  // no name
  // A data offset of 0 points to the 4 zero bytes at 256, a length word that makes the resource
  // empty.
  put(260 + 42, 0, 4);       // data at 0
  const FSSpec spec = MakeMacFile(dir / "Tune", "data", fork, "", FOUR_CHAR_CODE("sfil"), FOUR_CHAR_CODE("movr"));
  EXPECT_TRUE(HasSignificantResources(Utilities::FileRef(spec, false)));
  const FSSpec plain = MakeMacFile(dir / "plain", "data");
  EXPECT_FALSE(HasSignificantResources(Utilities::FileRef(plain, false)));
  SInt16 format = 0;
  UploadFormatForFile(plain, true, false, &format);
  EXPECT_EQ(format, 3);  // the server takes MacBinary
  UploadFormatForFile(plain, false, true, &format);
  EXPECT_EQ(format, 6);  // a MachTen server takes AppleSingle
  EXPECT_EQ(upload_size_estimate(MakeMacFile(dir / "t", std::string(100, 't')), 1), 102);
}

}  // namespace
