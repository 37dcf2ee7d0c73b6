// The Find window, Find Again in a transfer window's list, the Set Font
// sheet and the list's edit commands, on windows of a real server.
#include "tests/windows/commands/window_commands_support.h"

#include "core/StringUtilities.h"
#include "prefs/Preferences.h"
#include "remote/ShortcutRecord.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListCommands.h"
#include "ui/FindWindow.h"
#include "ui/SetFontSheet.h"
#include "windows/transfer/TransferContextMenu.h"
#include "windows/transfer/TransferLayout.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace window_commands_test;

QWidget* FindWidget() { return QuoltWidgetOfWindow(find_window()->Get()); }
QLineEdit* SearchField() { return FindWidget()->findChild<QLineEdit*>("searchText"); }

class FindAndFont : public WindowCommandsTest {
 protected:
  TransferWindow* OpenFixture(testpeers::PyFtpServer& server) {
    for (const char* name : {"ABC.txt", "abcd.txt", "zzz.txt"}) WriteFile(server.Root() + "/" + name, name);
    TransferWindow* tw = Open(Account(server) + "/");
    return tw;
  }
  static std::vector<std::string> Selected(TransferWindow* tw) {
    RecordList* list = nullptr;
    new_item_list(&list);
    selected_items_to_list(tw, list);
    std::vector<std::string> names;
    item_rec item;
    for (SInt32 row = 1; row <= list->count; ++row)
      if (get_item_at_row(list, row, &item)) names.push_back(item.name);
    dispose_item_list(&list);
    return names;
  }
  // The Find button, as a person presses it.
  static void Find(const std::string& text, bool ignore_case, bool whole_words) {
    ShowFindWindow();
    SearchField()->setText(QString::fromStdString(text));
    FindWidget()->findChild<QCheckBox*>("ignoreCase")->setChecked(ignore_case);
    FindWidget()->findChild<QCheckBox*>("wholeWord")->setChecked(whole_words);
    QPushButton* button = FindWidget()->findChild<QPushButton*>("findButton");
    ASSERT_TRUE(RunLoopUntil([&] { return button->isEnabled(); }));
    button->click();
  }
};

TEST_F(FindAndFont, FindMatchesByTheOptionsAndFindAgainWrapsWithoutTheStartRow) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = OpenFixture(server);
  ASSERT_NE(tw, nullptr);
  ObjectOf(tw)->nib_window.Select();

  // Ignoring case, abc finds ABC first; without a selection the search
  // starts at the first row shown.
  Select(tw, {});
  Find("abc", true, false);
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"ABC.txt"});
  EXPECT_FALSE(find_case_sensitive);
  // Find Again goes on to the next match.
  EXPECT_TRUE(Process(tw, kFindAgain, kHICommandFromMenu));
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"abcd.txt"});

  // Whole words: abc misses abcd. The only match is selected: a transfer
  // window does not find it again, and the user hears a beep.
  Find("abc", true, true);
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"ABC.txt"});
  EXPECT_FALSE(find_again_in_transfer_window(tw));
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"ABC.txt"});

  // Case counts when the box is off.
  Select(tw, {});
  Find("abc", false, false);
  EXPECT_EQ(Selected(tw), std::vector<std::string>{"abcd.txt"});
  EXPECT_TRUE(MenuState(tw, kFindAgain).enabled);
}

TEST_F(FindAndFont, TheFindWindowRefusesLongTextsHidesOnCloseAndOnlyWidens) {
  ShowFindWindow();
  QWidget* window = FindWidget();
  QLineEdit* field = SearchField();
  QPushButton* button = window->findChild<QPushButton*>("findButton");
  field->setText(QString());
  EXPECT_TRUE(RunLoopUntil([&] { return !button->isEnabled(); })) << "Find needs a text";

  // A pasted text over 4095 bytes is refused whole, with a note.
  field->setText("kept");
  ASSERT_TRUE(RunLoopUntil([&] { return button->isEnabled(); }));
  QGuiApplication::clipboard()->setText(QString(5000, QLatin1Char('x')));
  field->setFocus();
  field->end(false);
  field->paste();
  EXPECT_TRUE(RunLoopUntil([&] { return field->text() == "kept"; })) << field->text().size();
  QLabel* note = window->findChild<QLabel*>("refusedNote");
  EXPECT_TRUE(note->isVisible());
  EXPECT_NE(note->text().toStdString().find("4095"), std::string::npos);

  // Closing hides it; the next Find shows it with its text selected.
  window->close();
  ASSERT_TRUE(RunLoopUntil([&] { return !window->isVisible(); }));
  EXPECT_TRUE(find_window().has_value());
  ShowFindWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(field->selectedText(), QStringLiteral("kept"));

  // Wider, never narrower than the first width, never taller.
  const QSize first = window->size();
  window->resize(first.width() - 80, first.height() + 60);
  ASSERT_TRUE(RunLoopUntil([&] { return window->size() == first; })) << window->width() << "x" << window->height();
  window->resize(first.width() + 120, first.height());
  ASSERT_TRUE(RunLoopUntil([&] { return window->width() == first.width() + 120; }));
  EXPECT_EQ(window->height(), first.height());
  window->close();
}

