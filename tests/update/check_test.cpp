// A check against the test's own update server: what qualifies, what "up to
// date" looks like, failures before and after the signature, one check at a
// time, and Stop.
#include "tests/update/UpdateCheckFixture.h"

#include "platform/CoreFoundation/CoreFoundation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

using UpdateCheck = UpdateCheckTest;

TEST_F(UpdateCheck, WithoutAQualifyingEntryAManualCheckSaysUpToDateAndAnAutomaticOneNothing) {
  const std::vector<std::vector<ListEntry>> lists = {
      {},
      {{"two numbers", "10.3"}},
      {{"trailing space", "10.3.9 "}},
      {{"a newer system", "10.4.1"}, {"much newer", "11.0.0"}},
      {{"in the clear", "10.3.9", {"http://127.0.0.1:1"}}},
      {{"one base in the clear", "10.3.9", {"https://127.0.0.1:1", "http://127.0.0.1:1"}}},
      {{"no host", "10.3.9", {"https://"}}},
  };
  for (const auto& entries : lists) {
    for (bool automatic : {false, true}) {
      SCOPED_TRACE((entries.empty() ? std::string("an empty list") : entries[0].name) +
                   (automatic ? ", automatic" : ", manual"));
      notes_.clear();
      UpdateSuccessfulCheck.Set(0.0);
      now_ += 10;
      PutList(entries);
      CheckForUpdates(automatic);
      ASSERT_TRUE(CurrentUpdateProgressWindow());
      ASSERT_TRUE(CheckEnds());
      EXPECT_FALSE(CurrentUpdateProgressWindow()) << "an entry was offered";
      EXPECT_EQ(notes_,
                automatic ? std::vector<std::string>{} : std::vector<std::string>{"Your copy of Quolt is up to date."});
      EXPECT_TRUE(failures_.texts.empty());
      EXPECT_EQ(UpdateSuccessfulCheck.Get(), now_) << "the list counts as retrieved";
    }
  }
  // 10.3.9 qualifies on 10.4 (0x1040), and on 10.3.9 itself.
  EXPECT_EQ(RequiredSystemVersionCode("10.3.9"), std::optional<UInt32>(0x1039));
  EXPECT_EQ(RequiredSystemVersionCode("10.4.0"), std::optional<UInt32>(0x1040));
  EXPECT_EQ(RequiredSystemVersionCode("10.3"), std::nullopt);
  EXPECT_EQ(RequiredSystemVersionCode(" 10.3.9"), std::nullopt);
  EXPECT_EQ(RequiredSystemVersionCode("10.-3.9"), std::nullopt);
}

TEST_F(UpdateCheck, NoListOrNoSignatureOnTheServerIsUpToDateInASheet) {
  // No list for this version: the server's way of saying so.
  CheckForUpdates(false);
  ASSERT_TRUE(CheckEnds());
  QWidget* sheet = SheetWidget();
  ASSERT_NE(sheet, nullptr);
  EXPECT_NE(TextsOf(sheet).find("Your copy of Quolt is up to date."), std::string::npos) << TextsOf(sheet);
  EXPECT_EQ(UpdateLastCheck.Get(), now_);
  EXPECT_EQ(UpdateSuccessfulCheck.Get(), 0.0);
  QPushButton* ok = ButtonTitled(sheet, "OK");
  ASSERT_NE(ok, nullptr);
  ok->click();
  ASSERT_TRUE(RunLoopUntil([] { return !CurrentUpdateProgressWindow(); }));
  EXPECT_TRUE(failures_.texts.empty());
  EXPECT_TRUE(notes_.empty());

  // A list without its ".sig": retrieved, then up to date all the same.
  now_ += 100;
  peer_.Put(kListPath, ListText({{"Quolt 0.2"}}));
  CheckForUpdates(false);
  ASSERT_TRUE(CheckEnds());
  ASSERT_NE(SheetWidget(), nullptr);
  EXPECT_NE(TextsOf(SheetWidget()).find("Your copy of Quolt is up to date."), std::string::npos);
  EXPECT_EQ(peer_.Requests(std::string(kListPath) + ".sig"), 1);
  EXPECT_EQ(UpdateSuccessfulCheck.Get(), now_);
  ButtonTitled(SheetWidget(), "OK")->click();
  ASSERT_TRUE(RunLoopUntil([] { return !CurrentUpdateProgressWindow(); }));

  // An automatic check ends silently.
  CheckForUpdates(true);
  ASSERT_TRUE(CheckEnds());
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  EXPECT_TRUE(failures_.texts.empty());
}

