// The running courier over a busy transfer window, on a real X display: the
// pointer is moved there, and the cursor Qt shows is read back.
#include "tests/windows/desktop/desktop_session.h"
#include "tests/windows/transfer_window_support.h"

#include "engine/ConnectionStates.h"
#include "platform/HIToolbox/Cursors.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "ui/Cursor.h"
#include "ui/Timer.h"
#include "windows/transfer/BusyCursor.h"
#include "windows/transfer/TransferWindowEvents.h"
#include "windows/transfer/TransferWindowModule.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The test main names the source folder once it runs, not before.
std::string Resources() { return std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources"; }

QImage Shown() { return QuoltCurrentCursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32); }

QImage Frame(int number, bool mirrored) {
  QImage image(QString::fromStdString(Resources() + "/courier_cursor_24_" + std::to_string(number) + ".png"));
  image = image.convertToFormat(QImage::Format_ARGB32);
  return mirrored ? image.mirrored(true, false) : image;
}

enum class Courier { kNone, kLeft, kRight };

// Which courier shows: its hot spot lies at the reaching hand, which is on
// the left of the image for the left-facing one.
Courier ShownCourier() {
  const QCursor cursor = QuoltCurrentCursor();
  if (cursor.shape() != Qt::BitmapCursor || cursor.pixmap().size() != QSize(16, 16)) return Courier::kNone;
  for (int n = 1; n <= 5; ++n) {
    if (Shown() == Frame(n, false) && cursor.hotSpot() == QPoint(1, 8)) return Courier::kLeft;
    if (Shown() == Frame(n, true) && cursor.hotSpot() == QPoint(14, 8)) return Courier::kRight;
  }
  return Courier::kNone;
}

class BusyCursorTest : public TransferWindowTest {
 protected:
  void SetUp() override {
    TransferWindowTest::SetUp();
    make_window_table();
    tw_ = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetOf(tw_)));
    PointAtWindow();
  }
  void TearDown() override {
    Utilities::Cursor::Arrow().Set();
    QuoltSetMainBundlePath(Resources().c_str());
    TransferWindowTest::TearDown();
  }
  void PointAtWindow() {
    const QPoint centre = WidgetOf(tw_)->frameGeometry().center();
    QCursor::setPos(centre);
    ASSERT_TRUE(RunLoopUntil([&] { return QCursor::pos() == centre; }));
  }
  bool Busy(SInt16 state) {
    tw_->quolt_state = state;
    return set_busy_cursor(tw_);
  }

  TransferWindow* tw_ = nullptr;
};

// First in the program: the frame sets are built once per process.
TEST_F(BusyCursorTest, WithoutTheThirdImageNoCourierShowsUntilAScreenChangeLetsTheImagesBeTriedAgain) {
  testpeers::TempFolder bundle("courier-bundle");
  for (int n : {1, 2, 4, 5})
    std::filesystem::copy_file(Resources() + "/courier_cursor_24_" + std::to_string(n) + ".png",
                               bundle / ("courier_cursor_24_" + std::to_string(n) + ".png"));
  QuoltSetMainBundlePath(bundle.Path().c_str());
  Utilities::Cursor::Arrow().Set();
  // The cursor resources of old systems do not exist here either: the
  // answer is still yes, with the pointer as it was.
  EXPECT_TRUE(Busy(GET_RETRIEVING));
  EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(Busy(PUT_SENDING));
  EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::ArrowCursor);

  // The image comes back, frames 1 and 2 are gone: they were built already.
  std::filesystem::copy_file(Resources() + "/courier_cursor_24_3.png", bundle / "courier_cursor_24_3.png");
  std::filesystem::remove(bundle / "courier_cursor_24_1.png");
  std::filesystem::remove(bundle / "courier_cursor_24_2.png");
  EXPECT_TRUE(Busy(GET_RETRIEVING));
  EXPECT_EQ(ShownCourier(), Courier::kNone) << "tried again before any screen change";
  courier_display_changed();
  EXPECT_TRUE(Busy(GET_RETRIEVING));
  EXPECT_TRUE(RunLoopUntil([] { return ShownCourier() == Courier::kLeft; }));
}

