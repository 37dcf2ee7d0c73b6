// The Preferences window: one window that reopens on its last pane, controls
// that write their settings at once, the firewall pane's fields following
// the proxy kind, and the settings on disk after the window closes.
#include "windows/prefs/PreferencesWindow.h"

#include "app/WindowCommands.h"
#include "core/TextEncodings.h"
#include "files/Alias.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "platform/Files/Folders.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "scripting/EnumMaps.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TestHome.h"
#include "transfer/FormatCodes.h"
#include "ui/Control.h"
#include "ui/DataTag.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace window_shell_test;

namespace {

testpeers::TestHome* const home = static_cast<testpeers::TestHome*>(testing::AddGlobalTestEnvironment(
    new testpeers::TestHome("preferences-window-test", "QUOLT_PREFERENCES_WINDOW_HOME")));

constexpr UInt32 kPreferences = FOUR_CHAR_CODE("pref");
constexpr const char* kStepVariable = "QUOLT_PREFERENCES_WINDOW_STEP";
constexpr const char* kQuitStepVariable = "QUOLT_PREFERENCES_WINDOW_QUIT_STEP";

using SoundFileTag = Utilities::MenuItemPropertyTag<FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("EEP!"), std::string>;

bool IsStep() { return std::getenv(kStepVariable) != nullptr; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string PreferencesFile() {
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quolt/com.tallowin.Quolt.plist";
}

Utilities::ControlRef ControlOf(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(number));
}

template <class Widget>
Widget* WidgetOf(const Utilities::WindowRef& window, SInt32 number) {
  return qobject_cast<Widget*>(QuoltWidgetOfControl(ControlOf(window, number).Get()));
}

// Chooses the pop-up's item with the command as the user does.
void Choose(const Utilities::WindowRef& window, SInt32 popup, UInt32 command) {
  Utilities::ControlRef control = ControlOf(window, popup);
  control.SelectItemWithCommandID(command);
  QComboBox* combo = WidgetOf<QComboBox>(window, popup);
  ASSERT_NE(combo, nullptr);
  emit combo->activated(combo->currentIndex());
}

// Replaces the field's text by typing, and waits until the field's
// text-changed event has been handled (the last character is there).
void Type(const Utilities::WindowRef& window, SInt32 field, const QString& text) {
  QLineEdit* edit = WidgetOf<QLineEdit>(window, field);
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

Utilities::WindowRef OpenPreferences() {
  EXPECT_TRUE(SendCommand(GetApplicationEventTarget(), kEventCommandProcess, kPreferences));
  std::optional<Utilities::WindowRef> window = preferences_window();
  EXPECT_TRUE(window.has_value());
  return *window;
}

int PreferencesWindowsShown() {
  int count = 0;
  for (::WindowRef w = GetFrontWindowOfClass(kAllWindowClasses, false); w != nullptr; w = GetNextWindow(w))
    if (GetWindowKind(w) == 15 && IsWindowVisible(w)) ++count;
  return count;
}

void Close(const Utilities::WindowRef& window) {
  DisposeWindow(window.Get());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What a person would see wrong in a pane: nothing shown, a text cut
// short, a control outside the pane or on top of another. Empty when the
// pane looks right.
std::vector<std::string> LayoutFaults(QWidget* pane) {
  auto name = [](QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    return widget->objectName().toStdString();
  };
  auto is_control = [](QWidget* widget) {
    return qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QAbstractButton*>(widget) != nullptr ||
           qobject_cast<QComboBox*>(widget) != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr;
  };
  std::vector<std::pair<QWidget*, QRect>> shown;
  for (QWidget* widget : pane->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(pane) || !is_control(widget)) continue;
    // The parts of a control (a pop-up's own field) go with it.
    bool part = false;
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != pane; up = up->parentWidget())
      part = part || is_control(up);
    if (!part) shown.emplace_back(widget, QRect(widget->mapTo(pane, QPoint(0, 0)), widget->size()));
  }
  std::vector<std::string> faults;
  if (shown.empty()) faults.push_back("the pane shows nothing");
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& [widget, place] = shown[i];
    if (!pane->rect().contains(place)) faults.push_back(name(widget) + " reaches outside the pane");
    const bool wraps = qobject_cast<QLabel*>(widget) != nullptr && qobject_cast<QLabel*>(widget)->wordWrap();
    if ((qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QAbstractButton*>(widget) != nullptr) && !wraps &&
        widget->sizeHint().width() > widget->width())
      faults.push_back(name(widget) + " is cut short: " + std::to_string(widget->width()) + " of " +
                       std::to_string(widget->sizeHint().width()) + " pixels");
    for (size_t j = i + 1; j < shown.size(); ++j)
      if (place.intersects(shown[j].second)) faults.push_back(name(widget) + " overlaps " + name(shown[j].first));
  }
  return faults;
}

class PreferencesWindow : public WindowShellTest {
 protected:
  // Once per program: the shell stays installed until the suite ends.
  void SetUp() override {
    static bool started = false;
    if (started) return;
    started = true;
    StartInternetConfig();
    StartWindowShell();
    install_preferences_command({[](::WindowRef w) { InstallWindowCommandHandlers(Utilities::WindowRef(w)); },
                                 [](::WindowRef w) { AddWindowItem(Utilities::WindowRef(w)); }});
  }
};

}  // namespace

