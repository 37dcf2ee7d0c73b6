// The password sheet and the sheet runner: what the sheet shows for
// encrypted and plain connections, the default prompt, which action each
// button runs, the answer fields it clears, the passwords it refuses, and a
// keychain that cannot be reached, and a window closed under its sheet.
#include "tests/windows/transfer_window_support.h"

#include "engine/ConnectionErrors.h"
#include "engine/EngineSheets.h"
#include "engine/WindowAccessSpecs.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/Alert.h"
#include "windows/transfer/PasswordSheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

// Pixels of the area that differ clearly from the colour at its reference point.
int DifferentPixels(const QImage& image, const QRect& area, QColor background) {
  // The background comes from the caller rather than from the area's own corner, because an icon
  // may well cover that corner.
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      // Points outside the image are skipped, so an area reaching past the edge is counted for the
      // part that overlaps.
      if (!image.valid(x, y)) continue;
      QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) >
          60)
        ++count;
    }
  return count;
}

// What the actions received.
struct Answers {
  // Each OK adds its password here and each cancel raises the counter below, so an action that
  // runs twice shows up as well as one that does not run.
  std::vector<std::string> ok;
  int cancelled = 0;
};

class PasswordSheetTest : public TransferWindowTest {
 protected:
  static RemoteItemSpec SpecOf(TransferWindow* tw) {
    return ItemAccessSpecForTransferWindowPath(tw, "/", true, false).GetRemoteItemSpec();
  }
  // Shows the sheet and gives it back as the user sees it.
  QDialog* Show(TransferWindow* tw, bool keychain, bool encrypted, const std::optional<std::string>& prompt = {},
                const std::string& initial = "") {
    // Both actions write into the fixture's answers_, so a sheet should be answered or closed
    // before its test ends. The spec is checked when OK runs, to see that it comes through with
    // its host.
    show_password_sheet(
        tw, initial, keychain, encrypted, prompt, SpecOf(tw),
        [this](TransferWindow*, const Utilities::WindowRef&, const std::string& password, const RemoteItemSpec& spec) {
          answers_.ok.push_back(password);
          EXPECT_EQ(spec.GetHost(), "ftp.example.com");
        },
        [this](TransferWindow*, const Utilities::WindowRef&) { ++answers_.cancelled; });
    // Pending events are handled before the sheet is looked up; a null result means that none
    // became visible.
    FlushEvents();
    return Sheet();
  }
  static QDialog* Sheet() {
    // A closed sheet can live on hidden until it is deleted, so being visible is part of the test.
    // Null therefore also serves as the sign that a sheet has closed.
    for (QWidget* widget : QApplication::allWidgets())
      if (widget->objectName() == QLatin1String("EnterPasswordSheet") && widget->isVisible())
        return qobject_cast<QDialog*>(widget);
    return nullptr;
  }
  template <class T>
  static T* Child(QDialog* sheet, const char* name) {
    T* child = sheet->findChild<T*>(QLatin1String(name));
    // ASSERT cannot be used in a function that returns a value, so a missing child is reported
    // here by its name and null is still returned.
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Events are flushed after the click, so the effects of closing the sheet can be checked as soon
  // as this returns.
  static void Click(QDialog* sheet, const char* button) {
    Child<QPushButton>(sheet, button)->click();
    FlushEvents();
  }

  // Adds up over all sheets of one test; a test that checks sheet by sheet has to reset it in
  // between.
  Answers answers_;
};

TEST_F(PasswordSheetTest, EncryptedSheetsShowTheirIconAndNoNoteAndPlainOnesTheOtherIconAndTheNote) {
  TransferWindow* tw = Open();
  struct Shown {
    QImage icon;
    int ok_top = 0;
    int height = 0;
  };
  // Indexed by the encrypted flag: 0 is the plain sheet, 1 the encrypted one. An entry left empty
  // means that its pass did not get that far.
  std::optional<Shown> shown[2];
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    QDialog* sheet = Show(tw, false, encrypted);
    ASSERT_NE(sheet, nullptr);
    QImage shot = sheet->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(
        ScreenshotPath(encrypted ? "password-sheet-encrypted.png" : "password-sheet-plain.png"))));
    // A point just inside the corner, where nothing is drawn, gives the sheet's own colour for the
    // pixel counts.
    const QColor background = shot.pixelColor(1, 1);
    QLabel* icon = Child<QLabel>(sheet, "encryptionIcon");
    QLabel* note = Child<QLabel>(sheet, "unprotectedNote");
    // geometry() is relative to the label's parent, so it fits the image of the sheet only while
    // the label sits directly in the sheet.
    QRect icon_area = icon->geometry();
    // The icon is drawn: most of its square differs from the sheet.
    EXPECT_GT(DifferentPixels(shot, icon_area, background), icon_area.width() * icon_area.height() / 8);
    EXPECT_EQ(note->isVisible(), !encrypted);
    if (!encrypted) {
      EXPECT_GT(DifferentPixels(shot, note->geometry(), background), 30);
    }
    // The password field hides what is typed; the keychain box is not offered.
    EXPECT_EQ(Child<QLineEdit>(sheet, "password")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Child<QCheckBox>(sheet, "addToKeychain")->isVisible());
    // Everything needed for the comparison is copied before the sheet is closed, as its widgets
    // must not be used after that.
    shown[encrypted] = Shown{shot.copy(icon_area), Child<QPushButton>(sheet, "okButton")->y(), sheet->height()};
    Click(sheet, "cancelButton");
  }
  ASSERT_TRUE(shown[0] && shown[1]);
  EXPECT_NE(shown[0]->icon, shown[1]->icon);
  // The note's gap is closed: the buttons and the sheet's bottom move up.
  EXPECT_LT(shown[1]->ok_top, shown[0]->ok_top);
  // Both must shrink by the same amount: if the OK button moves up by 40, the sheet has to be 40
  // shorter, or the margin under the buttons would change.
  EXPECT_EQ(shown[0]->ok_top - shown[1]->ok_top, shown[0]->height - shown[1]->height);
  // One cancel for each of the two sheets closed in the loop.
  EXPECT_EQ(answers_.cancelled, 2);
}

