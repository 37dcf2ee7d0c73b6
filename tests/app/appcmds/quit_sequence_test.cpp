// Quitting: with no windows the event loop ends at once; a window that is
// downloading from a real server asks in its own sheet, and Cancel there
// keeps the download going to its end; two busy windows bring one question
// for both, whose "Close Connections" disconnects them and quits; a quit
// that comes while a window's step waits in a nested event loop (as a
// connection opening does) leaves the step its record and object and closes
// the window once the step has returned.
#include "tests/app/appcmds/app_commands_test_support.h"

#include "app/AppCommands.h"
#include "app/AppStartup.h"
#include "app/QuitSequence.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadChecks.h"
#include "engine/WindowTable.h"
#include "files/FileRef.h"
#include "net/ItemRecords.h"
#include "net/WindowWakeup.h"
#include "platform/Files/Files.h"
#include "prefs/Preferences.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "ui/EventHandlers.h"
#include "windows/transfer/TransferWindowClose.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr UInt64 kBigFileSize = 100ull << 20;

// size bytes of a pattern that differs by seed; its SHA-256 in hex.
std::string WritePattern(const std::string& path, UInt64 size, UInt64 seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  testpeers::Sha256Sum sum;
  std::vector<char> block(1 << 16);
  UInt64 state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (UInt64 done = 0; done < size;) {
    size_t n = size_t(std::min<UInt64>(block.size(), size - done));
    for (size_t i = 0; i < n; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      block[i] = char(state >> 56);
    }
    out.write(block.data(), std::streamsize(n));
    sum.Add(block.data(), n);
    done += n;
  }
  out.close();
  ::chmod(path.c_str(), 0644);
  return sum.Hex();
}

SInt64 FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? SInt64(info.st_size) : -1;
}

// Runs the application's loop until something quits it; false when it still
// ran after limit_ms.
bool RunUntilQuit(int limit_ms) {
  bool gave_up = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    gave_up = true;
    QuitApplicationEventLoop();
  });
  watchdog.start(limit_ms);
  RunApplicationEventLoop();
  return !gave_up;
}

TransferWindowObject* ObjectOf(TransferWindow* tw) { return dynamic_cast<TransferWindowObject*>(tw->window.get()); }

// The sheet the window shows, as a widget.
QWidget* SheetOf(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return nullptr;
  std::optional<Utilities::WindowRef> sheet = object->nib_window.GetSheet();
  return sheet ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
}

bool IsOpen(TransferWindow* tw, UInt32 key) { return tw->stream_key == key && ObjectOf(tw) != nullptr; }

class QuitSequence : public testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    quit_in_progress = false;
    saved_use_folder_ = UseDownloadFolder.Get();
    UseDownloadFolder.Set(false);
    saved_chooser_ = SetDownloadFolderChooser([this](TransferWindow*, const std::string&,
                                                     const std::function<void(FSVolumeRefNum, SInt32)>& chosen,
                                                     const std::function<void()>&) {
      FSRef ref;
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(local_.Path().c_str()), &ref, nullptr), noErr);
      Utilities::FileRef folder(ref, false);
      chosen(folder.GetVolume(), SInt32(folder.GetNodeID()));
    });
  }
  void TearDown() override {
    for (int i = 0; i < kWindowTableSize; ++i) {
      TransferWindow* tw = window_table_record(i);
      if (tw != nullptr && tw->window) close_transfer_window_now(tw);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    SetDownloadFolderChooser(saved_chooser_);
    UseDownloadFolder.Set(saved_use_folder_);
    quit_in_progress = false;
  }

  // Starts the server with its transfers slowed to about 10 MB/s, so that a
  // download of the big file stays busy for a few seconds even in an
  // optimised build.
  void StartServer() {
    server_ = std::make_unique<testpeers::Vsftpd>(std::vector<std::string>{"local_max_rate=10000000"});
  }

  // Puts the big file on the started server, under two names.
  void PutBigFile() {
    big_sum_ = WritePattern(server_->Root() + "/big.bin", kBigFileSize, 7);
    // A second name for the same bytes, for a second download.
    ASSERT_EQ(::link((server_->Root() + "/big.bin").c_str(), (server_->Root() + "/also big.bin").c_str()), 0);
  }

  // A new window downloading the file; returns once bytes arrive.
  TransferWindow* StartDownload(const std::string& name) {
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec item;
    init_item(&item);
    std::strcpy(item.name, name.c_str());
    item.code = kItemFile;
    append_item(names, &item, nullptr);
    std::string url = std::string("ftp://") + server_->User() + ":" + server_->Password() +
                      "@127.0.0.1:" + std::to_string(server_->Port()) + "/";
    TransferWindow* tw = nullptr;
    OSErr status = issue_command(CMD_CHANGE_FOLDER_OR_GET, nullptr, url.c_str(), names, nullptr, kWordNotRecorded,
                                 nullptr, nullptr, &tw, true);
    dispose_item_list(&names);
    EXPECT_EQ(status, noErr);
    if (tw == nullptr) return nullptr;
    const std::string path = local_.Path() + "/" + name;
    EXPECT_TRUE(RunLoopUntil([&] { return connection_busy(tw) && FileSize(path) > 0; }, 60000))
        << conn_state_name(tw->quolt_state);
    return tw;
  }

  testpeers::TempFolder local_{"quit-download", 0755};
  std::unique_ptr<testpeers::Vsftpd> server_;
  std::string big_sum_;

 private:
  bool saved_use_folder_ = false;
  DownloadFolderChooser saved_chooser_;
};

