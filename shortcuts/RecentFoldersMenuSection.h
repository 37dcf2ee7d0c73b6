// The Recent Folders section of a menu: the folders of the front transfer
// window's server whose listings the listing cache holds, between the
// marker items 'DIR{' and '}DIR'; choosing one goes there in the window,
// '-DR!' forgets them.
#pragma once

#include "engine/TransferWindow.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <vector>

// The application's layer: with no transfer window in front the section is
// empty and '-DR!' disabled.
// The installations go with the target, or earlier by their references.
std::vector<EventHandlerRef> InstallEmptyRecentFoldersMenu(const Utilities::EventTarget& target,
                                                           const Utilities::MenuRef& menu);
// The window's layer, on the transfer window or a sheet of it (enabled
// false: the folders show but cannot be chosen). It fills the section while
// the target is the window in front.
void InstallRecentFoldersMenu(const Utilities::WindowRef& target, const Utilities::MenuRef& menu, TransferWindow* tw,
                              bool enabled);

// The menu bar's section (the submenu of 'DIRm') and the toolbars' Recent
// menu: the application's layer, at start-up.
void install_recent_folders_menu_section();
// The window's layer of the menu bar's section for a transfer window
// (target = parent, window true) or a sheet on one (window false), as they
// get their window commands.
void install_recent_folders_window_layer(const Utilities::WindowRef& target, const Utilities::WindowRef& parent,
                                         bool window);
