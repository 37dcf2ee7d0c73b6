// The hidden Debug menu: one item per named log (choosing it switches the
// log), and a few developer diagnostics that write to standard error. The
// setting DebugMenuVisible says whether it shows; 'SDM!' (Ctrl-Alt-Shift-D,
// which works while the menu is hidden) switches it.
#pragma once

#include "ui/Menu.h"

#include <functional>
#include <optional>

namespace Utilities {

enum : MenuCommand {
  kDebugMenuCommand = FOUR_CHAR_CODE("DBGm"),     // the menu's title item in the menu bar
  kDebugLogListCommand = FOUR_CHAR_CODE("DLOG"),  // the item whose submenu lists the logs
  kDebugToggleLogCommand = FOUR_CHAR_CODE("TGGL"),
  kDebugShowMenuCommand = FOUR_CHAR_CODE("SDM!"),
  kDebugDumpMenusCommand = FOUR_CHAR_CODE("DMPM"),
  kDebugDumpViewsCommand = FOUR_CHAR_CODE("DMPV"),
  kDebugActivateWindowsCommand = FOUR_CHAR_CODE("AWND"),
  kDebugIdealWindowSizeCommand = FOUR_CHAR_CODE("ITwd"),
  kDebugResizeWindowCommand = FOUR_CHAR_CODE("RTwd"),
  kDebugPlayNoticeCommand = FOUR_CHAR_CODE("PLNF"),
  kDebugWakeWindowsCommand = FOUR_CHAR_CODE("RTWS"),
  kDebugImportFavoritesCommand = FOUR_CHAR_CODE("IXMS"),
  kDebugImportBookmarksCommand = FOUR_CHAR_CODE("IINB"),
  kDebugDumpTypesCommand = FOUR_CHAR_CODE("\xB6TYP"),
  kDebugDescribeArchiverCommand = FOUR_CHAR_CODE("\xB6SIT"),
};

// The diagnostics whose targets live above this layer (transfer windows,
// the shortcuts window), installed by the program at start-up; an empty one
// leaves its item disabled.
struct DebugMenuHooks {
  // 'ITwd', 'RTwd': whether a transfer window is the front window, and the
  // timings of its ideal size and of resizing it.
  std::function<bool()> transfer_window_in_front;
  std::function<void()> time_ideal_transfer_window_size;
  std::function<void()> time_transfer_window_resizing;
  // 'IXMS', 'IINB': the other clients' favorites and bookmark folders into
  // the Shortcuts window.
  std::function<void()> import_favorites;
  std::function<void()> import_bookmark_folders;
};
DebugMenuHooks& debug_menu_hooks();

// Where an item keeps the address of its log.
constexpr OSType kDebugLogPropertyCreator = FOUR_CHAR_CODE("UTLS");
constexpr OSType kDebugLogPropertyTag = FOUR_CHAR_CODE("LOGS");

// Appends the menu's title item ("Debug", 'DBGm') to the menu bar (the root
// menu) with a new Debug menu filled by FillDebugMenu; returns that menu.
// Start-up then gives it to InstallDebugMenu.
MenuRef AppendDebugMenu(const MenuRef& menuBar);
// The items of the Debug menu, appended to menu: the log list ('DLOG') and
// one item per diagnostic.
void FillDebugMenu(const MenuRef& menu);

// Start-up, once the menu bar exists: remembers the menu (in place of any
// before), installs its command and status handlers on it and its submenus,
// gives the log list an item per log and shows the menu only when
// DebugMenuVisible is true. Disposing of the menu forgets it.
void InstallDebugMenu(const MenuRef& menu);
std::optional<MenuRef> InstalledDebugMenu();

// The status of an item of the Debug menu (enabled, check mark); false for
// a command that is not the menu's.
bool UpdateDebugMenuItem(const MenuItemRef& item);
// Runs a command of the Debug menu; false passes it on. The handlers that
// InstallDebugMenu installs call these two; the application's own command
// handler may call them too.
bool HandleDebugMenuCommand(const HICommandExtended& command);

}  // namespace Utilities