TEST_F(PreferencesWindow, OneWindowReopensOnItsLastPaneAndSavesWhenClosed) {
  if (IsStep()) {
    // A new run of the program: the pane is forgotten, the rest was saved.
    Utilities::WindowRef window = OpenPreferences();
    EXPECT_EQ(ControlOf(window, 1).GetCurrentTab(), 1);
    EXPECT_TRUE(OverwriteFiles.Get());
    EXPECT_EQ(ProxyPassword.Get(), "pw-only-in-the-keyring");
    EXPECT_TRUE(LazyType("public.text").Resolve().GetAppendOutgoingExtension());
    EXPECT_EQ(ControlOf(window, 304).GetValue(), 1);
    return;
  }
  // The menu bar offers Preferences.
  std::optional<Utilities::MenuItemRef> item = Utilities::Menu::RootMenu().FindItemWithCommandID(kPreferences);
  ASSERT_TRUE(item.has_value());
  item->GetMenu().Update();
  EXPECT_TRUE(item->IsEnabled());

  Utilities::WindowRef window = OpenPreferences();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(window.Get()), 20000));
  // A second Preferences only brings it forward.
  OpenPreferences();
  EXPECT_EQ(preferences_window(), window);
  EXPECT_EQ(PreferencesWindowsShown(), 1);

  Utilities::ControlRef tabs = ControlOf(window, 1);
  ASSERT_EQ(tabs.CountTabs(), 7);
  for (SInt16 tab = 1; tab <= 7; ++tab) {
    SCOPED_TRACE(tab);
    tabs.SwitchToTab(tab);
    QImage shot = QuoltWidgetOfWindow(window.Get())->grab().toImage();
    EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("preferences-pane-" + std::to_string(tab) + ".png"))));
    EXPECT_EQ(LayoutFaults(WidgetOf<QTabWidget>(window, 1)->currentWidget()), std::vector<std::string>{});
  }
  // The password field hides its text.
  EXPECT_NE(WidgetOf<QLineEdit>(window, 405)->echoMode(), QLineEdit::Normal);

  tabs.SwitchToTab(3);
  OverwriteFiles.Set(false);
  WidgetOf<QAbstractButton>(window, 204)->click();
  LazyType("public.text").Resolve().SetAppendOutgoingExtension(false);
  ControlOf(window, 304).SetValue(0);
  WidgetOf<QAbstractButton>(window, 304)->click();
  Choose(window, 401, ProxyTypeToCommand(1));
  Type(window, 405, "pw-only-in-the-keyring");
  ASSERT_TRUE(RunLoopUntil([] { return ProxyPassword.Get() == "pw-only-in-the-keyring"; }));
  tabs.SwitchToTab(3);
  Close(window);
  EXPECT_FALSE(preferences_window().has_value());

  const std::string file = ReadAll(PreferencesFile());
  EXPECT_NE(file.find("<key>OverwriteFiles</key>"), std::string::npos);
  EXPECT_EQ(file.find("pw-only-in-the-keyring"), std::string::npos);
  EXPECT_EQ(file.find("ProxyPassword"), std::string::npos);

  window = OpenPreferences();
  EXPECT_EQ(ControlOf(window, 1).GetCurrentTab(), 3);
  EXPECT_EQ(WidgetOf<QTabWidget>(window, 1)->currentIndex(), 2);
  Close(window);

  // A pane number past the tabs opens the first.
  PreferencesWindowPane.Set(9);
  window = OpenPreferences();
  EXPECT_EQ(ControlOf(window, 1).GetCurrentTab(), 1);
  Close(window);

  EXPECT_EQ(testpeers::RunTestsInNewProcess("PreferencesWindow.OneWindowReopensOnItsLastPaneAndSavesWhenClosed",
                                            {{kStepVariable, "1"}}),
            0);
}

TEST_F(PreferencesWindow, AChangeIsOnDiskAfterQuittingWithTheWindowOpen) {
  const char* step = std::getenv(kQuitStepVariable);
  if (step != nullptr && std::string(step) == "quit") {
    // The program's run: a change in the open window, then Quit as the menu
    // sends it, inside the program's own event loop.
    Utilities::WindowRef window = OpenPreferences();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(window.Get()), 20000));
    WidgetOf<QAbstractButton>(window, 603)->click();
    ASSERT_TRUE(OmitDotFiles.Get());
    bool gave_up = false;
    QTimer::singleShot(0, [] { SendCommand(GetApplicationEventTarget(), kEventCommandProcess, kCommandQuit); });
    // Only a quit that never comes ends the loop this way.
    QTimer::singleShot(60000, [&] {
      gave_up = true;
      QuitApplicationEventLoop();
    });
    RunApplicationEventLoop();
    EXPECT_FALSE(gave_up) << "the quit did not end the event loop";
    EXPECT_TRUE(quit_in_progress);
    EXPECT_FALSE(preferences_window().has_value());
    return;
  }
  if (step != nullptr) {
    // The next start of the program reads the change.
    EXPECT_TRUE(OmitDotFiles.Get());
    return;
  }
  OmitDotFiles.Set(false);
  ASSERT_EQ(SavePreferences(), noErr);
  const std::string test = "PreferencesWindow.AChangeIsOnDiskAfterQuittingWithTheWindowOpen";
  ASSERT_EQ(testpeers::RunTestsInNewProcess(test, {{kQuitStepVariable, "quit"}}), 0);
  EXPECT_EQ(testpeers::RunTestsInNewProcess(test, {{kQuitStepVariable, "start"}}), 0);
}

TEST_F(PreferencesWindow, EachCheckBoxAndRadioButtonWritesItsSetting) {
  struct Case {
    SInt32 control;
    Preference<bool>* preference;
  } cases[] = {{105, &NotifyBlinkIcon},
               {108, &PreferPassiveMode},
               {109, &TickleServer},
               {608, &ShowConnectWindow},
               {204, &OverwriteFiles},
               {501, &WarnInsecurePassword},
               {502, &AskAboutUnknownHosts},
               {503, &WarnCleartextSecureServer},
               {504, &StrictCheckProtLevel},
               {505, &UseGSSChannelBindings},
               {602, &UnixListDashAL},
               {603, &OmitDotFiles},
               {604, &CaseSensitiveNames},
               {605, &FoldersFirstSorting},
               {606, &MysteryItemsAreFiles},
               {607, &PowerUserAsync},
               {609, &IgnoreCache},
               {612, &AutoCheckForUpdates},
               {610, &EncodedNames},
               {702, &SkeyMD5},
               {703, &NoAdat},
               {704, &NoMacb},
               {706, &NoMdtm},
               {707, &SendDummyPass},
               {708, &UseTypeImage},
               {709, &DontPreserveDates},
               {710, &DontUploadDotFiles},
               {711, &FancyTransfers},
               {716, &TickleDuringTransfers},
               {713, &TextModeEditTransfers}};
  // Each box starts from the setting's present value.
  for (const Case& c : cases) c.preference->Set(c.control % 2 == 0);
  Utilities::WindowRef window = OpenPreferences();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const bool before = c.preference->Get();
    EXPECT_EQ(ControlOf(window, c.control).GetValue(), before ? 1 : 0);
    QAbstractButton* box = WidgetOf<QAbstractButton>(window, c.control);
    ASSERT_NE(box, nullptr);
    box->click();
    EXPECT_EQ(c.preference->Get(), !before);
    box->click();
    EXPECT_EQ(c.preference->Get(), before);
  }

  // The two radio buttons: 107 stores true and turns 106 off, which stores nothing.
  DisplayMessages.Set(false);
  Close(window);
  window = OpenPreferences();
  EXPECT_EQ(ControlOf(window, 106).GetValue(), 1);
  WidgetOf<QAbstractButton>(window, 107)->click();
  EXPECT_TRUE(DisplayMessages.Get());
  EXPECT_EQ(ControlOf(window, 106).GetValue(), 0);
  EXPECT_EQ(ControlOf(window, 107).GetValue(), 1);
  WidgetOf<QAbstractButton>(window, 106)->click();
  EXPECT_FALSE(DisplayMessages.Get());
  EXPECT_EQ(ControlOf(window, 107).GetValue(), 0);
}

