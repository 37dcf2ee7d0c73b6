#include "tests/ui/ui_test_support.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"
#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Utilities {
namespace {

// The offscreen platform reads its screens from a file named in the
// platform's options, before the application starts: an 800 x 600 screen
// and a 1024 x 768 one to its right, tops aligned. This program always runs
// on those screens, whatever display the machine has; if the file cannot be
// written, the tests fail on the screens they find.
class TwoScreens {
 public:
  TwoScreens() {
    char name[] = "/tmp/quolt-screens-XXXXXX.json";
    int fd = mkstemps(name, 5);
    if (fd < 0) return;
    const std::string config =
        "{\"screens\": ["
        "{\"name\": \"left\", \"x\": 0, \"y\": 0, \"width\": 800, \"height\": 600, \"logicalDpi\": 96},"
        "{\"name\": \"right\", \"x\": 800, \"y\": 0, \"width\": 1024, \"height\": 768, \"logicalDpi\": 96}]}";
    bool written = write(fd, config.data(), config.size()) == ssize_t(config.size());
    close(fd);
    if (!written) return;
    path_ = name;
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path_).c_str(), 1);
  }
  ~TwoScreens() {
    if (!path_.empty()) unlink(path_.c_str());
  }

 private:
  std::string path_;
};

const TwoScreens kTwoScreens;

bool SameRect(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

class PlacementTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "offscreen");
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
  }
  void TearDown() override { FlushDeletions(); }
};

TEST_F(PlacementTest, EveryScreenIsAvailableToWindows) {
  std::vector<Rect> areas = AvailableScreenAreas();
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_TRUE(SameRect(areas[0], Rect{0, 0, 600, 800}));
  EXPECT_TRUE(SameRect(areas[1], Rect{0, 800, 768, 1824}));
  // Only what no screen covers is left.
  EXPECT_TRUE(SubtractRects(Rect{590, 790, 600, 810}, areas).empty());
  std::vector<Rect> left = SubtractRects(Rect{600, 790, 610, 810}, areas);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(SameRect(left[0], Rect{600, 790, 610, 800}));
}

struct Case {
  const char* what;
  Rect wanted;
  bool resizable;
  bool placed;
  Rect expected;  // the content bounds afterwards
};

TEST_F(PlacementTest, WindowsArePlacedWithinTheirLimitsOnTheScreens) {
  // The window's own limits (height, width): 150 x 300 up to 400 x 250; the
  // maximum width wins over the minimum.
  const Rect start{100, 100, 300, 400};
  const Case cases[] = {
      {"on the right screen", {100, 900, 300, 1300}, true, true, {100, 900, 300, 1150}},
      {"widened to the minimum", {100, 900, 120, 1000}, true, true, {100, 900, 250, 1150}},
      {"narrowed to the maximum", {50, 50, 550, 750}, true, true, {50, 50, 450, 300}},
      {"across both screens", {300, 700, 500, 900}, true, true, {300, 700, 500, 950}},
      {"a fixed size keeps its size", {40, 1000, 90, 1010}, false, true, {40, 1000, 240, 1300}},
      {"below the left screen, where the right one has room", {650, 810, 700, 900}, true, true, {650, 810, 800, 1060}},
      {"on a screen that is gone", {100, 2000, 300, 2300}, true, false, start},
      {"below the left screen", {650, 100, 700, 300}, true, false, start},
      {"empty", {100, 100, 100, 300}, true, false, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window window = LoadWindow("Binding");
    InstallMinimumSizeHandler(window, [](WindowRef, EventRef event) {
      event.SetParameter<eventParamDimensions>(Point{150, 300});
      return true;
    });
    InstallMaximumSizeHandler(window, [](WindowRef, EventRef event) {
      event.SetParameter<eventParamDimensions>(Point{400, 250});
      return true;
    });
    window.SetBounds(kWindowContentRgn, start);
    if (!c.resizable) window.ClearAttributes(kWindowResizableAttribute);
    EXPECT_EQ(window.SetBoundsOnScreen(c.wanted), c.placed);
    Rect now = window.GetBounds(kWindowContentRgn);
    EXPECT_TRUE(SameRect(now, c.expected)) << now.top << " " << now.left << " " << now.bottom << " " << now.right;
  }
}

TEST_F(PlacementTest, AWindowThatStatesNoLimitsTakesTheRectangle) {
  Window window = LoadWindow("Binding");
  EXPECT_EQ(window.GetMinimumSize().h, 0);
  EXPECT_TRUE(window.SetBoundsOnScreen(Rect{200, 1000, 700, 1700}));
  EXPECT_TRUE(SameRect(window.GetBounds(kWindowContentRgn), Rect{200, 1000, 700, 1700}));
}

TEST_F(PlacementTest, AShownWindowsTitleBarDecides) {
  Window window = LoadWindow("Binding");
  window.SetBounds(kWindowContentRgn, Rect{100, 100, 300, 400});
  window.Show();
  QWidget* widget = QuoltWidgetOfWindow(window.Get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
  EXPECT_TRUE(window.SetBoundsOnScreen(Rect{100, 1200, 300, 1500}));
  QScreen* right = QGuiApplication::screens().at(1);
  ASSERT_TRUE(RunLoopUntil([&] { return widget->screen() == right; }));

  // The two screens as a person would see them: the offscreen platform has
  // no compositor, so the desktop is painted and the window drawn at its place.
  QImage desktop(1824, 768, QImage::Format_RGB32);
  desktop.fill(Qt::black);
  {
    QPainter painter(&desktop);
    for (QScreen* screen : QGuiApplication::screens()) painter.fillRect(screen->geometry(), QColor(40, 60, 90));
    painter.drawPixmap(widget->geometry().topLeft(), widget->grab());
  }
  std::string path = "placement-two-screens.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + path;
  ASSERT_TRUE(desktop.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());
  QRgb screenColour = QColor(40, 60, 90).rgb();
  EXPECT_NE(desktop.pixel(1200 + 150, 100 + 5), screenColour);  // the window on the right screen
  EXPECT_EQ(desktop.pixel(400, 300), screenColour);             // nothing left on the left one
  EXPECT_EQ(desktop.pixel(100, 700), QColor(Qt::black).rgb());  // below the left screen: no screen

  Rect before = window.GetBounds(kWindowContentRgn);
  EXPECT_FALSE(window.SetBoundsOnScreen(Rect{100, 1900, 300, 2200}));
  EXPECT_TRUE(SameRect(window.GetBounds(kWindowContentRgn), before));
}

TEST_F(PlacementTest, BesideAParentOnlyTheRectanglesSizeCounts) {
  Window parent = LoadWindow("Binding");
  parent.SetBounds(kWindowContentRgn, Rect{100, 900, 400, 1300});
  Window window = LoadWindow("Collapse");
  EXPECT_TRUE(window.Position(parent, kWindowCascadeOnParentWindow, Rect{500, 20, 700, 320}));
  Rect placed = window.GetBounds(kWindowStructureRgn), beside = parent.GetBounds(kWindowStructureRgn);
  EXPECT_EQ(placed.top, beside.top + 20);
  EXPECT_EQ(placed.left, beside.left + 20);
  Rect content = window.GetBounds(kWindowContentRgn);
  EXPECT_EQ(content.bottom - content.top, 200);
  EXPECT_EQ(content.right - content.left, 300);
}

}  // namespace
}  // namespace Utilities
