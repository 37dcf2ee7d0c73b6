// The Info window: what is known of one or several remote items of one
// connection, with their renaming, their UNIX permissions, the transfer
// settings of a file's type, the path menu and the shortcut drag of the
// title bar. One window per distinct selection; the window does no network
// work itself but queues its commands with the connection engine.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/HIToolbox/Drags.h"
#include "remote/ItemAccessSpec.h"
#include "ui/Window.h"
#include "windows/items/InfoPermissions.h"

#include <functional>
#include <optional>
#include <vector>

// The window kind the application shell knows Info windows by.
constexpr SInt16 kItemInfoWindowKind = 13;

// What a window shows, always passed together. Absolute paths serve display,
// matching and renaming; paths relative to the home folder serve the URL,
// shortcuts and the commands' item lists.
struct InfoWindowContents {
  ItemAccessSpec home;
  ItemAccessSpec location;
  ItemAccessSpec location_relative;
  std::vector<ItemAccessSpec> items;
  std::vector<ItemAccessSpec> items_relative;
  std::optional<UInt64> total_size;  // empty: unknown
  SInt64 file_count = 0;
  SInt64 folder_count = 0;
};

// Gathers the contents from the transfer window's command name list, counts
// and place, and opens the Info window for them.
void OpenInfoWindowForTransferWindow(TransferWindow* tw);
// Brings forward and refreshes the window already showing these items in
// this order, or makes a new one.
Utilities::WindowRef OpenInfoWindow(const InfoWindowContents& contents);
void FillInfoWindow(const Utilities::WindowRef& window, const InfoWindowContents& contents);
// Refills every visible Info window from what it holds.
void RefreshAllInfoWindows();
void UpdateApplyControls(const Utilities::WindowRef& window);
// The contents a window holds.
InfoWindowContents InfoWindowContentsOf(const Utilities::WindowRef& window);

// Get Info on a transfer window's selection: plain files open the window at
// once with their total; a folder or link is counted through by the engine
// first unless openAtOnce, which leaves the total unknown.
void GetInfoCommand(TransferWindow* tw, bool openAtOnce);

// Permissions of the Ownership pane.
void SetPermissionControls(const Utilities::WindowRef& window, PermissionState state);
void ShowPermissionsText(const Utilities::WindowRef& window, PermissionState state);
PermissionState ReadPermissionControls(const Utilities::WindowRef& window);
void ApplyPermissions(const Utilities::WindowRef& window, PermissionState state);
// The stored state ('PRMS'), empty when the items' permissions were never
// shown.
std::optional<PermissionState> StoredPermissionState(const Utilities::WindowRef& window);

// The Transfer pane's application pop-ups.
void FillOpenWithPopup(const Utilities::WindowRef& window);
void FillEditWithPopup(const Utilities::WindowRef& window);

// The title bar's drag of the window's items, as a drag of its icon starts
// it: the shortcut flavors, and a shortcut document ("name shortcut", a
// new name each time) written into the private temporary folder when a
// receiver first asks for the file. The caller disposes of it.
DragRef NewInfoWindowProxyDrag(const Utilities::WindowRef& window);

// What the window needs of the application: its window commands and its
// Window menu entry, and how it beeps (the desktop's bell when empty).
struct InfoWindowShellHooks {
  std::function<void(::WindowRef)> install_window_commands;
  std::function<void(::WindowRef)> add_window_item;
  std::function<void()> beep;
};
InfoWindowShellHooks& info_window_shell_hooks();

// Makes Get Info of transfer windows and of the engine open Info windows,
// and type setting changes refresh them; after init_transfer_windows.
void install_info_windows(const InfoWindowShellHooks& hooks);