TEST_F(FindAndFont, SetFontStartsAtTheWindowsFontAndWritesTheDefaultOnlyWhenAsked) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::vector<std::string> families = font_menu_families();
  ASSERT_GE(families.size(), 2u) << "fontconfig lists fewer than two families";
  auto sheet = [&]() -> QWidget* {
    std::optional<Utilities::WindowRef> shown = ObjectOf(tw)->nib_window.GetSheet();
    return shown ? QuoltWidgetOfWindow(shown->Get()) : nullptr;
  };
  auto open_sheet = [&] {
    EXPECT_TRUE(Process(tw, kSetFont, kHICommandFromMenu));
    return RunLoopUntil([&] { return sheet() != nullptr && sheet()->isVisible(); });
  };

  // A size the menu lacks, and a font it lacks, leave the first items chosen.
  tw->font_size = 7;
  tw->font_family = 0;
  ASSERT_TRUE(open_sheet());
  QComboBox* fonts = sheet()->findChild<QComboBox*>("fontMenu");
  QComboBox* sizes = sheet()->findChild<QComboBox*>("sizeMenu");
  EXPECT_EQ(fonts->currentIndex(), 0);
  EXPECT_EQ(sizes->currentIndex(), 0);
  sheet()->findChild<QPushButton*>("cancelButton")->click();
  ASSERT_TRUE(RunLoopUntil([&] { return sheet() == nullptr || !sheet()->isVisible(); }));

  // The window's own font and size are chosen.
  set_window_font(tw, families[1], 12);
  ASSERT_TRUE(open_sheet());
  fonts = sheet()->findChild<QComboBox*>("fontMenu");
  sizes = sheet()->findChild<QComboBox*>("sizeMenu");
  EXPECT_EQ(fonts->currentText().toStdString(), font_family_name(tw->font_family));
  EXPECT_EQ(sizes->currentText(), QStringLiteral("12"));
  SavePNG(tw, "transfer-set-font-sheet.png");
  QImage shown = sheet()->grab().toImage();
  std::string path = "set-font-sheet.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/" + path;
  EXPECT_TRUE(shown.save(QString::fromStdString(path)));

  // Unchecked default: the window alone changes.
  const std::string default_font = DefaultTransferWindowFont.Get();
  const SInt16 default_size = DefaultTransferWindowFontSize.Get();
  fonts->setCurrentIndex(0);
  sizes->setCurrentText(QStringLiteral("14"));
  const std::string first_family = fonts->currentText().toStdString();
  sheet()->findChild<QPushButton*>("okButton")->click();
  ASSERT_TRUE(RunLoopUntil([&] { return tw->font_size == 14; }));
  EXPECT_EQ(font_family_name(tw->font_family), first_family);
  EXPECT_EQ(DefaultTransferWindowFont.Get(), default_font);
  EXPECT_EQ(DefaultTransferWindowFontSize.Get(), default_size);

  // Checked: the family's name and the size become the defaults.
  ASSERT_TRUE(open_sheet());
  sheet()->findChild<QComboBox*>("sizeMenu")->setCurrentText(QStringLiteral("18"));
  sheet()->findChild<QCheckBox*>("makeDefault")->setChecked(true);
  const std::string chosen = sheet()->findChild<QComboBox*>("fontMenu")->currentText().toStdString();
  sheet()->findChild<QPushButton*>("okButton")->click();
  ASSERT_TRUE(RunLoopUntil([&] { return tw->font_size == 18; }));
  EXPECT_EQ(DefaultTransferWindowFont.Get(), chosen);
  EXPECT_EQ(DefaultTransferWindowFontSize.Get(), 18);
  DefaultTransferWindowFont.Set(default_font);
  DefaultTransferWindowFontSize.Set(default_size);
}

