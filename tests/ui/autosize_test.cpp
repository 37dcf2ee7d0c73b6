#include "ui/AutoSize.h"

#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace Utilities {
namespace {

// Beside the test program, unless QUOLT_SCREENSHOT_DIR names a folder.
std::string ScreenshotPath(const char* name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

bool HasInk(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 128) return true;
  return false;
}

class AutoSizeTest : public testing::Test {
 protected:
  void SetUp() override {
    host = window.GetControlByID(ControlID(1));
    field = window.GetControlByID(ControlID(2));
    port = window.GetControlByID(ControlID(3));
    section = window.GetControlByID(ControlID(4));
    icon = window.GetControlByID(ControlID(5));
    button = window.GetControlByID(ControlID(6));
    // Static texts the window fills in are measured by their text.
    bool measure = true;
    host.SetProperty(kToolkitPropertyCreator, kAutoSizeToTextTag, sizeof measure, &measure);
    QPixmap lock(32, 32);
    lock.fill(Qt::darkYellow);
    static_cast<QLabel*>(QuoltWidgetOfControl(icon.Get()))->setPixmap(lock);
  }
  void TearDown() override { FlushDeletions(); }

  Window window = LoadWindow("AutoSize");
  ControlRef host{nullptr}, field{nullptr}, port{nullptr}, section{nullptr}, icon{nullptr}, button{nullptr};
};

TEST_F(AutoSizeTest, ALongerLabelPushesWhatIsBelowAndRightAndGrowsTheWindow) {
  window.AutoSize();
  Rect shortHost = host.GetBounds(), shortField = field.GetBounds(), shortPort = port.GetBounds();
  Rect shortWindow = window.GetRootControl().GetBounds(), shortButton = button.GetBounds();
  // The nib's gaps are kept.
  EXPECT_EQ(shortField.left - shortHost.right, 10);
  EXPECT_EQ(shortPort.top - shortField.bottom, 10);

  const std::string longer = "Server name or address\nof the FTP or SFTP host:";
  host.SetText(longer);
  window.AutoSize();
  Rect longHost = host.GetBounds(), longField = field.GetBounds(), longPort = port.GetBounds();
  Rect longWindow = window.GetRootControl().GetBounds();

  QFontMetrics metrics(QuoltWidgetOfControl(host.Get())->font());
  QRect text = metrics.boundingRect(QRect(), 0, QString::fromStdString(longer));
  EXPECT_GE(longHost.right - longHost.left, text.width());
  EXPECT_GE(longHost.bottom - longHost.top, text.height());
  // Right of it: moved by as much as the label widened, the gap kept.
  EXPECT_EQ(longField.left - longHost.right, 10);
  EXPECT_EQ(longField.left - shortField.left, (longHost.right - longHost.left) - (shortHost.right - shortHost.left));
  // Below it: pushed down, the gap under the grown label kept, and what is
  // further down moved with it.
  EXPECT_EQ(longPort.top - longHost.bottom, 54 - 40);  // as in the nib
  EXPECT_GT(longPort.top, shortPort.top);
  EXPECT_EQ(button.GetBounds().top - shortButton.top, longPort.top - shortPort.top);
  // The window grew by both.
  EXPECT_EQ(longWindow.right - shortWindow.right, longField.left - shortField.left);
  EXPECT_EQ(longWindow.bottom - shortWindow.bottom, longPort.top - shortPort.top);
  EXPECT_EQ(longWindow.right - longField.right, shortWindow.right - shortField.right);

  window.Show();
  QWidget* top = QuoltWidgetOfWindow(window.Get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  QImage image = top->grab().toImage();
  std::string path = ScreenshotPath("autosize-longer-label.png");
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());
  // Both lines of the label show, beyond where the nib's label ended.
  EXPECT_TRUE(HasInk(image, QRect(20 + 60, longHost.top, longHost.right - 80, text.height() / 2)));
  EXPECT_TRUE(HasInk(image, QRect(20, longHost.top + text.height() / 2, longHost.right - 20, text.height() / 2)));
}

TEST_F(AutoSizeTest, ACollapsedControlTakesNoRoom) {
  window.AutoSize();
  Rect portBounds = port.GetBounds(), iconBounds = icon.GetBounds();
  Rect open = window.GetRootControl().GetBounds();
  ASSERT_GT(iconBounds.top, section.GetBounds().bottom);

  section.Collapse(true, true);
  Rect collapsedSection = section.GetBounds();
  window.AutoSize();
  // What was below the section comes right after the control above it.
  SInt16 height = SInt16(collapsedSection.bottom - collapsedSection.top);
  EXPECT_EQ(icon.GetBounds().top - port.GetBounds().bottom, (iconBounds.top - portBounds.bottom) - height);
  EXPECT_EQ(window.GetRootControl().GetBounds().bottom, open.bottom - height);
  // Left alone while collapsed.
  EXPECT_EQ(section.GetBounds().top, collapsedSection.top);
  EXPECT_EQ(section.GetBounds().bottom, collapsedSection.bottom);
}

TEST_F(AutoSizeTest, AnIconKeepsItsSizeWhereOtherControlsFillTheirRoom) {
  window.AutoSize();
  Rect iconBounds = icon.GetBounds();
  EXPECT_EQ(iconBounds.right - iconBounds.left, 32);
  EXPECT_EQ(iconBounds.bottom - iconBounds.top, 32);
  // The field beside a label reaches as far as the window's margin allows.
  Rect window_ = window.GetRootControl().GetBounds();
  EXPECT_EQ(window_.right - field.GetBounds().right, 20);
}

TEST_F(AutoSizeTest, TheLogShowsEachContainersData) {
  std::ostringstream capture;
  LogStream& log = WindowAutoSizeLog();
  EXPECT_FALSE(log.IsEnabled());
  auto* old = log.rdbuf(capture.rdbuf());
  log.SetEnabled(true);
  window.AutoSize();
  log.SetEnabled(false);
  log.rdbuf(old);
  std::string text = capture.str();
  EXPECT_EQ(text.rfind("Autosizing control #", 0), 0u) << text;
  for (const char* line : {"Initial autosize data:", "Minimal autosize bounds:", "Maximal autosize bounds:",
                           "Computing best rect for control #", "Initial: ", "Margin : ", "Current: ", "Ideal  : "})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace Utilities

namespace Utilities {
namespace {

// A tab view's panes take part in the pass whether the window shows yet or
// not: a longer text in a pane that is not in front widens that pane, the
// tab view and the window, and the pane stays where the tab view puts it,
// below its tabs.
TEST(AutoSizeTabs, ALongerTextInAHiddenPaneWidensItsTabViewAndTheWindow) {
  Window window = LoadWindow("Tabs");
  ControlRef tabs = window.GetControlByID(ControlID(1));
  ControlRef general = window.GetControlByID(ControlID(10));
  ControlRef transfers = window.GetControlByID(ControlID(20));
  ControlRef passive = window.GetControlByID(ControlID(22));
  const SInt32 one = 1, two = 2;
  general.SetProperty(kToolkitPropertyCreator, FOUR_CHAR_CODE("TAB#"), sizeof one, &one);
  transfers.SetProperty(kToolkitPropertyCreator, FOUR_CHAR_CODE("TAB#"), sizeof two, &two);
  const Rect shownPane = general.GetBounds(), hiddenPane = transfers.GetBounds();
  EXPECT_GT(shownPane.top, 0);  // below the tab bar
  EXPECT_EQ(hiddenPane.top, shownPane.top);
  EXPECT_EQ(hiddenPane.right, shownPane.right);
  EXPECT_LE(hiddenPane.right, tabs.GetBounds().right - tabs.GetBounds().left);

  const std::string longer = "Passive mode, for servers behind a firewall that refuses the data connections it is sent";
  passive.SetText(longer);
  window.AutoSize();
  const Rect box = passive.GetBounds(), pane = transfers.GetBounds(), view = tabs.GetBounds();
  QFontMetrics metrics(QuoltWidgetOfControl(passive.Get())->font());
  EXPECT_GE(box.right - box.left, metrics.horizontalAdvance(QString::fromStdString(longer)));
  // The box keeps its gap to the pane's edge, the pane its place in the tab
  // view, the tab view its gap to the window's edge.
  EXPECT_EQ((pane.right - pane.left) - box.right, (hiddenPane.right - hiddenPane.left) - 210);
  EXPECT_EQ(pane.top, hiddenPane.top);
  EXPECT_EQ((view.right - view.left) - pane.right, 400 - hiddenPane.right);
  EXPECT_EQ(window.GetRootControl().GetBounds().right - view.right, 10);
  // Both panes are as wide as the tab view puts them.
  EXPECT_EQ(general.GetBounds().right, pane.right);

  window.Show();
  QWidget* top = QuoltWidgetOfWindow(window.Get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  tabs.SwitchToTab(2);
  EXPECT_EQ(transfers.GetBounds().right, pane.right);
  QImage image = top->grab().toImage();
  std::string path = ScreenshotPath("autosize-tab-pane.png");
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  // The end of the text is drawn, inside the tab view.
  const QPoint origin(view.left + pane.left, view.top + pane.top);
  EXPECT_TRUE(HasInk(image, QRect(origin + QPoint(box.right - 60, box.top), QSize(50, box.bottom - box.top))));
  FlushDeletions();
}

}  // namespace
}  // namespace Utilities
