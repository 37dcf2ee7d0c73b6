/*
 * Opens, keeps and closes the single Preferences window. The Preferences command leads to
 * ShowPreferencesWindow, which brings an open window to the front or else builds one, binds its
 * controls, places it and only then records it as the open one. Choices in its pop-ups are turned
 * into menu commands and come back through the window's command handler to
 * HandlePreferencesCommand. Closing stores the pane in front, saves the settings and clears the
 * record, so the next command builds a new window.
 */
#include "windows/prefs/PreferencesWindow.h"

#include "core/ErrorHandling.h"
#include "engine/ConnectionErrors.h"
#include "files/types/TypeRegistry.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "scripting/ScriptRecording.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/WindowUtilities.h"
#include "windows/prefs/PreferencesWindowParts.h"

#include <memory>
#include <vector>

using namespace prefs_window;

namespace {

constexpr UInt32 kCommandPreferences = FOUR_CHAR_CODE("pref");
constexpr UInt32 kCommandClose = FOUR_CHAR_CODE("clos");
constexpr SInt16 kPreferencesWindowKind = 15;
constexpr OSType kTabNumberTag = FOUR_CHAR_CODE("TAB#");

// Owns the open window; null means none is open. It is returned by reference so that callers can
// fill or clear it.
std::unique_ptr<Utilities::Window>& ThePreferencesWindow() {
  static std::unique_ptr<Utilities::Window> window;
  return window;
}

// The pane is read while the tabs still exist and stored before the save, so that it reaches the
// disk with the other settings.
void PreferencesWindowClosed(const Utilities::WindowRef& window) {
  PreferencesWindowPane.Set(PrefULong(ControlOf(window, kTabs).GetCurrentTab()));
  // SavePreferences reports its own failure; the window closes all the same.
  SavePreferences();
  if (std::unique_ptr<Utilities::Window>& instance = ThePreferencesWindow()) {
    // Release gives up the window without disposing of it, as it is already closing; reset then
    // frees just the wrapper.
    instance->Release();
    instance.reset();
  }
}

// A choice in a pop-up goes to the window as the command of the chosen item,
// from that pop-up's menu, as if the menu had sent it.
void ForwardPopupChoices(const Utilities::WindowRef& window) {
  for (SInt32 number : {kFTPHelperPopup, kSFTPHelperPopup, kDefaultShortcutPopup, kNotificationPopup,
                        kDownloadModePopup, kDataFilesModePopup, kDownloadFolderPopup, kLineEndingsPopup,
                        kUploadFormatPopup, kProxyPopup, kEncodingPopup, kTextEditorPopup, kImageEditorPopup}) {
    Utilities::ControlRef popup = ControlOf(window, number);
    window.InstallControlHitHandler(popup, [](Utilities::ControlRef hit, Utilities::EventRef) {
      // Item numbers start at 1. A value of 0 or one past the last item names no item, so the hit
      // ends here and no command is sent.
      const SInt32 index = hit.GetValue();
      const Utilities::MenuRef menu = hit.GetMenu();
      if (index < 1 || index > menu.CountItems()) return true;
      HICommandExtended command{};
      // Marks the source as a menu, which tells the receiver that the menu and item number below
      // are filled in. IsFromPopup later depends on that menu.
      command.attributes = kHICommandFromMenu;
      command.commandID = menu.GetItem(MenuItemIndex(index)).GetCommandID();
      command.source.menu.menuRef = menu.Get();
      command.source.menu.menuItemIndex = MenuItemIndex(index);
      ::EventRef event = nullptr;
      CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                  &event);
      SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
      // The event is delivered before this call returns, so it can be released right after.
      SendEventToEventTarget(event, hit.GetEventTarget());
      ReleaseEvent(event);
      return true;
    });
  }
}

