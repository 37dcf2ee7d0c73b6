// Control data through typed views: texts, selections, menus and the
// toolkit's text filter.
#include "tests/ui/ui_test_support.h"
#include "ui/ControlData.h"
#include "ui/Window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Utilities {
namespace {

// Passes only when call throws a std::logic_error whose message holds the condition in its own
// parentheses: "Get()" is searched for as "(Get())", so a longer condition that merely ends in it
// does not match. An exception of another type is not caught here and leaves the helper.
void ExpectAssertion(const std::function<void()>& call, const std::string& condition) {
  try {
    call();
    ADD_FAILURE() << "no assertion";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("(" + condition + ")"), std::string::npos) << error.what();
  }
}

class ControlDataTest : public testing::Test {
 protected:
  // The window goes before the flush: left to the fixture's destructor, it would outlive
  // FlushDeletions, which runs while the members still exist.
  void TearDown() override {
    window_.reset();
    FlushDeletions();
  }

  // W is deduced from the caller's pointer variable, which is filled in so that a test can check
  // the Qt side of the same control. The widget is a child of top_, which owns it.
  template <class W>
  ControlRef Add(W*& widget) {
    widget = new W(top_);
    return ControlRef(QuoltControlFromWidget(widget));
  }

  QWidget* top_ = new QWidget;
  // Declared after top_ because members are initialised in that order and this one reads top_. It
  // is optional so that TearDown can end it early.
  std::optional<Window> window_{std::in_place, QuoltWindowFromWidget(top_)};
};

TEST_F(ControlDataTest, AFieldsTextComesFromTheTagOfItsKind) {
  QLineEdit* plainWidget = nullptr;
  QLineEdit* passwordWidget = nullptr;
  QLabel* labelWidget = nullptr;
  ControlRef plain = Add(plainWidget);
  ControlRef password = Add(passwordWidget);
  ControlRef label = Add(labelWidget);
  passwordWidget->setEchoMode(QLineEdit::Password);
  const ResType cfst = kControlEditTextCFStringTag, pwcf = kControlEditTextPasswordCFStringTag;

  struct Case {
    const char* name;
    std::string text;
  };
  // The last text mixes one-, two- and three-byte UTF-8 sequences, so a conversion that goes byte
  // by byte would show.
  for (const Case& c : {Case{"empty", ""}, Case{"ASCII", "anonymous"},
                        Case{"non-ASCII", "na\xC3\xAFve \xE2\x80\x94 \xE2\x98\x83 \xE6\x97\xA5\xE6\x9C\xAC"}}) {
    SCOPED_TRACE(c.name);
    plain.SetText(c.text);
    password.SetText(c.text);
    label.SetText(c.text);

    EXPECT_FALSE(ControlDataTag<std::string>(plain, kControlEntireControl, pwcf).IsNonNull());
    EXPECT_EQ(ControlDataTag<std::string>(plain, kControlEntireControl, cfst).Get(), c.text);
    EXPECT_EQ(plain.GetText(), c.text);

    // Holds for the empty text too: non-null means that the field answers this tag, not that it
    // has characters.
    EXPECT_TRUE(ControlDataTag<std::string>(password, kControlEntireControl, pwcf).IsNonNull());
    EXPECT_EQ(ControlDataTag<std::string>(password, kControlEntireControl, pwcf).Get(), c.text);
    EXPECT_EQ(password.GetText(), c.text);
    EXPECT_EQ(passwordWidget->text().toStdString(), c.text);

    EXPECT_EQ(ControlDataTag<std::string>(label, kControlEntireControl, kControlStaticTextCFStringTag).Get(), c.text);
    EXPECT_EQ(labelWidget->text().toStdString(), c.text);
  }
  // What a password field shows is not its text.
  password.SetText("s3cret");
  // Six characters were set, so six bullets of three UTF-8 bytes each are expected.
  EXPECT_EQ(ControlDataTag<std::string>(password, kControlEntireControl, cfst).Get(),
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");

  // Written through the view, read by the widget.
  ControlDataTag<std::string>(plain, kControlEntireControl, cfst).Set("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(plainWidget->text(), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
}

TEST_F(ControlDataTest, ASelectionReadsBackStartThenEnd) {
  QLineEdit* widget = nullptr;
  ControlRef field = Add(widget);
  field.SetText("ftp.example.org");
  ControlDataTag<ControlEditTextSelectionRec> selection(field, kControlEntireControl, kControlEditTextSelectionTag);
  // Offsets count from 0 and the end is exclusive: 4 is the "e" after "ftp." and 11 the dot before
  // "org", which leaves the seven letters of "example".
  selection.Set({4, 11});
  ControlEditTextSelectionRec read = selection.Get();
  EXPECT_EQ(read.selStart, 4);
  EXPECT_EQ(read.selEnd, 11);
  EXPECT_EQ(widget->selectedText(), QStringLiteral("example"));
}

TEST_F(ControlDataTest, APopUpWithoutMenuFailsAndOneWithAMenuShowsIt) {
  QComboBox* combo = nullptr;
  ControlRef popup = Add(combo);
  ExpectAssertion([&] { GetControlMenu(popup); }, "Get()");
  ExpectAssertion([&] { ControlDataTag<MenuRef>(popup, kControlEntireControl, kControlPopupButtonMenuRefTag).Get(); },
                  "Get()");

  std::optional<Menu> menu{std::in_place, 0, 0};
  menu->Append("FTP");
  menu->Append("SFTP");
  SetControlMenu(popup, *menu);
  EXPECT_EQ(GetControlMenu(popup), *menu);
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), QStringLiteral("SFTP"));
  // Appended after the menu was attached, yet the combo box goes from 2 to 3 entries: it follows
  // the menu instead of keeping a copy of its items.
  menu->Append("FTP with TLS");
  EXPECT_EQ(combo->count(), 3);

  // The pop-up keeps its menu as long as it has it.
  ::MenuRef raw = menu->Get();
  // One reference is held by menu and one by the pop-up; raw adds none. After the reset the
  // pop-up's reference alone keeps raw valid.
  EXPECT_EQ(GetMenuRetainCount(raw), 2u);
  menu.reset();
  EXPECT_EQ(GetMenuRetainCount(raw), 1u);
  // Items count from 1, so the third one appended is item 3.
  EXPECT_EQ(GetControlMenu(popup).GetItem(3).GetText(), "FTP with TLS");
}

