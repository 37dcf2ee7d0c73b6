// The status pane of a window while a get runs through the command
// interface, and the transcript's line when it ends.
#include "platform/OSUtils/OSUtils.h"
#include "tests/engine/download/download_test_support.h"
#include "ui/TransferStatusPane.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>

#include <regex>

namespace download_tests {
namespace {

// Reuses a QApplication that already exists, otherwise makes one on the first call and keeps it
// for the rest of the process. Qt holds on to argc and argv by reference, so both are static too.
QApplication* Application() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "test_engine_download";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Without QUOLT_SCREENSHOT_DIR the bare name is returned, which puts the image in the working
// directory.
std::string ScreenshotPath(const char* name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

// True at the first pixel darker than gray 110 of 255. QRect's bottom and right are the last row
// and column inside it, hence <= in both loops; area counts in the image's own pixels.
bool HasInk(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 110) return true;
  return false;
}

// The download's step, and then a look at the pane.
std::function<void()> g_probe;
// The handler that ProbedStep stands in for; it must be set before the loop next reaches
// GET_RETRIEVING, since ProbedStep calls it unchecked.
StateHandler g_retrieving = nullptr;
bool ProbedStep(TransferWindow* tw) {
  // The real step runs first, so the probe sees the bytes it has just counted; its result goes
  // back unchanged to keep the state machine's course.
  bool again = g_retrieving(tw);
  if (g_probe) g_probe();
  return again;
}

TEST_F(DownloadCommands, TheStatusPaneDuringAGetAndTheTranscriptLineAfterIt) {
  Application();
  testpeers::PyFtpServer server;
  const UInt64 size = UInt64(64) << 20;
  const std::string sum = WritePattern(server.Root() + "/big.bin", size, 8);
  testpeers::TempFolder folder("pane");
  destination = folder.Path();
  TransferStatusPane pane;
  pane.resize(420, 80);
  pane.show();
  TranscriptCapture transcript;
  bool done = false;
  TransferWindow* tw = Give(CMD_CHANGE_FOLDER_OR_GET, nullptr,
                            std::string("ftp://") + server.User() + ":" + server.Password() +
                                "@127.0.0.1:" + std::to_string(server.Port()) + "/",
                            {"big.bin"}, 0, &done);
  ASSERT_NE(tw, nullptr);
  // The window's status line draws in the pane.
  ensure_download_records(tw);
  tw->status->view = &pane;

  // A quarter of the way, inside the download's own step.
  std::string line1, line2;
  QImage shot;
  int bar_value = 0;
  bool bar_shown = false;
  QRect bar_area;
  g_probe = [&] {
    // Acts once: the first step past 16,777,216 of the 67,108,864 bytes takes the picture, and a
    // non-null shot turns later calls away.
    if (!shot.isNull() || txstatus_bytes_done(tw->status) <= SInt64(size / 4)) return;
    // Two seconds on, for a rate and the time left.
    QuoltAdvanceTickCount(120);
    txstatus_redraw(tw->status);
    // Lets Qt handle pending layout and paint events before the labels and the bar are read.
    QApplication::processEvents();
    line1 = pane.StatusLabel()->text().toStdString();
    line2 = pane.DetailLabel()->text().toStdString();
    shot = pane.grab().toImage();
    bar_value = pane.ProgressBar()->value();
    bar_shown = pane.ProgressBar()->isVisible();
    bar_area = pane.ProgressBar()->geometry();
  };
  StateHandler retrieving = SetStateHandler(GET_RETRIEVING, ProbedStep);
  g_retrieving = retrieving;

  // An error ends the wait as well, so a failed get is reported without running into the time
  // limit.
  ASSERT_TRUE(LoopUntil([&] { return done || !Errors(tw).empty(); })) << conn_state_name(tw->quolt_state);
  SetStateHandler(GET_RETRIEVING, retrieving);
  g_probe = nullptr;
  tw->status->view = nullptr;
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
  EXPECT_EQ(testpeers::Sha256OfFile(folder / "big.bin"), sum);

  const std::string path = ScreenshotPath("download-status-pane.png");
  shot.save(QString::fromStdString(path));
  std::printf("Screenshot: %s\n", path.c_str());
  EXPECT_EQ(line1, "Getting big.bin as binary data");
  EXPECT_TRUE(std::regex_match(line2, std::regex("[0-9.]+ of 64\\.0MB, [0-9.]+(KB|MB)/s, [0-9]+:[0-9]{2} remaining")))
      << line2;
  // Widget geometry is in logical units but the grabbed image is in device pixels: at a ratio of 2
  // the 420 by 80 pane gives 840 by 160.
  const qreal scale = shot.devicePixelRatio();
  auto scaled = [&](const QRect& r) {
    return QRect(int(r.left() * scale), int(r.top() * scale), int(r.width() * scale), int(r.height() * scale));
  };
  EXPECT_TRUE(HasInk(shot, scaled(pane.StatusLabel()->geometry())));
  EXPECT_TRUE(HasInk(shot, scaled(pane.DetailLabel()->geometry())));
  // The bar: filled at its start, not at its end.
  ASSERT_TRUE(bar_shown);
  const QRect area = scaled(bar_area);
  const int y = area.center().y();
  // Samples one sixteenth in from either end at mid-height; different colours mean the fill has an
  // edge between them.
  EXPECT_NE(shot.pixel(area.left() + area.width() / 16, y), shot.pixel(area.right() - area.width() / 16, y));
  // With 32000 as the full bar, a picture taken past a quarter must read above 8000.
  EXPECT_GT(bar_value, 32000 / 4);
  EXPECT_LT(bar_value, 32000);

  // The size is exact, 64 << 20 with separators, while rate, time and date vary by run and are
  // matched by shape only.
  const std::regex summary(
      "Transfer of big\\.bin \\(67,108,864 bytes, [0-9,]+ bytes/sec, [0-9]+:[0-9]{2} "
      "elapsed\\) completed at .+\n");
  EXPECT_TRUE(std::regex_search(transcript.text, summary)) << transcript.text;
}

}  // namespace
}  // namespace download_tests
