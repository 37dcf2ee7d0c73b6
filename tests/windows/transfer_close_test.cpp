// Closing transfer windows: an idle window closes at once and says QUIT; a
// busy one asks in a sheet, whose Cancel leaves the transfer running and
// tells the requester, and whose Close ends it without waiting for a
// server that stopped sending. A waiting script hears -128, a partner still
// connecting closes too, and the record is free under a new key.
#include "tests/windows/transfer_live_support.h"

#include "remote/ShortcutRecord.h"
#include "ui/EventHandlers.h"
#include "windows/transfer/TransferWindowDrops.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>

namespace {

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

TEST(ConnectionBusy, OnlyTransfersAndTheirLikeAreBusy) {
  struct Case {
    SInt16 state;
    bool busy;
  };
  const Case cases[] = {
      {NOT_CONNECTED, false},
      {IDLE_DISC, false},
      {CONNECTING, false},
      {GETTING_INFO, false},
      {GETTING_WD, false},
      {GETTING_LIST, false},
      {IDLE, false},
      {CHANGING_DIR, false},
      {TICKLING, false},
      {SENDING_ACCT_PW, false},
      {SENDING_PBSZ, false},
      {SENDING_PROT, false},
      {SENDING_TEST_PWD, false},
      {SENDING_DUMMY_PASSWORD, false},
      {ABORTING, true},
      {7, true},
      {102, true},
      {109, true},
      {200, true},
  };
  TransferWindow record;
  for (const Case& c : cases) {
    record.quolt_state = c.state;
    EXPECT_EQ(connection_busy(&record), c.busy) << conn_state_name(c.state);
  }
}

class ClosingWindows : public LiveWindowTest {
 protected:
  void SetUp() override {
    LiveWindowTest::SetUp();
    saved_completer_ = SetScriptCommandCompleter([this](AEDesc* event, AEDesc* reply, SInt16 code) {
      script_answers_.push_back(code);
      AEDisposeDesc(event);
      AEDisposeDesc(reply);
    });
  }
  void TearDown() override {
    LiveWindowTest::TearDown();
    SetScriptCommandCompleter(saved_completer_);
  }

  std::vector<SInt16> script_answers_;

 private:
  ScriptCommandCompleter saved_completer_;
};

TEST_F(ClosingWindows, AnIdleWindowClosesAtOnceAndItsRecordIsFreeUnderANewKey) {
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  TransferWindow* tw = Open("ftp://" + std::string(server.User()) + ":" + server.Password() +
                            "@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  const UInt32 key = tw->stream_key;
  ASSERT_EQ(close_transfer_window(tw, kCloseOptionAsk, false), noErr);
  EXPECT_EQ(find_window_by_key(key), nullptr);
  EXPECT_FALSE(tw->window);
  EXPECT_FALSE(tw->in_use);
  EXPECT_NE(tw->stream_key, 0u);
  EXPECT_NE(tw->stream_key, key);
  EXPECT_TRUE(RunLoopUntil([&] { return server.Log().find("QUIT") != std::string::npos; })) << server.Log();
  // A second close of the freed record changes nothing.
  const UInt32 fresh = tw->stream_key;
  EXPECT_EQ(close_transfer_window(tw, kCloseOptionAsk, false), noErr);
  EXPECT_EQ(tw->stream_key, fresh);
}

TEST_F(ClosingWindows, ABusyWindowAsksCancelKeepsItAndCloseEndsAStalledTransferQuickly) {
  testpeers::SilentFtpServer server("partial-file");
  ASSERT_NE(server.Port(), 0);
  TransferWindow* tw = StalledDownload(server);
  ASSERT_NE(tw, nullptr);
  const UInt32 key = tw->stream_key;
  const SInt16 state = tw->quolt_state;
  int declined = 0;
  Utilities::InstallTypedEventHandler<Utilities::kEventClassQuolt, Utilities::kEventQuoltCloseDeclined>(
      ObjectOf(tw)->nib_window, [&declined] {
        ++declined;
        return true;
      });

  // The close box asks.
  QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get())->close();
  ASSERT_TRUE(RunLoopUntil([&] { return WindowSheet(tw) != nullptr && WindowSheet(tw)->isVisible(); }));
  QWidget* sheet = WindowSheet(tw);
  EXPECT_TRUE(sheet->findChildren<QWidget*>().size() > 0);
  // The sheet as the user sees it: its text, dark on light, and two buttons.
  QImage image = QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get())->grab().toImage();
  QImage shown = sheet->grab().toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_TRUE(shown.save(QString::fromStdString(ScreenshotPath("transfer-close-busy-sheet.png"))));
  int dark = 0, light = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const int lightness = shown.pixelColor(x, y).lightness();
      if (lightness < 80) ++dark;
      if (lightness > 200) ++light;
    }
  EXPECT_GT(dark, 200) << "no text drawn";
  EXPECT_GT(light, shown.width() * shown.height() / 2) << "no light background";
  EXPECT_FALSE(image.isNull());
  QPushButton* cancel = ButtonTitled(sheet, "Cancel");
  QPushButton* close = ButtonTitled(sheet, "Close");
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(close, nullptr);

  // Cancel: the download goes on and the requester hears that it was kept.
  cancel->click();
  ASSERT_TRUE(RunLoopUntil([&] { return declined == 1; }));
  EXPECT_EQ(find_window_by_key(key), tw);
  EXPECT_EQ(tw->quolt_state, state);
  EXPECT_TRUE(script_answers_.empty());

  // Close: it ends at once, though the server sends nothing more.
  ASSERT_EQ(close_transfer_window(tw, kCloseOptionAsk, false), noErr);
  ASSERT_TRUE(RunLoopUntil([&] { return WindowSheet(tw) != nullptr && WindowSheet(tw)->isVisible(); }));
  QElapsedTimer elapsed;
  elapsed.start();
  ButtonTitled(WindowSheet(tw), "Close")->click();
  ASSERT_TRUE(RunLoopUntil([&] { return find_window_by_key(key) == nullptr; }, 10000));
  EXPECT_LT(elapsed.elapsed(), 3000);
  EXPECT_FALSE(tw->window);
  EXPECT_EQ(script_answers_, std::vector<SInt16>{-128});
}