TEST_F(BusyCursorTest, TheConnectionStateChoosesTheCourier) {
  struct Case {
    SInt16 state;
    Courier courier;
  } cases[] = {
      {PUT_SETTING_UP, Courier::kRight},
      {PUT_CLOSING, Courier::kRight},
      {RPUT_START, Courier::kRight},
      {RPUT_CLOSING, Courier::kRight},
      {RPUT_CHECKING_DATE, Courier::kRight},
      {RPUT_RDEL_GET_LIST, Courier::kRight},
      {NOT_CONNECTED, Courier::kNone},
      {IDLE_DISC, Courier::kNone},
      {IDLE, Courier::kNone},
      {TICKLING, Courier::kNone},
      {2, Courier::kLeft},
      {112, Courier::kLeft},
      {116, Courier::kLeft},
      {138, Courier::kLeft},
      {170, Courier::kLeft},
      {180, Courier::kLeft},
      {213, Courier::kLeft},
      {300, Courier::kLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Utilities::Cursor::Arrow().Set();
    EXPECT_EQ(Busy(c.state), c.courier != Courier::kNone);
    EXPECT_TRUE(RunLoopUntil([&] { return ShownCourier() == c.courier; }));
  }
}

TEST_F(BusyCursorTest, MetaAloneShowsTheContextualMenuArrowAndOutsideNothingIsSet) {
  contextual_menu_arrow_cursor().Set();
  const QImage arrow = Shown();
  Utilities::Cursor::Arrow().Set();

  const testpeers::XSession& x = desktoptest::Display();
  x.Run({"xdotool", "keydown", "super"});
  ASSERT_TRUE(RunLoopUntil([] { return QGuiApplication::queryKeyboardModifiers() == Qt::MetaModifier; }));
  for (SInt16 state : {IDLE, PUT_SENDING, GET_RETRIEVING}) {
    SCOPED_TRACE(state);
    Utilities::Cursor::Arrow().Set();
    EXPECT_TRUE(Busy(state));
    EXPECT_EQ(Shown(), arrow);
  }
  // With another key held the state decides again.
  x.Run({"xdotool", "keydown", "shift"});
  ASSERT_TRUE(
      RunLoopUntil([] { return QGuiApplication::queryKeyboardModifiers() == (Qt::MetaModifier | Qt::ShiftModifier); }));
  Utilities::Cursor::Arrow().Set();
  EXPECT_FALSE(Busy(IDLE));
  EXPECT_TRUE(Busy(PUT_SENDING));
  EXPECT_TRUE(RunLoopUntil([] { return ShownCourier() == Courier::kRight; }));
  x.Run({"xdotool", "keyup", "shift", "super"});
  ASSERT_TRUE(RunLoopUntil([] { return QGuiApplication::queryKeyboardModifiers() == Qt::NoModifier; }));

  // Over the desktop: nothing is set, whatever the state.
  Utilities::Cursor::CopyArrow().Set();
  const Qt::CursorShape before = QuoltCurrentCursor().shape();
  const QRect window = WidgetOf(tw_)->frameGeometry();
  const QPoint outside(window.right() + 200, window.bottom() + 200);
  QCursor::setPos(outside);
  ASSERT_TRUE(RunLoopUntil([&] { return QCursor::pos() == outside; }));
  EXPECT_FALSE(Busy(PUT_SENDING));
  EXPECT_FALSE(Busy(GET_RETRIEVING));
  EXPECT_EQ(QuoltCurrentCursor().shape(), before);
}

// The frames' changes as they happen, timed by the test's own clock.
std::vector<qint64> FrameChanges(int changes) {
  std::vector<qint64> times;
  QElapsedTimer clock;
  clock.start();
  QImage last = Shown();
  RunLoopUntil([&] {
    QImage now = Shown();
    if (now != last) {
      times.push_back(clock.elapsed());
      last = now;
    }
    return int(times.size()) >= changes;
  });
  return times;
}

TEST_F(BusyCursorTest, CourierSpeedSetsTheFrameRateAndZeroStandsStill) {
  {
    ScopedSetting<PrefULong> speed(CourierSpeed, 10);
    ASSERT_TRUE(Busy(GET_RETRIEVING));
    const std::vector<qint64> times = FrameChanges(6);
    ASSERT_EQ(times.size(), 6u);
    // A frame lasts a tenth of a second (the default 20 a second would give
    // half of it); the slack is the ticks of 1/60 s that measure the frames
    // and this loop's own wake-ups.
    EXPECT_GE(times.back() - times.front(), 5 * 100 - 60);
  }
  {
    ScopedSetting<PrefULong> speed(CourierSpeed, 0);
    Utilities::Cursor::Arrow().Set();
    ASSERT_TRUE(Busy(GET_RETRIEVING));
    EXPECT_EQ(Shown(), Frame(1, false));
    // Half a second on a clock of the test's own: the frame stays.
    int ticks = 0;
    EventLoopTimerRef probe =
        Utilities::InstallTimer(Utilities::EventLoopRef::GetMain(), 0.1, 0.1, [&](EventLoopTimerRef) { ++ticks; });
    ASSERT_TRUE(RunLoopUntil([&] { return ticks >= 5; }));
    Utilities::RemoveTimer(Utilities::EventLoopRef::GetMain(), probe);
    EXPECT_EQ(Shown(), Frame(1, false));
  }
}

}  // namespace