TEST_F(ControlDataTest, ABevelButtonsMenuIsItsButtonMenu) {
  QToolButton* button = nullptr;
  ControlRef bevel = Add(button);
  ExpectAssertion([&] { GetControlMenu(bevel); }, "Get()");
  // Attached through Qt alone, without SetControlMenu, so GetControlMenu has to find the button's
  // own QMenu.
  auto* qmenu = new QMenu(button);
  qmenu->addAction(QStringLiteral("Back to /pub"));
  button->setMenu(qmenu);
  MenuRef menu = GetControlMenu(bevel);
  EXPECT_EQ(QuoltQMenuOfMenu(menu.Get()), qmenu);
  EXPECT_EQ(menu.GetItem(1).GetText(), "Back to /pub");
}

TEST_F(ControlDataTest, TheToolkitsFilterPostsTextChangedAfterEachChange) {
  QLineEdit* widget = nullptr;
  ControlRef field = Add(widget);
  field.RemoveTextFilter();
  field.RemoveTextFilter();  // once per field: still one post per change
  std::vector<std::string> seen;
  const EventTypeSpec type = {kTextChangedEventClass, kTextChangedEventKind};
  window_->InstallHandler(1, &type, [&](EventRef event, EventHandlerCallRef, EventHandlerRef) {
    EXPECT_EQ(event.GetControl(), field);
    seen.push_back(field.GetText());
    return true;
  });
  widget->setFocus();
  // The field goes through "a", "ab" and back to "a", three changes, before the loop below
  // delivers a post.
  QTest::keyClicks(widget, QStringLiteral("ab"));
  QTest::keyClick(widget, Qt::Key_Backspace);
  ASSERT_TRUE(RunLoopUntil([&] { return seen.size() >= 3; }));
  // Posted: each handler saw the text after all three keys.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a", "a"}));
  field.SetText("set by the program");
  // Gives a post caused by SetText the chance to arrive; without it the count could stay 3 merely
  // because nothing was delivered.
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ControlDataTest, AFieldThatGoesTakesItsPendingPostsWithIt) {
  QLineEdit* widget = nullptr;
  ControlRef field = Add(widget);
  field.RemoveTextFilter();
  int seen = 0;
  const EventTypeSpec type = {kTextChangedEventClass, kTextChangedEventKind};
  // Only counts, and leaves field alone, since its widget is deleted before events are processed.
  window_->InstallHandler(1, &type, [&](EventRef, EventHandlerCallRef, EventHandlerRef) {
    ++seen;
    return true;
  });
  widget->setFocus();
  QTest::keyClicks(widget, QStringLiteral("xyz"));
  // No event loop has run since the keys, so their posts are still waiting when the widget goes.
  delete widget;
  FlushDeletions();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace Utilities
