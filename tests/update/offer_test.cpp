// The offer: its sheet, Skip, More Info in a browser of the test's own (a
// desktop entry that records its URL), Get with no window in the way, and
// Get with busy transfer windows that are reviewed one by one.
#include "tests/update/UpdateCheckFixture.h"

#include "app/AppStartup.h"
#include "engine/WindowTable.h"
#include "tests/support/SilentFtpServer.h"
#include "tests/support/TestPeers.h"

#include <QImage>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The desktop's handler of https URLs: a script that records what it was
// given.
template <class Base>
class WithBrowser : public UpdateCheckTestOf<Base> {
 protected:
  void SetUp() override {
    UpdateCheckTestOf<Base>::SetUp();
    const char* saved = std::getenv("XDG_DATA_HOME");
    saved_data_home_ = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_DATA_HOME", (desktop_ / "data").c_str(), 1);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr) << "the test home sets it";
    mimeapps_ = std::string(config) + "/mimeapps.list";
    const std::string recorder = desktop_ / "browser.sh";
    testpeers::WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    ::chmod(recorder.c_str(), 0700);
    testpeers::WriteFile(desktop_ / "data/applications/quolt-test-browser.desktop",
                         "[Desktop Entry]\nType=Application\nName=Quolt Test Browser\nExec=" + recorder +
                             " %u\nMimeType=x-scheme-handler/https;\n");
    testpeers::WriteFile(mimeapps_, "[Default Applications]\nx-scheme-handler/https=quolt-test-browser.desktop\n");
    quit_in_progress = false;
  }
  void TearDown() override {
    testpeers::RemoveTree(mimeapps_);
    if (saved_data_home_)
      setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    quit_in_progress = false;
    UpdateCheckTestOf<Base>::TearDown();
  }
  std::string Opened() const { return testpeers::ReadFile(desktop_ / "browser.sh.out"); }
  bool OpenedSoon() const {
    return RunLoopUntil([&] { return testpeers::Exists(desktop_ / "browser.sh.out"); });
  }
  // A manual check that ends in the offer of the list's last qualifying entry.
  QWidget* Offer(const std::vector<ListEntry>& entries) {
    this->PutList(entries);
    CheckForUpdates(false);
    if (!this->CheckEnds() || this->SheetWidget() == nullptr) {
      ADD_FAILURE() << "no offer";
      return nullptr;
    }
    return this->SheetWidget();
  }

  testpeers::TempFolder desktop_{"update-desktop"};

 private:
  std::string mimeapps_;
  std::optional<std::string> saved_data_home_;
};

using UpdateOffer = WithBrowser<testing::Test>;

TEST_F(UpdateOffer, TheLastQualifyingEntryIsOfferedAndSkippingItKeepsTheListSortedAndUnique) {
  QWidget* offer = Offer({{"Quolt 0.2"}, {"Quolt 0.3"}, {"Quolt 0.4", "10.5.0"}});
  ASSERT_NE(offer, nullptr);
  const std::string texts = TextsOf(offer);
  EXPECT_NE(texts.find("Quolt 0.3 is available."), std::string::npos) << texts;
  EXPECT_NE(texts.find("download of Quolt 0.3 in your web browser"), std::string::npos) << texts;
  ASSERT_TRUE(CurrentUpdateProgressWindow());
  EXPECT_TRUE(CurrentUpdateProgressWindow()->IsVisible());
  QImage shot = offer->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotFile("update-offer-sheet.png"))));
  int dark = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) dark += shot.pixelColor(x, y).lightness() < 100 ? 1 : 0;
  EXPECT_GT(dark, 300) << "no text or buttons drawn";

  SkippedUpdates.Set({"Alpha", "Zeta"});
  QPushButton* skip = ButtonTitled(offer, "Skip This Update");
  ASSERT_NE(skip, nullptr);
  skip->click();
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  const std::vector<std::string> expected = {"Alpha", "Quolt 0.3", "Zeta"};
  EXPECT_EQ(SkippedUpdates.Get(), expected);

  // Asked for by the user, it is offered again; skipping it again changes nothing.
  offer = Offer({{"Quolt 0.2"}, {"Quolt 0.3"}});
  ASSERT_NE(offer, nullptr);
  ButtonTitled(offer, "Skip This Update")->click();
  EXPECT_EQ(SkippedUpdates.Get(), expected);
  EXPECT_TRUE(failures_.texts.empty());
}