TEST_F(PreferencesWindow, TypeCheckBoxesSetTheUsersTypeOverrides) {
  struct Case {
    SInt32 control;
    const char* type;
    bool auto_decode;
  } cases[] = {{302, "com.apple.binhex-archive", false},
               {303, "com.apple.macbinary-archive", false},
               {304, "public.text", false},
               {305, "public.data", false},
               {717, "com.tallowin.applesingle", true}};
  auto value = [](const Case& c) {
    AbstractType type = LazyType(c.type).Resolve();
    return c.auto_decode ? type.GetAutoDecode() : type.GetAppendOutgoingExtension();
  };
  Utilities::WindowRef window = OpenPreferences();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const bool before = value(c);
    EXPECT_EQ(ControlOf(window, c.control).GetValue(), before ? 1 : 0);
    WidgetOf<QAbstractButton>(window, c.control)->click();
    // Read back from the user's overrides on disk.
    ReloadFileTypes();
    EXPECT_EQ(value(c), !before);
  }
}

TEST_F(PreferencesWindow, PopupsStoreTheirChoices) {
  // The line ending pop-up shows the stored style.
  for (const auto& [style, shown] : {std::pair<SInt16, UInt32>{1, FOUR_CHAR_CODE("LEr ")},
                                     {2, FOUR_CHAR_CODE("LEn ")},
                                     {3, FOUR_CHAR_CODE("LErn")}}) {
    SCOPED_TRACE(style);
    NewLineStyle.Set(style);
    Utilities::WindowRef window = OpenPreferences();
    EXPECT_EQ(ControlOf(window, 209).GetSelectedCommandID(), shown);
    Close(window);
  }
  DefaultShortcut.Set("");
  Utilities::WindowRef window = OpenPreferences();
  Choose(window, 209, FOUR_CHAR_CODE("LEr "));
  EXPECT_EQ(NewLineStyle.Get(), 1);

  // Automatic 1, text 2, binary 3.
  Choose(window, 201, FOUR_CHAR_CODE("tTXT"));
  EXPECT_EQ(DefaultDownloadMode.Get(), 2);
  Choose(window, 201, FOUR_CHAR_CODE("tBIN"));
  EXPECT_EQ(DefaultDownloadMode.Get(), 3);
  // The mode of data files is the type's, not a setting of its own.
  for (UInt32 mode : {FOUR_CHAR_CODE("tTXT"), FOUR_CHAR_CODE("tBIN")}) {
    Choose(window, 202, mode);
    EXPECT_EQ(LazyType("public.data").Resolve().GetTransferMode().GetCommand(), mode);
    EXPECT_EQ(ControlOf(window, 202).GetSelectedCommandID(), mode);
  }
  EXPECT_EQ(DefaultDownloadMode.Get(), 3);

  // The upload format: never an archive format.
  Utilities::MenuRef formats = ControlOf(window, 301).GetMenu();
  for (UInt32 archive : {kFormatCommandStuffItX, kFormatCommandGzip, kFormatCommandZip, kFormatCommandTarGz}) {
    std::optional<Utilities::MenuItemRef> item = formats.FindItemWithCommandID(archive);
    if (item) {
      EXPECT_TRUE(item->TestAttributes(kMenuItemAttrHidden));
    }
  }
  Choose(window, 301, kFormatCommandBinHex);
  EXPECT_EQ(DefaultBinaryUploadFormat.Get(), CommandToFormatCode(kFormatCommandBinHex));

  // The encodings offered are those the system converts.
  Utilities::MenuRef encodings = ControlOf(window, 611).GetMenu();
  ASSERT_GT(encodings.CountItems(), 1);
  for (Utilities::MenuItemRef item = encodings.begin(); item != encodings.end(); ++item) {
    EXPECT_TRUE(IsAvailableEncodingCode(item.GetCommandID())) << item.GetText();
    // Each shows the encoding's name, never the letters of its command.
    const UInt32 code = item.GetCommandID();
    EXPECT_NE(item.GetText(), std::string({char(code >> 16), char(code >> 8), char(code)}));
  }
  Choose(window, 611, CodeForEncoding(kCFStringEncodingUTF8));
  EXPECT_EQ(PreferredEncoding.Get(), kCFStringEncodingUTF8);
}

TEST_F(PreferencesWindow, DefaultShortcutPopupNamesTheChosenShortcut) {
  // A main shortcuts list of two.
  init_shortcut_list_windows();
  BookmarkWindow* list = nullptr;
  ASSERT_EQ(
      open_shortcut_list_window("Quolt Shortcuts", Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, false, &list),
      noErr);
  // The list goes, and the main list is again none, however the test ends.
  struct MainList {
    BookmarkWindow* list;
    ::WindowRef saved = sShortcutsWindow;
    ~MainList() {
      sShortcutsWindow = saved;
      close_shortcut_list_window(list);
    }
  } main_list{list};
  sShortcutsWindow = list->window;
  for (const char* name : {"first", "second"}) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, name);
    shortcut_record_set_url(&record, (std::string("ftp://u@") + name + ".example/").c_str());
    record.item_kind = 1;
    record.connection_kind = kShortcutConnectionFTP;
    add_shortcut_record(&record, list);
  }
  PreferencesWindowPane.Set(1);

  // No default shortcut selects the first item.
  DefaultShortcut.Set("");
  Utilities::WindowRef window = OpenPreferences();
  Utilities::ControlRef shortcut = ControlOf(window, 103);
  EXPECT_EQ(shortcut.GetValue(), 1);
  // A chosen shortcut is stored by its name, and shows when the window opens again.
  Utilities::MenuRef menu = shortcut.GetMenu();
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    if (item.GetText() != "second" || item.GetCommandID() != FOUR_CHAR_CODE("DSTC")) continue;
    shortcut.SetValue(item.GetIndex());
    emit WidgetOf<QComboBox>(window, 103)->activated(item.GetIndex() - 1);
    break;
  }
  EXPECT_EQ(DefaultShortcut.Get(), "second");
  EXPECT_EQ(shortcut.GetSelectedItem().GetText(), "second");
  Close(window);
  window = OpenPreferences();
  shortcut = ControlOf(window, 103);
  EXPECT_EQ(shortcut.GetSelectedItem().GetText(), "second");
  // "None" empties the setting and selects the first item again.
  Choose(window, 103, FOUR_CHAR_CODE("-STC"));
  EXPECT_EQ(DefaultShortcut.Get(), "");
  EXPECT_EQ(shortcut.GetValue(), 1);
  Close(window);
}