TEST_F(PasswordSheetTest, ThePromptIsTheCallersOrTheDefaultWithTheUserAndHost) {
  TransferWindow* tw = Open();
  struct Case {
    std::optional<std::string> prompt;
    std::string shown;
  };
  // Without a prompt the sheet builds one from the user and host. A given prompt is shown letter
  // for letter, including its trailing space, percent sign and angle brackets.
  for (const Case& c : {Case{std::nullopt, "Enter password for user user on ftp.example.com."},
                        Case{std::string("Enter passphrase for key '/k': "), "Enter passphrase for key '/k': "},
                        Case{std::string("100% <b>sure</b>"), "100% <b>sure</b>"}}) {
    QDialog* sheet = Show(tw, false, false, c.prompt, "first");
    ASSERT_NE(sheet, nullptr);
    QLabel* prompt = Child<QLabel>(sheet, "prompt");
    EXPECT_EQ(prompt->text().toStdString(), c.shown);
    // In its automatic format a QLabel would take "<b>sure</b>" for markup and show a bold word
    // without the tags.
    EXPECT_EQ(prompt->textFormat(), Qt::PlainText);
    EXPECT_EQ(Child<QLineEdit>(sheet, "password")->text(), "first");
    Click(sheet, "cancelButton");
  }
}

