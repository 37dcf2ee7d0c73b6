// The Recent Connections section of a menu: one pair of items (the entry's
// title and its option alternate "title...") for every entry of the recent
// connections, between the marker items 'RCT{' and '}RCT', rebuilt each
// time the menu opens; '-RC!' empties the list.
#pragma once

#include "remote/ItemAccessSpec.h"
#include "ui/Menu.h"

#include <functional>
#include <vector>

using RecentConnectionMenuAction = std::function<bool(const ItemAccessSpec&, const Utilities::MenuItemRef&)>;

// Both actions are required by the program's installers; without an
// alternate action the alternates stay hidden. The installations go with
// the target, or earlier by their references.
std::vector<EventHandlerRef> InstallRecentConnectionsMenu(const Utilities::EventTarget& target,
                                                          const Utilities::MenuRef& menu,
                                                          RecentConnectionMenuAction open,
                                                          RecentConnectionMenuAction alternate);
bool FillRecentConnectionsSection(const Utilities::MenuRef& menu, bool hasAlternate);
// std::range_error "Not a valid shortcut" for an entry the list no longer has.
ItemAccessSpec RecentConnectionForMenuItem(const Utilities::MenuItemRef& item);

// The menu bar's section (the submenu of 'RCTm'): an entry reconnects; with
// the option key, the New Connection dialog filled from it. Reads the saved
// list. At start-up.
void install_recent_connections_menu_section();
