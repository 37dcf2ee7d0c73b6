/*
 * Checks what the cursor classes show by asking Qt for its current cursor, first for theme cursors
 * and cursors made from image files, then for animations that step through a list of cursors.
 * Animations advance from the event loop, so those tests start one, turn the loop with
 * RunLoopUntil until a condition holds, and look only then. RecordedFrame stands in for a real
 * cursor where the exact order of frames matters and writes its number to a vector of the test.
 * The shown cursor and the running animation outlast the objects that set them, which is why the
 * fixture puts the arrow back after a test.
 */
#include "ui/Cursor.h"
#include "core/Errors.h"
#include "files/FileRef.h"
#include "platform/Files/Files.h"
#include "platform/ResourceManager/Resources.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Timer.h"

#include <QImage>
#include <QPixmap>

#include <memory>

#include <stdexcept>
#include <string>
#include <vector>

namespace Utilities {
namespace {

// Turns about (0, 0), which alone would carry the picture off to one side of the origin. The
// turned-image test counts its expected hot spot from the turned picture's own top left corner.
MatrixRecord Turned90() {
  MatrixRecord m = IdentityMatrix();
  RotateMatrix(&m, 90, 0, 0);
  return m;
}

// Every image cursor reads as Qt::BitmapCursor here, so tests of those compare the pixmap and hot
// spot too.
Qt::CursorShape Shown() { return QuoltCurrentCursor().shape(); }

// Leaves the arrow, with no animation, whatever a test did.
class CursorTest : public testing::Test {
 protected:
  void TearDown() override { Cursor::Arrow().Set(); }

