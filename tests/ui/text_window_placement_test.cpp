// Where new text windows go, how they show files, search, size, scroll and
// set their tab stop.
#include "ui/TextWindow.h"

#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

QPlainTextEdit* EditorOf(const Utilities::WindowRef& window) {
  Utilities::ControlRef view = window.GetControlByID(Utilities::ControlID(1));
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(view.Get()));
}

FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)) << path;
  FSSpec spec{};
  EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr));
  return spec;
}

class TextWindows : public testing::Test {
 protected:
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (::WindowRef window = QuoltWindowFromWidget(widget); window && GetWindowKind(window) == kTextWindowKind)
        DisposeWindow(window);
    FlushDeletions();
  }

  TextWindowRef NewWindow(const char* title, const Rect& bounds) {
    std::optional<TextWindowRef> window;
    EXPECT_EQ(noErr, NewTextWindow(window, title, bounds, true, std::nullopt));
    return *window;
  }
};

}  // namespace

TEST_F(TextWindows, ANewWindowWaitsForItsFirstTextThenCascadesTheNext) {
  const Rect bounds{100, 80, 400, 520};
  TextWindowRef first = NewWindow("example.org messages", bounds);
  EXPECT_EQ(first.GetKind(), kTextWindowKind);
  EXPECT_FALSE(first.IsVisible());
  Rect placed = first.GetBounds(kWindowContentRgn);
  EXPECT_EQ(placed.top, bounds.top);
  EXPECT_EQ(placed.left, bounds.left);

  first.AppendText("220-Welcome\r", 12);
  EXPECT_TRUE(first.IsVisible());
  EXPECT_EQ(EditorOf(first)->toPlainText().toStdString(), "220-Welcome\n");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(first.Get())));

  // With a text window showing, the next one goes down and right of it.
  TextWindowRef second = NewWindow("other.org messages", bounds);
  Rect cascaded = second.GetBounds(kWindowContentRgn);
  EXPECT_GT(cascaded.top, placed.top);
  EXPECT_GT(cascaded.left, placed.left);
  EXPECT_FALSE(second.IsVisible());

  // Moving a window keeps its bounds for the next one.
  Rect moved{130, 150, 430, 590};
  first.SetBounds(kWindowContentRgn, moved);
  QCoreApplication::processEvents();
  Rect kept = TextWindowPosition.Get();
  EXPECT_EQ(kept.top, moved.top);
  EXPECT_EQ(kept.left, moved.left);
}

TEST_F(TextWindows, ATextFileShowsInAWindowTitledWithItsName) {
  testpeers::TempFolder folder("text-window-file");
  testpeers::WriteFile(folder / "notes caf\xC3\xA9.txt", "first line\nsecond: \xE2\x9C\x93\n");
  ASSERT_EQ(noErr, OpenTextFileWindow(SpecOf(folder / "notes caf\xC3\xA9.txt"), Rect{90, 70, 390, 470}));
  std::optional<Utilities::WindowRef> shown = Utilities::FindFrontWindowOfKind(kTextWindowKind, true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->GetTitle(), "notes caf\xC3\xA9.txt");
  EXPECT_EQ(EditorOf(*shown)->toPlainText().toStdString(), "first line\nsecond: \xE2\x9C\x93\n");
}