// The rows a person sees in a pop-up's list, "---" for a separator.
std::vector<std::string> ShownRows(QComboBox* combo) {
  std::vector<std::string> rows;
  auto* list = qobject_cast<QListView*>(combo->view());
  for (int row = 0; row < combo->count(); ++row) {
    if (list != nullptr && list->isRowHidden(row)) continue;
    const bool separator = combo->itemData(row, Qt::AccessibleDescriptionRole).toString() == "separator";
    rows.push_back(separator ? "---" : combo->itemText(row).toStdString());
  }
  return rows;
}

// Rows that show nothing: an empty text, a separator first, last or after
// another.
std::vector<std::string> BlankRows(const std::vector<std::string>& rows) {
  std::vector<std::string> blank;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool separator = rows[i] == "---";
    if (rows[i].empty() || (separator && (i == 0 || i + 1 == rows.size() || rows[i - 1] == "---")))
      blank.push_back("row " + std::to_string(i + 1));
  }
  return blank;
}

// Opening the pop-ups makes no folder, and neither shows a hidden item: the
// Default Shortcut pop-up lists each shortcut once (not its option-key
// variant), and no pop-up has a blank row.
TEST_F(PreferencesWindow, PopupsListEachChoiceOnceAndMakeNoFolder) {
  std::vector<std::string> standard;
  for (OSType type : {OSType(kDesktopFolderType), OSType(kDocumentsFolderType)}) {
    standard.push_back(Utilities::FileRef::FindFolder(kUserDomain, type, true).GetPath());
    std::filesystem::remove_all(standard.back());
  }
  init_shortcut_list_windows();
  BookmarkWindow* list = nullptr;
  ASSERT_EQ(
      open_shortcut_list_window("Quolt Shortcuts", Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, false, &list),
      noErr);
  struct MainList {
    BookmarkWindow* list;
    ::WindowRef saved = sShortcutsWindow;
    ~MainList() {
      sShortcutsWindow = saved;
      close_shortcut_list_window(list);
    }
  } main_list{list};
  sShortcutsWindow = list->window;
  for (const char* name : {"first", "second"}) {
    ShortcutRecord record;
    shortcut_record_init(&record);
    shortcut_record_set_name(&record, name);
    shortcut_record_set_url(&record, (std::string("ftp://u@") + name + ".example/").c_str());
    record.item_kind = 1;
    record.connection_kind = kShortcutConnectionFTP;
    add_shortcut_record(&record, list);
  }
  DefaultShortcut.Set("second");
  UseDownloadFolder.Set(false);
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening == 0 ? "first opening" : "second opening");
    PreferencesWindowPane.Set(1);
    Utilities::WindowRef window = OpenPreferences();
    const std::vector<std::string> shortcuts = ShownRows(WidgetOf<QComboBox>(window, 103));
    EXPECT_EQ(shortcuts, (std::vector<std::string>{"None", "---", "first", "second"}));
    EXPECT_EQ(BlankRows(shortcuts), std::vector<std::string>{});
    ControlOf(window, 1).SwitchToTab(2);
    const std::vector<std::string> folders = ShownRows(WidgetOf<QComboBox>(window, 203));
    EXPECT_EQ(BlankRows(folders), std::vector<std::string>{}) << ::testing::PrintToString(folders);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), "Ask each time"), 1);
    for (const std::string& path : standard) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    Close(window);
  }
  DefaultShortcut.Set("");
}

TEST_F(PreferencesWindow, RetryDelayTakesWholeNumbersUpTo600) {
  RetryDelay.Set(5);
  Utilities::WindowRef window = OpenPreferences();
  ControlOf(window, 1).SwitchToTab(7);
  EXPECT_EQ(ControlOf(window, 715).GetText(), "5");
  Type(window, 715, "42");
  ASSERT_TRUE(RunLoopUntil([] { return RetryDelay.Get() == 42; }));
  // Emptied, the field leaves the setting alone.
  Type(window, 715, "");
  ASSERT_TRUE(RunLoopUntil([&] { return ControlOf(window, 715).GetText().empty(); }));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(RetryDelay.Get(), 42);
  // The 1 of 601 is refused as it is typed.
  Type(window, 715, "601");
  ASSERT_TRUE(RunLoopUntil([&] { return ControlOf(window, 715).GetText() == "60"; }));
  ASSERT_TRUE(RunLoopUntil([] { return RetryDelay.Get() == 60; }));
}