TEST_F(UpdateOffer, MoreInfoOpensTheFirstBaseWithTheInfoPathAndLeavesTheOffer) {
  ListEntry entry("Quolt 0.3", "10.3.9", {"https://mirror-a.example/quolt", "https://mirror-b.example/quolt"});
  entry.info = "/notes/0.3.html";
  QWidget* offer = Offer({entry});
  ASSERT_NE(offer, nullptr);
  ButtonTitled(offer, "More Info")->click();
  ASSERT_TRUE(OpenedSoon());
  EXPECT_EQ(Opened(), "https://mirror-a.example/quolt/notes/0.3.html\n");
  EXPECT_NE(SheetWidget(), nullptr) << "the offer went";
  EXPECT_FALSE(quit_in_progress);
  ButtonTitled(offer, "Later")->click();
  EXPECT_FALSE(CurrentUpdateProgressWindow());
}

TEST_F(UpdateOffer, GetWithNoWindowInTheWayOpensTheDownloadAndQuits) {
  ListEntry entry("Quolt 0.3", "10.4.0", {"https://mirror-a.example/quolt"});
  entry.download = "/quolt-0.3.tar.gz";
  QWidget* offer = Offer({entry});
  ASSERT_NE(offer, nullptr);
  ButtonTitled(offer, "Get Update")->click();
  ASSERT_TRUE(OpenedSoon());
  EXPECT_EQ(Opened(), "https://mirror-a.example/quolt/quolt-0.3.tar.gz\n");
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  EXPECT_TRUE(quit_in_progress);
}

class UpdateOfferReview : public WithBrowser<LiveWindowTest> {};

TEST_F(UpdateOfferReview, CancellingTheSecondOfThreeWindowsKeepsTheRestAndOpensNothing) {
  testpeers::PyFtpServer ftp;
  testpeers::SilentFtpServer silent("partial-file");
  ASSERT_NE(silent.Port(), 0);
  const std::string idle_url = "ftp://test:secret@127.0.0.1:" + std::to_string(ftp.Port()) + "/";
  // Opened back to front: an idle window, a busy one, an idle one.
  TransferWindow* third = Open(idle_url);
  ASSERT_NE(third, nullptr);
  TransferWindow* second = StalledDownload(silent);
  ASSERT_NE(second, nullptr);
  TransferWindow* first = Open(idle_url);
  ASSERT_NE(first, nullptr);
  const UInt32 keys[3] = {first->stream_key, second->stream_key, third->stream_key};

  QWidget* offer = Offer({{"Quolt 0.3"}});
  ASSERT_NE(offer, nullptr);
  ButtonTitled(offer, "Get Update")->click();
  // The busy window asks first, in a sheet on the progress window.
  ASSERT_TRUE(RunLoopUntil([&] { return SheetWidget() != nullptr && SheetWidget() != offer; }));
  QWidget* confirm = SheetWidget();
  EXPECT_NE(TextsOf(confirm).find("Quolt must quit before the update is downloaded."), std::string::npos)
      << TextsOf(confirm);
  EXPECT_NE(TextsOf(confirm).find("The update will be downloaded in your web browser."), std::string::npos);
  EXPECT_TRUE(confirm->grab().toImage().save(QString::fromStdString(ScreenshotFile("update-confirm-sheet.png"))));
  QPushButton* review = ButtonTitled(confirm, "Review Windows...");
  ASSERT_NE(review, nullptr);
  ASSERT_NE(ButtonTitled(confirm, "Update Later"), nullptr);
  review->click();

  // The idle window in front closes; the busy one asks in its own sheet.
  ASSERT_TRUE(RunLoopUntil([&] { return find_window_by_key(keys[0]) == nullptr; })) << "the first stayed";
  QWidget* busy_sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    std::optional<Utilities::WindowRef> sheet = ObjectOf(second)->nib_window.GetSheet();
    busy_sheet = sheet && sheet->IsVisible() ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
    return busy_sheet != nullptr;
  }));
  QPushButton* cancel = ButtonTitled(busy_sheet, "Cancel");
  ASSERT_NE(cancel, nullptr);
  cancel->click();

  ASSERT_TRUE(RunLoopUntil([] { return !CurrentUpdateProgressWindow(); }));
  EXPECT_EQ(find_window_by_key(keys[0]), nullptr);
  EXPECT_EQ(find_window_by_key(keys[1]), second);
  EXPECT_EQ(find_window_by_key(keys[2]), third);
  EXPECT_FALSE(quit_in_progress);
  FlushEvents();
  EXPECT_FALSE(testpeers::Exists(desktop_ / "browser.sh.out")) << Opened();
  EXPECT_TRUE(failures_.texts.empty());
}

}  // namespace
