// Windows: Qt top-level widgets with the calls and statuses the program uses.
// A sheet is a window-modal dialog on its parent window.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"

typedef UInt32 WindowClass;
typedef UInt32 WindowAttributes;
typedef UInt16 WindowRegionCode;
typedef UInt32 WindowModality;
typedef UInt32 PropertyCreator;
typedef UInt32 PropertyTag;
typedef UInt16 WindowPartCode;

enum : OSStatus {
  errInvalidWindowRef = -5600,
  errUnsupportedWindowAttributesForClass = -5601,
  errWindowPropertyNotFound = -5604,
  errWindowNotFound = -5610,
};

enum : WindowClass {
  kAlertWindowClass = 1,
  kMovableAlertWindowClass = 2,
  kModalWindowClass = 3,
  kMovableModalWindowClass = 4,
  kFloatingWindowClass = 5,
  kDocumentWindowClass = 6,
  kUtilityWindowClass = 8,
  kHelpWindowClass = 10,
  kSheetWindowClass = 11,
  kToolbarWindowClass = 12,
  kPlainWindowClass = 13,
  kOverlayWindowClass = 14,
  kSheetAlertWindowClass = 15,
  kAltPlainWindowClass = 16,
  kDrawerWindowClass = 20,
  kAllWindowClasses = 0xFFFFFFFF,
};

enum : WindowAttributes {
  kWindowNoAttributes = 0,
  kWindowCloseBoxAttribute = 1u << 0,
  kWindowHorizontalZoomAttribute = 1u << 1,
  kWindowVerticalZoomAttribute = 1u << 2,
  kWindowFullZoomAttribute = kWindowHorizontalZoomAttribute | kWindowVerticalZoomAttribute,
  kWindowCollapseBoxAttribute = 1u << 3,
  kWindowResizableAttribute = 1u << 4,
  kWindowCompositingAttribute = 1u << 19,
  kWindowStandardHandlerAttribute = 1u << 25,
  kWindowStandardDocumentAttributes =
      kWindowCloseBoxAttribute | kWindowFullZoomAttribute | kWindowCollapseBoxAttribute | kWindowResizableAttribute,
};

enum : WindowModality {
  kWindowModalityNone = 0,
  kWindowModalitySystemModal = 1,
  kWindowModalityAppModal = 2,
  kWindowModalityWindowModal = 3,
};

enum : WindowRegionCode {
  kWindowTitleBarRgn = 0,
  kWindowStructureRgn = 32,
  kWindowContentRgn = 33,
  kWindowGlobalPortRgn = 40,
};

enum : WindowPartCode {
  inDesk = 0,
  inNoWindow = 0,
  inContent = 3,
  inDrag = 4,
  inZoomIn = 7,
  inZoomOut = 8,
};

// Window records live until their retain count falls to 0; then the window
// gets kEventWindowClosed, its controls are disposed and its widget goes.
OSStatus RetainWindow(WindowRef window);
OSStatus ReleaseWindow(WindowRef window);
void DisposeWindow(WindowRef window);
UInt32 GetWindowRetainCount(WindowRef window);

// The window of a top-level widget made elsewhere (a nib, a dialog); the
// record is made on first use and dies with the widget.
class QWidget;
WindowRef QuoltWindowFromWidget(QWidget* widget);
// The window of a top-level widget when a record was made for it, else
// null: asks without making one, for widgets that may be no window of the
// program's (menus, pop-up lists, tooltips).
WindowRef QuoltExistingWindowOfWidget(QWidget* widget);
QWidget* QuoltWidgetOfWindow(WindowRef window);
// Draws what the window has to draw now, without waiting for the event loop.
OSStatus HIWindowFlush(WindowRef inWindow);

void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
void SelectWindow(WindowRef window);
OSStatus ActivateWindow(WindowRef window, Boolean activate);
Boolean IsWindowActive(WindowRef window);
Boolean IsWindowHilited(WindowRef window);
OSStatus CollapseWindow(WindowRef window, Boolean collapse);
Boolean IsWindowCollapsed(WindowRef window);
OSStatus SetWindowModified(WindowRef window, Boolean modified);
Boolean IsWindowModified(WindowRef window);
void SetWindowKind(WindowRef window, SInt16 kind);
SInt16 GetWindowKind(WindowRef window);
OSStatus GetWindowClass(WindowRef window, WindowClass* outClass);
// Between the sheet and the movable modal classes only; a sheet on show
// cannot change.
OSStatus HIWindowChangeClass(WindowRef inWindow, WindowClass inWindowClass);
OSStatus GetWindowModality(WindowRef window, WindowModality* outModalKind, WindowRef* outUnavailableWindow);
OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outString);
OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title);
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes);
OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setTheseAttributes,
                                WindowAttributes clearTheseAttributes);
// Global coordinates.
OSStatus GetWindowBounds(WindowRef window, WindowRegionCode regionCode, Rect* globalBounds);
OSStatus SetWindowBounds(WindowRef window, WindowRegionCode regionCode, const Rect* globalBounds);
OSStatus InvalWindowRect(WindowRef window, const Rect* bounds);

// The mouse moving over a window with no button down raises
// kEventWindowCursorChange on it (global mouse location, modifiers). When
// nothing answers and the window's last one was answered, the arrow shows:
// the view that set the cursor is no longer under the mouse.

// Zooming. The standard state is the content at the ideal size (height v,
// width h; a side of 0 or less, or no size, stands for the whole available
// area), moved no more than it must to lie on the available area of the
// window's screen and cut to that area. The user state is where the last
// zoom out left from. A window with the standard handler zooms on
// kEventWindowZoom that nothing else answers: it asks itself
// kEventWindowGetIdealSize, zooms and then raises kEventWindowZoomed.
Boolean IsWindowInStandardState(WindowRef inWindow, const Point* inIdealSize, Rect* outIdealStandardState);
// inZoomOut to the standard state, inZoomIn back to the user state (none
// saved: the window stays).
OSStatus ZoomWindowIdeal(WindowRef inWindow, WindowPartCode inPartCode, Point* ioIdealSize);

