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