TEST_F(PreferencesWindow, ProxyKindsEnableTheirFieldsAndStoreTheirSettings) {
  struct Case {
    UInt32 command;
    bool use_proxy, use_socks;
    UInt16 socks_version;
    SInt16 proxy_type;
    bool host, port, user, password, direct;
  } cases[] = {
      {FOUR_CHAR_CODE("PXY "), false, false, 0, 0, false, false, false, false, false},
      {FOUR_CHAR_CODE("SX4 "), false, true, 1024, 0, true, true, true, false, true},
      {FOUR_CHAR_CODE("SX43"), false, true, 1072, 0, true, true, true, false, true},
      {FOUR_CHAR_CODE("SX5 "), false, true, 1280, 0, true, true, false, false, true},
      {ProxyTypeToCommand(1), true, false, 0, 1, true, true, true, true, true},
      {ProxyTypeToCommand(2), true, false, 0, 2, true, true, true, true, true},
      {ProxyTypeToCommand(3), true, false, 0, 3, true, true, false, false, true},
      {ProxyTypeToCommand(4), true, false, 0, 4, false, false, true, true, true},
      {ProxyTypeToCommand(5), true, false, 0, 5, true, true, false, false, true},
      {ProxyTypeToCommand(6), true, false, 0, 6, true, true, true, false, true},
      {ProxyTypeToCommand(7), true, false, 0, 7, true, true, true, true, true},
      {ProxyTypeToCommand(8), true, false, 0, 8, true, true, true, true, true},
  };
  ProxyServer.Set("proxy.example:2121");
  SocksGateway.Set("socks.example");
  SocksGatewayPort.Set(1080);
  Utilities::WindowRef window = OpenPreferences();
  ControlOf(window, 1).SwitchToTab(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SocksVersion.Set(1072);
    ProxyType.Set(5);
    Choose(window, 401, FOUR_CHAR_CODE("PXY "));
    for (SInt32 field = 402; field <= 406; ++field) ControlOf(window, field).SetText("left over");
    Choose(window, 401, c.command);
    EXPECT_EQ(UseProxyServer.Get(), c.use_proxy);
    EXPECT_EQ(UseSocksGateway.Get(), c.use_socks);
    if (c.use_socks) {
      EXPECT_EQ(SocksVersion.Get(), c.socks_version);
    }
    if (c.use_proxy) {
      EXPECT_EQ(ProxyType.Get(), c.proxy_type);
    }
    const bool enabled[] = {c.host, c.port, c.user, c.password, c.direct};
    for (SInt32 field = 402; field <= 406; ++field) {
      SCOPED_TRACE(field);
      EXPECT_EQ(ControlOf(window, field).IsEnabled(), enabled[field - 402]);
      EXPECT_EQ(ControlOf(window, field + 50).IsEnabled(), enabled[field - 402]);
      if (!enabled[field - 402]) {
        EXPECT_EQ(ControlOf(window, field).GetText(), "");
      }
    }
    if (c.use_socks) {
      EXPECT_EQ(ControlOf(window, 402).GetText(), "socks.example");
    }
    if (c.use_proxy && c.host) {
      EXPECT_EQ(ControlOf(window, 402).GetText(), "proxy.example");
      EXPECT_EQ(ControlOf(window, 403).GetText(), "2121");
    }
    // What a kind does not use keeps its setting.
    EXPECT_EQ(ProxyServer.Get(), "proxy.example:2121");
    EXPECT_EQ(SocksGateway.Get(), "socks.example");
  }
}

TEST_F(PreferencesWindow, ProxyPortsShowAndStoreTheirDefaultsAsEmpty) {
  UseSocksGateway.Set(false);
  UseProxyServer.Set(true);
  ProxyType.Set(1);
  for (const auto& [server, shown] : {std::pair{"h", ""}, std::pair{"h:21", ""}, std::pair{"h:990", "990"}}) {
    SCOPED_TRACE(server);
    ProxyServer.Set(server);
    Utilities::WindowRef window = OpenPreferences();
    EXPECT_EQ(ControlOf(window, 402).GetText(), "h");
    EXPECT_EQ(ControlOf(window, 403).GetText(), shown);
    Close(window);
  }
  Utilities::WindowRef window = OpenPreferences();
  ControlOf(window, 1).SwitchToTab(4);
  Type(window, 403, "");
  ASSERT_TRUE(RunLoopUntil([] { return ProxyServer.Get() == "h"; }));
  Type(window, 402, "other");
  ASSERT_TRUE(RunLoopUntil([] { return ProxyServer.Get() == "other"; }));
  Type(window, 403, "990");
  ASSERT_TRUE(RunLoopUntil([] { return ProxyServer.Get() == "other:990"; }));
  Close(window);

  UseProxyServer.Set(false);
  UseSocksGateway.Set(true);
  SocksGateway.Set("s");
  SocksGatewayPort.Set(1080);
  window = OpenPreferences();
  ControlOf(window, 1).SwitchToTab(4);
  EXPECT_EQ(ControlOf(window, 403).GetText(), "");
  for (const char* typed : {"1081", "0", "1082", ""}) {
    SCOPED_TRACE(typed);
    const UInt16 expected = std::string(typed) == "0" || std::string(typed).empty() ? 1080 : UInt16(std::stoi(typed));
    Type(window, 403, typed);
    ASSERT_TRUE(RunLoopUntil([&] { return SocksGatewayPort.Get() == expected; }));
  }
  Type(window, 402, "gateway");
  ASSERT_TRUE(RunLoopUntil([] { return SocksGateway.Get() == "gateway"; }));
}

