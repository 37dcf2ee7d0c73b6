// Toolbars: a toolbar is an HIObject over a QToolBar, its items HIObjects
// over the toolbar's QActions. An item's identifier is its action's object
// name; its help text the action's tool tip, the long text its status tip.
#pragma once

#include "platform/HIToolbox/HIObjects.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/HIToolbox/Menus.h"
#include "platform/IconServices/Icons.h"

#include <string>
#include <vector>

typedef HIObjectRef HIToolbarRef;
typedef OptionBits HIToolbarItemAttributes;

enum : OptionBits {
  kHIToolbarNoAttributes = 0,
  kHIToolbarAutoSavesConfig = 1 << 0,
  kHIToolbarIsConfigurable = 1 << 1,
};
enum : HIToolbarItemAttributes { kHIToolbarItemNoAttributes = 0 };

// The toolbar's QToolBar has the identifier as its object name.
OSStatus HIToolbarCreate(CFStringRef inIdentifier, OptionBits inAttributes, HIToolbarRef* outToolbar);
// The items in order, as a new array of HIToolbarItemRefs (not retained
// by the array: they live as long as the toolbar holds them).
OSStatus HIToolbarCopyItems(HIToolbarRef inToolbar, CFArrayRef* outItems);
OSStatus HIToolbarItemCreate(CFStringRef inIdentifier, OptionBits inOptions, HIToolbarItemRef* outItem);
// The toolbar takes the item: it goes with the toolbar.
OSStatus HIToolbarAppendItem(HIToolbarRef inToolbar, HIToolbarItemRef inItem);
// The item at that place leaves the toolbar and is gone.
OSStatus HIToolbarRemoveItemAtIndex(HIToolbarRef inToolbar, CFIndex inIndex);
OSStatus HIToolbarItemCopyIdentifier(HIToolbarItemRef inItem, CFStringRef* outIdentifier);
// Help texts are plain text: markup in them is shown, not applied.
OSStatus HIToolbarItemSetHelpText(HIToolbarItemRef inItem, CFStringRef inShortText, CFStringRef inLongText);
// Either out argument may be null.
OSStatus HIToolbarItemCopyHelpText(HIToolbarItemRef inItem, CFStringRef* outShortText, CFStringRef* outLongText);
HIObjectRef QuoltHIObjectOfToolbarItem(HIToolbarItemRef item);
// The standard items: an item made with one of these identifiers is a
// separator, a space that takes the room left, or the item that lets the
// user choose the toolbar's items.
#define kHIToolbarSeparatorIdentifier "com.apple.hitoolbox.toolbar.separator"
#define kHIToolbarFlexibleSpaceIdentifier "com.apple.hitoolbox.toolbar.flexiblespace"
#define kHIToolbarCustomizeIdentifier "com.apple.hitoolbox.toolbar.customize"
OSStatus HIToolbarItemSetLabel(HIToolbarItemRef inItem, CFStringRef inLabel);
OSStatus HIToolbarItemSetIconRef(HIToolbarItemRef inItem, IconRef inIcon);
// Choosing the item sends the command (kEventCommandProcess, from a
// control's kind of source) to the window that shows the toolbar.
OSStatus HIToolbarItemSetCommandID(HIToolbarItemRef inItem, MenuCommand inCommandID);
OSStatus HIToolbarItemGetCommandID(HIToolbarItemRef inItem, MenuCommand* outCommandID);
// The item's menu pops up from it; the item keeps no reference.
OSStatus HIToolbarItemSetMenu(HIToolbarItemRef inItem, MenuRef inMenu);

// A window's toolbar: the first QToolBar of its widget; null when none.
OSStatus GetWindowToolbar(WindowRef inWindow, HIToolbarRef* outToolbar);
// A main window adds the toolbar at its top; another window takes it as its
// first child, at its top left. The window takes the toolbar's QToolBar.
OSStatus SetWindowToolbar(WindowRef inWindow, HIToolbarRef inToolbar);
Boolean IsWindowToolbarVisible(WindowRef inWindow);
OSStatus ShowHideWindowToolbar(WindowRef inWindow, Boolean inShow, Boolean inAnimate);

// A dialog over the window in which the user picks a toolbar's items from
// the allowed ones and orders them: Add puts the highlighted allowed item
// last (separators and spaces as often as wanted, others once), Remove,
// Up and Down act on the highlighted chosen one. True when the user
// accepted; chosen then holds the new choice.
struct QuoltToolbarChoice {
  std::string identifier;
  std::string label;
};
// The dialog's own texts, as the caller's string tables give them.
struct QuoltToolbarDialogTexts {
  std::string title, add, remove, up, down;
};
bool QuoltRunToolbarCustomizeDialog(WindowRef inParent, const QuoltToolbarDialogTexts& inTexts,
                                    const std::vector<QuoltToolbarChoice>& inAllowed,
                                    std::vector<std::string>& ioChosen);

class QToolBar;
QToolBar* QuoltQToolBarOfToolbar(HIToolbarRef toolbar);
