// Controls and views: the widgets of a window, found by their control ID
// (widget properties "controlSignature" and "controlID"), with their text,
// value, bounds, data and properties.
#pragma once

#include "platform/HIToolbox/MacWindows.h"

typedef UInt32 ControlContentType;
typedef SInt16 ControlFocusPart;

struct ControlID {
  OSType signature;
  SInt32 id;
};
typedef ControlID HIViewID;

struct ControlKind {
  OSType signature;
  OSType kind;
};

struct ControlEditTextSelectionRec {
  SInt16 selStart;
  SInt16 selEnd;
};

enum : OSStatus {
  errDataNotSupported = -30581,
  errControlDoesntSupportFocus = -30582,
  errUnknownControl = -30584,
  errCouldntSetFocus = -30585,
  errInvalidPartCode = -30588,
  errControlIsNotEmbedder = -30590,
  errControlHiddenOrDisabled = -30592,
  errDataSizeMismatch = -30591,
  controlHandleInvalidErr = -30599,
  controlPropertyNotFoundErr = -5604,
};

enum : OSType {
  kControlKindSignatureApple = FOUR_CHAR_CODE("appl"),
  kControlKindStaticText = FOUR_CHAR_CODE("stxt"),
  kControlKindEditText = FOUR_CHAR_CODE("etxt"),
  kControlKindEditUnicodeText = FOUR_CHAR_CODE("eutx"),
  kControlKindPopupButton = FOUR_CHAR_CODE("popb"),
  kControlKindBevelButton = FOUR_CHAR_CODE("bevl"),
  kControlKindPopupGroupBox = FOUR_CHAR_CODE("pgrp"),
  kControlKindGroupBox = FOUR_CHAR_CODE("grpb"),
  kControlKindPushButton = FOUR_CHAR_CODE("push"),
  kControlKindIcon = FOUR_CHAR_CODE("icon"),
  kControlKindRoundButton = FOUR_CHAR_CODE("rndb"),
  kControlKindRadioButton = FOUR_CHAR_CODE("rdio"),
  kControlKindCheckBox = FOUR_CHAR_CODE("cbox"),
  kControlKindDataBrowser = FOUR_CHAR_CODE("datb"),
  kControlKindScrollBar = FOUR_CHAR_CODE("sbar"),
  kControlKindProgressBar = FOUR_CHAR_CODE("prgb"),
  kControlKindSlider = FOUR_CHAR_CODE("sldr"),
  kControlKindTabs = FOUR_CHAR_CODE("tabs"),
  kControlKindUserPane = FOUR_CHAR_CODE("upan"),
  kControlKindRoot = FOUR_CHAR_CODE("root"),
};

// Control data tags.
enum : ResType {
  kControlEntireControl = 0,
  kControlStaticTextCFStringTag = FOUR_CHAR_CODE("cfst"),
  kControlEditTextCFStringTag = FOUR_CHAR_CODE("cfst"),
  kControlEditTextPasswordCFStringTag = FOUR_CHAR_CODE("pwcf"),
  kControlEditTextSelectionTag = FOUR_CHAR_CODE("sele"),
  kControlProgressBarIndeterminateTag = FOUR_CHAR_CODE("inde"),
  kControlPushButtonDefaultTag = FOUR_CHAR_CODE("dflt"),
  kControlPushButtonCancelTag = FOUR_CHAR_CODE("cncl"),
  kControlPopupButtonMenuRefTag = FOUR_CHAR_CODE("mhan"),
  kControlBevelButtonMenuRefTag = FOUR_CHAR_CODE("mhnd"),
  kControlEditTextValidationProcTag = FOUR_CHAR_CODE("vali"),
  kControlEditTextKeyFilterTag = FOUR_CHAR_CODE("fltr"),
};

// An edit field's hooks: the validation procedure runs after each change the
// user makes (typing, pasting, cutting); the key filter before each key,
// which it may block.
typedef UInt16 EventModifiers;
typedef SInt16 ControlKeyFilterResult;
enum : ControlKeyFilterResult { kControlKeyFilterBlockKey = 0, kControlKeyFilterPassKey = 1 };
typedef void (*ControlEditTextValidationProcPtr)(ControlRef control);
typedef ControlKeyFilterResult (*ControlKeyFilterProcPtr)(ControlRef theControl, SInt16* keyCode, SInt16* charCode,
                                                          EventModifiers* modifiers);

enum : ControlPartCode {
  kControlNoPart = 0,
  kControlMenuPart = 2,
  kControlEditTextPart = 5,
  kControlButtonPart = 10,
  kControlCheckBoxPart = 11,
  kControlRadioButtonPart = 12,
  kControlFocusNoPart = 0,
  kControlFocusNextPart = -1,
};

// Variant of an edit field that hides its text.
constexpr SInt32 kQuoltPasswordEditVariant = 2;

// The control record of a widget inside one of the program's windows.
ControlRef QuoltControlFromWidget(QWidget* widget);
QWidget* QuoltWidgetOfControl(ControlRef control);

OSStatus GetRootControl(WindowRef inWindow, ControlRef* outControl);
HIViewRef HIViewGetRoot(WindowRef inWindow);
OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl);
OSStatus HIViewFindByID(HIViewRef inStartView, HIViewID inID, HIViewRef* outControl);
OSStatus GetControlID(ControlRef inControl, ControlID* outID);
OSStatus SetControlID(ControlRef inControl, const ControlID* inID);
OSStatus GetControlKind(ControlRef inControl, ControlKind* outControlKind);
SInt32 GetControlVariant(ControlRef inControl);
WindowRef GetControlOwner(ControlRef inControl);
OSStatus GetSuperControl(ControlRef inControl, ControlRef* outParent);
OSStatus CountSubControls(ControlRef inControl, UInt16* outNumChildren);
OSStatus GetIndexedSubControl(ControlRef inControl, UInt16 inIndex, ControlRef* outSubControl);