TEST_F(ClosingWindows, APartnerStillConnectingClosesToo) {
  testpeers::PyFtpServer server;
  testpeers::SilentFtpServer silent("no-greeting");
  ASSERT_NE(silent.Port(), 0);
  TransferWindow* target = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(target, nullptr);
  // Items of a server that never greets, dragged from another window of
  // the program: the copy's source window stays connecting.
  TransferWindow* sender = nullptr;
  ASSERT_EQ(open_transfer_window("127.0.0.1", "", 0, TransferWindowPosition.Get(), true, &sender), noErr);
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, "far.txt");
  const std::string url = "ftp://user@127.0.0.1:" + std::to_string(silent.Port()) + "/far.txt";
  shortcut_record_set_url(&record, url.c_str());
  const Size size = shortcut_record_size(&record);
  DragRef drag = nullptr;
  ASSERT_EQ(NewDrag(&drag), noErr);
  ASSERT_EQ(AddDragItemFlavor(drag, 1, FOUR_CHAR_CODE("TURL"), &record, size, flavorSenderOnly), noErr);
  ASSERT_EQ(AddDragItemFlavor(drag, 1, FOUR_CHAR_CODE("CRLS"), &record, size, flavorSenderOnly), noErr);
  ASSERT_EQ(QuoltSetDragSource(drag, QuoltWidgetOfControl(ObjectOf(sender)->List().Get())), noErr);
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
  DisposeDrag(drag);
  ASSERT_TRUE(Drop(target, data.get(), PointOf(target, nullptr)));
  ASSERT_NE(target->partner, nullptr);
  TransferWindow* source = target->partner;
  ASSERT_TRUE(RunLoopUntil([&] { return silent.Log().find("ACCEPT") != std::string::npos; })) << silent.Log();
  EXPECT_LE(source->quolt_state, CONNECTING);
  const UInt32 source_key = source->stream_key;
  const UInt32 target_key = target->stream_key;

  ASSERT_EQ(close_transfer_window(target, kCloseOptionNo, false), noErr);
  EXPECT_EQ(find_window_by_key(target_key), nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return find_window_by_key(source_key) == nullptr; })) << silent.Log();
  EXPECT_FALSE(source->window);
}

}  // namespace
