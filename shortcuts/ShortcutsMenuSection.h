// The Shortcuts section of a menu: one pair of items (the shortcut's name,
// and its option alternate "name...") for every shortcut of the main
// shortcuts window, between the marker items 'SCT{' and '}SCT', rebuilt
// each time the menu opens.
#pragma once

#include "remote/Shortcut.h"
#include "ui/Menu.h"

#include <functional>
#include <vector>

// What an item does with its shortcut; true when it handled the command.
using ShortcutMenuAction = std::function<bool(const Shortcut&, const Utilities::MenuItemRef&)>;

// Installs on the target the section's handlers for the menu: the items
// carry command and alternateCommand; choosing one runs open or alternate
// with its shortcut. An empty action leaves the command to the next
// handler; without an alternate action the alternates stay hidden. Errors
// are shown as "The shortcut cannot be used". The installations go with
// the target, or earlier by their references.
std::vector<EventHandlerRef> InstallShortcutsMenu(const Utilities::EventTarget& target, const Utilities::MenuRef& menu,
                                                  ShortcutMenuAction open, ShortcutMenuAction alternate, UInt32 command,
                                                  UInt32 alternateCommand);
// Rebuilds the section now; without a main shortcuts window it keeps its
// items.
void FillShortcutsSection(const Utilities::MenuRef& menu, UInt32 command, UInt32 alternateCommand);
// The shortcut an item of the section stands for; std::range_error "Not a
// valid shortcut" for a row the main list no longer has.
Shortcut ShortcutForMenuItem(const Utilities::MenuItemRef& item);

// The menu bar's section (the submenu of 'SCTm'): a shortcut opens a
// window at its item; with the option key, the New Connection dialog
// filled from it. At start-up.
void install_shortcuts_menu_section();
