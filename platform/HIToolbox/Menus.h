// Menus: a menu is a QMenu, its items the QActions at 1-based indexes. A
// menu record lives until its retain count falls to 0 or its QMenu goes;
// then the menu gets kEventMenuDispose while its items are still there.
// Item properties live on the item's QAction and travel with copies of it.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"

typedef SInt16 MenuID;
typedef UInt32 MenuAttributes;
typedef UInt32 MenuItemAttributes;
typedef UInt32 ItemCount;

enum : OSStatus {
  menuPropertyNotFoundErr = -5604,
  menuItemNotFoundErr = -5622,
  menuInvalidErr = -5623,
};

// The records of the program's menus; the QMenu of a record made by
// CreateNewMenu belongs to it.
OSStatus CreateNewMenu(MenuID inMenuID, MenuAttributes inMenuAttributes, MenuRef* outMenuRef);
OSStatus RetainMenu(MenuRef inMenu);
OSStatus ReleaseMenu(MenuRef inMenu);
void DisposeMenu(MenuRef theMenu);
ItemCount GetMenuRetainCount(MenuRef inMenu);
MenuID GetMenuID(MenuRef menu);
EventTargetRef GetMenuEventTarget(MenuRef inMenu);

// The record of a QMenu made elsewhere (a pop-up's, a button's); made on
// first use, it goes with the QMenu and does not own it.
class QMenu;
class QAction;
MenuRef QuoltMenuFromQMenu(QMenu* menu);
QMenu* QuoltQMenuOfMenu(MenuRef menu);
// Null for an index outside 1 ... CountMenuItems.
QAction* QuoltActionOfMenuItem(MenuRef menu, MenuItemIndex item);
// 0 when the action is not an item of the menu.
MenuItemIndex QuoltMenuItemIndexOfAction(MenuRef menu, const QAction* action);
class QPoint;
class QWidget;
// Opens a contextual menu at a click in a window. A click in a window that
// is not active makes it active, but the window system says so late, and
// behind an open menu's grab only once the menu has closed: the chosen
// item's command then reached a window that still counted as inactive,
// which leaves commands to the application. So the menu opens once the
// window is active, or after a moment whatever came. When the window goes
// meanwhile the menu never opens, and its aboutToHide tells its owner so.
void QuoltPopUpMenuAtClick(QMenu* menu, const QPoint& global, QWidget* clicked);
class QString;
// The text as a menu shows it (any action's, of a menu or a pop-up): without
// the mnemonic's marker, a literal "&" as itself.
QString QuoltShownTextOfAction(const QAction* action);

UInt16 CountMenuItems(MenuRef theMenu);
OSStatus AppendMenuItemTextWithCFString(MenuRef inMenu, CFStringRef inString, MenuItemAttributes inAttributes,
                                        MenuCommand inCommandID, MenuItemIndex* outNewItem);
OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef* outString);
OSStatus GetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand* outCommandID);
OSStatus DeleteMenuItems(MenuRef inMenu, MenuItemIndex inFirstItem, ItemCount inNumItems);
// New items after inDestItem (0: at the start) with the texts, commands and
// properties of the source items.
OSStatus CopyMenuItems(MenuRef inSourceMenu, MenuItemIndex inFirstItem, ItemCount inNumItems, MenuRef inDestMenu,
                       MenuItemIndex inDestItem);

OSStatus SetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag,
                             ByteCount propertySize, const void* propertyData);
OSStatus GetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag,
                             ByteCount bufferSize, ByteCount* actualSize, void* propertyBuffer);
OSStatus GetMenuItemPropertySize(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag,
                                 ByteCount* size);
OSStatus RemoveMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag);

// Of this substitute: proc(refCon) runs once when the item's QAction is
// destroyed, so that what the program keeps for the item elsewhere can go
// with it. It runs after the menu's kEventMenuDispose; it must not touch
// the item.
OSStatus QuoltSetMenuItemRemovalProc(MenuRef menu, MenuItemIndex item, void (*proc)(void* refCon), void* refCon);

// ---- Attributes, texts, keys, marks and submenus ----

enum : MenuAttributes {
  kMenuAttrAutoDisable = 1 << 2,
  kMenuAttrHidden = 1 << 4,
};

enum : MenuItemAttributes {
  kMenuItemAttrDisabled = 1 << 0,
  kMenuItemAttrDynamic = 1 << 3,
  kMenuItemAttrNotPreviousAlternate = 1 << 4,
  kMenuItemAttrHidden = 1 << 5,
  kMenuItemAttrSeparator = 1 << 6,
  kMenuItemAttrIgnoreMeta = 1 << 8,
  kMenuItemAttrUseVirtualKey = 1 << 10,
  kMenuItemAttrIncludeInCmdKeyMatching = 1 << 12,
  kMenuItemAttrUpdateSingleItem = 1 << 14,
};

// Menu item modifiers: Command is implied unless kMenuNoCommandModifier.
enum : UInt8 {
  kMenuNoModifiers = 0,
  kMenuShiftModifier = 1 << 0,
  kMenuOptionModifier = 1 << 1,
  kMenuControlModifier = 1 << 2,
  kMenuNoCommandModifier = 1 << 3,
};

