// The commands of a text window: Find Again, Set Font and Tabs, Save As and
// Print, and the menu state they give.
#include "app/TextWindows.h"

#include "core/ErrorHandling.h"
#include "engine/ConnectionErrors.h"

#include "platform/HIToolbox/MacTextEditor.h"
#include "platform/Printing/Printing.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"
#include "ui/FindWindow.h"
#include "ui/SetFontSheet.h"
#include "ui/TextWindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

using namespace window_shell_test;

namespace {

// Drives text windows through the same command events the menus send, then checks what a user
// would notice: the selection, menu items, clipboard, stored defaults, saved files and printed
// pages. Sheets and alerts appear while the event loop runs, so the tests poll for their Qt
// widgets and press the buttons themselves, or leave that to a timer set up beforehand. The search
// text and the defaults are shared by the whole process, so what one test sets can reach the next.
// The test home is registered here, before any test runs.
testing::Environment* const home =
    testing::AddGlobalTestEnvironment(new testpeers::TestHome("text-window-commands-test"));

constexpr UInt32 kFindAgain = FOUR_CHAR_CODE("GND!"), kSetFont = FOUR_CHAR_CODE("SFT!"),
                 kSaveAs = FOUR_CHAR_CODE("SVAS"), kPrint = FOUR_CHAR_CODE("prnt");

// The selection is put back to the start after the text is added, so a first search begins at
// offset 0 and Copy begins with nothing selected.
TextWindowRef ShownTextWindow(const char* title, const std::string& text) {
  std::optional<TextWindowRef> window;
  EXPECT_EQ(noErr, NewTextWindow(window, title, Rect{60, 40, 300, 440}, false, std::nullopt));
  window->Show();
  window->AppendText(text.data(), text.size());
  window->SetSelection(0, 0);
  return *window;
}

// Reads the Qt widget behind control 1, so the result is what the window shows rather than what a
// text call reports.
std::string Text(const TextWindowRef& window) {
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(window.GetControlByID(Utilities::ControlID(1)).Get()))
      ->toPlainText()
      .toStdString();
}

// The end offset lies just past the last selected character, so equal offsets mean a bare
// insertion point.
std::pair<TXNOffset, TXNOffset> Selection(const TextWindowRef& window) {
  TXNOffset start = 0, end = 0;
  TXNGetSelection(HITextViewGetTXNObject(window.GetControlByID(Utilities::ControlID(1)).Get()), &start, &end);
  return {start, end};
}

void SetFindText(const char* text, bool case_sensitive = false, bool whole_word = false) {
  // strncpy fills the rest of its range with zeros, so a short text leaves no tail of a longer one
  // set earlier.
  std::strncpy(find_text, text, kFindTextSize - 1);
  find_case_sensitive = case_sensitive;
  find_whole_word = whole_word;
}

// The state a menu item of the command gets when the menu opens over the window.
struct ItemState {
  bool enabled, hidden;
};
// Asks the window for a command's menu state without running the command. The menu is static and
// grows by one item per call, so each query uses a fresh item that carries no state from an
// earlier one.
ItemState StateOf(const TextWindowRef& window, UInt32 command) {
  static Utilities::Menu menu(MenuID(0), 0);
  Utilities::MenuItemRef item = menu.Append("item", false);
  item.SetCommandID(command);
  SendCommand(window.GetEventTarget(), kEventCommandUpdateStatus, command, kHICommandFromMenu, menu.Get(),
              item.GetIndex());
  return {item.IsEnabled(), item.TestAttributes(kMenuItemAttrHidden)};
}

// Gives nullptr while no window matches, which lets callers use it as the condition of a polling
// loop.
QWidget* VisibleWindowWith(const std::function<bool(QWidget*)>& holds) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && holds(widget)) return widget;
  return nullptr;
}

// Says yes when the save sheet asks whether to replace an existing file.
struct ReplaceAnswerer {
  // The question comes up while the save is under way, so a timer answers it rather than the test
  // body. The callback holds this object's address, so the object must stay in place while the
  // timer runs.
  ReplaceAnswerer() {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // Other message boxes are left alone, so an unexpected one is not answered by accident.
        if (box == nullptr || !box->isVisible() || !box->text().contains("already exists")) continue;
        asked = true;
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
      }
    });
    timer.start();
  }
  QTimer timer;
  bool asked = false;
};

class TextWindowCommands : public WindowShellTest {
 protected:
  void SetUp() override { StartWindowShell(); }
  void TearDown() override {
    // The print answer set by a test captures that test's local variables by reference, so it must
    // not outlive the test.
    QuoltSetPrintDialogAnswer(nullptr);
    WindowShellTest::TearDown();
  }
};

}  // namespace

