// The mirror download's checks on real files: when a local copy is current,
// and which local items go to the Trash of the test's own home.
#include "engine/DownloadChecks.h"

#include "core/DateUtilities.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/TransferWindow.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "platform/Files/AppleDouble.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"
#include "transfer/Download.h"
#include "transfer/TransferStatus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Registered during static initialization, so the test home is in place as an environment before
// the first test runs. GoogleTest owns and deletes the object; the pointer is kept only so that
// tests can build paths below the home.
testpeers::TestHome* const home = static_cast<testpeers::TestHome*>(
    testing::AddGlobalTestEnvironment(new testpeers::TestHome("engine-download-test")));

using testpeers::TempFolder;

constexpr time_t kRemoteUnix = 1200000000;  // 2008-01-10
constexpr SInt64 kHour = 3600;

// Turns a Unix time into the form the checks take for a remote date: seconds since 1904, shifted
// to local time. File dates are set in plain Unix time, so a test states both sides from
// kRemoteUnix and converts only the remote one.
SInt64 LocalSeconds(time_t unix_time) { return utcToLocalSeconds(SInt64(unix_time) + kUnixEpochIn1904Seconds); }

// The date is set after the contents, because writing would move it to the present. A failed
// ASSERT here leaves only this helper, not the test that called it.
void WriteDated(const std::string& path, time_t when) {
  testpeers::WriteFile(path, "contents");
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Uses lstat, so a symbolic link counts as present even when its target is gone. Whatever makes
// lstat fail reads as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A window whose download folder is a real folder.
class DownloadWindow {
 public:
  // The checks address a folder by volume and node ID, not by path, so the path is resolved to
  // that pair once. The folder must already exist. EXPECT is used because ASSERT returns from the
  // function, which a constructor does not allow.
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
  // Names the remote item that the next check is about. The name and its ending NUL must fit the
  // fixed field, as strcpy checks no length.
  void SetItem(const char* name) { std::strcpy(tw.cur_name.name, name); }
  // Adds an entry to the listing that local items are compared with. It sets no date, so a test
  // that depends on remote dates fills its own records.
  void ListOnServer(const char* name, SInt16 code = kItemFile) {
    item_rec item;
    init_item(&item);
    item.code = code;
    std::strcpy(item.name, name);
    append_item(tw.namelist, &item, nullptr);
  }
  TransferWindow tw;
};

// Collects the transcript entries written during its lifetime and then puts the earlier sink back,
// so these objects can nest if they end in reverse order. The sink holds a pointer to this object,
// which must therefore stay where it was made.
class Transcript {
 public:
  Transcript() {
    previous_ = SetTranscriptSink([this](const std::string& entry) { text += entry; });
  }
  ~Transcript() { SetTranscriptSink(previous_); }
  std::string text;

 private:
  TranscriptSink previous_;
};

// A local copy is current when it is no older than the remote file. With an uncertain time zone, a
// copy exactly 23 hours older passes too: an offset of -82800 seconds counts as current, while
// -82799, -22 hours and -24 hours do not.
TEST(DownloadChecks, ALocalCopyIsCurrentByTheTwentyThreeHourRule) {
  struct {
    SInt64 local_offset;  // local date minus remote date, seconds
    bool uncertain;
    bool current;
  } cases[] = {
      {0, false, true},          {kHour, false, true},       {-1, false, false},         {-23 * kHour, false, false},
      {-23 * kHour, true, true}, {-22 * kHour, true, false}, {-24 * kHour, true, false}, {-23 * kHour + 1, true, false},
      {0, true, true},
  };
  TempFolder folder("current");
  DownloadWindow window(folder.Path());
  window.SetItem("report.pdf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_offset);
    SCOPED_TRACE(c.uncertain);
    WriteDated(folder / "report.pdf", time_t(kRemoteUnix + c.local_offset));
    // Made anew for each case, so that messages from an earlier case cannot satisfy the searches
    // below.
    Transcript transcript;
    EXPECT_EQ(local_copy_is_current(&window.tw, LocalSeconds(kRemoteUnix), c.uncertain), c.current);
    EXPECT_NE(transcript.text.find(c.current ? "will not download" : "Remote file report.pdf modified"),
              std::string::npos)
        << transcript.text;
    // Compares two truth values, so it fails both when the time zone note is absent from an
    // uncertain case and when it appears in a certain one.
    EXPECT_EQ(transcript.text.find("unsure of time zone") != std::string::npos, c.uncertain) << transcript.text;
  }
  // No local file at all.
  window.SetItem("missing.pdf");
  EXPECT_FALSE(local_copy_is_current(&window.tw, LocalSeconds(kRemoteUnix), false));
}

// A remote name ending in .bin or .hqx is also matched without that ending, since decoding drops
// it. So tool.sit.bin finds tool.sit, 10 seconds newer, and is current; old.bin finds old, 10
// seconds older, and is not. The name tool.bin leads to tool, which does not exist, and .zip is
// not such an ending.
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
  // The partial mark is the file's type and creator, not its name. These must be the two constants
  // the check looks for.
  FSSpec spec;
  ASSERT_EQ(createFileUnicode(window.tw.download_folder.volume, window.tw.download_folder.folder_id, "big.iso",
                              kPartialFileCreator, kPartialFileType, false, &spec),
            noErr);
  // 100 seconds newer than the remote file: by date alone the copy would count as current, so only
  // the partial mark can make the check answer false.
  struct timeval times[2] = {{kRemoteUnix + 100, 0}, {kRemoteUnix + 100, 0}};
  ASSERT_EQ(::utimes((folder / "big.iso").c_str(), times), 0);
  window.SetItem("big.iso");
  Transcript transcript;
  EXPECT_FALSE(local_copy_is_current(&window.tw, LocalSeconds(kRemoteUnix), false));
  EXPECT_NE(transcript.text.find("Local file big.iso is partial download, need to download again"), std::string::npos);
}