enum : UInt32 { kMenuContextMenuBarTracking = 1 << 16 };
typedef SInt16 CharParameter;
constexpr CharParameter noMark = 0, checkMark = 18, diamondMark = 19;

OSStatus GetMenuAttributes(MenuRef menu, MenuAttributes* outAttributes);
// Hidden takes the menu's title out of its parent menu (or the menu bar).
OSStatus ChangeMenuAttributes(MenuRef menu, MenuAttributes setTheseAttributes, MenuAttributes clearTheseAttributes);
OSStatus CopyMenuTitleAsCFString(MenuRef inMenu, CFStringRef* outString);
OSStatus SetMenuTitleWithCFString(MenuRef inMenu, CFStringRef inString);

// With kMenuItemAttrIgnoreMeta the text shows exactly as given (Qt's "&"
// is escaped); without it Qt's "&" marks the mnemonic.
OSStatus InsertMenuItemTextWithCFString(MenuRef inMenu, CFStringRef inString, MenuItemIndex inAfterItem,
                                        MenuItemAttributes inAttributes, MenuCommand inCommandID);
OSStatus SetMenuItemTextWithCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef inString);
OSStatus SetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand inCommandID);
// The n-th item (from 1) with the command, in the menu or its submenus.
OSStatus GetIndMenuItemWithCommandID(MenuRef inMenu, MenuCommand inCommandID, UInt32 inItemIndex, MenuRef* outMenu,
                                     MenuItemIndex* outIndex);

OSStatus GetMenuItemAttributes(MenuRef inMenu, MenuItemIndex inItem, MenuItemAttributes* outAttributes);
OSStatus ChangeMenuItemAttributes(MenuRef inMenu, MenuItemIndex inItem, MenuItemAttributes inSetTheseAttributes,
                                  MenuItemAttributes inClearTheseAttributes);
void EnableMenuItem(MenuRef theMenu, MenuItemIndex item);
void DisableMenuItem(MenuRef theMenu, MenuItemIndex item);

// The key is a character, or with inSetVirtualKey a virtual key code; the
// item's QKeySequence follows its key and modifiers.
OSStatus SetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inSetVirtualKey, UInt16 inKey);
OSStatus GetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inGetVirtualKey, UInt16* outKey);
OSStatus SetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8 inModifiers);
OSStatus GetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8* outModifiers);

void SetItemMark(MenuRef theMenu, MenuItemIndex item, CharParameter markChar);
void GetItemMark(MenuRef theMenu, MenuItemIndex item, CharParameter* markChar);

// The item holds a reference to its submenu while it has it.
OSStatus SetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef inHierMenu);
OSStatus GetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef* outHierMenu);

// The root menu's items carry the menu bar's menus as their submenus; its
// QMenuBar is what a main window shows. One more reference for the caller.
MenuRef AcquireRootMenu();
// Makes the menu the root menu (the menu bar), which keeps a reference to it.
OSStatus SetRootMenu(MenuRef inMenu);
class QMenuBar;
QMenuBar* QuoltMenuBar();
// Enabling runs each time a menu opens; nothing is cached to invalidate.
void InvalidateMenuEnabling(MenuRef inMenu);

// Of this substitute: the QKeySequence of a key and modifiers (Command →
// Ctrl, Option → Alt, Control → Meta); empty for an unknown key.
class QKeySequence;
QKeySequence QuoltKeySequenceOfMenuKey(bool virtualKey, UInt16 key, UInt8 modifiers);
// The other way: the item's key and modifiers from a one-key sequence (Ctrl →
// Command, Alt → Option, Meta → Control), so that the item's key reads back
// as the design's key; paramErr for a sequence of several keys or a key the
// design's keyboards do not have.
OSStatus QuoltSetMenuItemKeySequence(MenuRef inMenu, MenuItemIndex inItem, const QKeySequence& keys);
// Whether some item of the menu or of its submenus has this key.
Boolean QuoltMenuHasKeySequence(MenuRef inMenu, const QKeySequence& keys);
// Option alternates: an item with kMenuItemAttrDynamic and the same key as
// the item before it (unless kMenuItemAttrNotPreviousAlternate) is an
// alternate of it; of each group the item whose modifiers match the held
// ones shows (a shown one before one hidden on purpose), else the first
// shown. Runs as the menu opens, while it is open as Shift, Option or
// Control are pressed and released, and before a key is matched to the
// menu's items, with that key's modifiers.
void QuoltShowMenuAlternates(MenuRef menu, UInt32 heldKeyModifiers);

// ---- Item icons ----

// Only icon references (kMenuIconRefType, the handle an IconRef): the item
// holds a reference to the icon while it shows it. kMenuNoIcon removes it.
enum : UInt8 { kMenuNoIcon = 0, kMenuIconRefType = 6 };
OSErr SetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8 inIconType, Handle inIconHandle);
// kMenuNoIcon and a null handle for an item without an icon.
OSErr GetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8* outIconType, Handle* outIconHandle);