TEST_F(TextWindowCommands, FindAgainSelectsTheNextMatchWrapsAndBeepsWithNone) {
  TextWindowRef window = ShownTextWindow("find", "alpha beta Alpha alphabet\n");
  SetFindText("");
  EXPECT_FALSE(StateOf(window, kFindAgain).enabled) << "nothing to find";

  // The steps depend on their order, as each search starts from the selection the last one left.
  // In the text, alpha stands at 0 to 5, Alpha at 11 to 16 and alphabet from 17, so the third
  // search selects 17 to 22 inside the longer word. With case and whole word both on, Alpha fails
  // the first rule and alphabet the second, which leaves only 0 to 5.
  struct Step {
    const char* text;
    bool case_sensitive, whole_word;
    std::pair<TXNOffset, TXNOffset> selected;
  } steps[] = {
      {"alpha", false, false, {0, 5}},                                      // from the start
      {"alpha", false, false, {11, 16}},                                    // the next one, whatever its case
      {"alpha", false, false, {17, 22}},                                    // inside a word
      {"alpha", false, false, {0, 5}},                                      // wrapped to the beginning
      {"alpha", true, true, {0, 5}},                                        // only itself matches: wraps onto itself
      {"Alpha", true, true, {11, 16}},   {"zeta", false, false, {11, 16}},  // none: the selection stays
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    SetFindText(step.text, step.case_sensitive, step.whole_word);
    EXPECT_TRUE(StateOf(window, kFindAgain).enabled);
    // The command counts as handled even in the last step, where nothing is found.
    EXPECT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, kFindAgain));
    EXPECT_EQ(Selection(window), step.selected);
  }
  // The search text is global, so it is emptied for the tests that follow.
  SetFindText("");
}

TEST_F(TextWindowCommands, MenuStateOfATextWindow) {
  TextWindowRef window = ShownTextWindow("menus", "some text");
  // Each pair is enabled, then hidden. Codes that differ only in case are separate commands: SAVE
  // stays visible but disabled, while save is hidden.
  const std::map<UInt32, ItemState> expected = {
      {kSetFont, {true, false}},
      {kSaveAs, {true, false}},
      {kPrint, {true, false}},
      {FOUR_CHAR_CODE("page"), {true, false}},
      {FOUR_CHAR_CODE("SAVE"), {false, false}},
      {FOUR_CHAR_CODE("save"), {false, true}},
      {FOUR_CHAR_CODE("svas"), {true, false}},  // File > Save As… saves the text
      {FOUR_CHAR_CODE("copy"), {false, false}},  // no selection
      {FOUR_CHAR_CODE("sall"), {true, false}},
      {FOUR_CHAR_CODE("cut "), {false, false}},
      {FOUR_CHAR_CODE("past"), {false, false}},
      {FOUR_CHAR_CODE("clea"), {false, false}},
  };
  for (const auto& [command, state] : expected) {
    SCOPED_TRACE(command);
    ItemState seen = StateOf(window, command);
    EXPECT_EQ(seen.enabled, state.enabled);
    EXPECT_EQ(seen.hidden, state.hidden);
  }
  // Selecting the four characters of "some" is enough to turn Copy on; the map above was checked
  // with no selection.
  window.SetSelection(0, 4);
  EXPECT_TRUE(StateOf(window, FOUR_CHAR_CODE("copy")).enabled);
}

TEST_F(TextWindowCommands, SelectAllAndCopyPutTheTextOnTheClipboard) {
  TextWindowRef window = ShownTextWindow("copied", "one\ntwo\n");
  ASSERT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, FOUR_CHAR_CODE("sall")));
  // Eight characters: two words of three letters and both line ends.
  EXPECT_EQ(Selection(window), std::make_pair(TXNOffset(0), TXNOffset(8)));
  ASSERT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, FOUR_CHAR_CODE("copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "one\ntwo\n");
}