// Sends the command, or its status request, to the list as the focus does.
bool SendToList(TransferWindow* tw, UInt32 kind, HICommandExtended command) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  ::EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  const OSStatus status = SendEventToEventTarget(event, GetControlEventTarget(object->List().Get()));
  ReleaseEvent(event);
  return status == noErr;
}

TEST_F(FindAndFont, TheListPastesNamesOnOneLineAndCopiesTheFolderForItsContextualMenu) {
  testpeers::PyFtpServer server;
  TransferWindow* tw = OpenFixture(server);
  ASSERT_NE(tw, nullptr);
  FillTable();
  const Utilities::ControlRef list = ObjectOf(tw)->List();

  // 'copy' is the list's own Copy while no name is edited: shown, and it
  // copies the selected items' plain URLs.
  Utilities::Menu menu(MenuID(9002), 0);
  Utilities::MenuItemRef copy = menu.Append("Copy", false);
  copy.SetCommandID(kCopy);
  HICommandExtended status{};
  status.attributes = kHICommandFromMenu;
  status.commandID = kCopy;
  status.source.menu.menuRef = menu.Get();
  status.source.menu.menuItemIndex = copy.GetIndex();
  EXPECT_TRUE(SendToList(tw, kEventCommandUpdateStatus, status));
  EXPECT_FALSE(copy.TestAttributes(kMenuItemAttrHidden));
  EXPECT_TRUE(copy.IsEnabled());
  Select(tw, {"ABC.txt"});
  EXPECT_TRUE(SendToList(tw, kEventCommandProcess, status));
  ASSERT_EQ(RoutineCalls().size(), 1u);
  EXPECT_EQ(RoutineCalls()[0].command, kCopyPlainURL);
  EXPECT_FALSE(RoutineCalls()[0].whole_folder);
  RoutineCalls().clear();

  // Copy Plain URL from a contextual menu made for the folder copies the
  // folder, even with items selected; from the Edit menu, the selection.
  Select(tw, {"ABC.txt"});
  Utilities::Menu contextual = make_contextual_menu(tw, list, false);
  HICommandExtended from_contextual{};
  from_contextual.attributes = kHICommandFromMenu;
  from_contextual.commandID = kCopyPlainURL;
  from_contextual.source.menu.menuRef = contextual.Get();
  from_contextual.source.menu.menuItemIndex = 1;
  EXPECT_TRUE(SendToList(tw, kEventCommandProcess, from_contextual));
  HICommandExtended from_edit = from_contextual;
  from_edit.source.menu.menuRef = menu.Get();
  EXPECT_TRUE(SendToList(tw, kEventCommandProcess, from_edit));
  ASSERT_EQ(RoutineCalls().size(), 2u);
  EXPECT_TRUE(RoutineCalls()[0].whole_folder);
  EXPECT_FALSE(RoutineCalls()[1].whole_folder);

  // Pasting into a name being edited: the line breaks become spaces, and
  // the clipboard keeps its text.
  const DataBrowserItemID item = item_id_at(tw->file_list, find_item_row(tw->file_list, "zzz.txt", true));
  ASSERT_EQ(SetDataBrowserEditItem(list.Get(), item, kNameColumnProperty), noErr);
  QLineEdit* editor = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    editor = ViewOf(tw)->findChild<QLineEdit*>();
    return editor != nullptr && editor->isVisible();
  }));
  editor->clear();
  QGuiApplication::clipboard()->setText(QStringLiteral("a\r\nb"));
  HICommandExtended paste{};
  paste.attributes = kHICommandFromMenu;
  paste.commandID = kPaste;
  EXPECT_TRUE(SendToList(tw, kEventCommandProcess, paste));
  EXPECT_EQ(editor->text(), QStringLiteral("a  b"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a\r\nb"));
  // While a name is edited the item is shown, and left to the editor.
  EXPECT_FALSE(SendToList(tw, kEventCommandUpdateStatus, status));
  EXPECT_FALSE(copy.TestAttributes(kMenuItemAttrHidden));
  // The name as it was: ending the edit renames nothing.
  editor->setText(QStringLiteral("zzz.txt"));
  SetDataBrowserEditItem(list.Get(), kDataBrowserNoItem, 0);
}

TEST_F(FindAndFont, ShortcutListsFindAgainSetTheirFontAndKeepLaterCommandsDisabled) {
  init_shortcut_list_windows();
  window_kind_command_hooks().shortcut_list_window = InstallShortcutListCommandHandlers;
  shortcut_list_window_hooks().install_window_commands = [](::WindowRef window) {
    InstallWindowCommandHandlers(Utilities::WindowRef(window));
  };
  shortcut_list_window_hooks().install_list_commands = [](ControlRef list) {
    InstallShortcutListEditHandlers(Utilities::ControlRef(list));
  };
  BookmarkWindow* window = nullptr;
  ASSERT_EQ(new_shortcut_list_window(&window), noErr);
  for (const char* name : {"Archive", "Mirror of abc", "Zeta"}) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, name);
    shortcut_record_set_url(&record, (std::string("ftp://ftp.example.com/") + name[0] + "/").c_str());
    add_shortcut_record(&record, window);
  }
  const ::WindowRef target = window->window;
  auto send = [target](UInt32 kind, HICommandExtended command) {
    ::EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    EndWindowCommandMasking(Utilities::WindowRef(target));
    const OSStatus status = SendEventToEventTarget(event, GetWindowEventTarget(target));
    ReleaseEvent(event);
    return status == noErr;
  };
  auto selected = [window] {
    std::vector<std::string> names;
    shortcut_iterator iterator;
    begin_shortcut_iteration(&iterator, window, true);
    ShortcutRecord record;
    while (next_shortcut(&iterator, nullptr, &record)) names.push_back(shortcut_record_name(&record));
    end_shortcut_iteration(&iterator);
    return names;
  };
  HICommandExtended command{};
  command.attributes = kHICommandFromMenu;

  // The only match, selected already, is found again.
  copyCStringBounded(find_text, "ABC", sizeof find_text);
  find_case_sensitive = false;
  find_whole_word = false;
  command.commandID = kFindAgain;
  EXPECT_TRUE(send(kEventCommandProcess, command));
  EXPECT_EQ(selected(), std::vector<std::string>{"Mirror of abc"});
  EXPECT_TRUE(find_again_in_shortcut_list(window));
  EXPECT_EQ(selected(), std::vector<std::string>{"Mirror of abc"});

  // The shortcut editor belongs to a later module: disabled, and not handled.
  Utilities::Menu menu(MenuID(9003), 0);
  Utilities::MenuItemRef item = menu.Append("Edit Shortcut", false);
  item.SetCommandID(FOUR_CHAR_CODE("ESC!"));
  HICommandExtended status = command;
  status.commandID = FOUR_CHAR_CODE("ESC!");
  status.source.menu.menuRef = menu.Get();
  status.source.menu.menuItemIndex = item.GetIndex();
  EXPECT_TRUE(send(kEventCommandUpdateStatus, status));
  EXPECT_FALSE(item.IsEnabled());
  command.commandID = FOUR_CHAR_CODE("ESC!");
  EXPECT_FALSE(send(kEventCommandProcess, command));

  // Set Font applies to the list; the default stays.
  const SInt16 default_size = DefaultShortcutListFontSize.Get();
  command.commandID = kSetFont;
  ASSERT_TRUE(send(kEventCommandProcess, command));
  auto sheet = [target]() -> QWidget* {
    std::optional<Utilities::WindowRef> shown = Utilities::WindowRef(target).GetSheet();
    return shown ? QuoltWidgetOfWindow(shown->Get()) : nullptr;
  };
  ASSERT_TRUE(RunLoopUntil([&] { return sheet() != nullptr && sheet()->isVisible(); }));
  sheet()->findChild<QComboBox*>("sizeMenu")->setCurrentText(QStringLiteral("16"));
  sheet()->findChild<QPushButton*>("okButton")->click();
  EXPECT_TRUE(RunLoopUntil([&] { return window->fontSize == 16; }));
  EXPECT_EQ(DefaultShortcutListFontSize.Get(), default_size);
  close_shortcut_list_window(window);
  FlushEvents();
}

}  // namespace
