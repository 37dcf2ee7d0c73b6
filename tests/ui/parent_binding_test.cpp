#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <QImage>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Utilities {
namespace {

bool operator==(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

Rect Grown(const Rect& r, int dTop, int dLeft, int dBottom, int dRight) {
  return Rect{SInt16(r.top + dTop), SInt16(r.left + dLeft), SInt16(r.bottom + dBottom), SInt16(r.right + dRight)};
}

std::string Text(const Rect& r) {
  std::ostringstream out;
  Utilities::operator<<(out, r);
  return out.str();
}

struct Binding {
  SInt32 id;
  double top, left, bottom, right;
};

// The stop button in the corner, the list that grows, a status text kept in
// the middle vertically, a bar along the bottom and a field growing with it.
const std::vector<Binding> kBindings = {
    {1, 0, 0, 1, 1}, {2, 1, 1, 1, 1}, {3, 0.5, 1, 0.5, 0}, {4, 0, 1, 1, 1}, {5, 1, 1, 0, 1},
};

class ParentBindingTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const Binding& b : kBindings) {
      ControlRef control = window.GetControlByID(ControlID(b.id));
      control.BindToParentWithFactors(b.top, b.left, b.bottom, b.right);
      nib[b.id] = control.GetBounds();
    }
    window.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(window.Get())));
    content = window.GetBounds(kWindowContentRgn);
  }
  void TearDown() override { FlushDeletions(); }

  Rect Bounds(SInt32 id) const { return window.GetControlByID(ControlID(id)).GetBounds(); }

  // Resizes the content by (dv, dh) from the first size and waits until the
  // stop button, which follows every change, has followed this one.
  void ResizeBy(int dv, int dh) {
    Rect wanted = Grown(content, 0, 0, dv, dh);
    window.SetBounds(kWindowContentRgn, wanted);
    Rect expected = Grown(nib[1], dv, dh, dv, dh);
    ASSERT_TRUE(RunLoopUntil([&] { return Bounds(1) == expected; })) << "the button did not follow";
  }

  Window window = LoadWindow("Binding");
  std::map<SInt32, Rect> nib;
  Rect content{};
};

TEST_F(ParentBindingTest, EdgesFollowTheParentByTheirFactors) {
  ResizeBy(30, 50);
  EXPECT_TRUE(Bounds(1) == Grown(nib[1], 30, 50, 30, 50));  // moved, same size
  EXPECT_TRUE(Bounds(2) == Grown(nib[2], 0, 0, 30, 50));    // grown by as much
  EXPECT_TRUE(Bounds(3) == Grown(nib[3], 15, 0, 15, 0));    // still centred
  EXPECT_TRUE(Bounds(4) == Grown(nib[4], 30, 0, 30, 50));
  // Inside the bar, bound to the bar: it only widened.
  EXPECT_TRUE(Bounds(5) == Grown(nib[5], 0, 0, 0, 50)) << Text(Bounds(5)) << " from " << Text(nib[5]);

  QImage image = QuoltWidgetOfWindow(window.Get())->grab().toImage();
  std::string path = "parent-binding-grown.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + path;
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());
  // The list's frame is drawn along its new bottom edge.
  Rect list = Bounds(2);
  int dark = 0;
  for (int x = list.left + 5; x < list.right - 5; ++x) dark += qGray(image.pixel(x, list.bottom - 1)) < 160;
  EXPECT_GT(dark, (list.right - list.left) / 2);
}

TEST_F(ParentBindingTest, HalfFactorsTruncateAndKeepTheHeight) {
  ResizeBy(31, 51);
  Rect status = Bounds(3);
  EXPECT_EQ(status.top, nib[3].top + 15);
  EXPECT_EQ(status.bottom - status.top, nib[3].bottom - nib[3].top);
}

TEST_F(ParentBindingTest, ShrinkingAndGrowingBackRestoresEveryRectangle) {
  ResizeBy(-40, -60);
  EXPECT_TRUE(Bounds(2) == Grown(nib[2], 0, 0, -40, -60));
  ResizeBy(17, 23);
  ResizeBy(0, 0);
  for (const Binding& b : kBindings) {
    SCOPED_TRACE(b.id);
    EXPECT_TRUE(Bounds(b.id) == nib[b.id]);
  }
}

}  // namespace
}  // namespace Utilities