TEST_F(TextWindowCommands, SetFontShowsTheTabWidthTruncatedAndItsDefaultBoxStoresTheChoice) {
  TextWindowRef window = ShownTextWindow("fonts", "a\tb\n");
  TXNObject text = HITextViewGetTXNObject(window.GetControlByID(Utilities::ControlID(1)).Get());
  // Six and a half spaces wide: the sheet shows 6.
  ASSERT_EQ(QuoltTXNSetTabStop(text, UInt16(6.5 * QuoltTXNSpaceWidth(text))), noErr);
  ASSERT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, kSetFont));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    // The sheet is recognised by its contents, a check box together with a combo box, not by its
    // title.
    sheet = VisibleWindowWith([](QWidget* w) {
      return !w->findChildren<QCheckBox*>().isEmpty() && !w->findChildren<QComboBox*>().isEmpty();
    });
    return sheet != nullptr;
  }));
  QLineEdit* tabs = nullptr;
  for (QLineEdit* field : sheet->findChildren<QLineEdit*>())
    if (field->isVisible()) tabs = field;
  ASSERT_NE(tabs, nullptr);
  // With a space 8 units wide, the stop set above is 52, and 52 / 8 = 6.5 shows as 6 instead of
  // being rounded to 7.
  EXPECT_EQ(tabs->text().toStdString(), "6");

  tabs->setText("4");
  QComboBox* fonts = sheet->findChildren<QComboBox*>().at(0);
  QComboBox* sizes = sheet->findChildren<QComboBox*>().at(1);
  // Nothing marks which combo box is which, so the longer list is taken for the fonts. This relies
  // on there being at least as many font families as sizes.
  if (fonts->count() < sizes->count()) std::swap(fonts, sizes);
  // findText gives -1 when 12 is not offered, which leaves no current item and fails the next
  // check.
  sizes->setCurrentIndex(sizes->findText("12"));
  ASSERT_GE(sizes->currentIndex(), 0);
  const std::string family = fonts->currentText().toStdString();
  // The box must be ticked before OK is pressed, since the checks below expect the choice in the
  // stored defaults and not just in this window.
  sheet->findChild<QCheckBox*>()->setChecked(true);
  QPushButton* ok = nullptr;
  for (QPushButton* button : sheet->findChildren<QPushButton*>())
    if (button->text() == "OK") ok = button;
  ASSERT_NE(ok, nullptr);
  ok->click();
  ASSERT_TRUE(RunLoopUntil([&] { return DefaultTabWidth.Get() == 4; }));
  EXPECT_EQ(DefaultFont.Get(), family);
  EXPECT_EQ(DefaultFontSize.Get(), 12);
  // The stored stop is rounded up. With a space 3.3 units wide, four spaces are 13.2 and become
  // 14, and 14 / 3.3 still truncates to 4; rounding down to 13 would make the sheet show 3 the
  // next time.
  EXPECT_EQ(QuoltTXNGetTabStop(text), UInt16(std::ceil(4 * QuoltTXNSpaceWidth(text))));
  // A new window takes the new defaults.
  TextWindowRef next = ShownTextWindow("next", "x");
  EXPECT_EQ(QuoltTXNGetFontFamily(HITextViewGetTXNObject(next.GetControlByID(Utilities::ControlID(1)).Get())), family);
}

TEST_F(TextWindowCommands, SaveAsProposesTheTitleAndWritesUnicodeTextOverAnOldFile) {
  // The accented letter takes two bytes in UTF-8 and the euro sign three, so the byte-for-byte
  // comparison below would catch a save that counted characters or wrote another encoding.
  const std::string content = "caf\xC3\xA9 \xE2\x82\xAC 1\nzwei\tdrei\n";
  TextWindowRef window = ShownTextWindow("ftp.example.com/pub messages", content);
  testpeers::TempFolder folder("save-as");
  // Started before the sheet opens, so the timer is already running when the replace question
  // appears.
  ReplaceAnswerer replace;
  ASSERT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, kSaveAs));
  QFileDialog* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    sheet = qobject_cast<QFileDialog*>(VisibleWindowWith([](QWidget* w) { return qobject_cast<QFileDialog*>(w); }));
    return sheet != nullptr;
  }));
  // This is the object name Qt gives the name field in its own file dialog; a native dialog would
  // have no such child.
  auto* name = sheet->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  // A slash cannot be part of a name on the disk.
  EXPECT_EQ(name->text().toStdString(), "ftp.example.com:pub messages");
  // Saved under the proposed name, over an older and longer file.
  testpeers::WriteFile(folder / "ftp.example.com:pub messages",
                       "an older, longer document that the save replaces entirely\n");
  sheet->setDirectory(QString::fromStdString(folder.Path()));
  // QFileDialog declares accept() protected, while QDialog has it public. The call is virtual, so
  // the file dialog's own version still runs, with its check for an existing file.
  static_cast<QDialog*>(sheet)->accept();
  std::string written;
  ASSERT_TRUE(RunLoopUntil([&] {
    // The old file is already there under this name, so waiting for a file to exist would prove
    // nothing; only the full new content ends the wait.
    return (written = testpeers::ReadFile(folder / "ftp.example.com:pub messages")) == content;
  })) << written;
  EXPECT_TRUE(replace.asked);
  // No temporary file is left beside it.
  EXPECT_EQ(testpeers::RunProgram({"/bin/sh", "-c", "ls -A " + folder.Path() + " | grep -q quolt-save"}), 1);
}

