// Every window's standard commands, and the masking that sends an inactive
// window's commands to the application with their own IDs.
#include "app/WindowCommands.h"

#include "app/QuitSequence.h"

#include "platform/AppleHelp/AppleHelp.h"
#include "platform/Files/Files.h"
#include "platform/HIToolbox/HIToolboxObjects.h"
#include "tests/app/help_browser_test_support.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/TextWindow.h"
#include "windows/items/MirrorWindow.h"

#include <QTest>
#include <QWidget>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <vector>

using namespace window_shell_test;

namespace {

testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("window-commands-test"));

constexpr UInt32 kRefresh = FOUR_CHAR_CODE("RFD!");
constexpr UInt32 kFindAgain = FOUR_CHAR_CODE("GND!");
constexpr UInt32 kStop = FOUR_CHAR_CODE("STOP");

TextWindowRef NewShownTextWindow(const char* title, SInt16 offset) {
  std::optional<TextWindowRef> window;
  EXPECT_EQ(noErr,
            NewTextWindow(window, title,
                          Rect{SInt16(60 + offset), SInt16(40 + offset), SInt16(300 + offset), SInt16(440 + offset)},
                          false, std::nullopt));
  window->Show();
  return *window;
}

// The commands each target saw, by the ID it saw.
struct Seen {
  std::vector<UInt32> window, application, status;
};

}  // namespace

class WindowCommands : public WindowShellTest {};

TEST_F(WindowCommands, AnInactiveWindowsCommandsGoToTheApplicationWithTheirOwnIDs) {
  StartWindowShell();
  TextWindowRef window = NewShownTextWindow("masked", 0);
  Seen seen;
  // The window's own handlers; the masked ID means nothing to them.
  window.InstallCommandHandler([&](const HICommandExtended& command) {
    if (command.commandID == kCommandMasked) return false;
    seen.window.push_back(command.commandID);
    return command.commandID == kFindAgain;
  });
  window.InstallCommandUpdateHandler([&](const HICommandExtended& command) {
    if (command.commandID == kCommandMasked) return false;
    seen.status.push_back(command.commandID);
    return command.commandID == kStop;
  });
  EventHandlerRef application =
      Utilities::EventTarget::GetApplicationTarget().InstallCommandHandler([&](const HICommandExtended& command) {
        seen.application.push_back(command.commandID);
        return command.commandID == kRefresh;
      });

  // A real deactivation: another window comes to the front.
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));
  EXPECT_FALSE(IsWindowCommandMasked(window));
  TextWindowRef other = NewShownTextWindow("front", 40);
  other.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(other.Get())));
  ASSERT_TRUE(IsWindowCommandMasked(window));
  // A second deactivation installs nothing more.
  Utilities::Event deactivated = Utilities::Event::Create(kEventClassWindow, kEventWindowDeactivated);
  deactivated.SetWindow(window);
  window.SendEvent(deactivated);

  EventTargetRef target = window.GetEventTarget();
  EXPECT_TRUE(SendCommand(target, kEventCommandProcess, kRefresh));
  EXPECT_TRUE(seen.window.empty()) << "the window's own handlers saw only the masked command";
  EXPECT_EQ(seen.application, std::vector<UInt32>{kRefresh});

  EXPECT_TRUE(SendCommand(target, kEventCommandProcess, kFindAgain));
  EXPECT_EQ(seen.window, std::vector<UInt32>{kFindAgain});

  // A sheet's answer comes while its window is still inactive: the handler
  // waiting for it sees it as it is, and a menu's OK stays masked.
  seen.window.clear();
  SendCommand(target, kEventCommandProcess, kHICommandOK, 0);
  SendCommand(target, kEventCommandProcess, kHICommandCancel, 0);
  SendCommand(target, kEventCommandProcess, kHICommandOK, kHICommandFromMenu);
  EXPECT_EQ(seen.window, (std::vector<UInt32>{kHICommandOK, kHICommandCancel}));
  seen.window = {kFindAgain};
  seen.application.clear();

  EXPECT_TRUE(SendCommand(target, kEventCommandUpdateStatus, kStop, kHICommandFromControl));
  EXPECT_EQ(seen.status, std::vector<UInt32>{kStop}) << "a toolbar Stop takes its state from the window";
  SendCommand(target, kEventCommandUpdateStatus, kStop, kHICommandFromMenu);
  EXPECT_EQ(seen.status.size(), 1u) << "the menu's Stop is masked";

  // Activation takes the mask away, both installations of it.
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));
  EXPECT_FALSE(IsWindowCommandMasked(window));
  seen = {};
  SendCommand(target, kEventCommandProcess, kRefresh);
  EXPECT_EQ(seen.window, std::vector<UInt32>{kRefresh});
  SendCommand(target, kEventCommandUpdateStatus, kStop, kHICommandFromMenu);
  EXPECT_EQ(seen.status, std::vector<UInt32>{kStop});
  RemoveEventHandler(application);
}

