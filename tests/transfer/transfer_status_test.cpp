// The status line: its lines as a transfer goes, the idle text after one,
// the transcript's summary, and the pane on screen during a real download.
#include "platform/OSUtils/OSUtils.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"
#include "tests/transfer/server_downloads.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/FormatCodes.h"
#include "ui/TransferStatusPane.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

namespace {

using testpeers::PyFtpServer;
using testpeers::TempFolder;

class RecordingView : public TransferStatusView {
 public:
  void ShowLines(const std::string& first, const std::string& second) override {
    line1 = first;
    line2 = second;
  }
  void ShowProgress(bool is_shown, bool is_indeterminate, SInt32 maximum, SInt32 at) override {
    shown = is_shown;
    indeterminate = is_indeterminate;
    value = at;
    (void)maximum;
  }
  std::string line1, line2;
  bool shown = false, indeterminate = false;
  SInt32 value = 0;
};

// Past the throttle, then a redraw.
void RedrawAfter(txstatus_rec* status, UInt32 ticks) {
  QuoltAdvanceTickCount(ticks);
  txstatus_redraw(status);
}

TEST(TransferStatus, LinesOfAResumedDownload) {
  RecordingView view;
  txstatus_rec status;
  txstatus_init(&status, 112, &view);
  txstatus_start(&status, "report.pdf", 1048576);
  txstatus_set_format(&status, kFormatBinary);
  txstatus_set_total(&status, 3145728);
  RedrawAfter(&status, 31);
  // Within the first second: no rate yet, but the resumed part counts.
  EXPECT_EQ(view.line1, "Getting report.pdf as binary data");
  EXPECT_EQ(view.line2, "1.0 of 3.0MB");
  EXPECT_TRUE(view.shown);
  EXPECT_FALSE(view.indeterminate);

  txstatus_add_bytes(&status, 1048576);
  RedrawAfter(&status, 120 - 31);
  // The rate counts only what moved since the start: 1 MB in 2 seconds.
  EXPECT_EQ(view.line2, "2.0 of 3.0MB, 512.0KB/s, 0:02 remaining");
  EXPECT_EQ(view.value, 32000 * 2 / 3);

  // A minute and more without a byte.
  RedrawAfter(&status, 3601);
  EXPECT_EQ(view.line2, "2.0 of 3.0MB, 16.5KB/s (stalled)");
  txstatus_dispose(&status);
}

TEST(TransferStatus, WithoutATotal) {
  RecordingView view;
  txstatus_rec status;
  txstatus_init(&status, 112, &view);
  txstatus_start(&status, "stream", 0);
  txstatus_add_bytes(&status, 500);
  RedrawAfter(&status, 31);
  EXPECT_EQ(view.line2, "500 bytes");
  EXPECT_TRUE(view.indeterminate);
  txstatus_add_bytes(&status, 2048 * 60 - 500);
  RedrawAfter(&status, 60);
  EXPECT_EQ(view.line2, "120.0KB of ?, 120.0KB/s");
  txstatus_dispose(&status);
}

TEST(TransferStatus, SummaryAndIdleText) {
  RecordingView view;
  txstatus_rec status;
  txstatus_init(&status, 112, &view);
  {
    TranscriptCapture transcript;
    txstatus_start(&status, "empty", 0);
    txstatus_log_summary(&status, true);
    EXPECT_TRUE(std::regex_match(
        transcript.text, std::regex("Transfer of empty \\(0 bytes, 0 bytes/sec, 0:00 elapsed\\) completed at .+\n")))
        << transcript.text;
  }
  {
    TranscriptCapture transcript;
    txstatus_start(&status, "report.pdf", 0);
    txstatus_add_bytes(&status, 12345678);
    QuoltAdvanceTickCount(600);
    txstatus_log_summary(&status, true);
    EXPECT_NE(transcript.text.find("Transfer of report.pdf (12,345,678 bytes, 1,234,567 bytes/sec, 0:10 elapsed)"),
              std::string::npos)
        << transcript.text;
  }
  txstatus_set_state(&status, 106);
  RedrawAfter(&status, 31);
  EXPECT_EQ(view.line1, "Transfer of report.pdf complete.");
  EXPECT_EQ(view.line2, "");
  EXPECT_FALSE(view.shown);
  // The keep-alive does not end the idle text; anything else does.
  txstatus_set_state(&status, 137);
  txstatus_set_state(&status, 106);
  RedrawAfter(&status, 31);
  EXPECT_EQ(view.line1, "Transfer of report.pdf complete.");
  txstatus_set_state(&status, 105);
  txstatus_set_state(&status, 106);
  RedrawAfter(&status, 31);
  EXPECT_EQ(view.line1, "Connected.");
  txstatus_dispose(&status);
}

// After a download the idle text's second line names the local folder it
// went to; after an upload it names none. A Get of a folder ends naming the
// folder and the local folder it was made in, unless its last file failed.
TEST(TransferStatus, TheIdleTextNamesWhereTheDownloadWent) {
  RecordingView view;
  txstatus_rec status;
  txstatus_init(&status, 112, &view);
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* line1;
    const char* line2;
  } steps[] = {
      {"a download",
       [&] {
         txstatus_start(&status, "notes.txt", 0);
         txstatus_set_saved_in(&status, "/home/ann/Downloads");
         txstatus_log_summary(&status, true);
       },
       "Transfer of notes.txt complete.", "In /home/ann/Downloads"},
      {"an upload",
       [&] {
         txstatus_start(&status, "report.pdf", 0);
         txstatus_log_summary(&status, true);
       },
       "Transfer of report.pdf complete.", ""},
      {"a folder",
       [&] {
         txstatus_set_folder(&status, "docs");
         for (const char* name : {"a.txt", "one.txt"}) {
           txstatus_start(&status, name, 0);
           txstatus_set_saved_in(&status, "/home/ann/Downloads/docs/sub");
           txstatus_log_summary(&status, true);
         }
         txstatus_folder_done(&status, "/home/ann/Downloads");
       },
       "Transfer of docs complete.", "In /home/ann/Downloads"},
      {"a folder whose last file failed",
       [&] {
         txstatus_set_folder(&status, "docs");
         txstatus_start(&status, "one.txt", 0);
         txstatus_set_saved_in(&status, "/home/ann/Downloads/docs");
         txstatus_log_summary(&status, false);
         txstatus_folder_done(&status, "/home/ann/Downloads");
       },
       "Connected.", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    txstatus_set_state(&status, 112);
    step.run();
    txstatus_set_state(&status, 106);
    RedrawAfter(&status, 31);
    EXPECT_EQ(view.line1, step.line1);
    EXPECT_EQ(view.line2, step.line2);
  }
  txstatus_dispose(&status);
}

// A Get of many small files starts the next file well within a quarter
// second: whatever the lines say, the pane (and with it the application
// icon) is drawn at most four times a second. What was held back is drawn
// when the timer fires, with the figures of that moment; the command's end
// is drawn at once.
TEST(TransferStatus, ManyFilesAQuarterSecondApartDrawAtMostOnceAndTheEndAtOnce) {
  class CountingView : public RecordingView {
   public:
    void ShowLines(const std::string& first, const std::string& second) override {
      RecordingView::ShowLines(first, second);
      ++draws;
    }
    int draws = 0;
  };
  CountingView view;
  txstatus_rec status;
  txstatus_init(&status, 112, &view);
  QuoltAdvanceTickCount(31);
  const int before = view.draws;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    txstatus_start(&status, name, 0);
    txstatus_set_format(&status, kFormatBinary);
    txstatus_set_total(&status, 4096);
    txstatus_add_bytes(&status, 4096);
    if (i < 19) txstatus_log_summary(&status, true);
    // Twenty files in a sixth of a second.
    if (i % 2 == 1) QuoltAdvanceTickCount(1);
  }
  EXPECT_EQ(view.draws - before, 1) << "the first file's start is drawn, the rest waits";
  EXPECT_TRUE(status.redraw_pending) << "nothing set to draw what was held back";