TEST_F(TextWindowCommands, SaveIntoAReadOnlyFolderAlertsAndLeavesTheOldFileWhole) {
  // Errors show as the application shows them: in an alert.
  ErrorHandlerScope errors{ErrorHandler(show_current_exception_alert)};
  TextWindowRef window = ShownTextWindow("t", "new text\n");
  // Mode 0755 lets the other user reach the locked folder inside, so the refusal comes from that
  // folder's own mode.
  testpeers::TempFolder parent("save-refused", 0755);
  const std::string folder = parent / "locked";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string old = "the old document\n";
  testpeers::WriteFile(folder + "/t", old);
  // Without write permission on the folder no file can be created, renamed or removed in it. The
  // old document has to be written before this.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  // Root is not stopped by permissions: as root the save runs with another
  // user's rights for files (this thread's file-system user).
  struct AsAnotherUser {
    // Remembered from construction, so the destructor undoes exactly what the constructor did.
    bool root = testpeers::IsRoot();
    AsAnotherUser() {
      if (root) setfsuid(65534);
    }
    ~AsAnotherUser() {
      if (root) setfsuid(0);
    }
  };
  // Left empty for now, so the sheet is opened and filled in with the test's own rights. If an
  // assertion returns early after the switch, the destructor still restores them.
  std::optional<AsAnotherUser> as_another_user;
  ReplaceAnswerer replace;
  bool alerted = false;
  QTimer watcher;
  watcher.setInterval(10);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* alert = VisibleWindowWith([](QWidget* w) {
      for (QLabel* label : w->findChildren<QLabel*>())
        if (label->text().contains("The document \"t\" could not be saved")) return true;
      return false;
    });
    // Once the alert has been dealt with, later ticks do nothing, so only one button is ever
    // pressed.
    if (alert == nullptr || alerted) return;
    alerted = true;
    for (QPushButton* button : alert->findChildren<QPushButton*>())
      if (button->isVisible()) {
        button->click();
        // The click may close the alert, so the remaining buttons are not touched.
        break;
      }
  });
  watcher.start();
  ASSERT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, kSaveAs));
  QFileDialog* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    sheet = qobject_cast<QFileDialog*>(VisibleWindowWith([](QWidget* w) { return qobject_cast<QFileDialog*>(w); }));
    return sheet != nullptr;
  }));
  EXPECT_EQ(sheet->findChild<QLineEdit*>("fileNameEdit")->text().toStdString(), "t");
  sheet->setDirectory(QString::fromStdString(folder));
  // Switched just before the save, which is the only step meant to be refused.
  as_another_user.emplace();
  static_cast<QDialog*>(sheet)->accept();
  // This is an EXPECT and not an ASSERT so that the rights and the folder mode below are restored
  // even when no alert comes.
  EXPECT_TRUE(RunLoopUntil([&] { return alerted; }));
  as_another_user.reset();
  // Made writable again so that the temporary folder can be emptied and removed.
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(testpeers::ReadFile(folder + "/t"), old);
  // grep -q ends with 1 when no line matches, and a pipeline takes the status of its last command,
  // so 1 means no leftover file and 0 would mean there is one.
  EXPECT_EQ(testpeers::RunProgram({"/bin/sh", "-c", "ls -A " + folder + " | grep -q quolt-save"}), 1);
}

TEST_F(TextWindowCommands, PrintingWhileTextArrivesPrintsTheTextPresentAtTheStart) {
  TextWindowRef window = ShownTextWindow("printed", "first line present at the start\n");
  testpeers::TempFolder folder("print");
  const std::string pdf = folder / "text.pdf";
  // Stands in for the person at the print dialog: it adds text at that moment, directs the output
  // to a PDF file and returns true to go ahead. It refers to window and pdf, so both must outlive
  // the print command.
  QuoltSetPrintDialogAnswer([&](QPrinter& printer) {
    // Text arrives while the person is at the dialog.
    const std::string late = "second line arriving meanwhile\n";
    window.AppendText(late.data(), late.size());
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  ASSERT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, kPrint));
  ASSERT_TRUE(testpeers::WaitFor([&] { return !testpeers::ReadFile(pdf).empty(); }));
  const std::string out = folder / "text.txt";
  // The PDF is turned back into plain text, because its own bytes need not contain the words in
  // readable form.
  ASSERT_EQ(testpeers::RunProgram({"/usr/bin/pdftotext", "-layout", pdf, out}), 0);
  const std::string printed = testpeers::ReadFile(out);
  // This check gives the next one its meaning: an empty page would also lack the second line.
  EXPECT_NE(printed.find("first line present at the start"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("second line"), std::string::npos) << printed;
  // Afterwards the window shows it.
  EXPECT_EQ(Text(window), "first line present at the start\nsecond line arriving meanwhile\n");
}