  // Three frames that each show a shape of their own.
  std::vector<Cursor> frames_{Cursor::Theme(kThemeWatchCursor), Cursor::Theme(kThemeIBeamCursor),
                              Cursor::Theme(kThemeCrossCursor)};
};

TEST_F(CursorTest, EachThemeKindShowsItsQtShape) {
  struct Case {
    ThemeCursor kind;
    Qt::CursorShape shape;
  };
  // Several kinds share one Qt shape, such as the three counting hands and the pointing hand, so
  // this mapping can't be turned round.
  const Case cases[] = {
      {kThemeIBeamCursor, Qt::IBeamCursor},
      {kThemeArrowCursor, Qt::ArrowCursor},
      {kThemeCopyArrowCursor, Qt::DragCopyCursor},
      {kThemeAliasArrowCursor, Qt::DragLinkCursor},
      {kThemeContextualMenuArrowCursor, Qt::ArrowCursor},
      {kThemeCrossCursor, Qt::CrossCursor},
      {kThemePlusCursor, Qt::CrossCursor},
      {kThemeWatchCursor, Qt::WaitCursor},
      {kThemeClosedHandCursor, Qt::ClosedHandCursor},
      {kThemeOpenHandCursor, Qt::OpenHandCursor},
      {kThemePointingHandCursor, Qt::PointingHandCursor},
      {kThemeCountingUpHandCursor, Qt::PointingHandCursor},
      {kThemeCountingDownHandCursor, Qt::PointingHandCursor},
      {kThemeCountingUpAndDownHandCursor, Qt::PointingHandCursor},
      {kThemeSpinningCursor, Qt::BusyCursor},
      {kThemeResizeLeftCursor, Qt::SizeHorCursor},
      {kThemeResizeRightCursor, Qt::SizeHorCursor},
      {kThemeResizeLeftRightCursor, Qt::SizeHorCursor},
      {kThemeNotAllowedCursor, Qt::ForbiddenCursor},
      {kThemeResizeUpCursor, Qt::SizeVerCursor},
      {kThemeResizeDownCursor, Qt::SizeVerCursor},
      {kThemeResizeUpDownCursor, Qt::SizeVerCursor},
      {kThemePoofCursor, Qt::ForbiddenCursor},
  };
  for (const Case& c : cases) {
    Cursor::Theme(c.kind).Set();
    EXPECT_EQ(Shown(), c.shape) << "kind " << c.kind;
  }
  // The arrow leaves no override behind, so views show their own cursors.
  Cursor::Arrow().Set();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  ErrorReportSuppressor quiet;
  // Caught by hand and not with EXPECT_THROW, because the error number is checked as well.
  try {
    Cursor::Theme(23).Set();
    ADD_FAILURE() << "an unknown kind was shown";
  } catch (const OSError& error) {
    EXPECT_EQ(error.Number(), themeBadCursorIndexErr);
  }
}

TEST_F(CursorTest, AMissingCursorResourceIsResNotFound) {
  ErrorReportSuppressor quiet;
  for (bool color : {false, true}) {
    try {
      // Making the cursor must already fail; nothing is set here.
      Cursor::FromResource(4321, color);
      ADD_FAILURE() << "a cursor resource was found, color " << color;
    } catch (const OSError& error) {
      EXPECT_EQ(error.Number(), resNotFound) << "color " << color;
    }
  }
}

TEST_F(CursorTest, TurnedImageCursorTurnsItsHotSpot) {
  // 16 wide and 8 high, with one red pixel at the hot spot (3, 1).
  testpeers::TempFolder folder("cursor");
  // Width and height differ so that a turned picture can be told from an unturned one by its size
  // alone.
  QImage image(16, 8, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so the background is cleared before the one pixel is
  // set.
  image.fill(Qt::transparent);
  image.setPixelColor(3, 1, Qt::red);
  std::string path = folder / "frame.png";
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  FileRef file(ref, false);
  Point hotSpot{1, 3};  // v, h

  Cursor plain = Cursor::FromImageFile(file, hotSpot, "quolt-test-plain", IdentityMatrix());
  plain.Set();
  EXPECT_EQ(QuoltCurrentCursor().hotSpot(), QPoint(3, 1));
  EXPECT_EQ(QuoltCurrentCursor().pixmap().size(), QSize(16, 8));

  Cursor turned = Cursor::FromImageFile(file, hotSpot, "quolt-test-turned", Turned90());
  turned.Set();
  QCursor shown = QuoltCurrentCursor();
  EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
  ASSERT_EQ(shown.pixmap().size(), QSize(8, 16));
  // Turned a quarter clockwise, pixel (x, y) lands on (height - 1 - y, x):
  // the hot spot is still the red pixel.
  EXPECT_EQ(shown.hotSpot(), QPoint(8 - 1 - 1, 3));
  // Looks the pixel up in the turned picture at (6, 3), so turning only the image or only the hot
  // spot would fail.
  EXPECT_EQ(shown.pixmap().toImage().pixelColor(shown.hotSpot()), QColor(Qt::red));

  ErrorReportSuppressor quiet;
  // The path is valid and ends in .png, so the error has to come from the content.
  std::string text = folder / "not-an-image.png";
  testpeers::WriteFile(text, "plain text");
  FSRef textRef;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(text.c_str()), &textRef, nullptr), noErr);
  EXPECT_THROW(Cursor::FromImageFile(FileRef(textRef, false), hotSpot, "quolt-test-text", IdentityMatrix()), OSError);
}

// Frames that write their number down when shown, so that a test sees every
// frame however briefly it showed.
class RecordedFrame : public Cursor::Impl {
 public:
  RecordedFrame(std::vector<int>* shown, int number) : shown_(shown), number_(number) {}
  // Adds an entry at each showing, so the vector is the whole history in order, such as 0, 1, 2,
  // 0.
  void Set() const override { shown_->push_back(number_); }

