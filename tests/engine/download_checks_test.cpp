// The mirror download's checks on real files: when a local copy is current,
// and which local items go to the Trash of the test's own home.
#include "engine/DownloadChecks.h"

#include "core/DateUtilities.h"
#include "core/Transcript.h"
#include "engine/TransferWindow.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "platform/Files/AppleDouble.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"
#include "transfer/Download.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

testpeers::TestHome* const home = static_cast<testpeers::TestHome*>(
    testing::AddGlobalTestEnvironment(new testpeers::TestHome("engine-download-test")));

using testpeers::TempFolder;

constexpr time_t kRemoteUnix = 1200000000;  // 2008-01-10
constexpr SInt64 kHour = 3600;

SInt64 LocalSeconds(time_t unix_time) { return utcToLocalSeconds(SInt64(unix_time) + kUnixEpochIn1904Seconds); }

void WriteDated(const std::string& path, time_t when) {
  testpeers::WriteFile(path, "contents");
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A window whose download folder is a real folder.
class DownloadWindow {
 public:
  explicit DownloadWindow(const std::string& folder) {
    FSRef ref;
    Boolean is_folder = false;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, &is_folder), noErr);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
    tw.download_folder.volume = info.volume;
    tw.download_folder.folder_id = SInt32(info.nodeID);
    tw.gftp = std::make_unique<ServerOfType>(1);
    new_item_list(&tw.namelist);
  }
  ~DownloadWindow() { dispose_item_list(&tw.namelist); }
  void SetItem(const char* name) { std::strcpy(tw.cur_name.name, name); }
  void ListOnServer(const char* name, SInt16 code = kItemFile) {
    item_rec item;
    init_item(&item);
    item.code = code;
    std::strcpy(item.name, name);
    append_item(tw.namelist, &item, nullptr);
  }
  TransferWindow tw;
};

class Transcript {
 public:
  Transcript() { previous_ = SetTranscriptSink([this](const std::string& entry) { text += entry; }); }
  ~Transcript() { SetTranscriptSink(previous_); }
  std::string text;

 private:
  TranscriptSink previous_;
};

TEST(DownloadChecks, ALocalCopyIsCurrentByTheTwentyThreeHourRule) {
  struct {
    SInt64 local_offset;  // local date minus remote date, seconds
    bool uncertain;
    bool current;
  } cases[] = {
      {0, false, true},           {kHour, false, true},        {-1, false, false},
      {-23 * kHour, false, false}, {-23 * kHour, true, true},   {-22 * kHour, true, false},
      {-24 * kHour, true, false},  {-23 * kHour + 1, true, false}, {0, true, true},
  };
  TempFolder folder("current");
  DownloadWindow window(folder.Path());
  window.SetItem("report.pdf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_offset);
    SCOPED_TRACE(c.uncertain);
    WriteDated(folder / "report.pdf", time_t(kRemoteUnix + c.local_offset));
    Transcript transcript;
    EXPECT_EQ(local_copy_is_current(&window.tw, LocalSeconds(kRemoteUnix), c.uncertain), c.current);
    EXPECT_NE(transcript.text.find(c.current ? "will not download" : "Remote file report.pdf modified"),
              std::string::npos)
        << transcript.text;
    EXPECT_EQ(transcript.text.find("unsure of time zone") != std::string::npos, c.uncertain) << transcript.text;
  }
  // No local file at all.
  window.SetItem("missing.pdf");
  EXPECT_FALSE(local_copy_is_current(&window.tw, LocalSeconds(kRemoteUnix), false));
}

TEST(DownloadChecks, DecodedTwinsCountAsTheLocalCopy) {
  TempFolder folder("twins");
  DownloadWindow window(folder.Path());
  WriteDated(folder / "tool.sit", kRemoteUnix + 10);
  WriteDated(folder / "notes", kRemoteUnix + 10);
  WriteDated(folder / "old", kRemoteUnix - 10);
  struct {
    const char* remote;
    bool current;
  } cases[] = {
      {"tool.sit.bin", true}, {"notes.hqx", true}, {"old.bin", false}, {"tool.bin", false}, {"tool.sit.zip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    window.SetItem(c.remote);
    EXPECT_EQ(local_copy_is_current(&window.tw, LocalSeconds(kRemoteUnix), false), c.current);
  }
}

TEST(DownloadChecks, APartialDownloadIsAlwaysFetchedAgain) {
  TempFolder folder("partial");
  DownloadWindow window(folder.Path());
  FSSpec spec;
  ASSERT_EQ(createFileUnicode(window.tw.download_folder.volume, window.tw.download_folder.folder_id, "big.iso",
                              kPartialFileCreator, kPartialFileType, false, &spec),
            noErr);
  struct timeval times[2] = {{kRemoteUnix + 100, 0}, {kRemoteUnix + 100, 0}};
  ASSERT_EQ(::utimes((folder / "big.iso").c_str(), times), 0);
  window.SetItem("big.iso");
  Transcript transcript;
  EXPECT_FALSE(local_copy_is_current(&window.tw, LocalSeconds(kRemoteUnix), false));
  EXPECT_NE(transcript.text.find("Local file big.iso is partial download, need to download again"),
            std::string::npos);
}

TEST(DownloadChecks, StraysGoToTheTrashAndTwinsAndInvisibleItemsStay) {
  setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
  TempFolder folder("strays", 0700, home->Path());
  for (const char* name : {"kept.txt", "Case.TXT", "stray.txt", "app", "doc", "doc2", ".hidden", "flagged"})
    testpeers::WriteFile(folder / name, "x");
  ASSERT_EQ(::mkdir((folder / "keptfolder").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder / "strayfolder").c_str(), 0700), 0);
  // Made invisible by its Finder flags.
  DownloadWindow window(folder.Path());
  FSSpec flagged;
  Str255 name = {7, 'f', 'l', 'a', 'g', 'g', 'e', 'd'};
  ASSERT_EQ(FSMakeFSSpec(window.tw.download_folder.volume, window.tw.download_folder.folder_id, name, &flagged), noErr);
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&flagged, &info), noErr);
  info.fdFlags |= kIsInvisible;
  ASSERT_EQ(FSpSetFInfo(&flagged, &info), noErr);

  window.ListOnServer("kept.txt");
  window.ListOnServer("case.txt");
  window.ListOnServer("app.bin");
  window.ListOnServer("doc.hqx");
  window.ListOnServer("doc2.bin.hqx");
  window.ListOnServer("keptfolder", kItemFolder);
  window.ListOnServer("strayfolder.bin");  // a folder has no twins
  EXPECT_EQ(trash_local_strays(&window.tw), noErr);

  for (const char* kept : {"kept.txt", "Case.TXT", "app", "doc", ".hidden", "flagged", "keptfolder"})
    EXPECT_TRUE(Exists(folder / kept)) << kept;
  EXPECT_FALSE(Exists(folder / "stray.txt"));
  EXPECT_FALSE(Exists(folder / "strayfolder"));
  EXPECT_FALSE(Exists(folder / "doc2"));
  const std::string trash = *home / "data/Trash/files";
  EXPECT_TRUE(Exists(trash + "/stray.txt"));
  EXPECT_TRUE(Exists(trash + "/strayfolder"));
  EXPECT_TRUE(Exists(trash + "/doc2"));
}

}  // namespace
