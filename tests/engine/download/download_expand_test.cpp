// What becomes of a finished download, through the command interface and
// real servers: an archive of a type marked for decoding expands beside it,
// any other stays as it came; a damaged one is reported and kept; names in
// an archive that point elsewhere write nothing outside the download folder.
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "tests/engine/download/download_test_support.h"
#include "tests/transfer/upload_test_support.h"
#include "transfer/PrePostProcessing.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

namespace download_tests {
namespace {

using uploadtest::Output;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DownloadExpansion : public DownloadCommands {
 protected:
  void TearDown() override {
    DownloadCommands::TearDown();
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    ReloadFileTypes();
  }
  // The user's choice for the zip and gzip kinds: expanded after download or not.
  static void SetAutoDecode(bool on) {
    for (const char* name : {"a.zip", "a.tar.gz"}) TypeForFilename(name, WellKnownTypes().data).SetAutoDecode(on);
    ReloadFileTypes();
    ASSERT_EQ(TypeForFilename("a.zip", WellKnownTypes().data).GetAutoDecode(), on);
    ASSERT_EQ(TypeForFilename("a.tar.gz", WellKnownTypes().data).GetAutoDecode(), on);
  }
  // Gets the one item; the window rests and the item's file is complete.
  TransferWindow* Get(TransferWindow* tw, const Peer& peer, const std::string& name) {
    tw = Run(CMD_CHANGE_FOLDER_OR_GET, tw, tw == nullptr ? peer.url : "", {name});
    EXPECT_NE(tw, nullptr);
    if (tw == nullptr) return nullptr;
    // A reported failure ends the wait early; the listing that follows still runs.
    EXPECT_TRUE(LoopUntil([&] { return !tw->busy && tw->quolt_state != GETTING_LIST; }));
    EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw);
    return tw;
  }
};

TEST_F(DownloadExpansion, ArchivesExpandBesideTheDownloadOnlyWhenTheirKindSaysSo) {
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    // Three items, one in a folder, in a zip and in a gzipped tar.
    const std::string source = peer.root + "/src";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((source + "/sub").c_str(), 0755), 0);
    WritePattern(source + "/a.dat", 70000, 1);
    testpeers::WriteFile(source + "/b.txt", "second item\n");
    WritePattern(source + "/sub/c.bin", 300000, 3);
    ASSERT_EQ(std::system(("cd '" + source + "' && bsdtar --format zip -cf ../pack.zip a.dat b.txt sub" +
                           " && bsdtar -czf ../tree.tar.gz a.dat b.txt sub")
                              .c_str()),
              0);
    testpeers::TempFolder folder("expand");
    destination = folder.Path();
    TransferWindow* tw = nullptr;
    for (bool decode : {true, false}) {
      SetAutoDecode(decode);
      for (const std::string& archive : {std::string("pack.zip"), std::string("tree.tar.gz")}) {
        const std::string result = archive.substr(0, archive.find('.'));
        SCOPED_TRACE(archive + (decode ? ", expanded" : ", kept"));
        tw = Get(tw, peer, archive);
        ASSERT_NE(tw, nullptr);
        EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
        if (!decode) {
          EXPECT_EQ(testpeers::Sha256OfFile(folder / archive), testpeers::Sha256OfFile(peer.root + "/" + archive));
          EXPECT_FALSE(Exists(folder / result));
          ::unlink((folder / archive).c_str());
          continue;
        }
        // The archive gave way to what it held, item for item as it lists them.
        EXPECT_FALSE(Exists(folder / archive));
        const std::vector<std::string> listed = Lines(Output("bsdtar -tf '" + peer.root + "/" + archive + "'"));
        ASSERT_EQ(listed.size(), 4u) << Output("bsdtar -tf '" + peer.root + "/" + archive + "'");
        for (const std::string& entry : listed) {
          SCOPED_TRACE(entry);
          const std::string expanded = folder / (result + "/" + entry);
          if (entry.back() == '/') {
            EXPECT_TRUE(Exists(expanded));
          } else {
            EXPECT_EQ(testpeers::Sha256OfFile(expanded), testpeers::Sha256OfFile(source + "/" + entry));
          }
        }
        EXPECT_EQ(NamesIn(folder / result), (std::vector<std::string>{"a.dat", "b.txt", "sub"}));
        ASSERT_EQ(std::system(("rm -r '" + (folder / result) + "'").c_str()), 0);
      }
    }
    EXPECT_TRUE(NamesIn(folder.Path()).empty()) << "nothing else was left";
  }
}