TEST_F(UpdateCheck, AListThatFailsItsSignatureIsNeverReadAndAlertsOnlyAManualCheck) {
  const std::string forged = ListText({{"Quolt 6.6.6"}});
  struct Case {
    const char* what;
    std::string list, signature;
  };
  const Case cases[] = {
      {"a list changed after signing", forged, peer_.Sign(ListText({{"Quolt 0.2"}}))},
      {"an empty signature", forged, ""},
      {"a signature too short", forged, peer_.Sign(forged).substr(1)},
  };
  for (const Case& c : cases) {
    for (bool automatic : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (automatic ? ", automatic" : ", manual"));
      failures_.types.clear();
      failures_.texts.clear();
      peer_.Put(kListPath, c.list);
      peer_.Put(std::string(kListPath) + ".sig", c.signature);
      CheckForUpdates(automatic);
      ASSERT_TRUE(CheckEnds());
      EXPECT_FALSE(CurrentUpdateProgressWindow()) << "a forged list led to an offer";
      EXPECT_TRUE(notes_.empty());
      if (automatic) {
        EXPECT_TRUE(failures_.types.empty());
      } else {
        ASSERT_EQ(failures_.types.size(), 1u);
        EXPECT_EQ(failures_.types[0], "Signature verification failed");
      }
    }
  }
}

TEST_F(UpdateCheck, AVerifiedListOfTheWrongShapeFailsTheCheck) {
  struct Case {
    const char* what;
    std::string list;
    std::string failure;
  };
  std::string no_bases = ListText({{"Quolt 0.2"}});
  const std::string bases_key = "<key>Bases</key>";
  no_bases.replace(no_bases.find(bases_key), bases_key.size(), "<key>Mirrors</key>");
  const Case cases[] = {
      {"an array at the top", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", "Cannot convert from "},
      {"no property list at all", "Quolt 0.2 is out", "Mac OS -108"},
      {"an entry without Bases", no_bases, "Mac OS -108"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    failures_.types.clear();
    failures_.texts.clear();
    peer_.PutSigned(kListPath, c.list);
    CheckForUpdates(false);
    ASSERT_TRUE(CheckEnds());
    EXPECT_FALSE(CurrentUpdateProgressWindow());
    ASSERT_EQ(failures_.types.size(), 1u);
    EXPECT_EQ(failures_.types[0].rfind(c.failure, 0), 0u) << failures_.types[0];
  }
}

TEST_F(UpdateCheck, ASkippedUpdateIsOfferedOnlyWhenTheUserAsks) {
  PutList({{"Quolt 0.2"}});
  SkippedUpdates.Set({"Quolt 0.2"});
  CheckForUpdates(true);
  ASSERT_TRUE(CheckEnds());
  EXPECT_FALSE(CurrentUpdateProgressWindow());

  CheckForUpdates(false);
  ASSERT_TRUE(CheckEnds());
  QWidget* offer = SheetWidget();
  ASSERT_NE(offer, nullptr);
  EXPECT_NE(TextsOf(offer).find("Quolt 0.2 is available."), std::string::npos) << TextsOf(offer);
}

TEST_F(UpdateCheck, AskingDuringACheckBringsItsWindowForwardAndStartsNothing) {
  PutStalledList();
  CheckForUpdates(true);
  ASSERT_TRUE(CurrentUpdateProgressWindow());
  const Utilities::WindowRef window = *CurrentUpdateProgressWindow();
  EXPECT_FALSE(window.IsVisible());
  ASSERT_TRUE(RunLoopUntil([&] { return peer_.Log().find("STALLED") != std::string::npos; }));

  now_ += 60;
  HICommandExtended command{};
  command.commandID = kCommandCheckForUpdates;
  EXPECT_TRUE(HandleUpdateCommand(command));
  EXPECT_TRUE(window.IsVisible());
  ASSERT_TRUE(CurrentUpdateProgressWindow());
  EXPECT_EQ(*CurrentUpdateProgressWindow(), window);
  EXPECT_EQ(UpdateLastCheck.Get(), now_);
  EXPECT_EQ(UpdateSuccessfulCheck.Get(), now_);
  QCoreApplication::processEvents();
  EXPECT_EQ(peer_.Requests(kListPath), 1);

  // Stop ends the stalled request with the window.
  EXPECT_TRUE(SendCommand(window.GetEventTarget(), command_ids::kStop));
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  EXPECT_TRUE(failures_.texts.empty());
}

TEST_F(UpdateCheck, StopWhileTheSignatureIsAwaitedClosesTheWindowSilently) {
  PutList({{"Quolt 0.2"}});
  peer_.Put(std::string(kListPath) + ".sig.stall", "");
  CheckForUpdates(false);
  ASSERT_TRUE(CurrentUpdateProgressWindow());
  const Utilities::WindowRef window = *CurrentUpdateProgressWindow();
  ASSERT_TRUE(
      RunLoopUntil([&] { return peer_.Log().find("STALLED /list/quolt-0.1-tr.plist.sig") != std::string::npos; }));
  QImage shot = QuoltWidgetOfWindow(window.Get())->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotFile("update-progress-window.png"))));
  EXPECT_TRUE(SendCommand(window.GetEventTarget(), command_ids::kStop));
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  // A later check runs to its end; nothing of the stopped one shows up meanwhile.
  peer_.Remove(std::string(kListPath) + ".sig.stall");
  PutList({{"Quolt 0.2", "10.5.0"}});
  CheckForUpdates(true);
  ASSERT_TRUE(CheckEnds());
  EXPECT_TRUE(notes_.empty());
  EXPECT_TRUE(failures_.texts.empty());
}