TEST_F(QuitSequence, WithNoWindowsTheLoopEndsAtOnce) {
  QTimer::singleShot(0, qApp, [] { EXPECT_TRUE(SendApplicationCommand(kCommandQuit)); });
  // Only a broken quit would still run the loop then.
  EXPECT_TRUE(RunUntilQuit(20000));
  EXPECT_TRUE(quit_in_progress);
}

TEST_F(QuitSequence, ABusyWindowAsksInItsSheetAndCancelKeepsTheDownload) {
  StartServer();
  QUOLT_REQUIRE_PEER(*server_);
  ASSERT_NO_FATAL_FAILURE(PutBigFile());
  TransferWindow* tw = StartDownload("big.bin");
  ASSERT_NE(tw, nullptr);
  const UInt32 key = tw->stream_key;
  ASSERT_TRUE(window_needs_close_interaction(ObjectOf(tw)->nib_window, kSaveOptionAsk));

  ASSERT_TRUE(SendApplicationCommand(kCommandQuit));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] { return (sheet = SheetOf(tw)) != nullptr && sheet->isVisible(); }));
  const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
  EXPECT_NE(TextsOf(sheet).find("The connection to \"" + host + "\" is busy."), std::string::npos) << TextsOf(sheet);
  EXPECT_NE(TextsOf(sheet).find("Closing the window will interrupt transfers in progress."), std::string::npos);
  ASSERT_NE(ButtonTitled(sheet, "Close"), nullptr);
  QPushButton* cancel = ButtonTitled(sheet, "Cancel");
  ASSERT_NE(cancel, nullptr);
  QImage shot = sheet->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("quit-busy-sheet.png"))));
  EXPECT_GT(DarkPixels(sheet), 200);  // the message and the buttons' titles

  cancel->click();
  // The download goes on to its end and the window stays; nothing quit.
  const std::string path = local_.Path() + "/big.bin";
  ASSERT_TRUE(RunLoopUntil(
      [&] { return FileSize(path) == SInt64(kBigFileSize) && tw->quolt_state == IDLE && !connection_busy(tw); },
      600000))
      << conn_state_name(tw->quolt_state) << " " << FileSize(path);
  EXPECT_TRUE(IsOpen(tw, key));
  EXPECT_FALSE(quit_in_progress);
  EXPECT_EQ(testpeers::Sha256OfFile(path), big_sum_);
}

TEST_F(QuitSequence, TwoBusyWindowsAskOnceAndCloseConnectionsQuits) {
  StartServer();
  QUOLT_REQUIRE_PEER(*server_);
  ASSERT_NO_FATAL_FAILURE(PutBigFile());
  TransferWindow* first = StartDownload("big.bin");
  ASSERT_NE(first, nullptr);
  TransferWindow* second = StartDownload("also big.bin");
  ASSERT_NE(second, nullptr);
  const UInt32 first_key = first->stream_key, second_key = second->stream_key;
  ASSERT_NE(first, second);

  std::string alert_text;
  // The question is application-modal: it is answered from inside its loop.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* alert = QApplication::activeModalWidget();
    if (alert == nullptr || ButtonTitled(alert, "Close Connections") == nullptr) return;
    answer.stop();
    alert_text = TextsOf(alert);
    alert->grab().save(QString::fromStdString(ScreenshotPath("quit-two-busy-alert.png")));
    ButtonTitled(alert, "Close Connections")->click();
  });
  answer.start(20);
  QTimer::singleShot(0, qApp, [] { EXPECT_TRUE(SendApplicationCommand(kCommandQuit)); });
  EXPECT_TRUE(RunUntilQuit(120000));
  EXPECT_TRUE(quit_in_progress);
  EXPECT_NE(alert_text.find("You have 2 busy connections. Do you want to review these connections before quitting?"),
            std::string::npos)
      << alert_text;
  EXPECT_NE(alert_text.find("If you don't review your connections, all transfers will be interrupted."),
            std::string::npos);
  // Both windows closed, their connections ended, nothing left asking.
  EXPECT_FALSE(IsOpen(first, first_key));
  EXPECT_FALSE(IsOpen(second, second_key));
  EXPECT_EQ(first->gftp, nullptr);
  EXPECT_EQ(second->gftp, nullptr);
  EXPECT_EQ(SheetOf(first), nullptr);
}

