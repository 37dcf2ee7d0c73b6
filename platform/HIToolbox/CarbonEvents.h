// Carbon events, event targets, handlers and event-loop timers, on Qt's
// event loop. Events carry their class, kind and typed parameters; a handler
// that does not answer an event lets it travel from a control to its
// enclosing controls, its window and the application.
#pragma once

#include "platform/CoreFoundation/AETypeCodes.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/CoreFoundation/MacTypes.h"

typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventLoopRef* EventLoopRef;
typedef struct OpaqueEventLoopTimerRef* EventLoopTimerRef;
typedef struct OpaqueWindowPtr* WindowRef;
typedef struct OpaqueControlRef* ControlRef;
typedef ControlRef HIViewRef;
typedef struct OpaqueMenuRef* MenuRef;
typedef UInt16 MenuItemIndex;
typedef UInt32 MenuCommand;
typedef UInt32 EventParamName;
typedef UInt32 EventParamType;
typedef UInt32 EventAttributes;
typedef double EventTime;
typedef EventTime EventTimeout;
typedef EventTime EventTimerInterval;
typedef UInt32 OptionBits;
typedef SInt16 ControlPartCode;
typedef struct OpaqueDragRef* DragRef;
typedef struct OpaqueHIObjectRef* HIObjectRef;
typedef struct OpaqueHIToolbarItemRef* HIToolbarItemRef;
typedef struct CGContext* CGContextRef;
typedef struct OpaqueGrafPtr* GrafPtr;
typedef UInt32 ClickActivationResult;

struct HISize {
  Float32 width;
  Float32 height;
};

struct EventTypeSpec {
  UInt32 eventClass;
  UInt32 eventKind;
};

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;
inline EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }
inline void DisposeEventHandlerUPP(EventHandlerUPP) {}

enum : OSStatus {
  eventInternalErr = -9868,
  eventKindIncorrectErr = -9869,
  eventParameterNotFoundErr = -9870,
  eventHandlerAlreadyInstalledErr = -9872,
  eventLoopTimedOutErr = -9875,
  eventNotHandledErr = -9874,
  eventLoopQuitErr = -9876,
  eventNotInQueueErr = -9877,
};

// Event classes and kinds that the program sends, handles or relies on.
enum : UInt32 {
  kEventClassMouse = FOUR_CHAR_CODE("mous"),
  kEventClassKeyboard = FOUR_CHAR_CODE("keyb"),
  kEventClassApplication = FOUR_CHAR_CODE("appl"),
  kEventClassAppleEvent = FOUR_CHAR_CODE("eppc"),
  kEventClassMenu = FOUR_CHAR_CODE("menu"),
  kEventClassWindow = FOUR_CHAR_CODE("wind"),
  kEventClassControl = FOUR_CHAR_CODE("cntl"),
  kEventClassCommand = FOUR_CHAR_CODE("cmds"),
  kEventClassHIObject = FOUR_CHAR_CODE("hiob"),
  kEventClassTextInput = FOUR_CHAR_CODE("text"),
  kEventClassToolbar = FOUR_CHAR_CODE("tbar"),
  kEventClassToolbarItem = FOUR_CHAR_CODE("tbit"),
  kEventClassService = FOUR_CHAR_CODE("serv"),
  kEventClassAccessibility = FOUR_CHAR_CODE("acce"),
};