TEST_F(PreferencesWindow, NoticePopupListsTheSoundsFoldersAndStoresTheChoice) {
  // Fixture sounds folders: system, local and the user's own.
  const std::string bark = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources/Bark.aiff";
  const std::string system = *home / "sound-system", local = *home / "sound-local", user = *home / "sound-user";
  for (const std::string& folder : {system, local, user}) std::filesystem::create_directories(folder + "/sounds");
  std::filesystem::copy_file(bark, system + "/sounds/a.aiff", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(bark, system + "/sounds/B.AIFF", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(bark, system + "/sounds/twice.aiff", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(bark, user + "/sounds/twice.aiff", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directories(local + "/sounds/folder.aiff");
  const std::string saved_dirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
  const std::string saved_home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  // The desktop's own data folder stays, least important, for its file types.
  setenv("XDG_DATA_DIRS", (local + ":" + system + ":/usr/share").c_str(), 1);
  setenv("XDG_DATA_HOME", user.c_str(), 1);

  // The sounds of the fixture folders and the application's own.
  auto texts = [&](const Utilities::WindowRef& window) {
    std::vector<std::string> shown;
    Utilities::MenuRef menu = ControlOf(window, 104).GetMenu();
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
      const std::string file = SoundFileTag(item).Get().value_or("");
      if (item.GetCommandID() == FOUR_CHAR_CODE("!SND") &&
          (file.rfind(home->Path(), 0) == 0 || item.GetText() == "Bark"))
        shown.push_back(item.GetText());
    }
    return shown;
  };
  struct Case {
    PrefLong option;
    std::string sound;
    std::string selected_text;  // empty: the fixed item
    UInt32 selected_command;
  } cases[] = {{4, user + "/sounds/twice.aiff", "twice", FOUR_CHAR_CODE("!SND")},
               {4, "Bark", "Bark", FOUR_CHAR_CODE("!SND")},
               {1, "Bark", "", FOUR_CHAR_CODE("!EEP")},
               {2, "", "", FOUR_CHAR_CODE("!NUN")},
               {4, *home / "gone.aiff", "", FOUR_CHAR_CODE("!NUN")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound + " " + std::to_string(c.option));
    NotifyOptions.Set(c.option);
    NotifySound.Set(c.sound);
    Utilities::WindowRef window = OpenPreferences();
    ControlOf(window, 1).SwitchToTab(1);
    std::vector<std::string> shown = texts(window);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Bark", "a", "twice", "twice"}));
    Utilities::MenuItemRef selected = ControlOf(window, 104).GetSelectedItem();
    EXPECT_EQ(selected.GetCommandID(), c.selected_command);
    if (!c.selected_text.empty()) {
      EXPECT_EQ(selected.GetText(), c.selected_text);
    }
    if (c.selected_command == FOUR_CHAR_CODE("!SND")) {
      // The item of that very file, not its namesake in another folder.
      const std::string file =
          c.sound.front() == '/' ? c.sound : std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources/Bark.aiff";
      EXPECT_EQ(SoundFileTag(selected).Get(), file);
    }
    Close(window);
  }

  // A chosen sound stores its full path; the own sound its name.
  Utilities::WindowRef window = OpenPreferences();
  ControlOf(window, 1).SwitchToTab(1);
  Utilities::MenuRef menu = ControlOf(window, 104).GetMenu();
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    if (item.GetText() != "a") continue;
    ControlOf(window, 104).SetValue(item.GetIndex());
    emit WidgetOf<QComboBox>(window, 104)->activated(item.GetIndex() - 1);
    break;
  }
  EXPECT_EQ(NotifyOptions.Get(), 4);
  EXPECT_EQ(NotifySound.Get(), system + "/sounds/a.aiff");
  EXPECT_EQ(ControlOf(window, 104).GetSelectedItem().GetText(), "a");
  Choose(window, 104, FOUR_CHAR_CODE("!EEP"));
  EXPECT_EQ(NotifyOptions.Get(), 1);
  Choose(window, 104, FOUR_CHAR_CODE("!NUN"));
  EXPECT_EQ(NotifyOptions.Get(), 0);
  EXPECT_EQ(ControlOf(window, 104).GetSelectedCommandID(), FOUR_CHAR_CODE("!NUN"));
  setenv("XDG_DATA_DIRS", saved_dirs.c_str(), 1);
  setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
}

TEST_F(PreferencesWindow, DownloadFolderPopupListsStandardAndChosenFolders) {
  const Utilities::FileRef desktop = Utilities::FileRef::FindFolder(kUserDomain, kDesktopFolderType, true);
  // The pop-up lists the standard folders there are.
  Utilities::FileRef::FindFolder(kUserDomain, kDocumentsFolderType, true);
  const Utilities::FileRef downloads = Utilities::FileRef::FindFolder(kUserDomain, kDownloadsFolderType, true);
  auto folder_items = [](const Utilities::WindowRef& window) {
    std::vector<std::string> names;
    Utilities::MenuRef menu = ControlOf(window, 203).GetMenu();
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item)
      if (item.GetCommandID() == FOUR_CHAR_CODE("DNLD")) names.push_back(item.GetText());
    return names;
  };
  // Pane 200 is filled once, when it first shows.
  UseDownloadFolder.Set(false);
  DownloadFolder.Set(Utilities::Alias(desktop));
  PreferencesWindowPane.Set(1);
  Utilities::WindowRef window = OpenPreferences();
  EXPECT_TRUE(folder_items(window).empty());
  ControlOf(window, 1).SwitchToTab(2);
  const std::vector<std::string> standard = folder_items(window);
  ASSERT_EQ(standard.size(), 4u);
  EXPECT_EQ(standard[0], downloads.GetDisplayName());
  EXPECT_EQ(standard[1], desktop.GetDisplayName());
  // Off: ask each time, the folders still listed.
  EXPECT_EQ(ControlOf(window, 203).GetSelectedCommandID(), FOUR_CHAR_CODE("DNLN"));
  // Switching away and back leaves the pop-up as it was.
  UseDownloadFolder.Set(true);
  ControlOf(window, 1).SwitchToTab(1);
  ControlOf(window, 1).SwitchToTab(2);
  EXPECT_EQ(ControlOf(window, 203).GetSelectedCommandID(), FOUR_CHAR_CODE("DNLN"));
  Close(window);

  // A folder inside the Desktop: listed once, after the standard ones, and selected.
  const std::string inside = desktop.GetPath() + "/inside";
  std::filesystem::create_directories(inside);
  DownloadFolder.Set(Utilities::Alias::FromPath(inside));
  for (int opening = 0; opening < 2; ++opening) {
    PreferencesWindowPane.Set(2);
    window = OpenPreferences();
    const std::vector<std::string> names = folder_items(window);
    EXPECT_EQ(std::count(names.begin(), names.end(), "inside"), 1);
    EXPECT_EQ(ControlOf(window, 203).GetSelectedItem().GetText(), "inside");
    Close(window);
  }
  // Three more folders, each the download folder in turn: newest first.
  for (const char* name : {"one", "two", "three"}) {
    std::filesystem::create_directories(*home / name);
    DownloadFolder.Set(Utilities::Alias::FromPath(*home / name));
    window = OpenPreferences();
    Close(window);
  }
  window = OpenPreferences();
  std::vector<std::string> names = folder_items(window);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()),
            (std::vector<std::string>{"three", "two", "one", "inside"}));
  // Choosing one makes it the download folder and turns the setting on.
  UseDownloadFolder.Set(false);
  Close(window);
  window = OpenPreferences();
  Utilities::MenuRef menu = ControlOf(window, 203).GetMenu();
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    if (item.GetText() != "two") continue;
    ControlOf(window, 203).SetValue(item.GetIndex());
    emit WidgetOf<QComboBox>(window, 203)->activated(item.GetIndex() - 1);
    break;
  }
  EXPECT_TRUE(UseDownloadFolder.Get());
  ASSERT_TRUE(DownloadFolder.Get().Resolve().has_value());
  EXPECT_EQ(DownloadFolder.Get().Resolve()->GetPath(), *home / "two");
  EXPECT_EQ(ControlOf(window, 203).GetSelectedItem().GetText(), "two");
  Choose(window, 203, FOUR_CHAR_CODE("DNLN"));
  EXPECT_FALSE(UseDownloadFolder.Get());
  Close(window);

  // A deleted folder leaves the pop-up and comes back when it is there again.
  std::filesystem::remove(*home / "one");
  window = OpenPreferences();
  names = folder_items(window);
  EXPECT_EQ(std::count(names.begin(), names.end(), "one"), 0);
  Close(window);
  std::filesystem::create_directories(*home / "one");
  window = OpenPreferences();
  names = folder_items(window);
  EXPECT_EQ(std::count(names.begin(), names.end(), "one"), 1);

  // A dropped file is refused; a dropped folder is taken and turns the setting on.
  auto drop = [&](const std::string& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QWidget* target = WidgetOf<QComboBox>(window, 203);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    QCoreApplication::processEvents();
    return dropped.isAccepted();
  };
  std::ofstream(*home / "dropped.txt") << "not a folder\n";
  EXPECT_FALSE(drop(*home / "dropped.txt"));
  EXPECT_FALSE(UseDownloadFolder.Get());
  std::filesystem::create_directories(*home / "dropped");
  EXPECT_TRUE(drop(*home / "dropped"));
  EXPECT_TRUE(UseDownloadFolder.Get());
  ASSERT_TRUE(DownloadFolder.Get().Resolve().has_value());
  EXPECT_EQ(DownloadFolder.Get().Resolve()->GetPath(), *home / "dropped");
  EXPECT_EQ(ControlOf(window, 203).GetSelectedItem().GetText(), "dropped");
}