std::unique_ptr<Utilities::Window> CreatePreferencesWindow() {
  auto window = std::make_unique<Utilities::Window>(IBNib("Preferences").CreateWindow("Preferences Window").Release());
  // Failures of the window's handlers show as alerts; the change stops there.
  CapturedErrorHandlerScope errors{ErrorHandler(show_current_exception_alert)};
  // The handlers capture this plain reference and not the owning pointer, which is moved into
  // ThePreferencesWindow once the window is ready.
  const Utilities::WindowRef ref(window->Get());
  window->SetKind(kPreferencesWindowKind);
  if (const auto& install = preferences_window_shell_hooks().install_window_commands) install(window->Get());
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(*window, [ref] {
    PreferencesWindowClosed(ref);
    return true;
  });
  // Each pane knows its tab by its place among the tabs.
  Utilities::ControlRef tabs = ControlOf(ref, kTabs);
  // Tabs count from 1, so the third pane gets the number 3. The number is copied into an SInt32
  // because the property is written with that size.
  for (UInt16 tab = 1; tab <= tabs.CountTabs(); ++tab) {
    const SInt32 number = tab;
    tabs.GetSubControl(tab).SetProperty(Utilities::kToolkitPropertyCreator, kTabNumberTag, sizeof number, &number);
  }
  tabs.InitializeTabs();
  ForwardPopupChoices(ref);
  window->SetAutomaticDragTracking();
  InstallDownloadFolderDropTarget(ref);
  InstallApplicationDropTargets(ref);
  // Moves and zooms of the window are recorded like any window's.
  InstallWindowRecordingHandlers(window->Get());
  Utilities::InstallMenuCommandHandler(*window,
                                       [ref](const HICommandExtended& command, const Utilities::MenuItemRef& item) {
                                         return HandlePreferencesCommand(ref, command.commandID, item);
                                       });
  window->InstallCommandUpdateHandler([](const HICommandExtended& command) {
    // Close stays available whatever the window shows.
    if (command.commandID != kCommandClose || (command.attributes & kHICommandFromMenu) == 0 ||
        command.source.menu.menuRef == nullptr)
      return false;
    Utilities::MenuItemRef(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex).Enable();
    return true;
  });
  return window;
}

}  // namespace

PreferencesWindowShellHooks& preferences_window_shell_hooks() {
  static PreferencesWindowShellHooks hooks;
  return hooks;
}

// Gives nothing until ShowPreferencesWindow has finished, and nothing again after the window
// closed. The caller gets a reference and no ownership.
std::optional<Utilities::WindowRef> preferences_window() {
  if (const std::unique_ptr<Utilities::Window>& window = ThePreferencesWindow())
    return Utilities::WindowRef(window->Get());
  return std::nullopt;
}

void ShowPreferencesWindow() {
  if (std::unique_ptr<Utilities::Window>& window = ThePreferencesWindow()) {
    window->Select();
    return;
  }
  // The file type check boxes show what the types say now.
  ReloadFileTypes();
  // Held locally until the end. If binding the controls throws, the window goes with this pointer
  // and ThePreferencesWindow stays empty, so the next command starts afresh.
  std::unique_ptr<Utilities::Window> window = CreatePreferencesWindow();
  {
    CapturedErrorHandlerScope errors{ErrorHandler(show_current_exception_alert)};
    BindPreferencesControls(*window);
  }
  const Rect place = PreferencesWindowPosition.Get();
  // An empty rectangle, such as 0, 0, 0, 0 with no place stored, leaves the window where the nib
  // put it.
  if (place.bottom > place.top && place.right > place.left) window->SetBoundsOnScreen(place);
  window->Show();
  window->Select();
  bindWindowBoundsToPreference(*window, PreferencesWindowPosition);
  if (const auto& add = preferences_window_shell_hooks().add_window_item) add(window->Get());
  ThePreferencesWindow() = std::move(window);
}

namespace {

std::vector<EventHandlerRef>& PreferencesCommandHandlers() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

}  // namespace

// To be called once: a further call would replace the hooks but add a second set of handlers and
// another teardown routine.
void install_preferences_command(const PreferencesWindowShellHooks& hooks) {
  preferences_window_shell_hooks() = hooks;
  // The toolkit takes its windows with it at exit; the handlers go first.
  AddApplicationTeardownRoutine([] {
    for (EventHandlerRef handler : PreferencesCommandHandlers()) RemoveEventHandler(handler);
    PreferencesCommandHandlers().clear();
    if (std::unique_ptr<Utilities::Window>& window = ThePreferencesWindow()) {
      window->Release();
      window.reset();
    }
  });
  // Installed on the application, so the command does not depend on which window is in front.
  Utilities::EventTarget application = Utilities::EventTarget::GetApplicationTarget();
  PreferencesCommandHandlers().push_back(
      application.InstallCommandHandler(kCommandPreferences, [](const HICommandExtended&) {
        ShowPreferencesWindow();
        return true;
      }));
  PreferencesCommandHandlers().push_back(Utilities::InstallMenuCommandUpdateHandler(
      application, kCommandPreferences, [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Enable();
        return true;
      }));
}