TEST(DownloadChecks, StraysGoToTheTrashAndTwinsAndInvisibleItemsStay) {
  // Sends the Trash to the test's home, where the moved items are looked for at the end. The
  // folder under test lies below the same home.
  setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
  TempFolder folder("strays", 0700, home->Path());
  for (const char* name : {"kept.txt", "Case.TXT", "stray.txt", "app", "doc", "doc2", ".hidden", "flagged"})
    testpeers::WriteFile(folder / name, "x");
  ASSERT_EQ(::mkdir((folder / "keptfolder").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder / "strayfolder").c_str(), 0700), 0);
  // Made invisible by its Finder flags.
  DownloadWindow window(folder.Path());
  FSSpec flagged;
  // A Pascal string: the first byte is the length, 7, and no NUL is needed. The length must change
  // with the name.
  Str255 name = {7, 'f', 'l', 'a', 'g', 'g', 'e', 'd'};
  ASSERT_EQ(FSMakeFSSpec(window.tw.download_folder.volume, window.tw.download_folder.folder_id, name, &flagged), noErr);
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&flagged, &info), noErr);
  // The flags are read, changed and written back, so the file's other Finder information stays as
  // it was.
  info.fdFlags |= kIsInvisible;
  ASSERT_EQ(FSpSetFInfo(&flagged, &info), noErr);

  window.ListOnServer("kept.txt");
  // Differs from the local Case.TXT only in case, which must be enough to keep that file.
  window.ListOnServer("case.txt");
  window.ListOnServer("app.bin");
  window.ListOnServer("doc.hqx");
  // Only one ending is dropped: this leads to doc2.bin, not to doc2, so the local doc2 is a stray.
  window.ListOnServer("doc2.bin.hqx");
  window.ListOnServer("keptfolder", kItemFolder);
  window.ListOnServer("strayfolder.bin");  // a folder has no twins
  // Whatever is visible and unmatched in the listing is moved away, so the listing must be
  // complete before this call.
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

