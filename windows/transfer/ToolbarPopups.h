// The item views of the transfer window toolbar's Mode, Format, Recent,
// Path and Parent items: the tool button the toolbar makes for the item
// holds a pane whose one subview shows the item's icon, kept square and
// centred; its accessible name is the item's label. The four menu items pop
// their menus up 4 pixels below the icon when pressed. The shared Path menu
// is filled each time it opens from the path menu of the window it opens
// for.
#pragma once

#include "engine/TransferWindow.h"
#include "ui/Menu.h"

#include <QRect>
#include <QSize>

#include <functional>
#include <string>

class QIcon;
class QMenu;
class QToolButton;
class QWidget;

// The sizes an item view keeps to.
constexpr QSize kItemViewMinimumSize(24, 24);
constexpr QSize kItemViewMaximumSize(32, 32);
// The gap between an item and the menu it pops up.
constexpr int kItemMenuGap = 4;

// The icon's frame in a pane of that size: as high as the pane, as wide as
// high, moved right by half of what the pane is wider.
QRect center_item_icon(const QSize& pane);

// The pane of an item view over the button, with its icon view; the pane's
// object name is "itemPane", the icon view's "itemIcon".
QWidget* make_item_pane(QToolButton* button, const QIcon& icon, const std::string& label);
// Turns the button into the view of a menu item: pressing it pops the menu
// up below the icon. before_popup runs first (the Path menu learns its
// window there).
void make_menu_item_view(QToolButton* button, ::MenuRef menu, const std::string& label,
                         std::function<void()> before_popup = nullptr);
// The menu's pop-up position for the button, in global coordinates: the
// icon's left edge, 4 pixels below its bottom.
QPoint item_menu_position(QToolButton* button);

// Copies the window's path menu into menu: texts, commands, modifiers,
// attributes, icons, marks, keys and each folder's access spec. Answers
// false, leaving the menu alone, for a key matching or command search
// (context), and when it is entered again while it runs.
bool populate_path_menu(TransferWindow* tw, const Utilities::MenuRef& menu, UInt32 context);

// Sets up the item views of the window's toolbar; again whenever its items
// were made anew.
void install_toolbar_item_views(TransferWindow* tw);
