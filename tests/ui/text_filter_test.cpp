#include "ui/TextFilters.h"

#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <string>

namespace Utilities {
namespace {

struct Case {
  const char* what;
  TextFilter filter;
  const char* before;
  int caret;
  const char* typed;  // nullptr: "abc" is pasted instead
  const char* kept;
  int keptCaret;
};

class TextFilterTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

TEST_F(TextFilterTest, NumberFieldsKeepOnlyWhatTheirFilterAllows) {
  const Case cases[] = {
      {"a letter after the port", IntegerTextFilter(1, 65535), "", 0, "21x", "21", 2},
      {"a sixth digit over 65535", IntegerTextFilter(1, 65535), "", 0, "655351", "65535", 5},
      {"pasted letters", IntegerTextFilter(1, 65535), "", 0, nullptr, "", 0},
      {"an 8 in permissions", OctalTextFilter(0, 777), "", 0, "758", "75", 2},
      {"a letter typed inside keeps the caret", IntegerTextFilter(1, 65535), "21", 1, "x", "21", 1},
      {"a digit typed inside that overflows", IntegerTextFilter(1, 65535), "6553", 2, "9", "6553", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window window = LoadWindow("Connection");
    ControlRef field = window.GetControlByID(ControlID(2));
    auto* edit = static_cast<QLineEdit*>(QuoltWidgetOfControl(field.Get()));
    field.SetTextFilter(c.filter);
    window.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit->window()));
    field.SetText(c.before);
    field.SetTextSelection(SInt16(c.caret), SInt16(c.caret), true);
    if (c.typed != nullptr) {
      QTest::keyClicks(edit, QString::fromUtf8(c.typed));
    } else {
      QApplication::clipboard()->setText(QStringLiteral("abc"));
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    // The field's own editing completes first; the filter runs when the
    // posted event is dispatched.
    EXPECT_NE(edit->text().toStdString(), c.kept);
    ASSERT_TRUE(RunLoopUntil([&] { return edit->text().toStdString() == c.kept; }));
    EXPECT_EQ(edit->cursorPosition(), c.keptCaret);
  }
}

TEST_F(TextFilterTest, TheOlderFilterRunsWhenTheNewerLeavesTheTextAlone) {
  Window window = LoadWindow("Connection");
  ControlRef field = window.GetControlByID(ControlID(2));
  auto* edit = static_cast<QLineEdit*>(QuoltWidgetOfControl(field.Get()));
  std::vector<std::string> seen;
  field.SetTextFilter([&](const std::string& text, ControlEditTextSelectionRec&) {
    seen.push_back("older " + text);
    return std::string("42");
  });
  field.SetTextFilter([&](const std::string& text, ControlEditTextSelectionRec&) {
    seen.push_back("newer " + text);
    return text;
  });
  window.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(edit->window()));
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("7"));
  ASSERT_TRUE(RunLoopUntil([&] { return edit->text() == QStringLiteral("42"); }));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "newer 7");
  EXPECT_EQ(seen[1], "older 7");
}

TEST_F(TextFilterTest, APostedEventWaitsForTheLoopAndGoesToItsTarget) {
  Window window = LoadWindow("Connection");
  ControlRef field = window.GetControlByID(ControlID(2));
  int delivered = 0;
  InstallTypedEventHandler<kEventClassToolkit, kEventToolkitTextChanged>(field, [&](ControlRef control) {
    EXPECT_EQ(control, field);
    ++delivered;
    return true;
  });
  field.PostTextChanged();
  EXPECT_EQ(delivered, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return delivered == 1; }));
}

}  // namespace
}  // namespace Utilities
