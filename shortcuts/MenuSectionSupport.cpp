/*
 * Finds a menu section by its two marker commands, so the markers must stay in the menu, even
 * hidden, for later calls.
 */
#include "shortcuts/MenuSectionSupport.h"

std::pair<Utilities::MenuItemRef, Utilities::MenuItemRef> MenuSectionRange(const Utilities::MenuRef& menu,
                                                                           MenuCommand start, MenuCommand end) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(start);
  // Searching the start marker's own menu keeps both ends of the range in one menu.
  Utilities::MenuItemRef last = first.GetMenu().GetItemWithCommandID(end);
  return {first + 1, last};
}

Utilities::MenuItemRef EraseMenuSection(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end) {
  auto [first, last] = MenuSectionRange(menu, start, end);
  if (first != last) first.GetMenu().erase(first, last);
  return first;
}

void HideMenuSectionMarkers(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end) {
  menu.GetItemWithCommandID(start).Hide();
  menu.GetItemWithCommandID(end).Hide();
}

SInt32 MenuSectionEntry(const Utilities::MenuItemRef& item, MenuCommand start) {
  Utilities::MenuItemRef marker = item.GetMenu().GetItemWithCommandID(start);
  // Integer division pairs the items: distances 1 and 2 from the marker give 1, 3 and 4 give 2.
  return SInt32((item - marker + 1) / 2);
}