TEST_F(WindowCommands, CloseAllAsksTheVisibleProgramWindowsAndDialogsOnly) {
  StartWindowShell();
  std::map<::WindowRef, OSType> asked;
  auto watch = [&](const Utilities::WindowRef& window) {
    window.InstallWindowCloseHandler([&asked, w = window.Get()](Utilities::EventRef event) {
      asked[w] = event.GetParameter<Utilities::eventParamCloseSaveOption>();
      return true;  // kept open: the test only looks at who was asked
    });
  };
  TextWindowRef first = NewShownTextWindow("first", 0);
  TextWindowRef second = NewShownTextWindow("second", 30);
  std::optional<TextWindowRef> hidden;
  ASSERT_EQ(noErr, NewTextWindow(hidden, "hidden", Rect{60, 40, 300, 440}, false, std::nullopt));
  struct Made {
    const char* name;
    WindowClass windowClass;
    SInt16 kind;
    bool asked;
  };
  const Made made[] = {{"dialog", kMovableModalWindowClass, 2, true},
                       {"palette", kFloatingWindowClass, 10, false},
                       {"kind five", kDocumentWindowClass, 5, false},
                       {"kind seven", kDocumentWindowClass, 7, false}};
  std::vector<std::pair<const Made*, Utilities::WindowRef>> others;
  for (const Made& m : made) {
    auto* widget = new QWidget;
    widget->setWindowTitle(m.name);
    widget->resize(200, 120);
    Utilities::WindowRef window(hitoolbox::WindowOf(widget, m.windowClass));
    window.SetKind(m.kind);
    window.Show();
    others.emplace_back(&m, window);
  }
  for (const Utilities::WindowRef& w :
       {Utilities::WindowRef(first), Utilities::WindowRef(second), Utilities::WindowRef(*hidden)})
    watch(w);
  for (auto& [m, w] : others) watch(w);

  ASSERT_TRUE(SendCommand(first.GetEventTarget(), kEventCommandProcess, kCommandCloseAll));
  ASSERT_TRUE(RunLoopUntil([&] { return asked.size() >= 3; }));
  // What was posted has arrived once the queue is empty.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(asked[first.Get()], kSaveOptionAsk);
  EXPECT_EQ(asked[second.Get()], kSaveOptionAsk);
  EXPECT_EQ(asked.count(hidden->Get()), 0u) << "hidden windows are not asked";
  for (auto& [m, w] : others) {
    SCOPED_TRACE(m->name);
    EXPECT_EQ(asked.count(w.Get()), m->asked ? 1u : 0u);
    if (m->asked) {
      EXPECT_EQ(asked[w.Get()], kSaveOptionAsk);
    }
  }
  for (auto& [m, w] : others) DisposeWindow(w.Get());
}

TEST_F(WindowCommands, StandardItemsFollowTheWindow) {
  StartWindowShell();
  TextWindowRef window = NewShownTextWindow("items", 0);
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));

  // A menu of the standard items, asked for their state as a menu opening does.
  Utilities::Menu menu(MenuID(0), 0);
  std::map<UInt32, Utilities::MenuItemRef> items;
  for (UInt32 command :
       {kCommandClose, kCommandCloseAll, kCommandWindowHelp, kCommandShowToolbar, kCommandHideToolbar}) {
    Utilities::MenuItemRef item = menu.Append("item", false);
    item.SetCommandID(command);
    items.emplace(command, item);
  }
  auto update = [&] {
    for (auto& [command, item] : items)
      SendCommand(window.GetEventTarget(), kEventCommandUpdateStatus, command, kHICommandFromMenu, menu.Get(),
                  item.GetIndex());
  };

  update();
  EXPECT_TRUE(items.at(kCommandClose).IsEnabled());
  EXPECT_TRUE(items.at(kCommandCloseAll).IsEnabled());
  EXPECT_EQ(items.at(kCommandWindowHelp).GetText(), "Window Help");
  EXPECT_FALSE(items.at(kCommandWindowHelp).IsEnabled());
  EXPECT_FALSE(items.at(kCommandShowToolbar).IsEnabled()) << "no toolbar";
  EXPECT_FALSE(items.at(kCommandHideToolbar).IsEnabled());

  Utilities::WindowPropertyTag<std::string>(window, Utilities::kApplicationPropertyCreator, FOUR_CHAR_CODE("HLPT"))
      .Set("Text Window Help");
  update();
  EXPECT_EQ(items.at(kCommandWindowHelp).GetText(), "Text Window Help");
  EXPECT_TRUE(items.at(kCommandWindowHelp).IsEnabled());

  // A window without a close box, made so before it shows.
  std::optional<TextWindowRef> boxless;
  ASSERT_EQ(noErr, NewTextWindow(boxless, "no close box", Rect{90, 70, 330, 470}, false, std::nullopt));
  boxless->ClearAttributes(kWindowCloseBoxAttribute);
  boxless->Show();
  boxless->Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(boxless->Get())));
  std::swap(window, *boxless);
  update();
  EXPECT_FALSE(items.at(kCommandClose).IsEnabled()) << "no close box";
  EXPECT_FALSE(items.at(kCommandCloseAll).IsEnabled());
  std::swap(window, *boxless);
  window.Select();
  ASSERT_TRUE(RunLoopUntil([&] { return window.IsActive() && !IsWindowCommandMasked(window); }));

  QuoltWidgetOfWindow(window.Get())->setWindowModality(Qt::ApplicationModal);
  update();
  EXPECT_FALSE(items.at(kCommandClose).IsEnabled()) << "application-modal";
  QuoltWidgetOfWindow(window.Get())->setWindowModality(Qt::NonModal);

  // A sheet never closes by 'clos'.
  TextWindowRef sheetOwner = NewShownTextWindow("owner", 30);
  InstallSheetCommandHandlers(sheetOwner, window);
  update();
  EXPECT_FALSE(items.at(kCommandClose).IsEnabled());
}

