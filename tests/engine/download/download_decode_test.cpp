// Downloads that go on past one item or through an outside program, through
// the command interface and pyftpdlib: a BinHex file split over two items
// is decoded whole from a get of its first part, a StuffIt archive expands
// through unar, and without unar the download is kept and the archive
// engine's missing reader is named.
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "tests/engine/download/download_test_support.h"
#include "tests/support/StuffItArchive.h"
#include "tests/transfer/binhex_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

namespace download_tests {
namespace {

// The items of a folder; the files layer's sidecars go with their files.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != ".." &&
          std::string(entry->d_name).rfind("._", 0) != 0)
        names.push_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DownloadDecoding : public DownloadCommands {
 protected:
  void SetUp() override {
    DownloadCommands::SetUp();
    server_ = std::make_unique<testpeers::PyFtpServer>();
    peer_url_ = std::string("ftp://") + server_->User() + ":" + server_->Password() +
                "@127.0.0.1:" + std::to_string(server_->Port()) + "/";
  }
  void TearDown() override {
    DownloadCommands::TearDown();
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    ReloadFileTypes();
  }
  std::string Root() const { return server_->Root(); }
  std::string peer_url_;
  // Gets the one item; the window rests afterwards.
  TransferWindow* Get(TransferWindow* tw, const std::string& name) {
    tw = Run(CMD_CHANGE_FOLDER_OR_GET, tw, tw == nullptr ? peer_url_ : "", {name});
    EXPECT_NE(tw, nullptr);
    if (tw == nullptr) return nullptr;
    EXPECT_TRUE(LoopUntil([&] { return !tw->busy && tw->quolt_state != GETTING_LIST; }));
    return tw;
  }

 private:
  std::unique_ptr<testpeers::PyFtpServer> server_;
};

// The BinHex text cut after a whole line near its middle.
std::pair<std::string, std::string> SplitAtLine(const std::string& text) {
  size_t cut = text.find('\n', text.size() / 2);
  EXPECT_NE(cut, std::string::npos);
  return {text.substr(0, cut + 1), text.substr(cut + 1)};
}

TEST_F(DownloadDecoding, ABinHexFileSplitOverTwoItemsIsDecodedWhole) {
  testpeers::TempFolder work("binhex-parts");
  binhextest::MacFile file;
  file.name = "Split file";
  file.type = FOUR_CHAR_CODE("TEXT");
  file.creator = FOUR_CHAR_CODE("ttxt");
  file.data = binhextest::PlainBytes(9000, 1);
  file.rsrc = binhextest::PlainBytes(1500, 2);
  const auto [first, second] = SplitAtLine(binhextest::CommonBinHex(work, file));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  testpeers::WriteFile(Root() + "/part1.hqx", first);
  testpeers::WriteFile(Root() + "/part2.hqx", second);
  // A BinHex cut short whose following item is something else.
  testpeers::WriteFile(Root() + "/zcut.hqx", first);
  testpeers::WriteFile(Root() + "/zz-notes.txt", "notes\n");

  testpeers::TempFolder folder("binhex-out");
  destination = folder.Path();
  // The window lists its folder first, as a person sees it before a Get.
  TransferWindow* tw = Run(CMD_REFRESH, nullptr, peer_url_, {});
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(LoopUntil([&] { return !tw->busy && tw->file_list != nullptr && tw->file_list->count == 4; }))
      << ErrorText(tw);
  tw = Get(tw, "part1.hqx");
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(tw->quolt_state, IDLE) << ErrorText(tw);
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  // One file from the two parts, forks and Finder information whole; the
  // second part was not fetched as an item of its own.
  ASSERT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"Split file"});
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((folder / "Split file").c_str()), &ref, nullptr), noErr);
  EXPECT_EQ(binhextest::ReadLocal(Utilities::FileRef(ref, false).GetFSSpec()), file);

  // The cut one whose next item shares too little of its name fails.
  tw = Get(tw, "zcut.hqx");
  ASSERT_NE(tw, nullptr);
  ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
  EXPECT_EQ(Errors(tw)[0].code, kDownloadBinHexEndedEarly) << ErrorText(tw);
  EXPECT_FALSE(Exists(folder / "zz-notes.txt"));
}

class PathScope {
 public:
  explicit PathScope(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathScope() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST_F(DownloadDecoding, AStuffItArchiveExpandsWithUnarAndIsKeptWhenUnarIsMissing) {
  // "Expand" on for StuffIt archives, as the user sets it.
  TypeForFilename("a.sit", WellKnownTypes().data).SetAutoDecode(true);
  ReloadFileTypes();
  ASSERT_TRUE(TypeForFilename("a.sit", WellKnownTypes().data).GetAutoDecode());
  using stuffit_fixture::Entry;
  const std::string archive = stuffit_fixture::Archive(
      {Entry{"read me.txt", "first item\r", "", "TEXT", "ttxt", 0}, Entry{"Stuff", "", "", "", "", 32},
       Entry{"inner.dat", std::string(20000, 'i'), "a resource", "BINA", "QuLT", 0},
       Entry{"Stuff", "", "", "", "", 33}},
      2);
  testpeers::WriteFile(Root() + "/old.sit", archive);

  testpeers::TempFolder folder("stuffit");
  destination = folder.Path();
  TransferWindow* tw = Get(nullptr, "old.sit");
  ASSERT_NE(tw, nullptr);
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  // The archive gave way to what it held.
  EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"old"});
  EXPECT_EQ(NamesIn(folder / "old"), (std::vector<std::string>{"Stuff", "read me.txt"}));
  EXPECT_EQ(testpeers::ReadFile(folder / "old/read me.txt"), "first item\r");
  EXPECT_EQ(testpeers::ReadFile(folder / "old/Stuff/inner.dat"), std::string(20000, 'i'));
  AppleDouble::Sidecar sidecar;
  ASSERT_EQ(AppleDouble::Read(folder / "old/Stuff/inner.dat", sidecar), noErr);
  EXPECT_EQ(sidecar.resource_fork.value_or(""), "a resource");
  ASSERT_EQ(std::system(("rm -r '" + (folder / "old") + "'").c_str()), 0);

  // Without unar on the PATH: said, and the download kept as it came.
  testpeers::TempFolder empty("no-tools");
  {
    PathScope path(empty.Path());
    Errors(tw).clear();
    tw = Get(tw, "old.sit");
    ASSERT_NE(tw, nullptr);
  }
  ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
  const std::string shown = Errors(tw)[0].text;
  EXPECT_NE(shown.find("The file \"old.sit\" could not be decoded"), std::string::npos) << shown;
  EXPECT_NE(shown.find("the archive engine for StuffIt archives is not installed"), std::string::npos) << shown;
  EXPECT_EQ(testpeers::ReadFile(folder / "old.sit"), archive);
  EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"old.sit"});
}

}  // namespace
}  // namespace download_tests