 private:
  // Borrowed from the test, so the vector must still exist whenever the event loop shows a frame.
  std::vector<int>* shown_;
  int number_;
};

// Makes new Impl objects on each call: two calls give lists that record the same numbers yet share
// no frame.
std::vector<Cursor> RecordedFrames(std::vector<int>* shown) {
  return {Cursor(std::make_shared<RecordedFrame>(shown, 0)), Cursor(std::make_shared<RecordedFrame>(shown, 1)),
          Cursor(std::make_shared<RecordedFrame>(shown, 2))};
}

TEST_F(CursorTest, RestartingTheSameAnimationKeepsItsFrame) {
  std::vector<int> shown;
  AnimatedCursor busy(RecordedFrames(&shown));
  busy.Start(0.05);
  // Nothing runs between the wait's last look and the restart: frame 1 is
  // the one shown when it comes.
  ASSERT_TRUE(RunLoopUntil([&] { return !shown.empty() && shown.back() == 1; }));
  busy.Start(0.05);
  // Counted after the restart, so the entry at this index is the first frame the loop shows from
  // then on: 2 if the animation went on, 0 if it began anew.
  std::size_t before = shown.size();
  ASSERT_TRUE(RunLoopUntil([&] { return shown.size() > before; }));
  EXPECT_EQ(shown[before], 2);

  // A copy has the same frames: the same animation again.
  ASSERT_TRUE(RunLoopUntil([&] { return shown.back() == 1; }));
  // The temporary is gone after this statement; the animation goes on without it.
  AnimatedCursor(busy).Start(0.05);
  before = shown.size();
  ASSERT_TRUE(RunLoopUntil([&] { return shown.size() > before; }));
  EXPECT_EQ(shown[before], 2);
  EXPECT_EQ(shown.front(), 0);
}

TEST_F(CursorTest, AnotherIntervalOrOtherFramesRestartTheAnimation) {
  std::vector<int> shown;
  std::vector<Cursor> frames = RecordedFrames(&shown);
  AnimatedCursor busy(frames);
  busy.Start(0.05);
  ASSERT_TRUE(RunLoopUntil([&] { return !shown.empty() && shown.back() == 1; }));
  busy.Start(0.07);
  std::size_t before = shown.size();
  ASSERT_TRUE(RunLoopUntil([&] { return shown.size() > before; }));
  EXPECT_EQ(shown[before], 0);

  // Frames that only look alike are other frames: a new animation.
  ASSERT_TRUE(RunLoopUntil([&] { return shown.back() == 1; }));
  // Keeps the interval of 0.07 already running, so that only the frames can cause the restart.
  AnimatedCursor(RecordedFrames(&shown)).Start(0.07);
  before = shown.size();
  ASSERT_TRUE(RunLoopUntil([&] { return shown.size() > before; }));
  EXPECT_EQ(shown[before], 0);
}

TEST_F(CursorTest, SettingTheArrowStopsTheAnimation) {
  std::vector<int> shown;
  AnimatedCursor busy(RecordedFrames(&shown));
  busy.Start(0.02);
  // Recorded frames don't touch Qt's cursor. Without this the arrow would be showing all along and
  // the check below would prove nothing.
  Cursor::Theme(kThemeWatchCursor).SetFrame();  // something other than the arrow shows
  ASSERT_TRUE(RunLoopUntil([&] { return shown.size() >= 2; }));
  Cursor::Arrow().Set();
  EXPECT_EQ(Shown(), Qt::ArrowCursor);
  std::size_t stopped = shown.size();

  // Long enough for several frames; none comes.
  int ticks = 0;
  // Ticks at the animation's own interval, so eight ticks leave time for about eight frames. The
  // wait ends early if a frame does come.
  EventLoopTimerRef witness = InstallTimer(EventLoopRef::GetMain(), 0.02, 0.02, [&](EventLoopTimerRef) { ++ticks; });
  ASSERT_TRUE(RunLoopUntil([&] { return ticks >= 8 || shown.size() != stopped; }));
  // The timer's callback refers to the local counter, so it has to go before the test returns.
  RemoveTimer(EventLoopRef::GetMain(), witness);
  EXPECT_EQ(shown.size(), stopped);
  EXPECT_EQ(Shown(), Qt::ArrowCursor);
}

TEST_F(CursorTest, FramesShowTheirCursorsAndSetFrameLeavesTheAnimationRunning) {
  AnimatedCursor busy(frames_);
  busy.Start(0.02);
  ASSERT_TRUE(RunLoopUntil([] { return Shown() == Qt::IBeamCursor; }));
  Cursor::Theme(kThemeOpenHandCursor).SetFrame();
  EXPECT_EQ(Shown(), Qt::OpenHandCursor);
  // The third frame and then the first again: the animation goes on past its end.
  ASSERT_TRUE(RunLoopUntil([] { return Shown() == Qt::CrossCursor; }));
  ASSERT_TRUE(RunLoopUntil([] { return Shown() == Qt::WaitCursor; }));
}

TEST_F(CursorTest, OneFrameAnimationKeepsShowingItsFrame) {
  Cursor hand = Cursor::Theme(kThemeClosedHandCursor);
  AnimatedCursor(&hand, 1).Start(0.02);
  ASSERT_TRUE(RunLoopUntil([] { return Shown() == Qt::ClosedHandCursor; }));
  // Something else shown as a frame is replaced by the one frame again.
  Cursor::Theme(kThemeIBeamCursor).SetFrame();
  ASSERT_TRUE(RunLoopUntil([] { return Shown() == Qt::ClosedHandCursor; }));
}

TEST_F(CursorTest, AnEmptyAnimationFailsItsCheck) {
  ErrorReportSuppressor quiet;
  try {
    AnimatedCursor empty{std::vector<Cursor>{}};
    ADD_FAILURE() << "an empty animation was made";
  } catch (const std::logic_error& error) {
    // The message has to quote the condition that failed, not merely be some logic error.
    EXPECT_NE(std::string(error.what()).find("not mCursors.empty()"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace Utilities
