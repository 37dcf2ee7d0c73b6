// The progress ring as a person sees it and as the Dock tile gets it: the
// style's progress bar bent into a ring that starts at the top and fills
// clockwise, its busy stripes turning while it is shown.
#include "ui/ProgressDonutView.h"

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "platform/HIToolbox/Nibs.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Timer.h"
#include "ui/ViewBindings.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Utilities::ControlRef;
using Utilities::DrawPostProcessHandler;
using Utilities::ProgressDonutView;

constexpr int kSize = 120;
const QColor kHighlight(0, 0, 255);

// Registers the class for this test program; another test file of the
// program may have done so first.
void RegisterClass(void (*registration)()) {
  ErrorReportSuppressor quiet;
  try {
    registration();
  } catch (const OSError& error) {
    if (error.Number() != hiObjectClassExistsErr) throw;
  }
}

void RegisterOnce() {
  static const bool registered = [] {
    RegisterClass(Utilities::RegisterProgressDonutView);
    return true;
  }();
  (void)registered;
}

std::string ScreenshotPath(const std::string& name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

// The pixel of the ring at a clock angle (0 at the top, clockwise) and a
// radius (1 the ring's outer edge).
QColor RingAt(const QImage& ring, double degrees, double radius) {
  double angle = degrees * M_PI / 180;
  double half = ring.width() / 2.0;
  int x = int(half + std::sin(angle) * radius * half);
  int y = int(half - std::cos(angle) * radius * half);
  return ring.pixelColor(x, y);
}

// The bar's filled part, in the highlight colour the test gives the ring.
bool IsFilled(const QColor& c) { return c.blue() > c.red() + 60 && c.blue() > c.green() + 30 && c.alpha() > 200; }

class ProgressRingTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterOnce();
    top_ = std::make_unique<QWidget>();
    top_->resize(kSize + 20, kSize + 20);
    top_->setAutoFillBackground(true);
    QPalette background = top_->palette();
    background.setColor(QPalette::Window, Qt::white);
    top_->setPalette(background);
    QuoltWindowFromWidget(top_.get());
    // Handlers installed now report through this one.
    captured_ = std::make_unique<CapturedErrorHandlerScope>(errors_);
    auto* placeholder = new QWidget(top_.get());
    placeholder->setGeometry(10, 10, kSize, kSize);
    HIViewRef view = nullptr;
    EXPECT_EQ(QuoltReplaceViewWithNewView(QuoltControlFromWidget(placeholder),
                                          Whisper::MakeCFString(ProgressDonutView::kClassID).Get(), &view),
              noErr);
    captured_.reset();
    ring_ = ControlRef(view);
    widget_ = QuoltWidgetOfControl(view);
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Highlight, kHighlight);
    widget_->setPalette(palette);
    widget_->hide();
    ring_.SetMaximum(100);
    object_ = Utilities::ViewInstance<ProgressDonutView>(ring_);
    ASSERT_NE(object_, nullptr);
  }

  void TearDown() override {
    top_.reset();
    FlushDeletions();
  }

  void Show() {
    top_->show();
    widget_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top_.get()));
  }

  // The ring's pixels in a screenshot of the window, once a paint has drawn
  // them.
  QImage Screenshot(const std::string& name) {
    QImage shot = top_->grab().toImage();
    shot.save(QString::fromStdString(ScreenshotPath(name)));
    return shot.copy(widget_->geometry());
  }

  void SetPostProcess(const DrawPostProcessHandler& handler) {
    ring_.SetData(kControlEntireControl, Utilities::kProgressDonutPostProcessTag, sizeof handler, &handler);
  }

  std::vector<std::string> failures_;
  ErrorHandler errors_{[this] {
    ErrorDescription description = DescribeCurrentException();
    failures_.push_back(description.text + " " + description.detail.value_or(""));
  }};
  std::unique_ptr<CapturedErrorHandlerScope> captured_;
  std::unique_ptr<QWidget> top_;
  ControlRef ring_{nullptr};
  QWidget* widget_ = nullptr;
  ProgressDonutView* object_ = nullptr;
};