OSStatus SetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount size,
                           const void* data);
OSStatus GetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount bufferSize,
                           ByteCount* actualSize, void* buffer);
OSStatus GetWindowPropertySize(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount* size);
OSStatus RemoveWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag);

// The reference constant the window's owner keeps its object's address in.
void SetWRefCon(WindowRef window, SRefCon data);
SRefCon GetWRefCon(WindowRef window);

// Sheets.
OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parentWindow);
OSStatus HideSheetWindow(WindowRef sheet);
// errInvalidWindowRef when the window is not a sheet shown on a parent.
OSStatus GetSheetWindowParent(WindowRef sheet, WindowRef* outParentWindow);

// Application-modal loop: the window blocks every other window until
// QuitAppModalLoopForWindow.
OSStatus RunAppModalLoopForWindow(WindowRef window);
OSStatus QuitAppModalLoopForWindow(WindowRef window);

// Front-to-back order of the program's windows.
WindowRef GetFrontWindowOfClass(WindowClass windowClass, Boolean mustBeVisible);
WindowRef GetNextWindowOfClass(WindowRef inWindow, WindowClass windowClass, Boolean mustBeVisible);
WindowRef FrontWindow();
// The first window of the whole list, visible or not; GetNextWindow walks on.
WindowRef GetWindowList();
WindowRef GetNextWindow(WindowRef window);
WindowPartCode FindWindow(Point thePoint, WindowRef* window);
OSStatus FindWindowOfClass(const Point* where, WindowClass inWindowClass, WindowRef* outWindow,
                           WindowPartCode* outWindowPart);

// The keyboard focus of a window's controls.
OSStatus SetKeyboardFocus(WindowRef inWindow, ControlRef inControl, ControlPartCode inPart);
OSStatus GetKeyboardFocus(WindowRef inWindow, ControlRef* outControl);
OSStatus ClearKeyboardFocus(WindowRef inWindow);

// A bar of the window's own (its menu bar) along its top. A window laid out
// by a layout takes it into the layout; in one whose views sit at fixed
// positions the content area starts below the bar, so those positions, its
// content bounds and its root view's coordinates stay as they were. One bar
// per window: paramErr for a second.
OSStatus QuoltSetWindowTopBar(WindowRef window, QWidget* bar);

// The menu bar keeps no highlight of its own while no menu is open.
void HiliteMenu(SInt16 menuID);

// ---- Transitions, screens and the title bar's stand-ins ----------------------------

typedef UInt32 WindowTransitionEffect;
typedef UInt32 WindowTransitionAction;
enum : WindowTransitionEffect {
  kWindowZoomTransitionEffect = 1,
  kWindowSheetTransitionEffect = 2,
  kWindowSlideTransitionEffect = 3,
};
enum : WindowTransitionAction {
  kWindowShowTransitionAction = 1,
  kWindowHideTransitionAction = 2,
  kWindowMoveTransitionAction = 3,
  kWindowResizeTransitionAction = 4,
};
// Animations are the window manager's: the window is shown, hidden, or
// given the structure bounds at once.
OSStatus TransitionWindow(WindowRef inWindow, WindowTransitionEffect inEffect, WindowTransitionAction inAction,
                          const Rect* inBounds);

typedef UInt32 WindowPositionMethod;
enum : WindowPositionMethod {
  kWindowCenterOnMainScreen = 1,
  kWindowCenterOnParentWindow = 2,
  kWindowCenterOnParentWindowScreen = 3,
  kWindowCascadeOnMainScreen = 4,
  kWindowCascadeOnParentWindow = 5,
  kWindowCascadeOnParentWindowScreen = 6,
  kWindowAlertPositionOnMainScreen = 7,
  kWindowAlertPositionOnParentWindow = 8,
  kWindowAlertPositionOnParentWindowScreen = 9,
};
// Centred, cascaded (down and right of the parent) or where alerts go (a
// third of the way down), on the main screen, the parent or its screen.
OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow, WindowPositionMethod method);

// The window manager draws the title bar, with no proxy icon and no path
// pop-up: a window names views of its own that stand in for them. A press on
// either raises kEventControlClick on the view (mouse location, modifiers,
// click count); a drag from the proxy stand-in raises
// kEventWindowProxyBeginDrag and, when the button is let go,
// kEventWindowProxyEndDrag on the window. Null views stand in for nothing.
OSStatus QuoltSetWindowProxyStandIns(WindowRef inWindow, HIViewRef inProxyIcon, HIViewRef inTitleText);
// A Command-click (Ctrl here) with a click count of 1 on one of the window's
// stand-ins.
Boolean IsWindowPathSelectClick(WindowRef inWindow, EventRef inEvent);
// Pops the menu up below the stand-in last clicked; the chosen item's
// command goes out as every menu item's does. *outMenuResult is 0.
OSStatus WindowPathSelect(WindowRef inWindow, MenuRef inMenu, SInt32* outMenuResult);

// ---- Proxy icons ----

typedef struct __IconRef* IconRef;
// The icon beside the title (the window's icon); the window keeps a
// reference to it until it is replaced or removed.
OSStatus SetWindowProxyIcon(WindowRef window, IconRef icon);
// Null when the window has no proxy icon; no reference is added.
OSStatus GetWindowProxyIcon(WindowRef window, IconRef* outIcon);
OSStatus RemoveWindowProxy(WindowRef window);