TEST_F(PreferencesWindow, TextEditorPopupListsChosenEditorsAndSetsTheTypesEditor) {
  // Desktop entries where the desktop finds applications.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string apps =
      (data_home != nullptr ? std::string(data_home) : std::string(std::getenv("HOME")) + "/.local/share") +
      "/applications";
  std::filesystem::create_directories(apps);
  for (const char* name : {"first", "second"})
    std::ofstream(apps + "/" + name + "-editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=" << name << " editor\nExec=true %f\n";
  const ApplicationRef first(*Utilities::Alias::FromPath(apps + "/first-editor.desktop").Resolve());
  const ApplicationRef second(*Utilities::Alias::FromPath(apps + "/second-editor.desktop").Resolve());
  auto user_items = [](const Utilities::WindowRef& window) {
    std::vector<std::string> names;
    Utilities::MenuRef menu = ControlOf(window, 712).GetMenu();
    Utilities::MenuItemRef item = menu.GetItemWithCommandID(FOUR_CHAR_CODE("USR{")) + 1;
    for (; item.GetCommandID() != FOUR_CHAR_CODE("}USR"); ++item) names.push_back(item.GetText());
    return names;
  };
  PreferencesWindowPane.Set(7);
  for (const ApplicationRef& editor : {first, second}) {
    LazyType("public.text").Resolve().SetPreferredEditor(editor);
    Utilities::WindowRef window = OpenPreferences();
    ApplicationRef shown = editor;
    EXPECT_EQ(ControlOf(window, 712).GetSelectedItem().GetText(), shown.GetName());
    EXPECT_TRUE(ControlOf(window, 712)
                    .GetMenu()
                    .GetItemWithCommandID(FOUR_CHAR_CODE("TEDN"))
                    .TestAttributes(kMenuItemAttrHidden));
    Close(window);
  }
  // Both stay listed while the program runs, the newest first; choosing one
  // makes it the editor of text files.
  Utilities::WindowRef window = OpenPreferences();
  EXPECT_EQ(user_items(window), (std::vector<std::string>{"second editor", "first editor"}));
  Utilities::MenuRef menu = ControlOf(window, 712).GetMenu();
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    if (item.GetText() != "first editor") continue;
    ControlOf(window, 712).SetValue(item.GetIndex());
    emit WidgetOf<QComboBox>(window, 712)->activated(item.GetIndex() - 1);
    break;
  }
  ReloadFileTypes();
  std::optional<ApplicationRef> preferred = LazyType("public.text").Resolve().GetPreferredEditor();
  ASSERT_TRUE(preferred.has_value());
  EXPECT_TRUE(*preferred == first);
  EXPECT_EQ(ControlOf(window, 712).GetSelectedItem().GetText(), "first editor");
}

namespace {

// Drags the file over the control and drops it there; whether the control
// took it.
bool DropFile(const Utilities::WindowRef& window, SInt32 control, const std::string& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  QWidget* target = WidgetOf<QComboBox>(window, control);
  if (target == nullptr) return false;
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &dropped);
  QCoreApplication::processEvents();
  return dropped.isAccepted();
}

// Chooses the pop-up's item with the text as the user does.
void ChooseText(const Utilities::WindowRef& window, SInt32 popup, const std::string& text) {
  Utilities::MenuRef menu = ControlOf(window, popup).GetMenu();
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    if (item.GetText() != text) continue;
    ControlOf(window, popup).SetValue(item.GetIndex());
    emit WidgetOf<QComboBox>(window, popup)->activated(item.GetIndex() - 1);
    return;
  }
  ADD_FAILURE() << "no item " << text;
}

// The texts of the shown items between the section's two markers.
std::vector<std::string> SectionItems(const Utilities::WindowRef& window, SInt32 popup, bool user_section) {
  std::vector<std::string> names;
  Utilities::MenuRef menu = ControlOf(window, popup).GetMenu();
  const UInt32 begin = user_section ? FOUR_CHAR_CODE("USR{") : FOUR_CHAR_CODE("BLT{");
  const UInt32 end = user_section ? FOUR_CHAR_CODE("}USR") : FOUR_CHAR_CODE("}BLT");
  Utilities::MenuItemRef item = menu.GetItemWithCommandID(begin) + 1;
  for (; item.GetCommandID() != end; ++item) names.push_back(item.GetText());
  return names;
}