TEST_F(DownloadExpansion, ADamagedArchiveIsReportedAndTheDownloadKept) {
  SetAutoDecode(true);
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    WritePattern(peer.root + "/big.dat", 400000, 5);
    // The gzipped tar cut short halfway through its member.
    ASSERT_EQ(std::system(("cd '" + peer.root + "' && bsdtar -czf whole.tar.gz big.dat" +
                           " && head -c 150000 whole.tar.gz > broken.tar.gz && rm whole.tar.gz")
                              .c_str()),
              0);
    testpeers::TempFolder folder("damaged");
    destination = folder.Path();
    TransferWindow* tw = Get(nullptr, peer, "broken.tar.gz");
    ASSERT_NE(tw, nullptr);
    ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
    EXPECT_NE(Errors(tw)[0].text.find("The file \"broken.tar.gz\" could not be decoded"), std::string::npos)
        << ErrorText(tw);
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "broken.tar.gz"), testpeers::Sha256OfFile(peer.root + "/broken.tar.gz"));
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"broken.tar.gz"}) << "no half expansion left";
    // The window goes on.
    WritePattern(peer.root + "/after.dat", 1000, 6);
    Errors(tw).clear();
    ASSERT_NE(Get(tw, peer, "after.dat"), nullptr);
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "after.dat"), testpeers::Sha256OfFile(peer.root + "/after.dat"));
  }
}

TEST_F(DownloadExpansion, NamesPointingOutsideTheFolderWriteNothingThere) {
  SetAutoDecode(true);
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    testpeers::TempFolder outer("outside");
    ASSERT_EQ(::mkdir((outer / "dl").c_str(), 0755), 0);
    destination = outer / "dl";
    const std::string probe = outer / "absolute-probe";
    // A zip and a gzipped tar, each with a name that climbs out of the
    // folder, one that is absolute, and one harmless item.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c '"
                           "import io, sys, tarfile, zipfile\n"
                           "names = (\"../escaped\", sys.argv[3], \"fine.txt\")\n"
                           "with zipfile.ZipFile(sys.argv[1], \"w\") as out:\n"
                           "  for name in names:\n"
                           "    out.writestr(zipfile.ZipInfo(name), b\"payload\\n\")\n"
                           "with tarfile.open(sys.argv[2], \"w:gz\") as out:\n"
                           "  for name in names:\n"
                           "    info = tarfile.TarInfo(name); info.size = 8\n"
                           "    out.addfile(info, io.BytesIO(b\"payload\\n\"))\n"
                           "' '" +
                           peer.root + "/evil.zip' '" + peer.root + "/evil.tar.gz' '" + probe + "'")
                              .c_str()),
              0);
    for (const char* archive : {"evil.zip", "evil.tar.gz"}) {
      SCOPED_TRACE(archive);
      const std::string listing = Output(std::string("bsdtar -tf '") + peer.root + "/" + archive + "'");
      ASSERT_NE(listing.find("../escaped"), std::string::npos) << listing;
      ASSERT_NE(listing.find(probe), std::string::npos) << listing;
    }
    TransferWindow* tw = nullptr;
    for (const char* archive : {"evil.zip", "evil.tar.gz"}) {
      SCOPED_TRACE(archive);
      tw = Get(tw, peer, archive);
      ASSERT_NE(tw, nullptr);
      EXPECT_FALSE(Exists(outer / "escaped"));
      EXPECT_FALSE(Exists(probe));
      EXPECT_EQ(NamesIn(outer.Path()), std::vector<std::string>{"dl"});
      // Entries were left out, so the archive that still holds them stays;
      // only the harmless item came out, inside the folder.
      EXPECT_TRUE(Exists(destination + "/" + archive));
      const std::string found = Output("find '" + destination + "' -type f ! -name '" + archive + "' -exec cat {} +");
      EXPECT_TRUE(found.empty() || found == "payload\n") << found << ErrorText(tw);
      ASSERT_EQ(std::system(("rm -rf '" + destination + "'/*").c_str()), 0);
    }
  }
}

