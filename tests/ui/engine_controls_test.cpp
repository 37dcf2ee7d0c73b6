// The controls the engine's sheets share, on real windows offscreen: OK
// buttons bound to their name fields (typed into through the keyboard), the
// authentication pop-up menu from the application's own nib, and the
// shortcut flavor of drags.
#include "ui/EngineControls.h"

#include "core/Errors.h"
#include "remote/Protocol.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DataTag.h"
#include "ui/Window.h"

#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <string>

namespace {

using Utilities::ControlID;
using Utilities::ControlRef;
using Utilities::Window;

QLineEdit* EditOf(const ControlRef& field) { return static_cast<QLineEdit*>(QuoltWidgetOfControl(field.Get())); }

class EngineControlsTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }

  // Types into the field as a person would: focus, then keys.
  static void Type(const ControlRef& field, const char* keys) {
    QLineEdit* edit = EditOf(field);
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromUtf8(keys));
  }
  static void Erase(const ControlRef& field) {
    QLineEdit* edit = EditOf(field);
    edit->setFocus();
    edit->end(false);
    while (!edit->text().isEmpty()) QTest::keyClick(edit, Qt::Key_Backspace);
  }
  static bool ButtonComesTo(const ControlRef& button, bool enabled) {
    return RunLoopUntil([&] { return button.IsEnabled() == enabled; });
  }
};

TEST_F(EngineControlsTest, AnOkButtonFollowsItsOneNameField) {
  // The connection window's user field and Connect button, bound alone.
  Window sheet = LoadWindow("Connection");
  ControlRef field = sheet.GetControlByID(ControlID(2));
  ControlRef button = sheet.GetControlByID(ControlID(5));
  sheet.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(EditOf(field)->window()));
  bind_button_to_text_field(field, button);
  EXPECT_FALSE(button.IsEnabled());  // checked at once: the field is empty

  Type(field, "d");
  ASSERT_TRUE(ButtonComesTo(button, true));
  QTest::keyClick(EditOf(field), Qt::Key_Backspace);
  ASSERT_TRUE(ButtonComesTo(button, false));
  Type(field, "docs/2026");
  ASSERT_TRUE(ButtonComesTo(button, true));
  Erase(field);
  ASSERT_TRUE(ButtonComesTo(button, false));
}

TEST_F(EngineControlsTest, WithTwoFieldsTheButtonNeedsBothWhicheverIsEdited) {
  Window window = LoadWindow("Connection");
  ControlRef user = window.GetControlByID(ControlID(2));
  ControlRef password = window.GetControlByID(ControlID(3));
  ControlRef button = window.GetControlByID(ControlID(5));
  window.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(EditOf(user)->window()));
  bind_button_to_two_text_fields(user, password, button);
  EXPECT_FALSE(button.IsEnabled());

  struct Step {
    const char* what;
    ControlRef field;
    const char* typed;  // null: erase the field
    bool enabled;
  } const steps[] = {
      {"the first field alone", user, "test", false},   {"both", password, "secret", true},
      {"the first emptied", user, nullptr, false},      {"the first filled again", user, "anonymous", true},
      {"the second emptied", password, nullptr, false}, {"the first emptied as well", user, nullptr, false},
      {"the second alone", password, "x", false},       {"both again, the first last", user, "u", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.typed != nullptr)
      Type(step.field, step.typed);
    else
      Erase(step.field);
    ASSERT_TRUE(ButtonComesTo(button, step.enabled));
    // And it stays so once every posted check has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(button.IsEnabled(), step.enabled);
  }
}

TEST_F(EngineControlsTest, TakingTheFocusChecksATextSetWithoutTyping) {
  // The connection window's user field and Connect button, bound alone.
  Window sheet = LoadWindow("Connection");
  ControlRef field = sheet.GetControlByID(ControlID(2));
  ControlRef button = sheet.GetControlByID(ControlID(5));
  sheet.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(EditOf(field)->window()));
  bind_button_to_text_field(field, button);
  EditOf(field)->clearFocus();
  QCoreApplication::processEvents();
  // A text put in by the program (a remembered folder) posts no change.
  field.SetText("/pub");
  QCoreApplication::processEvents();
  EXPECT_FALSE(button.IsEnabled());
  EditOf(field)->setFocus();
  ASSERT_TRUE(ButtonComesTo(button, true));
}

// The application's own bundle, for its nib.
class ApplicationBundle {
 public:
  ApplicationBundle() { QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources").c_str()); }
  ~ApplicationBundle() { QuoltSetMainBundlePath((std::string(std::getenv("QUOLT_TEST_DATA")) + "/bundle").c_str()); }
};

TEST_F(EngineControlsTest, TheAuthenticationMenuComesFromTheNibWithItsProperties) {
  ApplicationBundle bundle;
  Utilities::Menu menu(0, 0);
  menu.Append("left over");
  fill_authentication_menu(menu);
  struct Expected {
    MenuCommand command;
    UInt32 authentication, protection;
    const Protocol* protocol;
  } const expected[] = {
      {FOUR_CHAR_CODE("CTX!"), 0, 0, &Protocol::FTP},
      {FOUR_CHAR_CODE("SSH!"), 0, 3, &Protocol::SFTP},
      {FOUR_CHAR_CODE("KV4!"), 1, 3, &Protocol::FTP},
      {FOUR_CHAR_CODE("GSS!"), 2, 3, &Protocol::FTP},
  };
  ASSERT_EQ(menu.CountItems(), 4);
  for (UInt16 i = 0; i < 4; ++i) {
    Utilities::MenuItemRef item = menu.GetItem(MenuItemIndex(i + 1));
    SCOPED_TRACE(item.GetText());
    EXPECT_EQ(item.GetCommandID(), expected[i].command);
    constexpr OSType kCreator = Utilities::kApplicationPropertyCreator;
    EXPECT_EQ(item.GetProperty<UInt32>(kCreator, kAuthenticationKindProperty), expected[i].authentication);
    EXPECT_EQ(item.GetProperty<UInt32>(kCreator, kProtectionLevelProperty), expected[i].protection);
    EXPECT_EQ(item.GetProperty<const Protocol*>(kCreator, kProtocolProperty), expected[i].protocol);
  }
  // Filled again, it holds the same four, not eight.
  fill_authentication_menu(menu);
  EXPECT_EQ(menu.CountItems(), 4);
}

TEST_F(EngineControlsTest, ADragWithoutAShortcutThrowsTheDragStatus) {
  QMimeData data;
  data.setUrls({QUrl("ftp://ftp.example.org/pub/")});
  ::DragRef raw = QuoltNewDragFromMimeData(&data);
  Utilities::DragRef drag(raw);
  try {
    get_curl_flavor(drag, drag.GetItem(1).GetItemRef());
    ADD_FAILURE() << "a drag of a URL holds no shortcut record";
  } catch (const OSError& error) {
    EXPECT_EQ(error.Number(), badDragFlavorErr);
  }
  QuoltDisposeDrag(raw);
}

}  // namespace