TEST_F(PasswordSheetTest, EachWayOfClosingRunsItsOneActionOnce) {
  TransferWindow* tw = Open();
  struct Case {
    const char* name;
    const char* typed;
    std::function<void(QDialog*)> close;
    std::vector<std::string> ok;
    int cancelled;
  };
  // OK with an empty field is still an answer: it delivers one empty password, so the expected
  // list is {""} and not {}. The text with percent signs and a space has to arrive unchanged.
  const Case cases[] = {
      {"OK with an empty field", "", [](QDialog* s) { Click(s, "okButton"); }, {""}, 0},
      {"OK", "pa ss%1%", [](QDialog* s) { Click(s, "okButton"); }, {"pa ss%1%"}, 0},
      {"Return",
       "typed",
       [](QDialog* s) { QTest::keyClick(Child<QLineEdit>(s, "password"), Qt::Key_Return); },
       {"typed"},
       0},
      {"Cancel", "typed", [](QDialog* s) { Click(s, "cancelButton"); }, {}, 1},
      {"Escape", "typed", [](QDialog* s) { QTest::keyClick(s, Qt::Key_Escape); }, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_ = Answers{};
    QDialog* sheet = Show(tw, false, false);
    ASSERT_NE(sheet, nullptr);
    Child<QLineEdit>(sheet, "password")->setText(QString::fromUtf8(c.typed));
    c.close(sheet);
    // The Return and Escape cases only send a key and flush nothing themselves, unlike Click, so
    // pending events are handled here before the checks.
    FlushEvents();
    EXPECT_EQ(answers_.ok, c.ok);
    EXPECT_EQ(answers_.cancelled, c.cancelled);
    EXPECT_EQ(Sheet(), nullptr);
  }
}

// Windows closed with their sheets up: the password sheet's cancel runs, as
// nobody is left to answer it, and both sheets go.
TEST_F(PasswordSheetTest, ClosingAWindowUnderItsSheetCancelsItAndLetsItGo) {
  TransferWindow* asking = Open();
  // A QPointer turns null when its object is deleted, which lets the end of the test tell a
  // deleted sheet from one that is merely hidden.
  QPointer<QDialog> password = Show(asking, false, false);
  ASSERT_FALSE(password.isNull());
  TransferWindow* failed = Open();
  // The second window carries a standard alert sheet, which has no part in answers_, so the single
  // cancel counted below can come only from the password sheet.
  Utilities::Window error =
      Utilities::CreateStandardSheet(kAlertStopAlert, "The server went away.", std::nullopt, Utilities::AlertParams());
  QPointer<QWidget> error_widget = QuoltWidgetOfWindow(error.Get());
  error.Show(ObjectOf(failed)->nib_window);
  error.Release();

  CloseAll();
  // Deletion may need several turns of the event loop. The wait ends as soon as both sheets are
  // gone and gives up after 30 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return password.isNull() && error_widget.isNull(); }, 30000));
  EXPECT_EQ(answers_.cancelled, 1);
  EXPECT_TRUE(answers_.ok.empty());
}

TEST_F(PasswordSheetTest, OpeningClearsTheAnswerOfAnEarlierSheet) {
  TransferWindow* tw = Open();
  // Values left as if an earlier sheet had been answered. They are checked before the click below,
  // so it is the opening that has to clear them.
  tw->answer_ready = 1;
  tw->answer_status = -128;
  QDialog* sheet = Show(tw, true, true);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(tw->answer_ready, 0);
  EXPECT_EQ(tw->answer_status, 0);
  Click(sheet, "cancelButton");
}

TEST_F(PasswordSheetTest, APasswordLongerThanTheWindowKeepsIsRefusedWithTheSheetStillUp) {
  TransferWindow* tw = Open();
  QDialog* sheet = Show(tw, false, false);
  ASSERT_NE(sheet, nullptr);
  QLabel* message = Child<QLabel>(sheet, "tooLong");
  EXPECT_FALSE(message->isVisible());
  // One byte over the limit of 99.
  Child<QLineEdit>(sheet, "password")->setText(QString(100, QLatin1Char('p')));
  Click(sheet, "okButton");
  // The very same dialog must still be up, not a new one in its place.
  EXPECT_EQ(Sheet(), sheet);
  EXPECT_TRUE(answers_.ok.empty());
  EXPECT_EQ(answers_.cancelled, 0);
  EXPECT_TRUE(message->isVisible());
  EXPECT_EQ(message->text().toStdString(), "A password can have at most 99 bytes.");
  // Bytes count, not characters: 50 two-byte characters are 100 bytes.
  Child<QLineEdit>(sheet, "password")->setText(QString(50, QChar(0xFC)));
  Click(sheet, "okButton");
  EXPECT_EQ(Sheet(), sheet);
  // Exactly at the limit, typed into the sheet that has refused twice. The list checked below then
  // holds this one password, which also proves that neither refused text got through.
  Child<QLineEdit>(sheet, "password")->setText(QString(99, QLatin1Char('p')));
  Click(sheet, "okButton");
  EXPECT_EQ(answers_.ok, std::vector<std::string>{std::string(99, 'p')});
  EXPECT_EQ(Sheet(), nullptr);
}

TEST_F(PasswordSheetTest, TheKeychainBoxIsOfferedOnlyWhenAskedForAndItsCommandTogglesIt) {
  TransferWindow* tw = Open();
  QDialog* sheet = Show(tw, true, false);
  ASSERT_NE(sheet, nullptr);
  QCheckBox* box = Child<QCheckBox>(sheet, "addToKeychain");
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(box->isChecked());
  HICommandExtended command{};
  // The command goes through the window's event target, as one from a menu would, and not through
  // a click on the box.
  command.commandID = kToggleKeychainCommand;
  EventRef event = nullptr;
  ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, kEventAttributeNone, &event), noErr);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(QuoltWindowFromWidget(sheet))), noErr);
  EXPECT_TRUE(box->isChecked());
  // Sending the same event again has to undo the first toggle. The event stays ours throughout and
  // is released afterwards.
  EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(QuoltWindowFromWidget(sheet))), noErr);
  EXPECT_FALSE(box->isChecked());
  ReleaseEvent(event);
  Click(sheet, "cancelButton");
}

