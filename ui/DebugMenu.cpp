/*
 * Builds the Debug menu, connects it to the logs and runs its commands. AppendDebugMenu creates
 * the menu and fills it, and InstallDebugMenu then remembers it, installs handlers and supplies
 * AddLogItem as the function that adds log items. The menu must be filled first, because the
 * handlers go to the submenus present at that moment and log items need the log list's submenu.
 * Opening a menu refreshes its items through UpdateDebugMenuItem, and choosing one runs
 * HandleDebugMenuCommand. Both read the shared hooks and the stored visibility setting.
 */
#include "ui/DebugMenu.h"

#include "core/CFObject.h"
#include "core/LocalizedText.h"
#include "core/LogStream.h"
#include "engine/CompletionNotice.h"
#include "engine/WindowTable.h"
#include "files/types/StuffItSession.h"
#include "files/types/TypeReport.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/CompletionNotice.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace Utilities {

namespace {

// The installed menu; empty until start-up installs one and after it is gone.
std::optional<::MenuRef>& Installed() {
  // Holds the bare menu reference. The dispose handler from InstallDebugMenu clears it, so that
  // later calls don't use a menu that is gone.
  static std::optional<::MenuRef> menu;
  return menu;
}

// A log's item outlives nothing in the program, but a log may go before
// its item does (a test's log): only a live log is switched.
LogStream* LiveLogOfItem(const MenuItemRef& item) {
  // Items without the property have no log, and asking for its value is avoided for them.
  if (!item.HasProperty(kDebugLogPropertyCreator, kDebugLogPropertyTag)) return nullptr;
  auto* log = item.GetProperty<LogStream*>(kDebugLogPropertyCreator, kDebugLogPropertyTag);
  const std::vector<LogStream*>& all = AllLogStreams();
  // The stored address is compared with those of the registered logs before anything is read
  // through it, so a log that has gone yields null.
  return std::find(all.begin(), all.end(), log) != all.end() ? log : nullptr;
}

// Adds one log's item to the installed menu; with no menu installed, nothing happens.
void AddLogItem(LogStream& log) {
  if (!Installed()) return;
  std::optional<MenuItemRef> list = MenuRef(*Installed()).FindItemWithCommandID(kDebugLogListCommand);
  // A Debug menu without a log list has nowhere to put the item.
  if (!list || !list->HasSubmenu()) return;
  // The log's name is shown as it is spelled.
  MenuItemRef item = list->GetSubmenu().Append(log.GetName(), false);
  item.SetCommandID(kDebugToggleLogCommand);
  // This address is the link from the item back to its log. LiveLogOfItem looks it up when the
  // item is updated or chosen.
  item.SetProperty<LogStream*>(kDebugLogPropertyCreator, kDebugLogPropertyTag, &log);
  item.SetChecked(log.IsEnabled());
}

// The menu fields of a command have meaning when the command came from a menu, so the attribute is
// tested first. Any other source gives an empty result, and toggling a log then has no item to
// work on.
std::optional<MenuItemRef> ItemOfCommand(const HICommandExtended& command) {
  if (!(command.attributes & kHICommandFromMenu) || command.source.menu.menuRef == nullptr) return std::nullopt;
  return MenuItemRef(MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
}

void ShowInstalledMenu(bool visible) {
  if (Installed()) MenuRef(*Installed()).Show(visible);
}

void DumpFrontWindowViews(std::ostream& stream) {
  std::optional<WindowRef> window = GetFrontWindowOfClass(kDocumentWindowClass, true);
  if (!window) return;
  // A sheet attached to the window is dumped in the window's place.
  if (std::optional<WindowRef> sheet = window->GetSheet()) window = sheet;
  window->GetRootControl().DumpViewTree(stream);
}

void ActivateEveryWindow() {
  // The order is taken first: activating a window brings it to the front.
  std::vector<WindowRef> windows;
  for (::WindowRef window = ::GetFrontWindowOfClass(kAllWindowClasses, true); window != nullptr;
       window = ::GetNextWindowOfClass(window, kAllWindowClasses, true))
    windows.emplace_back(window);
  for (const WindowRef& window : windows) window.Activate(true);
}

// The menu and every submenu below it: a command goes to the menu of its
// item, not to the menus above.
void InstallHandlers(const MenuRef& menu) {
  menu.InstallCommandHandler([](const HICommandExtended& command) { return HandleDebugMenuCommand(command); });
  // A command that names no menu item can't be updated here and is passed on.
  menu.InstallCommandUpdateHandler([](const HICommandExtended& command) {
    std::optional<MenuItemRef> item = ItemOfCommand(command);
    return item && UpdateDebugMenuItem(*item);
  });
  // Refreshes every item of the menu as it opens, so that check marks and enabling follow changes
  // made since it was last shown.
  InstallTypedEventHandler<kEventClassMenu, kEventMenuEnableItems>(menu, [](const MenuRef& opening) {
    for (MenuItemRef item = opening.begin(); item != opening.end(); ++item) UpdateDebugMenuItem(item);
    return false;  // the menu's other enablers still run
  });
  // Reaches the submenus that exist now; one attached later gets no handlers from this call. The
  // log list's submenu is included while still empty, and since the handlers belong to the menu,
  // log items appended afterwards are served too.
  for (MenuItemRef item = menu.begin(); item != menu.end(); ++item)
    if (item.HasSubmenu()) InstallHandlers(item.GetSubmenu());
}

}  // namespace

DebugMenuHooks& debug_menu_hooks() {
  // Created on first use and returned by reference, so assignments made at start-up are what the
  // update and command functions see.
  static DebugMenuHooks hooks;
  return hooks;
}

MenuRef AppendDebugMenu(const MenuRef& menuBar) {
  const std::string text = Localize("Debug", "Title of the Debug menu");
  Menu menu(0, 0);
  // The menu and its item in the menu bar get the same localized text.
  ThrowIfOSStatus(SetMenuTitleWithCFString(menu.Get(), Whisper::MakeCFString(text).Get()));
  MenuItemRef title = menuBar.Append(text);
  title.SetCommandID(kDebugMenuCommand);
  title.SetSubmenu(menu);  // the item holds the menu from here on
  FillDebugMenu(menu);
  return menu;
}

void FillDebugMenu(const MenuRef& menu) {
  struct ItemText {
    MenuCommand command;  // 0: a separator
    const char* text;
  };
  // The order of the entries is the order in the menu. A new command also needs a case in
  // UpdateDebugMenuItem and in HandleDebugMenuCommand, which otherwise return false for it.
  static const ItemText kItems[] = {
      {kDebugLogListCommand, "Logs"},
      {0, nullptr},
      {kDebugDumpMenusCommand, "Dump Menus"},
      {kDebugDumpViewsCommand, "Dump Views"},
      {kDebugActivateWindowsCommand, "Activate All Windows"},
      {0, nullptr},
      {kDebugIdealWindowSizeCommand, "Time Ideal Transfer Window Size"},
      {kDebugResizeWindowCommand, "Time Transfer Window Resizing"},
      {kDebugWakeWindowsCommand, "Wake Transfer Windows"},
      {kDebugPlayNoticeCommand, "Play Notification 50 Times"},
      {kDebugImportFavoritesCommand, "Import Favorites"},
      {kDebugImportBookmarksCommand, "Import Bookmark Folders"},
      {kDebugDumpTypesCommand, "Dump File Types"},
      {kDebugDescribeArchiverCommand, "Describe Archive Engine"},
      {0, nullptr},
      {kDebugShowMenuCommand, "Show Debug Menu"},
  };
  for (const ItemText& entry : kItems) {
    if (entry.command == 0) {
      menu.Append("").SetAttributes(kMenuItemAttrSeparator, true);
      continue;
    }
    MenuItemRef item = menu.Append(Localize(entry.text, "Item of the Debug menu"));
    item.SetCommandID(entry.command);
    // The submenu starts empty and must exist before installation, because AddLogItem gives up on
    // a log list without one.
    if (entry.command == kDebugLogListCommand) item.SetSubmenu(Menu(0, 0));
    // The menu's one key, which works while the menu is hidden: it is how a
    // developer shows the menu at all.
    if (entry.command == kDebugShowMenuCommand) {
      item.SetCommandKey('D');
      // Carbon adds the Command key to a menu key by itself, so only Option and Shift are named.
      item.SetModifiers(kMenuOptionModifier | kMenuShiftModifier);
    }
  }
}

void InstallDebugMenu(const MenuRef& menu) {
  // Must come before AddLogItem is handed over below, since that function finds the menu through
  // Installed().
  Installed() = menu.Get();
  InstallHandlers(menu);
  ::MenuRef raw = menu.Get();
  InstallTypedEventHandler<kEventClassMenu, kEventMenuDispose>(menu, [raw] {
    // If another menu has been installed in the meantime, disposing of the old one must not forget
    // the new one.
    if (Installed() == raw) {
      Installed().reset();
      // An empty adder replaces AddLogItem, so nothing tries to add items for logs to the menu
      // that is going away.
      InstallDebugMenu(DebugMenuLogAdder());
    }
    return false;
  });
  InstallDebugMenu(DebugMenuLogAdder(AddLogItem));
  // The menu starts out shown or hidden as the stored setting says.
  menu.Show(DebugMenuVisible.Get());
}

std::optional<MenuRef> InstalledDebugMenu() {
  if (!Installed()) return std::nullopt;
  return MenuRef(*Installed());
}

bool UpdateDebugMenuItem(const MenuItemRef& item) {
  switch (item.GetCommandID()) {
    case kDebugToggleLogCommand: {
      LogStream* log = LiveLogOfItem(item);
      // The check mark comes from the log itself, so a log switched by other code shows correctly.
      // An item whose log is gone is unchecked and disabled.
      item.SetChecked(log != nullptr && log->IsEnabled());
      item.Enable(log != nullptr);
      return true;
    }
    case kDebugShowMenuCommand:
      item.SetChecked(DebugMenuVisible.Get());
      item.Enable(true);
      return true;
    case kDebugDumpMenusCommand:
    case kDebugDumpViewsCommand:
    case kDebugActivateWindowsCommand:
    case kDebugWakeWindowsCommand:
    case kDebugPlayNoticeCommand:
    case kDebugDumpTypesCommand:
    case kDebugDescribeArchiverCommand: item.Enable(true); return true;
    case kDebugIdealWindowSizeCommand:
    case kDebugResizeWindowCommand: {
      const DebugMenuHooks& hooks = debug_menu_hooks();
      // The hook is tested before it is called, because calling an empty std::function throws.
      // Without the hook the item is disabled.
      item.Enable(hooks.transfer_window_in_front && hooks.transfer_window_in_front());
      return true;
    }
    case kDebugImportFavoritesCommand: item.Enable(bool(debug_menu_hooks().import_favorites)); return true;
    case kDebugImportBookmarksCommand: item.Enable(bool(debug_menu_hooks().import_bookmark_folders)); return true;
    // The log list and the menu's title item end here as well, so their state isn't changed.
    default: return false;
  }
}

bool HandleDebugMenuCommand(const HICommandExtended& command) {
  switch (command.commandID) {
    case kDebugToggleLogCommand: {
      std::optional<MenuItemRef> item = ItemOfCommand(command);
      LogStream* log = item ? LiveLogOfItem(*item) : nullptr;
      // With no item or no live log there is nothing to switch, and the command is left to other
      // handlers.
      if (log == nullptr) return false;
      // The new state is the opposite of the item's check mark, not of the log's own state: a
      // checked item switches its log off, and both then agree.
      bool enable = !item->IsChecked();
      log->SetEnabled(enable);
      item->SetChecked(enable);
      return true;
    }
    case kDebugShowMenuCommand: {
      bool visible = !DebugMenuVisible.Get();
      // The new value is stored as well as applied, so InstallDebugMenu finds it when it next
      // reads the setting.
      DebugMenuVisible.Set(visible);
      ShowInstalledMenu(visible);
      return true;
    }
    case kDebugDumpMenusCommand:
      WriteMenuDescription(std::cerr, Menu::RootMenu());
      std::cerr.flush();
      return true;
    case kDebugDumpViewsCommand:
      DumpFrontWindowViews(std::cerr);
      std::cerr.flush();
      return true;
    case kDebugActivateWindowsCommand: ActivateEveryWindow(); return true;
    case kDebugDumpTypesCommand: WriteAllTypesReport(std::cerr); return true;
    case kDebugDescribeArchiverCommand:
      StuffItSession::WriteInfo(std::cerr);
      std::cerr.flush();
      return true;
    case kDebugPlayNoticeCommand:
      // The sound setting is read again on each of the 50 rounds.
      for (int i = 0; i < 50; ++i) completion_notice(kNoticePlaySound, NotifySound.Get(), true);
      return true;
    case kDebugWakeWindowsCommand: post_idle_to_all_windows(); return true;
    case kDebugIdealWindowSizeCommand:
    case kDebugResizeWindowCommand: {
      const DebugMenuHooks& hooks = debug_menu_hooks();
      // Checked again because the command can arrive without passing through an enabled item, for
      // example from the application's own handler. It counts as handled even when nothing runs.
      if (!hooks.transfer_window_in_front || !hooks.transfer_window_in_front()) return true;
      // Refers to the function inside the shared hooks without copying it; which timing it is
      // depends on the command.
      const std::function<void()>& timing = command.commandID == kDebugIdealWindowSizeCommand
                                                ? hooks.time_ideal_transfer_window_size
                                                : hooks.time_transfer_window_resizing;
      if (timing) timing();
      return true;
    }
    case kDebugImportFavoritesCommand:
      // Without a hook the command has no effect but is still reported as handled.
      if (debug_menu_hooks().import_favorites) debug_menu_hooks().import_favorites();
      return true;
    case kDebugImportBookmarksCommand:
      if (debug_menu_hooks().import_bookmark_folders) debug_menu_hooks().import_bookmark_folders();
      return true;
    default: return false;
  }
}

}  // namespace Utilities
