// Interface files: a nib "Name" is the folder English.lproj/Name.nib of the
// main bundle, holding one Qt Designer file per window or menu ("Window.ui",
// "Window Workarounds.ui"). A menu's file has a QMenu as its top widget.
#pragma once

#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/HIToolbox/Menus.h"

typedef struct OpaqueIBNibRef* IBNibRef;

enum : OSStatus {
  kIBCarbonRuntimeCantFindNibFile = -10960,
  kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
  kIBCarbonRuntimeCantFindObject = -10962,
};

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef);
void DisposeNibReference(IBNibRef inNibRef);
// The window with a retain count of 1. Its class comes from the file's
// "windowClass" property, else dialogs are movable modal windows and other
// widgets document windows. A menu's file is no window.
OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow);
// The menu with a retain count of 1: the file's actions in order are its
// items (with their "commandID" properties), its QMenu children added as
// actions are submenus, each a menu of its own. A window's file is no menu.
OSStatus CreateMenuFromNib(IBNibRef inNibRef, CFStringRef inName, MenuRef* outMenuRef);

// ---- Views of classes the program registers ----

// A nib window names a view of such a class by its class ID; the maker
// returns a new widget without a parent.
class QWidget;
typedef QWidget* (*QuoltViewMaker)();
// paramErr for an empty or taken class ID.
OSStatus QuoltRegisterViewClass(const char* classID, QuoltViewMaker maker);
// Puts a new view of the class where the placeholder is: same parent, place
// among its siblings and bounds; the placeholder's subviews move into it and
// its control ID goes to it. It shows when the window composites, else as
// the placeholder did. Then the placeholder is disposed of.
// errUnknownControl for a class nobody registered.
OSStatus QuoltReplaceViewWithNewView(HIViewRef inPlaceholder, CFStringRef inClassID, HIViewRef* outView);

// ---- Fonts and justification of views ----

struct ControlFontStyleRec {
  SInt16 flags;
  SInt16 font;
  SInt16 size;
  SInt16 style;
  SInt16 mode;
  SInt16 just;
  UInt16 foreColor[3];  // red, green, blue
  UInt16 backColor[3];
};

enum : SInt16 {
  kControlUseFontMask = 0x0001,
  kControlUseFaceMask = 0x0002,
  kControlUseSizeMask = 0x0004,
  kControlUseJustMask = 0x0040,
};

// Theme fonts of views, and the justifications.
enum : SInt16 {
  kControlFontBigSystemFont = -1,
  kControlFontSmallSystemFont = -2,
  kControlFontSmallBoldSystemFont = -3,
  kControlFontViewSystemFont = -4,
  kControlFontMiniSystemFont = -5,
  teFlushDefault = 0,
  teCenter = 1,
  teFlushRight = -1,
  teFlushLeft = -2,
};

// The style last set (all zero before), as the view's 'font' data gives it.
OSStatus QuoltGetControlFontStyle(ControlRef inControl, ControlFontStyleRec* outStyle);
// Font numbers other than the theme fonts are the application font; a size
// of 0 keeps the font's size.
OSStatus SetControlFontStyle(ControlRef inControl, const ControlFontStyleRec* inStyle);

// The window's size grips draw no background of their own when transparent;
// a window without one is resized by its frame, which has nothing to change.
OSStatus QuoltSetWindowGrowBoxTransparent(WindowRef inWindow, Boolean inTransparent);