TEST_F(TextWindows, FindHonoursCaseAndWholeWords) {
  TextWindowRef window = NewWindow("find", Rect{100, 80, 400, 520});
  window.Show();
  const std::string text = "Alpha alphabet ALPHA beta\n";
  window.AppendText(text.data(), text.size());
  const struct {
    const char* what;
    TXNOffset start;
    bool caseSensitive, wholeWord;
    TXNOffset found;
  } cases[] = {
      {"alpha", 0, false, false, 0},
      {"alpha", 0, true, false, 6},
      {"alpha", 1, false, true, 15},
      {"alpha", 0, true, true, kTXNEndOffset},
      {"gamma", 0, false, false, kTXNEndOffset},
      {"beta", 22, false, false, kTXNEndOffset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [start, end] = window.Find(c.what, c.start, kTXNEndOffset, c.caseSensitive, c.wholeWord);
    EXPECT_EQ(start, c.found);
    EXPECT_EQ(end, c.found == kTXNEndOffset ? kTXNEndOffset : c.found + TXNOffset(std::string(c.what).size()));
  }
}

TEST_F(TextWindows, SizeLimitsAndZoom) {
  TextWindowRef window = NewWindow("sizes", Rect{100, 80, 400, 520});
  window.Show();
  Point minimum = window.GetMinimumSize();
  EXPECT_EQ(minimum.h, 200);
  EXPECT_EQ(minimum.v, 100);
  window.SetBounds(kWindowContentRgn, Rect{100, 80, 130, 120});
  QCoreApplication::processEvents();
  Rect small = window.GetBounds(kWindowContentRgn);
  EXPECT_GE(small.right - small.left, 200);
  EXPECT_GE(small.bottom - small.top, 100);

  window.SetInStandardState(true);
  QCoreApplication::processEvents();
  QRect available = QApplication::primaryScreen()->availableGeometry();
  Rect zoomed = window.GetBounds(kWindowStructureRgn);
  EXPECT_GE(zoomed.right - zoomed.left, available.width() - 2);
  EXPECT_GE(zoomed.bottom - zoomed.top, available.height() - 2);
}

TEST_F(TextWindows, HomeEndAndPageKeysScroll) {
  TextWindowRef window = NewWindow("keys", Rect{100, 80, 300, 420});
  window.Show();
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + "\n";
  window.AppendText(lines.data(), lines.size());
  QPlainTextEdit* editor = EditorOf(window);
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
  editor->setFocus();
  QScrollBar* bar = editor->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 2 * bar->pageStep());

  QTest::keyClick(editor, Qt::Key_End);
  EXPECT_EQ(bar->value(), bar->maximum());
  QTest::keyClick(editor, Qt::Key_Home);
  EXPECT_EQ(bar->value(), 0);
  QTest::keyClick(editor, Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), bar->pageStep());
  QTest::keyClick(editor, Qt::Key_PageUp);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(window.IsSelectionEmpty()) << "the keys scroll without selecting";
}

// The tab stop is ceil(8 × the width of a space); the picture shows "a"
// and, one tab stop further, "b".
TEST_F(TextWindows, ScreenshotOfTheTabStop) {
  TextWindowRef window = NewWindow("tabs", Rect{100, 80, 300, 480});
  window.Show();
  window.AppendText("a\tb\n", 4);
  QPlainTextEdit* editor = EditorOf(window);
  const double space = window.SpaceWidth();
  ASSERT_GT(space, 0.0);
  EXPECT_EQ(editor->tabStopDistance(), std::ceil(8 * space)) << "the default tab width is 8 characters";

  QWidget* top = QuoltWidgetOfWindow(window.Get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  QImage image = editor->viewport()->grab().toImage();
  std::string path = "text-window-tabs.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + path;
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());

  // Columns with dark pixels in the first line: "a" near the left margin,
  // then blank up to the tab stop, then "b".
  const int line = int(QFontMetrics(editor->font()).lineSpacing()) + 4;
  std::vector<bool> dark(size_t(image.width()), false);
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < std::min(line, image.height()); ++y)
      if (qGray(image.pixel(x, y)) < 128) dark[size_t(x)] = true;
  int firstInk = -1, secondInk = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (!dark[size_t(x)]) continue;
    if (firstInk < 0) {
      firstInk = x;
    } else if (x > firstInk + int(space) + 1 && !dark[size_t(x - 1)]) {
      secondInk = x;
      break;
    }
  }
  ASSERT_GE(firstInk, 0) << "the first letter is drawn";
  ASSERT_GE(secondInk, 0) << "the letter after the tab is drawn";
  const double stop = editor->tabStopDistance();
  EXPECT_GE(secondInk - firstInk, int(stop - space)) << "b starts at the tab stop, not after one space";
  EXPECT_LE(secondInk - firstInk, int(stop + space));
}
