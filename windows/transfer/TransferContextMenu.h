// The contextual menu of a transfer window: a right-click (or Meta-click)
// on the list or anywhere else in the window opens the menu "Contextual
// Menu" of the nib "Transfer", made anew each time. Before it shows, each
// item is shown or hidden (and three get titles for several items) by the
// window's connection state, its selection and the PowerUserAsync
// preference; its dynamic items show their Option alternates while Alt is
// held. A chosen item sends its command to the window.
#pragma once

#include "engine/TransferWindow.h"
#include "ui/Control.h"
#include "ui/Menu.h"

// Item 1's property: true when the menu was opened for the list's items.
constexpr OSType kContextualSelectionTag = FOUR_CHAR_CODE("USEL");

Utilities::Menu make_contextual_menu(TransferWindow* tw, const Utilities::ControlRef& list, bool on_selection);
// The rule of the item's command; false for a command without one, or a
// menu that is not a contextual menu of ours.
bool update_contextual_menu_item(TransferWindow* tw, const Utilities::ControlRef& list,
                                 const HICommandExtended& command, const Utilities::MenuItemRef& item);
// Pops the menu up at the global position (pixels); it sends its chosen
// command to the window and goes when it closes. The menu's QMenu.
class QMenu;
QMenu* show_contextual_menu(TransferWindow* tw, bool on_selection, int global_x, int global_y);
// Right-clicks and Meta-clicks of the window open the menu: on the list for
// its items, elsewhere for the window.
void install_contextual_menu(TransferWindow* tw);