TEST_F(PasswordSheetTest, WithoutASecretStoreSavingFailsVisiblyAndTheAnswerStillGoesToTheCaller) {
  // No secret store can be reached from this process.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quolt-bus", 1);
  std::vector<std::string> notes;
  // The presenter stores messages in a local vector, so the earlier one is put back as soon as the
  // sheet has been answered.
  AlertPresenter saved = SetAlertPresenter(
      AlertPresenter{[&](TransferWindow*, const std::string& message, const std::string&) { notes.push_back(message); },
                     nullptr, nullptr});
  TransferWindow* tw = Open();
  QDialog* sheet = Show(tw, true, false);
  ASSERT_NE(sheet, nullptr);
  // Unusual enough not to turn up in a file by chance, and free of quote marks, because it is
  // placed inside single quotes in the grep command below.
  const std::string password = "never-in-a-file-or-log";
  Child<QLineEdit>(sheet, "password")->setText(QString::fromStdString(password));
  Child<QCheckBox>(sheet, "addToKeychain")->setChecked(true);
  Click(sheet, "okButton");
  SetAlertPresenter(saved);
  EXPECT_EQ(answers_.ok, std::vector<std::string>{password});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("The password could not be saved in the keychain."), std::string::npos) << notes[0];
  // The message may say that saving failed but must not repeat the password.
  EXPECT_EQ(notes[0].find(password), std::string::npos);
  // Nothing was written anywhere under the test's home instead.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::string found = [&] {
    // grep -l prints the names of files that contain the password, so an empty result means none
    // was found. Its error messages are dropped, as a file it cannot read would otherwise clutter
    // the output.
    std::string command = "grep -rl '" + password + "' '" + std::string(home) + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      pclose(pipe);
    }
    return out;
  }();
  EXPECT_EQ(found, "");
}

// The engine's requests reach this sheet once it is installed, with their
// flags: the keychain offered, the connection encrypted, the prompt.
TEST_F(PasswordSheetTest, TheEnginesRequestsAreAskedInThisSheet) {
  TransferWindow* tw = Open();
  // From here on ask_password_sheet leads to this sheet. The setting is not tied to the window, so
  // it is undone at the end of the test.
  install_password_sheet();
  struct Case {
    bool allow_save, secure;
    const char* prompt;
  };
  // The two cases have opposite flags, so allow_save and secure swapped on the way would show. The
  // null prompt has to give the default text.
  for (const Case& c : {Case{true, false, nullptr}, Case{false, true, "Enter passphrase for key 'k': "}}) {
    std::vector<std::string> got;
    int cancelled = 0;
    // These actions write to locals of this pass, so the sheet has to be answered before the pass
    // ends, which the OK click below does.
    ask_password_sheet(
        tw, "", c.allow_save, false, c.secure, c.prompt, [&](const std::string& text) { got.push_back(text); },
        [&] { ++cancelled; });
    FlushEvents();
    QDialog* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Child<QCheckBox>(sheet, "addToKeychain")->isVisible(), c.allow_save);
    EXPECT_EQ(Child<QLabel>(sheet, "unprotectedNote")->isVisible(), !c.secure);
    EXPECT_EQ(Child<QLabel>(sheet, "prompt")->text().toStdString(),
              c.prompt != nullptr ? c.prompt : "Enter password for user user on ftp.example.com.");
    Child<QLineEdit>(sheet, "password")->setText("answer");
    Click(sheet, "okButton");
    EXPECT_EQ(got, std::vector<std::string>{"answer"});
    EXPECT_EQ(cancelled, 0);
  }
  // Removes the presenter, so requests made in later tests do not open this sheet.
  SetPasswordSheetPresenter(nullptr);
}

}  // namespace