  // The timer's time: the lines of the file running then.
  RedrawAfter(&status, 15 - 10);
  EXPECT_EQ(view.draws - before, 2);
  EXPECT_EQ(view.line1, "Getting f19.bin as binary data");
  EXPECT_EQ(view.line2, "4.0 of 4.0KB");

  // The end comes right after a drawing and is drawn all the same.
  txstatus_log_summary(&status, true);
  txstatus_set_state(&status, 106);
  EXPECT_EQ(view.line1, "Transfer of f19.bin complete.");
  EXPECT_EQ(view.line2, "");
  EXPECT_FALSE(view.shown);
  txstatus_dispose(&status);
}

std::string ScreenshotPath(const char* name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

bool HasInk(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 110) return true;
  return false;
}

// The pane halfway through a real download: the state with the format, the
// counts, the rate, the time left, and a bar filled about half.
TEST(TransferStatus, ThePaneDuringADownload) {
  CountingOwner owner;
  PyFtpServer server;
  WritePatternFile(server.Root() + "/big.bin", UInt64(8) << 20, 5);
  DrainAtEnd drain;
  TestFTP ftp;
  LogIn(ftp, server.Port(), server.User(), server.Password());
  TempFolder folder("pane");
  const LocalFolder local = FolderOf(folder.Path());

  TransferStatusPane pane;
  pane.resize(420, 80);
  pane.show();
  txstatus_rec status;
  txstatus_init(&status, 112, &pane);
  txstatus_start(&status, "big.bin", 0);
  dnld_rec record;
  dnld_init(&record, "big.bin", &status, true, false, false, local.vref, local.dirid, ftp.server_type(), false, true);
  QImage shot;
  std::string line1, line2;
  DriveResult result = DriveDownload(ftp, "big.bin", true, &record, &status, 0, [&](UInt64 received) {
    if (!shot.isNull() || received < (UInt64(4) << 20)) return;
    // Two seconds have passed for the rate.
    RedrawAfter(&status, 120);
    QApplication::processEvents();
    line1 = pane.StatusLabel()->text().toStdString();
    line2 = pane.DetailLabel()->text().toStdString();
    shot = pane.grab().toImage();
  });
  EXPECT_EQ(result.retrieve, 0) << ftp.reply_text();
  EXPECT_EQ(result.driver, 0);
  EndDownload(result, &record, &status);
  txstatus_dispose(&status);

  ASSERT_FALSE(shot.isNull());
  const std::string path = ScreenshotPath("transfer-status-pane.png");
  shot.save(QString::fromStdString(path));
  std::printf("Screenshot: %s\n", path.c_str());
  EXPECT_EQ(line1, "Getting big.bin as binary data");
  EXPECT_TRUE(std::regex_match(line2, std::regex("[0-9.]+ of 8\\.0MB, [0-9.]+(KB|MB)/s, 0:[0-9]{2} remaining")))
      << line2;
  const qreal scale = shot.devicePixelRatio();
  auto scaled = [&](const QRect& r) {
    return QRect(int(r.left() * scale), int(r.top() * scale), int(r.width() * scale), int(r.height() * scale));
  };
  EXPECT_TRUE(HasInk(shot, scaled(pane.StatusLabel()->geometry())));
  EXPECT_TRUE(HasInk(shot, scaled(pane.DetailLabel()->geometry())));
  // The bar: its filled start differs from its empty end.
  QProgressBar* bar = pane.ProgressBar();
  ASSERT_TRUE(bar->isVisible());
  const QRect area = scaled(bar->geometry());
  const int y = area.center().y();
  const QRgb filled = shot.pixel(area.left() + area.width() / 8, y);
  const QRgb empty = shot.pixel(area.right() - area.width() / 8, y);
  EXPECT_NE(filled, empty);
  EXPECT_GT(bar->value(), 32000 / 3);
  EXPECT_LT(bar->value(), 32000 * 9 / 10);
  ftp.close_session();
}

}  // namespace