// Empty, half and full: the right half (the first from the top, clockwise)
// fills before the left one.
TEST_F(ProgressRingTest, ScreenshotsAtNoneHalfAndFullProgress) {
  Show();
  struct Case {
    SInt32 value;
    const char* name;
    bool right, left;
  } cases[] = {{0, "progress-ring-0.png", false, false},
               {50, "progress-ring-half.png", true, false},
               {100, "progress-ring-full.png", true, true}};
  for (const Case& c : cases) {
    ring_.SetValue(c.value);
    QImage ring;
    EXPECT_TRUE(RunLoopUntil([&] {
      ring = Screenshot(c.name);
      return IsFilled(RingAt(ring, 90, 0.66)) == c.right && IsFilled(RingAt(ring, 270, 0.66)) == c.left;
    })) << c.name;
    // The hole and the corners show the window.
    EXPECT_EQ(ring.pixelColor(kSize / 2, kSize / 2), QColor(Qt::white)) << c.name;
    EXPECT_EQ(ring.pixelColor(1, 1), QColor(Qt::white)) << c.name;
  }
}

TEST_F(ProgressRingTest, ABusyRingTurnsWithItsPhaseOnlyWhileShown) {
  std::vector<QImage> images;
  SetPostProcess([&](const QImage& image) { images.push_back(image); });
  // The last byte of a big-endian 4-byte value counts.
  const UInt8 busy[4] = {0, 0, 0, 1};
  ring_.SetData(kControlEntireControl, kControlProgressBarIndeterminateTag, sizeof busy, busy);
  ASSERT_TRUE(object_->IsIndeterminate());
  EXPECT_FALSE(object_->IsAnimating());  // never shown yet

  QElapsedTimer clock;
  clock.start();
  Show();
  ASSERT_TRUE(RunLoopUntil([&] { return object_->Phase() >= 4; }));
  // The first step comes at once, each next one 0.125 s later.
  EXPECT_GE(clock.elapsed(), 300);
  Screenshot("progress-ring-busy.png");
  ASSERT_TRUE(RunLoopUntil([&] { return images.size() >= 2; }));
  EXPECT_NE(images.front(), images.back());

  widget_->hide();
  EXPECT_FALSE(object_->IsAnimating());
  UInt32 stopped = object_->Phase();
  // Three of the ring's intervals on a clock of the test's own.
  int ticks = 0;
  EventLoopTimerRef probe =
      Utilities::InstallTimer(Utilities::EventLoopRef::GetMain(), ProgressDonutView::kPhaseInterval,
                              ProgressDonutView::kPhaseInterval, [&](EventLoopTimerRef) { ++ticks; });
  ASSERT_TRUE(RunLoopUntil([&] { return ticks >= 3; }));
  Utilities::RemoveTimer(Utilities::EventLoopRef::GetMain(), probe);
  EXPECT_EQ(object_->Phase(), stopped);

  widget_->show();
  EXPECT_TRUE(RunLoopUntil([&] { return object_->Phase() > stopped; }));
}

TEST_F(ProgressRingTest, IndeterminateDataTakesOneOrFourBytesAndAssertsOtherwise) {
  ErrorReportSuppressor quiet;
  struct Case {
    std::vector<UInt8> bytes;
    bool indeterminate;
    bool fails;
  } cases[] = {
      {{0, 0, 0, 1}, true, false}, {{1, 0, 0, 0}, false, false}, {{1}, true, false},
      {{0}, false, false},         {{0, 1}, false, true},
  };
  for (const Case& c : cases) {
    failures_.clear();
    ring_.SetData(kControlEntireControl, kControlProgressBarIndeterminateTag, Size(c.bytes.size()), c.bytes.data());
    EXPECT_EQ(object_->IsIndeterminate(), c.indeterminate) << c.bytes.size();
    UInt8 read = 2;
    ring_.GetData(kControlEntireControl, kControlProgressBarIndeterminateTag, sizeof read, &read);
    EXPECT_EQ(read, c.indeterminate ? 1 : 0);
    ASSERT_EQ(failures_.size(), c.fails ? 1u : 0u) << c.bytes.size();
    if (c.fails) {
      EXPECT_NE(failures_[0].find("size == sizeof(UInt8) || size == sizeof(UInt32)"), std::string::npos)
          << failures_[0];
    }
  }
}

