// The application's own commands and the states of the menu bar's items
// when no window claims them: the menu bar of the nib "Quolt" opens menu by
// menu as a person would open it, and each item shows the state the
// application gives it.
#include "tests/app/appcmds/app_commands_test_support.h"

#include "app/AppCommands.h"
#include "core/Errors.h"
#include "engine/OpenConnections.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/Files/Files.h"
#include "tests/app/help_browser_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

std::string Name(UInt32 id) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(id >> shift);
    name += c < 0x80 ? std::string(1, char(c)) : "\\x" + std::to_string(c);
  }
  return name;
}

// Opens every menu of the bar and its submenus, so that each item asks for
// its state.
void OpenEveryMenu(const Utilities::MenuRef& menu) {
  for (MenuItemIndex index = 1; index <= menu.CountItems(); ++index) {
    Utilities::MenuItemRef item = menu.GetItem(index);
    if (!item.HasSubmenu()) continue;
    Utilities::MenuRef submenu = item.GetSubmenu();
    Q_EMIT QuoltQMenuOfMenu(submenu.Get())->aboutToShow();
    OpenEveryMenu(submenu);
  }
}

TEST(ApplicationCommands, WithNoWindowTheMenuBarShowsTheApplicationsStates) {
  ASSERT_EQ(FrontWindow(), nullptr);
  IBNib nib("Quolt");
  Utilities::Menu bar = nib.CreateMenu("Main Menu Bar");
  // The nib spells the Mac Roman 'ƒ' of the Mirror command as its byte.
  ASSERT_TRUE(bar.FindItemWithCommandID(0x4D52C421).has_value());
  EXPECT_EQ(kCommandMirror, 0x4D52C421u);
  OpenEveryMenu(bar);

  struct Case {
    UInt32 id;
    bool enabled;
    bool shown;
    std::optional<bool> dynamic;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {kCommandGetFile, true, true, true, std::nullopt},
      {kCommandGetSelection, false, false, false, std::nullopt},
      {kCommandGetOther, false, false, false, std::nullopt},
      {kCommandPut, false, true, std::nullopt, std::nullopt},
      {kCommandQuit, true, true, std::nullopt, std::nullopt},
      {kCommandNewShortcutList, true, true, std::nullopt, std::nullopt},
      {kCommandOpen, true, true, std::nullopt, std::nullopt},
      {kCommandMirror, true, true, std::nullopt, std::nullopt},
      // Their windows are not in the program yet.
      {kCommandPageSetup, false, true, std::nullopt, std::nullopt},
      {kCommandPreferences, false, true, std::nullopt, std::nullopt},
      {FOUR_CHAR_CODE("save"), false, true, std::nullopt, "Save"},
      {FOUR_CHAR_CODE("svas"), false, true, std::nullopt, "Save As..."},
      {FOUR_CHAR_CODE("copy"), false, true, true, std::nullopt},
      {FOUR_CHAR_CODE("clos"), false, true, std::nullopt, std::nullopt},
      {FOUR_CHAR_CODE("FND!"), false, true, std::nullopt, std::nullopt},
      // No character palette here: as on systems that had none.
      {kCommandCharacterPalette, false, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.id));
    std::optional<Utilities::MenuItemRef> item = bar.FindItemWithCommandID(c.id);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->IsEnabled(), c.enabled);
    EXPECT_EQ(!item->TestAttributes(kMenuItemAttrHidden), c.shown);
    if (c.dynamic) {
      EXPECT_EQ(item->TestAttributes(kMenuItemAttrDynamic), *c.dynamic);
    }
    if (c.text) {
      EXPECT_EQ(item->GetText(), *c.text);
    }
  }
}

TEST(ApplicationCommands, AHandlerThatThrowsShowsAnAlertAndTheProgramGoesOn) {
  OpenConnectionHooks& hooks = open_connection_hooks();
  auto saved = hooks.run_new_connection_dialog;
  hooks.run_new_connection_dialog = [](const std::string&, TransferWindow*, const ShortcutRecord*, SInt16,
                                       bool) -> std::optional<ShortcutRecord> { ThrowWithReport(OSError(ioErr)); };
  std::string alert_text;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* alert = QApplication::activeModalWidget();
    if (alert == nullptr || ButtonTitled(alert, "OK") == nullptr) return;
    answer.stop();
    alert_text = TextsOf(alert);
    ButtonTitled(alert, "OK")->click();
  });
  answer.start(20);
  EXPECT_TRUE(SendApplicationCommand(kCommandNew));
  hooks.run_new_connection_dialog = saved;
  EXPECT_FALSE(answer.isActive());
  EXPECT_NE(alert_text.find("an input or output error occurred"), std::string::npos) << alert_text;

  // The next command is carried out as ever.
  bool ran = false;
  hooks.run_new_connection_dialog = [&](const std::string& title, TransferWindow*, const ShortcutRecord*, SInt16,
                                        bool) -> std::optional<ShortcutRecord> {
    ran = title == "New Connection";
    return std::nullopt;
  };
  EXPECT_TRUE(SendApplicationCommand(kCommandNew));
  hooks.run_new_connection_dialog = saved;
  EXPECT_TRUE(ran);
}

TEST(ApplicationCommands, GetFileAsksForTheURLOfWhatToGet) {
  EXPECT_TRUE(SendApplicationCommand(kCommandGetFile));
  QPointer<QWidget> dialog;
  ASSERT_TRUE(RunLoopUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && TextsOf(widget).find("Get items at URL:") != std::string::npos) dialog = widget;
    return dialog != nullptr;
  }));
  QPushButton* cancel = ButtonTitled(dialog, "Cancel");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  // The dialog goes once its command is over.
  EXPECT_TRUE(RunLoopUntil([&] { return dialog == nullptr; }));
}

// 'HLP!' from a control opens the anchor its nib names in the program's help
// book (the Mirror window's Help button); from elsewhere it does nothing.
TEST(ApplicationCommands, AControlsHelpButtonOpensItsAnchorAndNoOtherHelpCommandDoes) {
  RecordingHelpBrowser browser("help-browser");
  const std::string record = browser.Record();
  ASSERT_EQ(RecordingHelpBrowser::RegisterHelpBook(), noErr);

  EXPECT_TRUE(SendApplicationCommand(FOUR_CHAR_CODE("HLP!")));
  IBNib nib("Mirror");
  Utilities::Window mirror = nib.CreateWindow("Mirror Window");
  QPushButton* help = ButtonTitled(QuoltWidgetOfWindow(mirror.Get()), "?");
  ASSERT_NE(help, nullptr);
  help->click();
  ASSERT_TRUE(RunLoopUntil([&] { return std::filesystem::exists(record) && !testpeers::ReadFile(record).empty(); }));
  const std::string opened = testpeers::ReadFile(record);
  // One page only: the command that came from no control opened none.
  EXPECT_EQ(opened.find('\n'), opened.size() - 1) << opened;
  EXPECT_TRUE(opened.starts_with("file://")) << opened;
  EXPECT_NE(opened.find("/QuoltHelp/Concepts/Mirroring.html#Concepts/Mirroring"), std::string::npos) << opened;
}

}  // namespace