// As SIGTERM quits: nothing asks, the busy window closes and the loop ends.
TEST_F(QuitSequence, WithoutSavingNothingAsksAndTheBusyWindowCloses) {
  StartServer();
  QUOLT_REQUIRE_PEER(*server_);
  ASSERT_NO_FATAL_FAILURE(PutBigFile());
  TransferWindow* tw = StartDownload("big.bin");
  ASSERT_NE(tw, nullptr);
  const UInt32 key = tw->stream_key;
  bool asked = false;
  OSStatus result = 1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != nullptr || SheetOf(tw) != nullptr) asked = true;
  });
  watch.start(10);
  QTimer::singleShot(0, qApp, [&] {
    do_quit(
        kSaveOptionNo, [&](OSStatus status) { result = status; }, true);
  });
  EXPECT_TRUE(RunUntilQuit(60000));
  EXPECT_FALSE(asked);
  EXPECT_EQ(result, noErr);
  EXPECT_TRUE(quit_in_progress);
  EXPECT_FALSE(IsOpen(tw, key));
}

// What the download's step saw while it waited in a nested loop, as a
// stream waiting for its endpoint or a name does.
struct NestedStep {
  TransferWindow* tw = nullptr;
  UInt32 key = 0;
  StateHandler original = nullptr;
  SInt16 state = 0;
  bool close_asked = false;
  bool ran = false;
  bool record_kept = false;
  bool object_kept = false;
};
NestedStep g_nested;

bool StepWaitingInANestedLoop(TransferWindow* tw) {
  if (tw != g_nested.tw || g_nested.ran) return g_nested.original(tw);
  g_nested.ran = true;
  // The step holds its object, as a stream's call holds itself.
  GFTP* held = tw->gftp.get();
  QTimer::singleShot(0, qApp, [] { do_quit(kSaveOptionNo, nullptr, true); });
  for (int i = 0; i < 60000 && !g_nested.close_asked; ++i) yield_to_events();
  // The close is carried out a pass after it is asked; a freed record shows
  // at once, a held-back close never within these passes.
  for (int i = 0; i < 30 && tw->stream_key == g_nested.key; ++i) yield_to_events();
  g_nested.record_kept = tw->stream_key == g_nested.key;
  g_nested.object_kept = tw->gftp.get() == held && held != nullptr;
  SetStateHandler(g_nested.state, g_nested.original);
  return g_nested.record_kept ? g_nested.original(tw) : false;
}

TEST_F(QuitSequence, AQuitWhileTheStepWaitsInANestedLoopClosesTheWindowWhenTheStepReturns) {
  StartServer();
  QUOLT_REQUIRE_PEER(*server_);
  ASSERT_NO_FATAL_FAILURE(PutBigFile());
  TransferWindow* tw = StartDownload("big.bin");
  ASSERT_NE(tw, nullptr);
  g_nested = NestedStep{};
  g_nested.tw = tw;
  g_nested.key = tw->stream_key;
  g_nested.state = tw->quolt_state;
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClose>(ObjectOf(tw)->nib_window, [] {
    g_nested.close_asked = true;
    return false;
  });
  g_nested.original = SetStateHandler(g_nested.state, StepWaitingInANestedLoop);
  const bool quit = RunUntilQuit(60000);
  if (!g_nested.ran) SetStateHandler(g_nested.state, g_nested.original);
  EXPECT_TRUE(quit);
  EXPECT_TRUE(g_nested.ran);
  EXPECT_TRUE(g_nested.close_asked);
  EXPECT_TRUE(g_nested.record_kept) << "the window was closed under its running step";
  EXPECT_TRUE(g_nested.object_kept);
  EXPECT_TRUE(quit_in_progress);
  EXPECT_FALSE(IsOpen(tw, g_nested.key));
}

}  // namespace