// The Dock tile's road: a hidden ring still renders for its post-process
// function whenever its value changes.
TEST_F(ProgressRingTest, AHiddenRingHandsEachNewValueToItsPostProcessFunction) {
  std::vector<QImage> images;
  SetPostProcess([&](const QImage& image) { images.push_back(image); });
  ring_.SetValue(50);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].size(), QSize(kSize, kSize));
  EXPECT_TRUE(IsFilled(RingAt(images[0], 90, 0.66)));
  EXPECT_FALSE(IsFilled(RingAt(images[0], 270, 0.66)));
  images[0].save(QString::fromStdString(ScreenshotPath("progress-ring-post-process.png")));
  ring_.SetValue(100);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(IsFilled(RingAt(images[1], 270, 0.66)));
}

// Alpha 1 leaves nothing; alpha 0 makes the bands opaque but fades the
// ring's inner and outer edges.
TEST_F(ProgressRingTest, AlphaFadesTheRing) {
  std::optional<QImage> last;
  SetPostProcess([&](const QImage& image) { last = image; });
  struct Case {
    float alpha;
    double radius;
    int minimum, maximum;
  } cases[] = {
      // Band 0 fades in from the inner edge, band 5 out to the outer one.
      {1.0f, 0.40, 0, 0},     {1.0f, 0.66, 0, 0},   {1.0f, 0.95, 0, 0},  {0.0f, 0.66, 255, 255},
      {0.0f, 0.40, 100, 190}, {0.0f, 0.345, 0, 60}, {0.0f, 0.99, 0, 60}, {0.5f, 0.66, 120, 135},
  };
  SInt32 value = 30;
  for (const Case& c : cases) {
    ring_.SetData(kControlEntireControl, Utilities::kProgressDonutAlphaTag, sizeof c.alpha, &c.alpha);
    ring_.SetValue(++value);  // a hidden ring renders on each change
    ASSERT_TRUE(last);
    int alpha = RingAt(*last, 45, c.radius).alpha();
    EXPECT_GE(alpha, c.minimum) << c.alpha << " at " << c.radius;
    EXPECT_LE(alpha, c.maximum) << c.alpha << " at " << c.radius;
  }
  float transparent = 1.0f;
  ring_.SetData(kControlEntireControl, Utilities::kProgressDonutAlphaTag, sizeof transparent, &transparent);
  ring_.SetValue(++value);
  for (int y = 0; y < last->height(); ++y)
    for (int x = 0; x < last->width(); ++x) ASSERT_EQ(last->pixelColor(x, y).alpha(), 0) << x << "," << y;
}

TEST_F(ProgressRingTest, HitTestingAnswersPartOneInsideTheView) {
  for (auto [h, v, part] : {std::tuple{SInt16(0), SInt16(0), 1}, std::tuple{SInt16(60), SInt16(60), 1},
                            std::tuple{SInt16(kSize), SInt16(5), 0}, std::tuple{SInt16(5), SInt16(-1), 0}}) {
    Utilities::Event hit = Utilities::Event::Create(kEventClassControl, kEventControlHitTest);
    hit.SetControl(ring_);
    hit.SetParameter<Utilities::eventParamMouseLocation>(Point{v, h});
    EXPECT_TRUE(ring_.SendEvent(hit));
    EXPECT_EQ(hit.GetParameter<Utilities::eventParamControlPart>(), part) << h << "," << v;
  }
}

}  // namespace