// Help > Window Help stands for the front window's help: with the Mirror
// window in front it is "Mirror Help" and opens the page its Help button
// opens; the transcript has no help of its own.
TEST_F(WindowCommands, WindowHelpOpensTheMirrorWindowsPage) {
  RecordingHelpBrowser browser("window-help");
  const std::string record = browser.Record();
  ASSERT_EQ(RecordingHelpBrowser::RegisterHelpBook(), noErr);
  StartWindowShell();
  // The item of the Help menu that the program puts last in its menu bar.
  Utilities::Menu help = IBNib("Quolt").CreateMenu("Help Menu");
  std::optional<Utilities::MenuItemRef> found = help.FindItemWithCommandID(kCommandWindowHelp);
  ASSERT_TRUE(found.has_value()) << "no Window Help in the Help menu";
  const Utilities::MenuItemRef item = *found;
  auto update = [&](const Utilities::WindowRef& window) {
    SendCommand(window.GetEventTarget(), kEventCommandUpdateStatus, kCommandWindowHelp, kHICommandFromMenu,
                item.GetMenu().Get(), item.GetIndex());
  };

  TextWindowRef plain = NewShownTextWindow("no help", 0);
  update(plain);
  EXPECT_EQ(item.GetText(), "Window Help");
  EXPECT_FALSE(item.IsEnabled());

  install_mirror_window({InstallWindowCommandHandlers, nullptr});
  OpenMirrorWindow(false, false);
  ::WindowRef front = FrontWindow();
  ASSERT_NE(front, nullptr);
  const Utilities::WindowRef mirror(front);
  ASSERT_TRUE(QuoltWidgetOfWindow(mirror.Get())->windowTitle().startsWith("Mirror"));
  update(mirror);
  EXPECT_EQ(item.GetText(), "Mirror Help");
  EXPECT_TRUE(item.IsEnabled());
  EXPECT_TRUE(SendCommand(mirror.GetEventTarget(), kEventCommandProcess, kCommandWindowHelp));
  ASSERT_TRUE(RunLoopUntil([&] { return std::filesystem::exists(record) && !testpeers::ReadFile(record).empty(); }));
  const std::string opened = testpeers::ReadFile(record);
  EXPECT_NE(opened.find("/QuoltHelp/Concepts/Mirroring.html#Concepts/Mirroring"), std::string::npos) << opened;
  DisposeWindow(mirror.Get());
  DisposeWindow(plain.Get());
}

TEST_F(WindowCommands, ToolbarCommandsHideAndShowTheToolbar) {
  StartWindowShell();
  auto [record, window] = OpenTransferWindow("toolbar.example.org", Rect{60, 40, 420, 640});
  // As the transfer window module does for its windows.
  InstallWindowCommandHandlers(window);
  ASSERT_TRUE(window.GetToolbar());
  ASSERT_TRUE(window.IsToolbarVisible());
  EXPECT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, kCommandHideToolbar));
  EXPECT_FALSE(window.IsToolbarVisible());
  EXPECT_TRUE(SendCommand(window.GetEventTarget(), kEventCommandProcess, kCommandShowToolbar));
  EXPECT_TRUE(window.IsToolbarVisible());
  close_transfer_window_now(record);
}