// A copy of the program on a read-only file system: its bundle is mounted
// read-only in a mount namespace of the test's own, where the second half
// of the test runs.
TEST(UpdateCheckOnALockedDisk, IsRefusedAndRescheduledAsNoListRetrieved) {
  if (!testpeers::IsRoot()) GTEST_SKIP() << "a read-only mount of the test's own needs root";
  // Root that cannot make a mount namespace is a failure to report, not a
  // reason to pass.
  ASSERT_EQ(testpeers::RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"}), 0)
      << "unshare -m failed: no mount namespace of the test's own";
  testpeers::TempFolder place{"locked-bundle", 0755};
  const std::string bundle = place / "bundle";
  std::filesystem::create_directories(bundle);
  const std::string resources = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources";
  for (const auto& entry : std::filesystem::directory_iterator(resources))
    std::filesystem::create_symlink(entry.path(), std::filesystem::path(bundle) / entry.path().filename());
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  testpeers::Process child(
      {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
       "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\" "
       "--gtest_filter=UpdateCheckOnALockedDiskInside.DISABLED_IsRefused --gtest_also_run_disabled_tests",
       bundle, self},
      {{"QUOLT_LOCKED_BUNDLE", bundle}, {"QUOLT_LOCKED_MARK", place / "checked"}}, place / "child.log");
  EXPECT_EQ(child.Wait(), 0) << testpeers::ReadFile(place / "child.log");
  EXPECT_TRUE(testpeers::Exists(place / "checked")) << testpeers::ReadFile(place / "child.log");
}

using UpdateCheckOnALockedDiskInside = UpdateCheckTest;

TEST_F(UpdateCheckOnALockedDiskInside, DISABLED_IsRefused) {
  const char* bundle = std::getenv("QUOLT_LOCKED_BUNDLE");
  const char* mark = std::getenv("QUOLT_LOCKED_MARK");
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(mark, nullptr);
  QuoltSetMainBundlePath(bundle);
  PutList({{"Quolt 0.2"}});
  CheckForUpdates(false);
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  EXPECT_EQ(notes_,
            std::vector<std::string>{"Quolt cannot be updated because it is on a locked disk or a disk image."});
  EXPECT_EQ(UpdateLastCheck.Get(), now_);
  EXPECT_EQ(UpdateSuccessfulCheck.Get(), 0.0);
  notes_.clear();
  now_ += 60;
  CheckForUpdates(true);
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(UpdateLastCheck.Get(), now_);
  EXPECT_EQ(peer_.Log(), "");
  EXPECT_TRUE(failures_.texts.empty());
  if (!HasFailure()) testpeers::WriteFile(mark, "checked");
}

}  // namespace
