#include "tests/ui/ui_test_support.h"
#include "ui/AutoSize.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <QImage>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Utilities {
namespace {

bool SameRect(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

Rect Moved(const Rect& r, int dv) { return Rect{SInt16(r.top + dv), r.left, SInt16(r.bottom + dv), r.right}; }

std::string Screenshot(QWidget* window, const char* name) {
  std::string path = name;
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + name;
  EXPECT_TRUE(window->grab().save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());
  return path;
}

// Something other than the window's background inside the rectangle.
bool Drawn(const QImage& image, const Rect& r) {
  QRgb background = image.pixel(1, image.height() - 2);
  for (int y = r.top + 2; y < r.bottom - 2; ++y)
    for (int x = r.left + 2; x < r.right - 2; ++x)
      if (image.pixel(x, y) != background) return true;
  return false;
}

class TabsTest : public testing::Test {
 protected:
  void SetUp() override {
    window.GetControlByID(ControlID(10)).SetProperty(kToolkitPropertyCreator, FOUR_CHAR_CODE("TAB#"), 4, &kOne);
    window.GetControlByID(ControlID(20)).SetProperty(kToolkitPropertyCreator, FOUR_CHAR_CODE("TAB#"), 4, &kTwo);
    window.Show();
    widget = QuoltWidgetOfWindow(window.Get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
  }
  void TearDown() override { FlushDeletions(); }

  static constexpr SInt32 kOne = 1, kTwo = 2;
  Window window = LoadWindow("Tabs");
  QWidget* widget = nullptr;
};

TEST_F(TabsTest, TheMarkerSetsTheTabsHeightAndTheFocusGoesToThePanesFirstField) {
  ControlRef tabs = window.GetControlByID(ControlID(1));
  ControlRef ok = window.GetControlByID(ControlID(2));
  Rect tabsNib = tabs.GetBounds(), okNib = ok.GetBounds();
  EXPECT_EQ(tabs.CountTabs(), 2);

  tabs.InitializeTabs();
  ControlRef general = window.GetControlByID(ControlID(10));
  SInt16 paneTop = general.GetBounds().top;
  ASSERT_GT(paneTop, 0);  // below the tab bar
  Rect first = tabs.GetBounds();
  EXPECT_EQ(first.bottom, tabsNib.top + paneTop + 80);
  EXPECT_TRUE(SameRect(ok.GetBounds(), Moved(okNib, first.bottom - tabsNib.bottom)));
  ASSERT_TRUE(window.GetKeyboardFocus());
  EXPECT_EQ(window.GetKeyboardFocus()->GetID().id, 11);
  EXPECT_TRUE(general.IsVisible());

  // The user clicks the second tab.
  QTabBar* bar = static_cast<QTabWidget*>(QuoltWidgetOfControl(tabs.Get()))->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
  ASSERT_TRUE(RunLoopUntil([&] { return tabs.GetBounds().bottom == tabsNib.top + paneTop + 150; }));
  EXPECT_EQ(tabs.GetValue(), 2);
  EXPECT_TRUE(SameRect(ok.GetBounds(), Moved(okNib, tabs.GetBounds().bottom - tabsNib.bottom)));
  EXPECT_FALSE(general.IsVisible());
  EXPECT_TRUE(window.GetControlByID(ControlID(20)).IsVisible());
  ASSERT_TRUE(window.GetKeyboardFocus());
  EXPECT_EQ(window.GetKeyboardFocus()->GetID().id, 21);
  // The window grew with the taller tabs.
  EXPECT_EQ(window.GetRootControl().GetBounds().bottom, 300 + (tabs.GetBounds().bottom - tabsNib.bottom));

  QImage image = widget->grab().toImage();
  Screenshot(widget, "tabs-second-pane.png");
  EXPECT_TRUE(Drawn(image, ok.GetBounds()));

  // A click inside the pane is no tab click, though its hit passes the tabs.
  QWidget* passive = QuoltWidgetOfControl(window.GetControlByID(ControlID(22)).Get());
  QTest::mouseClick(passive, Qt::LeftButton, Qt::NoModifier, QPoint(8, passive->height() / 2));
  EXPECT_EQ(window.GetControlByID(ControlID(22)).GetValue(), 1);
  EXPECT_EQ(window.GetKeyboardFocus()->GetID().id, 22);
  // A disabled tab cannot be chosen.
  static_cast<QTabWidget*>(QuoltWidgetOfControl(tabs.Get()))->setTabEnabled(0, false);
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());
  EXPECT_EQ(tabs.GetValue(), 2);

  // The shown tab again: its pane shows and takes the focus again.
  window.SetKeyboardFocus(window.GetControlByID(ControlID(22)));
  tabs.SwitchToTab(2);
  EXPECT_EQ(window.GetKeyboardFocus()->GetID().id, 21);
}

class CollapseTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
  Window window = LoadWindow("Collapse");
};

TEST_F(CollapseTest, CollapsingASectionClosesItsGapAndExpandingReopensIt) {
  window.Show();
  QWidget* widget = QuoltWidgetOfWindow(window.Get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
  ControlRef group = window.GetControlByID(ControlID(1));
  ControlRef name = window.GetControlByID(ControlID(2));
  ControlRef section = window.GetControlByID(ControlID(3));
  ControlRef folder = window.GetControlByID(ControlID(4));
  ControlRef put = window.GetControlByID(ControlID(5));
  const Rect groupNib = group.GetBounds(), nameNib = name.GetBounds(), sectionNib = section.GetBounds(),
             folderNib = folder.GetBounds(), putNib = put.GetBounds(), content = window.GetRootControl().GetBounds();
  ASSERT_EQ(sectionNib.bottom - sectionNib.top, 20);

  section.Collapse(true, true);
  ASSERT_TRUE(RunLoopUntil([&] { return window.GetRootControl().GetBounds().bottom == content.bottom - 20; }));
  EXPECT_TRUE(section.IsCollapsed());
  EXPECT_FALSE(section.IsVisible());
  EXPECT_TRUE(SameRect(section.GetBounds(), sectionNib));  // kept for expanding
  EXPECT_TRUE(SameRect(name.GetBounds(), nameNib));
  EXPECT_TRUE(SameRect(folder.GetBounds(), Moved(folderNib, -20)));
  EXPECT_EQ(group.GetBounds().bottom, groupNib.bottom - 20);
  EXPECT_TRUE(SameRect(put.GetBounds(), Moved(putNib, -20)));
  EXPECT_TRUE(section.HasProperty(kToolkitPropertyCreator, kIgnoreInAutoSizeTag));
  QImage image = widget->grab().toImage();
  Screenshot(widget, "collapsed-section.png");
  EXPECT_EQ(image.height(), content.bottom - 20);
  EXPECT_TRUE(Drawn(image, put.GetBounds()));

  // A second collapse changes nothing.
  section.Collapse(true, true);
  EXPECT_TRUE(SameRect(folder.GetBounds(), Moved(folderNib, -20)));
  EXPECT_EQ(window.GetRootControl().GetBounds().bottom, content.bottom - 20);

  section.Collapse(false, true);
  ASSERT_TRUE(RunLoopUntil([&] { return window.GetRootControl().GetBounds().bottom == content.bottom; }));
  EXPECT_FALSE(section.IsCollapsed());
  EXPECT_TRUE(section.IsVisible());
  EXPECT_FALSE(section.HasProperty(kToolkitPropertyCreator, kIgnoreInAutoSizeTag));
  for (auto [control, nib] :
       {std::pair{group, groupNib}, {name, nameNib}, {section, sectionNib}, {folder, folderNib}, {put, putNib}}) {
    SCOPED_TRACE(control.GetID().id);
    EXPECT_TRUE(SameRect(control.GetBounds(), nib));
  }
  // Expanding what is not collapsed changes nothing either.
  section.Collapse(false, true);
  EXPECT_TRUE(SameRect(put.GetBounds(), putNib));
}

TEST_F(CollapseTest, CollapsingSidewaysNarrowsTheGroupAndTheWindow) {
  ControlRef group = window.GetControlByID(ControlID(1));
  ControlRef put = window.GetControlByID(ControlID(5));
  const Rect groupNib = group.GetBounds(), putNib = put.GetBounds(), content = window.GetRootControl().GetBounds();
  // The button is right of the group's left edge: it moves with the shift.
  group.ShiftControlsRight(groupNib.left, 30);
  EXPECT_EQ(put.GetBounds().left, putNib.left + 30);
  EXPECT_EQ(window.GetRootControl().GetBounds().right, content.right + 30);
  group.ShiftControlsRight(groupNib.left, -30);
  EXPECT_TRUE(SameRect(put.GetBounds(), putNib));
  EXPECT_EQ(window.GetRootControl().GetBounds().right, content.right);
}

}  // namespace
}  // namespace Utilities