// What the Mirror window shows before a mirror runs comes from the
// mirror's own checks, on the listing's dates, and changes nothing.
TEST(DownloadChecks, APreviewNamesWhatAGetMirrorReplacesAndDeletesAndTouchesNothing) {
  setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
  TempFolder folder("preview", 0700, home->Path());
  // The local dates decide the outcome: current.txt is newer than its remote file and is left
  // alone, while old.txt and .profile are 10 seconds older and would be replaced. The file app is
  // older too, but its remote name is app.bin, so it is neither replaced nor deleted.
  WriteDated(folder / "current.txt", kRemoteUnix + 24 * kHour);
  WriteDated(folder / "old.txt", kRemoteUnix - 10);
  WriteDated(folder / ".profile", kRemoteUnix - 10);
  WriteDated(folder / "app", kRemoteUnix - 10);
  WriteDated(folder / "leftover.txt", kRemoteUnix);
  WriteDated(folder / ".mine", kRemoteUnix);
  ASSERT_EQ(::mkdir((folder / "both").c_str(), 0700), 0);
  DownloadWindow window(folder.Path());
  // Built by hand rather than with ListOnServer because the preview takes the remote dates from
  // these records. The last name, new.txt, has no local file and so replaces nothing.
  for (const char* name : {"current.txt", "old.txt", ".profile", "app.bin", "new.txt"}) {
    item_rec item;
    init_item(&item);
    item.code = kItemFile;
    item.mod_date = LocalSeconds(kRemoteUnix);
    std::strcpy(item.name, name);
    append_item(window.tw.namelist, &item, nullptr);
  }
  window.ListOnServer("both", kItemFolder);
  // No local folder has this name, so it must not be among the merged ones.
  window.ListOnServer("elsewhere", kItemFolder);

  // Only the list of deletions depends on the switch. Even when it is on, .mine is spared as an
  // invisible item and app as the decoded twin of app.bin.
  struct {
    bool delete_strays;
    std::vector<std::string> deleted;
  } cases[] = {{false, {}}, {true, {"leftover.txt"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delete_strays);
    GetMirrorPreview preview;
    ASSERT_EQ(preview_get_mirror(window.tw.download_folder.volume, window.tw.download_folder.folder_id,
                                 window.tw.namelist, 1, c.delete_strays, preview),
              noErr);
    // The comparison includes order, and the names are expected in the order of the listing.
    EXPECT_EQ(preview.replaced, (std::vector<std::string>{"old.txt", ".profile"}));
    EXPECT_EQ(preview.merged_folders, std::vector<std::string>{"both"});
    EXPECT_EQ(preview.deleted, c.deleted);
  }
  for (const char* kept : {"current.txt", "old.txt", ".profile", "app", "leftover.txt", ".mine", "both"})
    EXPECT_TRUE(Exists(folder / kept)) << kept;
  EXPECT_FALSE(Exists(folder / "new.txt"));
  // The Trash is shared by the tests of this program, so this check relies on no other test
  // trashing a file of this name.
  EXPECT_FALSE(Exists(*home / "data/Trash/files/leftover.txt"));
}

// Gives the volume and node ID of a folder, for passing to the engine or comparing with its
// result. A path that cannot be resolved gives a default LocalFolderID without failing the test.
LocalFolderID IdOf(const std::string& path) {
  FSRef ref;
  Boolean is_folder = false;
  LocalFolderID id;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &is_folder) != noErr) return id;
  FSCatalogInfo info;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr) return id;
  id.volume = info.volume;
  id.folder_id = SInt32(info.nodeID);
  return id;
}

class DownloadDestination : public WindowTableTest {};

TEST_F(DownloadDestination, TheChosenFolderGetsTheRemoteFoldersLocalFolder) {
  TempFolder chosen("chosen");
  const LocalFolderID where = IdOf(chosen.Path());
  TransferWindow* tw = Take();
  // The state from which a recursive get goes on once its folder is known: success moves it to
  // RGET_GET_LIST, failure to GETTING_WD.
  tw->quolt_state = RGET_GETTING_WD;
  EXPECT_EQ(create_download_folder(tw, where.volume, where.folder_id, "photos"), noErr);
  EXPECT_EQ(tw->quolt_state, RGET_GET_LIST);
  EXPECT_EQ(tw->download_folder.folder_id, IdOf(chosen / "photos").folder_id);
  // An existing folder of that name is used, not a second one made.
  EXPECT_EQ(create_download_folder(tw, where.volume, where.folder_id, "photos"), noErr);
  EXPECT_EQ(tw->download_folder.folder_id, IdOf(chosen / "photos").folder_id);
  EXPECT_FALSE(Exists(chosen / "photos 1"));
}