enum : UInt32 {
  kEventRawKeyDown = 1,
  kEventRawKeyRepeat = 2,
  kEventRawKeyModifiersChanged = 4,
  kEventMouseEntered = 8,
  kEventMouseExited = 9,
  kEventTextInputUnicodeForKeyEvent = 2,
  kEventAppLaunched = 5,
  kEventAppleEvent = 1,
  kEventCommandProcess = 1,
  kEventCommandUpdateStatus = 2,
  kEventMenuEnableItems = 8,
  kEventMenuPopulate = 9,
  kEventMenuDispose = 1001,
  kEventControlHit = 1,
  kEventControlHitTest = 3,
  kEventControlDraw = 4,
  kEventControlApplyBackground = 5,
  kEventControlSetFocusPart = 7,
  kEventControlSetCursor = 11,
  kEventControlContextualMenuClick = 12,
  kEventControlClick = 13,
  kEventControlDragEnter = 18,
  kEventControlDragWithin = 19,
  kEventControlDragLeave = 20,
  kEventControlDragReceive = 21,
  kEventControlTrack = 51,
  kEventControlSetData = 103,
  kEventControlGetData = 104,
  kEventControlGetSizeConstraints = 105,
  kEventControlValueFieldChanged = 151,
  kEventControlAddedSubControl = 152,
  kEventControlRemovingSubControl = 153,
  kEventControlBoundsChanged = 154,
  kEventControlVisibilityChanged = 157,
  kEventControlInitialize = 1000,
  kEventControlDispose = 1001,
  kEventWindowActivated = 5,
  kEventWindowDeactivated = 6,
  kEventWindowGetClickActivation = 7,
  kEventWindowShown = 24,
  kEventWindowHidden = 25,
  kEventWindowBoundsChanging = 26,
  kEventWindowBoundsChanged = 27,
  kEventWindowResizeCompleted = 29,
  kEventWindowDragCompleted = 31,
  kEventWindowClickDragRgn = 32,
  kEventWindowClickProxyIconRgn = 38,
  kEventWindowCursorChange = 40,
  kEventWindowClose = 72,
  kEventWindowClosed = 73,
  kEventWindowZoom = 75,
  kEventWindowZoomed = 76,
  kEventWindowContextualMenuSelect = 78,
  kEventWindowPathSelect = 79,
  kEventWindowGetIdealSize = 80,
  kEventWindowGetMinimumSize = 81,
  kEventWindowGetMaximumSize = 82,
  kEventWindowProxyBeginDrag = 128,
  kEventWindowProxyEndDrag = 129,
  kEventWindowToolbarSwitchMode = 150,
  kEventToolbarGetDefaultIdentifiers = 1,
  kEventToolbarGetAllowedIdentifiers = 2,
  kEventToolbarCreateItemWithIdentifier = 3,
  kEventToolbarCreateItemFromDrag = 4,
  kEventToolbarItemCreateCustomView = 6,
  kEventServiceCopy = 1,
  kEventServiceGetTypes = 3,
  kEventAccessibleGetNamedAttribute = 22,
  kEventHIObjectConstruct = 1,
  kEventHIObjectInitialize = 2,
  kEventHIObjectDestruct = 3,
};

// kEventParamAttributes of window and control bounds events.
enum : UInt32 {
  kControlBoundsChangeSizeChanged = 1 << 2,
  kControlBoundsChangePositionChanged = 1 << 3,
  kWindowBoundsChangeUserDrag = 1 << 0,
  kWindowBoundsChangeUserResize = 1 << 1,
  kWindowBoundsChangeSizeChanged = 1 << 2,
  kWindowBoundsChangeOriginChanged = 1 << 3,
};

enum : UInt32 {
  kEventAttributeNone = 0,
  kEventAttributeUserEvent = 1,
};

