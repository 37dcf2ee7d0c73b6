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