// A gzipped tar of count empty files under folder/, written by Python's
// tarfile (its own implementation, not the engine's library).
void WriteManyEntryArchive(const std::string& path, int count) {
  ASSERT_EQ(std::system(("/usr/bin/python3 -c '"
                         "import io, sys, tarfile\n"
                         "with tarfile.open(sys.argv[1], \"w:gz\") as out:\n"
                         "  for i in range(int(sys.argv[2])):\n"
                         "    out.addfile(tarfile.TarInfo(\"folder/%06d\" % i), io.BytesIO(b\"\"))\n"
                         "' '" +
                         path + "' " + std::to_string(count))
                            .c_str()),
            0);
}

TEST_F(DownloadExpansion, AnExpansionLeavesTheLoopFreeAndStopEndsItKeepingTheDownload) {
  SetAutoDecode(true);
  // Sniffed by its bytes: a gzipped tar under a StuffIt name expands too.
  TypeForFilename("a.sit", WellKnownTypes().data).SetAutoDecode(true);
  ReloadFileTypes();
  testpeers::TempFolder made("made");
  WriteManyEntryArchive(made / "many.sit", 60000);
  const std::string archive = testpeers::ReadFile(made / "many.sit");
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    testpeers::WriteFile(peer.root + "/many.sit", archive);
    WritePattern(peer.root + "/after.dat", 5000, 9);
    testpeers::TempFolder folder("stopped");
    destination = folder.Path();
    bool done = false;
    TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr, peer.url, {"many.sit"}, 0, &done);
    ASSERT_NE(tw, nullptr);
    // The loop turns while the archive expands: the window shows it is
    // expanding, and items are being written.
    EXPECT_TRUE(LoopUntil([&] {
      if (tw->quolt_state != GET_EXPANDING) return false;
      for (const std::string& name : NamesIn(folder.Path()))
        if (name.rfind(".quolt-expanding-", 0) == 0 && Exists(folder / (name + "/folder/000100"))) return true;
      return false;
    })) << conn_state_name(tw->quolt_state) << ErrorText(tw);
    stop_current_operation(tw);
    EXPECT_TRUE(LoopUntil([&] { return !tw->busy && tw->quolt_state == IDLE; })) << conn_state_name(tw->quolt_state);
    EXPECT_FALSE(done) << "a stopped command is not done";
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    // Nothing half-expanded stays; the download is kept whole.
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"many.sit"});
    EXPECT_EQ(testpeers::ReadFile(folder / "many.sit"), archive);
    // The connection goes on.
    ASSERT_NE(Get(tw, peer, "after.dat"), nullptr);
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "after.dat"), testpeers::Sha256OfFile(peer.root + "/after.dat"));
  }
}

TEST_F(DownloadExpansion, AnArchiveOfMoreEntriesThanTheLimitSaysSoAndIsKept) {
  SetAutoDecode(true);
  const UInt64 limit = GetPostProcessingEntryLimit();
  SetPostProcessingEntryLimit(500);
  for (const Peer& peer : Peers()) {
    SCOPED_TRACE(peer.name);
    WriteManyEntryArchive(peer.root + "/bomb.tar.gz", 501);
    WriteManyEntryArchive(peer.root + "/fits.tar.gz", 500);
    testpeers::TempFolder folder("limit");
    destination = folder.Path();
    TransferWindow* tw = Get(nullptr, peer, "bomb.tar.gz");
    ASSERT_NE(tw, nullptr);
    ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
    EXPECT_NE(Errors(tw)[0].text.find("The file \"bomb.tar.gz\" could not be decoded because the archive holds more "
                                      "items than can be expanded"),
              std::string::npos)
        << ErrorText(tw);
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"bomb.tar.gz"}) << "no half expansion left";
    Errors(tw).clear();
    ASSERT_NE(Get(tw, peer, "fits.tar.gz"), nullptr);
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    // Its one folder comes out as itself.
    EXPECT_EQ(NamesIn(folder.Path()), (std::vector<std::string>{"bomb.tar.gz", "folder"}));
    EXPECT_EQ(NamesIn(folder / "folder").size(), 500u);
  }
  SetPostProcessingEntryLimit(limit);
}

}  // namespace
}  // namespace download_tests