// Parameter names and types.
enum : UInt32 {
  kEventParamDirectObject = FOUR_CHAR_CODE("----"),
  kEventParamPostTarget = FOUR_CHAR_CODE("ptrg"),
  kEventParamAttributes = FOUR_CHAR_CODE("attr"),
  kEventParamOriginalBounds = FOUR_CHAR_CODE("orct"),
  kEventParamPreviousBounds = FOUR_CHAR_CODE("prct"),
  kEventParamCurrentBounds = FOUR_CHAR_CODE("crct"),
  kEventParamDimensions = FOUR_CHAR_CODE("dims"),
  kEventParamMouseLocation = FOUR_CHAR_CODE("mloc"),
  kEventParamKeyModifiers = FOUR_CHAR_CODE("kmod"),
  kEventParamKeyMacCharCodes = FOUR_CHAR_CODE("kchr"),
  kEventParamKeyUnicodes = FOUR_CHAR_CODE("kuni"),
  kEventParamClickCount = FOUR_CHAR_CODE("ccnt"),
  kEventParamClickActivation = FOUR_CHAR_CODE("clac"),
  kEventParamWindowPartCode = FOUR_CHAR_CODE("wpar"),
  kEventParamControlPart = FOUR_CHAR_CODE("cprt"),
  kEventParamMenuRef = FOUR_CHAR_CODE("menu"),
  kEventParamMenuContext = FOUR_CHAR_CODE("mctx"),
  kEventParamDragRef = FOUR_CHAR_CODE("drag"),
  kEventParamControlLikesDrag = FOUR_CHAR_CODE("cldg"),
  kEventParamControlWouldAcceptDrop = FOUR_CHAR_CODE("cldg"),
  kEventParamTextInputSendKeyboardEvent = FOUR_CHAR_CODE("tske"),
  kEventParamTextInputSendText = FOUR_CHAR_CODE("tstx"),
  kEventParamAEEventClass = FOUR_CHAR_CODE("evcl"),
  kEventParamAEEventID = FOUR_CHAR_CODE("evti"),
  kEventParamControlRef = FOUR_CHAR_CODE("ctrl"),
  kEventParamToolbarItem = FOUR_CHAR_CODE("tbit"),
  kEventParamToolbarItemIdentifier = FOUR_CHAR_CODE("tbii"),
  kEventParamMutableArray = FOUR_CHAR_CODE("marr"),
  kEventParamMinimumSize = FOUR_CHAR_CODE("mnsz"),
  kEventParamMaximumSize = FOUR_CHAR_CODE("mxsz"),
  kEventParamAccessibleAttributeName = FOUR_CHAR_CODE("atnm"),
  kEventParamHIObjectInstance = FOUR_CHAR_CODE("hioi"),
  kEventParamControlFeatures = FOUR_CHAR_CODE("cftr"),
  kEventParamControlSubview = FOUR_CHAR_CODE("csub"),
  kEventParamCGContextRef = FOUR_CHAR_CODE("cntx"),
  kEventParamGrafPort = FOUR_CHAR_CODE("graf"),
  kEventParamControlDataTag = FOUR_CHAR_CODE("cdtg"),
  kEventParamControlDataBufferSize = FOUR_CHAR_CODE("cdbs"),
  kEventParamControlDataBuffer = FOUR_CHAR_CODE("cdbf"),
  typeBoolean = FOUR_CHAR_CODE("bool"),
  typeUInt32 = FOUR_CHAR_CODE("magn"),
  typeLongInteger = FOUR_CHAR_CODE("long"),
  typeEnumeration = FOUR_CHAR_CODE("enum"),
  typePtr = FOUR_CHAR_CODE("ptr "),
  typeVoidPtr = FOUR_CHAR_CODE("void"),
  typeQDPoint = FOUR_CHAR_CODE("QDpt"),
  typeQDRectangle = FOUR_CHAR_CODE("qdrt"),
  typeHISize = FOUR_CHAR_CODE("hisz"),
  typeHICommand = FOUR_CHAR_CODE("hcmd"),
  typeWindowRef = FOUR_CHAR_CODE("wind"),
  typeControlRef = FOUR_CHAR_CODE("ctrl"),
  typeMenuRef = FOUR_CHAR_CODE("menu"),
  typeDragRef = FOUR_CHAR_CODE("drag"),
  typeEventRef = FOUR_CHAR_CODE("evrf"),
  typeControlPartCode = FOUR_CHAR_CODE("cprt"),
  typeWindowPartCode = FOUR_CHAR_CODE("wpar"),
  typeClickActivationResult = FOUR_CHAR_CODE("clac"),
  typeEventTargetRef = FOUR_CHAR_CODE("etrg"),
  typeHIObjectRef = FOUR_CHAR_CODE("hiob"),
  typeHIToolbarItemRef = FOUR_CHAR_CODE("tbit"),
  typeCFStringRef = FOUR_CHAR_CODE("cfst"),
  typeCFMutableArrayRef = FOUR_CHAR_CODE("cfma"),
  typeCGContextRef = FOUR_CHAR_CODE("cntx"),
  typeGrafPtr = FOUR_CHAR_CODE("graf"),
};

// Key modifiers (kEventParamKeyModifiers).
enum : UInt32 {
  cmdKey = 1 << 8,
  shiftKey = 1 << 9,
  optionKey = 1 << 11,
  controlKey = 1 << 12,
};

// Commands.
enum : UInt32 {
  kHICommandFromMenu = 1 << 0,
  kHICommandFromControl = 1 << 1,
  kHICommandFromWindow = 1 << 2,
  kHICommandOK = FOUR_CHAR_CODE("ok  "),
  kHICommandCancel = FOUR_CHAR_CODE("not!"),
  kHICommandOther = FOUR_CHAR_CODE("othr"),
};

struct HICommand {
  UInt32 attributes;
  UInt32 commandID;
  struct {
    MenuRef menuRef;
    MenuItemIndex menuItemIndex;
  } menu;
};

struct HICommandExtended {
  UInt32 attributes;
  UInt32 commandID;
  union {
    ControlRef control;
    WindowRef window;
    struct {
      MenuRef menuRef;
      MenuItemIndex menuItemIndex;
    } menu;
  } source;
};

// ---- Events ------------------------------------------------------------------------

OSStatus CreateEvent(CFAllocatorRef inAllocator, UInt32 inClassID, UInt32 kind, EventTime when, EventAttributes flags,
                     EventRef* outEvent);
EventRef CopyEvent(EventRef inOther);
EventRef RetainEvent(EventRef inEvent);
void ReleaseEvent(EventRef inEvent);
UInt32 GetEventRetainCount(EventRef inEvent);
UInt32 GetEventClass(EventRef inEvent);
UInt32 GetEventKind(EventRef inEvent);
EventTime GetEventTime(EventRef inEvent);
// Seconds since the program started.
EventTime GetCurrentEventTime();
// An escape key or command-period key press.
Boolean IsUserCancelEventRef(EventRef event);

OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType, ByteCount inSize,
                           const void* inDataPtr);
// The stored bytes, at most inBufferSize of them. A parameter stored under
// another type is not converted: errAECoercionFail.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData);

// ---- Targets and handlers ----------------------------------------------------------

EventTargetRef GetApplicationEventTarget();
EventTargetRef GetEventDispatcherTarget();
EventTargetRef GetWindowEventTarget(WindowRef inWindow);
EventTargetRef GetControlEventTarget(ControlRef inControl);
EventTargetRef GetMenuEventTarget(MenuRef inMenu);

// Menus are QMenus, their items the QActions (platform/HIToolbox/Menus.h).
// Opening a menu sends kEventMenuPopulate and kEventMenuEnableItems to it;
// when no handler answers the latter, each item with a command sends
// kEventCommandUpdateStatus from the menu. Choosing an item sends
// kEventCommandProcess from the menu. Both go first to the menu, then to the
// keyboard focus of the active window, its window and the application.

// Handlers of one target run newest first, then those of its parent target.
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, UInt32 inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef);
// paramErr for an installation that no longer exists.
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
// Of this substitute: proc(userData) runs when the installation goes, by
// RemoveEventHandler or with its target, so that what the handler's user
// data holds can be freed then.
OSStatus QuoltSetEventHandlerRemovalProc(EventHandlerRef inHandlerRef, void (*proc)(void* inUserData));
// Lets the rest of the chain act on the event from inside a handler.
OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent);
// noErr when a handler answered the event, eventNotHandledErr when none did.
OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget);

// ---- The main event queue ----------------------------------------------------------

typedef struct OpaqueEventQueueRef* EventQueueRef;
typedef SInt16 EventPriority;
enum : EventPriority { kEventPriorityLow = 0, kEventPriorityStandard = 1, kEventPriorityHigh = 2 };
enum : OSStatus { eventAlreadyPostedErr = -9860 };

EventQueueRef GetMainEventQueue();
EventQueueRef GetCurrentEventQueue();
// The event waits until the event loop runs, then goes to the target in its
// kEventParamPostTarget (the application when it has none). High priority
// goes before the loop's ordinary posted work; an event whose target goes
// while it waits is dropped.
OSStatus PostEventToQueue(EventQueueRef inQueue, EventRef inEvent, EventPriority inPriority);

// ---- Event loops and timers --------------------------------------------------------

EventLoopRef GetMainEventLoop();
EventLoopRef GetCurrentEventLoop();
// Ends the innermost run of the loop.
OSStatus QuitEventLoop(EventLoopRef inEventLoop);
void RunApplicationEventLoop();
void QuitApplicationEventLoop();
// Runs the routine when the application's toolkit goes at exit, while
// windows can still be disposed of; routines run in reverse order of adding.
void AddApplicationTeardownRoutine(void (*routine)());

typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef inTimer, void* inUserData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;
inline EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr proc) { return proc; }
inline void DisposeEventLoopTimerUPP(EventLoopTimerUPP) {}

enum : UInt16 {
  kEventLoopIdleTimerStarted = 1,
  kEventLoopIdleTimerIdling = 2,
  kEventLoopIdleTimerStopped = 3,
};
typedef UInt16 EventLoopIdleTimerMessage;
typedef void (*EventLoopIdleTimerProcPtr)(EventLoopTimerRef inTimer, EventLoopIdleTimerMessage inState,
                                          void* inUserData);
typedef EventLoopIdleTimerProcPtr EventLoopIdleTimerUPP;
inline EventLoopIdleTimerUPP NewEventLoopIdleTimerUPP(EventLoopIdleTimerProcPtr proc) { return proc; }
inline void DisposeEventLoopIdleTimerUPP(EventLoopIdleTimerUPP) {}

constexpr EventTimerInterval kEventDurationSecond = 1.0;
constexpr EventTimerInterval kEventDurationMillisecond = 0.001;
constexpr EventTimerInterval kEventDurationForever = -1.0;

// The timer fires after inFireDelay seconds, then every inInterval seconds
// (0: once), on the main run loop.
OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay, EventTimerInterval inInterval,
                               EventLoopTimerUPP inTimerProc, void* inTimerData, EventLoopTimerRef* outTimer);
// The timer starts once the user has left keyboard and mouse alone for
// inDelay seconds, fires every inInterval seconds while that lasts, and stops
// at the next key or mouse event.
OSStatus InstallEventLoopIdleTimer(EventLoopRef inEventLoop, EventTimerInterval inDelay, EventTimerInterval inInterval,
                                   EventLoopIdleTimerUPP inTimerProc, void* inTimerData, EventLoopTimerRef* outTimer);
OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer);
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef inTimer, EventTimerInterval inNextFire);