OSStatus SetControlTitleWithCFString(ControlRef inControl, CFStringRef inString);
OSStatus CopyControlTitleAsCFString(ControlRef inControl, CFStringRef* outString);

// Data of a part of a control ('cfst' and 'pwcf' CFStringRef, the reader
// releases what it gets; 'sele'; 'inde'; 'dflt'; 'mhan' of pop-ups and 'mhnd'
// of bevel buttons a MenuRef, null when they have none; 'vali' and 'fltr' of
// edit fields their procedures).
OSStatus SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize,
                        const void* inData);
OSStatus GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inBufferSize,
                        void* inBuffer, Size* outActualSize);
OSStatus GetControlDataSize(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size* outMaxSize);

// Values: check state of buttons, 1-based item of pop-ups and tabs,
// position of progress bars, sliders and scroll bars.
SInt32 GetControl32BitValue(ControlRef theControl);
void SetControl32BitValue(ControlRef theControl, SInt32 newValue);
SInt32 GetControl32BitMinimum(ControlRef theControl);
SInt32 GetControl32BitMaximum(ControlRef theControl);
void SetControl32BitMaximum(ControlRef theControl, SInt32 newMaximum);

OSStatus EnableControl(ControlRef inControl);
OSStatus DisableControl(ControlRef inControl);
Boolean IsControlEnabled(ControlRef inControl);
void ShowControl(ControlRef theControl);
void HideControl(ControlRef theControl);
// The control's own visibility, whether or not its window is shown.
Boolean IsControlVisible(ControlRef inControl);

// Bounds in the parent view's coordinates (every window composites).
Rect* GetControlBounds(ControlRef control, Rect* bounds);
void SetControlBounds(ControlRef control, const Rect* bounds);
OSStatus HIViewSetNeedsDisplay(HIViewRef inView, Boolean inNeedsDisplay);

OSStatus SetControlCommandID(ControlRef inControl, UInt32 inCommandID);
OSStatus GetControlCommandID(ControlRef inControl, UInt32* outCommandID);
// Clicks the control as the user would: its hit and command events follow.
OSStatus HIViewSimulateClick(HIViewRef inView, ControlPartCode inPartToClick, UInt32 inModifiers,
                             ControlPartCode* outPartClicked);
// Moves the keyboard focus to the next view that takes it, from inRootForFocus.
OSStatus HIViewAdvanceFocus(HIViewRef inRootForFocus, UInt32 inModifiers);

OSStatus SetControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag, ByteCount propertySize,
                            const void* propertyData);
OSStatus GetControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag, ByteCount bufferSize,
                            ByteCount* actualSize, void* propertyBuffer);
OSStatus GetControlPropertySize(ControlRef control, OSType propertyCreator, OSType propertyTag, ByteCount* size);
OSStatus RemoveControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag);

// Auto-sizing: the view's own best size (its size hint) at its present
// top-left, and the extent of a text in the view's font.
OSStatus GetBestControlRect(ControlRef inControl, Rect* outRect, SInt16* outBaseLineOffset);
OSStatus QuoltGetControlTextDimensions(ControlRef inControl, CFStringRef inText, Point* outDimensions);

// The class of the view for logs (the widget's class name).
OSStatus HIObjectCopyClassID(HIViewRef inObject, CFStringRef* outClassID);

// ---- Icons, cursors and subviews ----

typedef struct __IconRef* IconRef;

// A control's content ('cont'): a button's icon, or the picture of a static
// text or icon view. Only set: the icon is drawn then and not kept.
enum : ResType { kControlContentTag = FOUR_CHAR_CODE("cont") };
enum : ControlContentType { kControlContentTextOnly = 0, kControlContentIconRef = 132 };
struct ControlButtonContentInfo {
  ControlContentType contentType;
  union {
    IconRef iconRef;
  } u;
};

struct HIPoint {
  double x;
  double y;
};
// Converts between two views of one window (null: the window's root view).
OSStatus HIViewConvertPoint(HIPoint* ioPoint, HIViewRef inSourceView, HIViewRef inDestView);
// The subview of a view under a point in the view's coordinates: the
// deepest one when deep is set, else the direct subview; null when none.
OSStatus HIViewGetSubviewHit(HIViewRef inView, const HIPoint* inPoint, Boolean inDeep, HIViewRef* outHitView);
// The deepest view under a point in the window's coordinates; null when
// only the window's content is there.
ControlRef FindControlUnderMouse(Point inWhere, WindowRef inWindow, ControlPartCode* outPart);
// Moves a view into another (an embedder: a group box, user pane, tab pane
// or root), keeping its bounds; errControlIsNotEmbedder for other views.
OSStatus EmbedControl(ControlRef inControl, ControlRef inContainer);
OSStatus HIViewAddSubview(HIViewRef inNewParent, HIViewRef inNewChild);
// Lets the view under a point (in the control's coordinates) set the
// cursor: its kEventControlSetCursor handler, else a cursor of its own (an
// edit field's I-beam). Disabled views set none.
OSStatus HandleControlSetCursor(ControlRef control, Point localPoint, EventModifiers modifiers, Boolean* cursorWasSet);