TEST_F(DownloadDestination, AFolderThatCannotBeMadeEndsTheWalkAndIsReported) {
  TempFolder chosen("chosen");
  const LocalFolderID where = IdOf(chosen.Path());
  TransferWindow* tw = Take();
  // What the window's error sheet would show.
  std::vector<SInt32> shown;
  // The handler takes no argument and rethrows the exception in flight, so it works only when
  // called from within a catch block. Other exception types pass through it.
  tw->error_handler = ErrorHandler([&] {
    try {
      throw;
    } catch (const TransferWindowError& error) {
      shown.push_back(error.code);
    }
  });
  Transcript transcript;
  // A chosen folder that is gone, and a name no folder can have.
  struct {
    SInt32 folder;
    const char* name;
  } cases[] = {{0x7FFF0000, "other"}, {where.folder_id, ".."}, {where.folder_id, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because the failure before it has already moved the window to
    // GETTING_WD.
    tw->quolt_state = RGET_GETTING_WD;
    const size_t before = shown.size();
    const OSErr status = create_download_folder(tw, where.volume, c.folder, c.name);
    EXPECT_NE(status, noErr);
    EXPECT_EQ(tw->quolt_state, GETTING_WD);
    // Exactly one report per failure. This is an ASSERT because back() on an empty vector is
    // undefined.
    ASSERT_EQ(shown.size(), before + 1) << "the failure is shown";
    EXPECT_EQ(shown.back(), status);
  }
  EXPECT_NE(transcript.text.find("create_dir: "), std::string::npos) << transcript.text;
}

TEST_F(DownloadDestination, TheQuestionGoesToTheInstalledSheet) {
  TempFolder chosen("chosen");
  const LocalFolderID where = IdOf(chosen.Path());
  TransferWindow* tw = Take();
  tw->gftp = std::make_unique<ServerOfType>(1);
  // Only the last part of the remote path names the local folder, so album is made directly in the
  // chosen folder, without pub.
  std::strcpy(tw->cur_name.name, "/pub/album");
  std::string asked;
  DownloadFolderChooser previous = SetDownloadFolderChooser(
      [&](TransferWindow*, const std::string& message, const std::function<void(FSVolumeRefNum, SInt32)>& chosen_folder,
          const std::function<void()>&) {
        asked = message;
        // Answers before the chooser returns, so the new state and folder can be checked right
        // after ask_download_folder.
        chosen_folder(where.volume, where.folder_id);
      });
  tw->quolt_state = RGET_GETTING_WD;
  ask_download_folder(tw);
  EXPECT_EQ(asked, "Save the downloaded items in:");
  EXPECT_EQ(tw->quolt_state, RGET_GET_LIST);
  EXPECT_TRUE(Exists(chosen / "album"));
  // Cancelled (and with no sheet at all): the walk ends.
  SetDownloadFolderChooser([](TransferWindow*, const std::string&, const std::function<void(FSVolumeRefNum, SInt32)>&,
                              const std::function<void()>& cancelled) { cancelled(); });
  // Without this reset the next check would prove nothing: from the second question on, the window
  // already stands in GETTING_WD.
  tw->quolt_state = RGET_GETTING_WD;
  ask_download_folder(tw);
  EXPECT_EQ(tw->quolt_state, GETTING_WD);
  SetDownloadFolderChooser(nullptr);
  tw->quolt_state = RGET_GETTING_WD;
  ask_download_folder(tw);
  EXPECT_EQ(tw->quolt_state, GETTING_WD);
  // Reached even when a check above fails, as they are all EXPECTs; later tests get back the
  // chooser they started with.
  SetDownloadFolderChooser(previous);
}

TEST_F(DownloadDestination, ADownloadIntoAChosenFolderStartsRetrieving) {
  TempFolder chosen("chosen");
  const LocalFolderID where = IdOf(chosen.Path());
  TransferWindow* tw = Take();
  dnld_rec record;
  txstatus_rec status;
  txstatus_init(&status, GET_NO_CHNG_DIR, nullptr);
  // The window borrows two objects on this test's stack, so both pointers must be cleared before
  // the test returns.
  tw->dnld = &record;
  tw->status = &status;
  std::strcpy(tw->cur_name.name, "notes.txt");
  tw->quolt_state = GET_NO_CHNG_DIR;
  // A text download with "BinHex only" off: the text is written whichever kinds
  // earlier tests of this program have loaded.
  download_to_chosen_file(tw, where.volume, where.folder_id, false, GET_NO_CHNG_DIR);
  EXPECT_EQ(tw->quolt_state, GET_RETRIEVING);
  EXPECT_EQ(status.in_progress, 1);
  EXPECT_EQ(status.name, "notes.txt");
  EXPECT_EQ(record.binary, 0);
  EXPECT_EQ(record.have_folder, 1);
  EXPECT_EQ(tw->auto_decode, 1);
  const std::string text = "one\ntwo\n";
  // Hands over the 8 bytes as a server would send them. The file is read only after dnld_finish,
  // and its line feeds must come through unchanged.
  EXPECT_EQ(dnld_data(&record, reinterpret_cast<const UInt8*>(text.data()), SInt32(text.size()), 0, true), 0);
  dnld_finish(&record, false, true);
  EXPECT_EQ(testpeers::ReadFile(chosen / "notes.txt"), text);
  // A mirror download is never decoded; a state without a retrieving state stays.
  tw->mirror_xfer = 1;
  // RGET_GET_LIST has no retrieving state to go to, so the GET_RETRIEVING seen below is the one
  // left by the first call. Only auto_decode changes, from 1 to 0.
  download_to_chosen_file(tw, where.volume, where.folder_id, false, RGET_GET_LIST);
  EXPECT_EQ(tw->auto_decode, 0);
  EXPECT_EQ(tw->quolt_state, GET_RETRIEVING);
  // The second call began another download on the same record, which is given up here before the
  // status is disposed of and the window lets go of both.
  dnld_abandon(&record);
  txstatus_dispose(&status);
  tw->dnld = nullptr;
  tw->status = nullptr;
}

}  // namespace