// What the desktop itself answers for the scheme's default handler.
std::string DefaultHandler(const std::string& scheme) {
  std::string output;
  if (FILE* pipe = popen(("xdg-mime query default x-scheme-handler/" + scheme).c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(PreferencesWindow, HelperPopupsListTheSchemesHandlersAndMakeTheChoiceTheDefault) {
  ASSERT_EQ(system("command -v xdg-mime >/dev/null"), 0)
      << "xdg-mime (xdg-utils, installed by scripts/deps) is missing";
  // Desktop entries in data folders of the test's own; the desktop's
  // associations live in the test's configuration folder.
  const std::string data = *home / "helper-data";
  const std::string user_data = data + "/user", system_data = data + "/system";
  ScopedVariable data_home("XDG_DATA_HOME", user_data);
  ScopedVariable data_dirs("XDG_DATA_DIRS", system_data);
  ScopedVariable desktop("XDG_CURRENT_DESKTOP", "");
  for (const std::string& folder : {user_data, system_data})
    std::filesystem::create_directories(folder + "/applications");
  // The kinds of files still come from the system's MIME database.
  std::filesystem::create_directory_symlink("/usr/share/mime", system_data + "/mime");
  auto entry = [](const std::string& folder, const std::string& id, const std::string& name, const std::string& types) {
    std::ofstream(folder + "/applications/" + id)
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true %u\nMimeType=" << types << "\n";
  };
  entry(user_data, "alpha-sftp.desktop", "Alpha", "x-scheme-handler/sftp;");
  entry(user_data, "beta-sftp.desktop", "Beta", "x-scheme-handler/sftp;");
  entry(system_data, "beta-sftp.desktop", "Beta", "x-scheme-handler/sftp;");
  entry(user_data, "quolt.desktop", "Quolt", "x-scheme-handler/sftp;");
  entry(user_data, "gamma.desktop", "Gamma", "text/html;");
  entry(user_data, "delta.desktop", "Delta", "image/png;");
  entry(user_data, "writer.desktop", "Writer", "text/plain;");
  std::ofstream(*home / "notes.txt") << "some text\n";
  ResetInternetConfigSnapshot();

  // Two handlers, the one with two copies labelled with its folder; this
  // program only in its own section; no helper yet.
  PreferencesWindowPane.Set(1);
  Utilities::WindowRef window = OpenPreferences();
  EXPECT_EQ(SectionItems(window, 102, false), (std::vector<std::string>{"Alpha", "Beta (" + user_data + ")"}));
  EXPECT_EQ(SectionItems(window, 102, true), (std::vector<std::string>{"Quolt"}));
  // Nothing opens ftp URLs yet.
  EXPECT_EQ(ControlOf(window, 101).GetSelectedCommandID(), FOUR_CHAR_CODE("HLPN"));

  // A choice is the desktop's default at once and hides "No helper".
  ChooseText(window, 102, "Alpha");
  EXPECT_EQ(DefaultHandler("sftp"), "alpha-sftp.desktop");
  EXPECT_EQ(ControlOf(window, 102).GetSelectedItem().GetText(), "Alpha");
  EXPECT_TRUE(ControlOf(window, 102)
                  .GetMenu()
                  .GetItemWithCommandID(FOUR_CHAR_CODE("HLPN"))
                  .TestAttributes(kMenuItemAttrHidden));

  // An application that does not list the scheme, dropped: it follows this
  // program, and stays there while the program runs.
  EXPECT_TRUE(DropFile(window, 102, user_data + "/applications/gamma.desktop"));
  EXPECT_EQ(DefaultHandler("sftp"), "gamma.desktop");
  for (int opening = 0; opening < 2; ++opening) {
    EXPECT_EQ(SectionItems(window, 102, true), (std::vector<std::string>{"Quolt", "Gamma"}));
    EXPECT_EQ(ControlOf(window, 102).GetSelectedItem().GetText(), "Gamma");
    Close(window);
    window = OpenPreferences();
  }
  ChooseText(window, 102, "Quolt");
  EXPECT_EQ(DefaultHandler("sftp"), "quolt.desktop");
  EXPECT_EQ(ControlOf(window, 102).GetSelectedItem().GetText(), "Quolt");

  // Another unlisted application, chosen with the sheet: it follows this
  // program, ahead of the one chosen before.
  Choose(window, 102, FOUR_CHAR_CODE("HLPO"));
  QFileDialog* sheet = nullptr;
  ASSERT_TRUE(RunLoopUntil([&] {
    for (QFileDialog* dialog : QuoltWidgetOfWindow(window.Get())->findChildren<QFileDialog*>())
      if (dialog->isVisible()) sheet = dialog;
    return sheet != nullptr;
  }));
  // Until the choice the pop-up shows the present helper.
  EXPECT_EQ(ControlOf(window, 102).GetSelectedItem().GetText(), "Quolt");
  sheet->setDirectory(QString::fromStdString(user_data + "/applications"));
  sheet->selectFile(QString::fromStdString(user_data + "/applications/delta.desktop"));
  static_cast<QDialog*>(sheet)->accept();
  ASSERT_TRUE(RunLoopUntil([&] { return DefaultHandler("sftp") == "delta.desktop"; })) << DefaultHandler("sftp");
  EXPECT_EQ(SectionItems(window, 102, true), (std::vector<std::string>{"Quolt", "Delta", "Gamma"}));
  EXPECT_EQ(ControlOf(window, 102).GetSelectedItem().GetText(), "Delta");

  // A folder names no application and is refused. A text document dropped on
  // the ftp pop-up makes the application that opens it the helper; dropped
  // on the text editor pop-up, the text editor.
  EXPECT_FALSE(DropFile(window, 101, data));
  EXPECT_TRUE(DropFile(window, 101, *home / "notes.txt"));
  EXPECT_EQ(DefaultHandler("ftp"), "writer.desktop");
  EXPECT_EQ(ControlOf(window, 101).GetSelectedItem().GetText(), "Writer");
  EXPECT_TRUE(ControlOf(window, 101)
                  .GetMenu()
                  .GetItemWithCommandID(FOUR_CHAR_CODE("HLPN"))
                  .TestAttributes(kMenuItemAttrHidden));
  EXPECT_TRUE(DropFile(window, 712, *home / "notes.txt"));
  ReloadFileTypes();
  std::optional<ApplicationRef> editor = LazyType("public.text").Resolve().GetPreferredEditor();
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->GetBundleID(), "writer");
  Close(window);
  ResetInternetConfigSnapshot();
}
