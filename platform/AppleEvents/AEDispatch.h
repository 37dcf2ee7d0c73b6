// Apple events inside the application: events with attributes, the table of
// event handlers, dispatching an event to its handler and answering it,
// suspended events resumed later, events sent to the application itself (and
// seen by a recorder), and the object model's resolution of object
// specifiers into tokens through installed accessors.
//
// An Apple event is a record of type 'aevt'; its attributes ('evcl', 'evid',
// 'addr', ...) are kept in it beside the parameters, under their keywords.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/AppleEvents/AEInteraction.h"

#include <functional>

typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
typedef SInt32 AESendMode;
typedef SInt16 AEReturnID;
typedef SInt32 AETransactionID;

enum : DescType {
  typeAppleEvent = FOUR_CHAR_CODE("aevt"),
  typeProcessSerialNumber = FOUR_CHAR_CODE("psn "),
  typeAbsoluteOrdinal = FOUR_CHAR_CODE("abso"),
  typeEnumerated = FOUR_CHAR_CODE("enum"),
  typeKeyword = FOUR_CHAR_CODE("keyw"),
  typeTrue = FOUR_CHAR_CODE("true"),
  typeFalse = FOUR_CHAR_CODE("fals"),
  typeUTF8Text = FOUR_CHAR_CODE("utf8"),
  typeIntlText = FOUR_CHAR_CODE("itxt"),
  typeLongDateTime = FOUR_CHAR_CODE("ldt "),
  typeToken = FOUR_CHAR_CODE("TOKE"),
  cProperty = FOUR_CHAR_CODE("prop"),
  cObject = FOUR_CHAR_CODE("cobj"),
  cApplication = FOUR_CHAR_CODE("capp")
};

enum : AEKeyword {
  keyEventClassAttr = FOUR_CHAR_CODE("evcl"),
  keyEventIDAttr = FOUR_CHAR_CODE("evid"),
  keyAddressAttr = FOUR_CHAR_CODE("addr"),
  keyReturnIDAttr = FOUR_CHAR_CODE("rtid"),
  keyTransactionIDAttr = FOUR_CHAR_CODE("tran"),
  keyMissedKeywordAttr = FOUR_CHAR_CODE("miss"),
  keyInteractLevelAttr = FOUR_CHAR_CODE("inte"),
  keyDirectObject = FOUR_CHAR_CODE("----"),
  keyErrorString = FOUR_CHAR_CODE("errs"),
  keyAEContainer = FOUR_CHAR_CODE("from"),
  keyAEKeyForm = FOUR_CHAR_CODE("form"),
  keyAEVersion = FOUR_CHAR_CODE("vers")
};

enum : OSErr {
  errAEEventFailed = -10000,
  errAETypeError = -10001,
  errAEBadKeyForm = -10002,
  errAENotModifiable = -10003,
  errAECantSupplyType = -10009,
  errAEParamMissed = -1715,
  errAENoSuchObject = -1728,
  errAEAccessorNotFound = -1723,
  errAEHandlerNotFound = -1717,
  procNotFound = -600,
  errAETimeout = -1712
};

enum : AESendMode {
  kAENoReply = 0x00000001,
  kAEQueueReply = 0x00000002,
  kAEWaitReply = 0x00000003,
  kAEDontExecute = 0x00002000
};

enum : SInt32 { kCurrentProcess = 2 };
enum : AEReturnID { kAutoGenerateReturnID = -1 };
enum : AETransactionID { kAnyTransactionID = 0 };
enum : SInt16 { kAENormalPriority = 0 };
enum : SInt32 { kAEDefaultTimeout = -1 };

typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
typedef AEEventHandlerProcPtr AEEventHandlerUPP;
inline AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr proc) { return proc; }

// The dispatch arguments of AEResumeTheCurrentEvent besides a handler.
#define kAENoDispatch (reinterpret_cast<AEEventHandlerUPP>(0))
#define kAEUseStandardDispatch (reinterpret_cast<AEEventHandlerUPP>(-1))

OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID, const AEDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result);
OSErr AEGetAttributeDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType, AEDesc* result);
OSErr AEGetAttributePtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                        DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEPutAttributeDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc);
OSErr AEPutAttributePtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode, const void* dataPtr,
                        Size dataSize);
OSErr AEGetParamPtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType, DescType* typeCode,
                    void* dataPtr, Size maximumSize, Size* actualSize);

// Handlers of this application. An ID (or a class) of '****' takes every
// event of its class not taken by an exact entry.
OSErr AEInstallEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP handler,
                            SRefCon handlerRefcon, Boolean isSysHandler);
OSErr AERemoveEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP handler,
                           Boolean isSysHandler);
OSErr AEGetEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP* handler,
                        SRefCon* handlerRefcon, Boolean isSysHandler);

// Hands an event to its handler. The reply is answered (the sink gets it and
// both are freed) when the handler returns, unless it suspended the event;
// then whoever resumes it answers. *suspended says which. The status is the
// handler's (errAEEventNotHandled when none takes the event).
OSErr QuoltAEDispatchAppleEvent(AppleEvent* theAppleEvent, AppleEvent* reply, SInt32 interactionLevel, bool* suspended);

// An event from another process is first told to the application (notify:
// its kEventAppleEvent, whose handlers may run the event at once with
// AEProcessAppleEvent). Unless a handler ran it, it then runs when nobody
// took the notice (notify returned false), and is answered with
// errAEEventNotHandled when one took it without running it (a modal alert
// that lets no event through), so that its sender is never left waiting.
void QuoltAERaiseAppleEvent(AppleEvent* theAppleEvent, AppleEvent* reply, SInt32 interactionLevel,
                            const std::function<bool()>& notify);
// Runs the event being raised; errAEEventNotHandled when none is, or it ran.
OSErr AEProcessAppleEvent();

// The version of this Apple Event Manager (keyword 'vers'): 1.1.
OSErr AEManagerInfo(AEKeyword keyWord, long* result);

// Sends an event. Only events to this process (a 'psn ' of kCurrentProcess)
// are taken: the recorder, when one listens, sees each; with kAEDontExecute
// it is not run. The reply, when asked for, is filled from the handler's.
OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode, SInt16 sendPriority,
             SInt32 timeOutInTicks, void* idleProc, void* filterProc);
// Whoever records the events the application sends itself; empty for none.
using AERecorder = std::function<void(const AppleEvent& event)>;
AERecorder QuoltAESetRecorder(AERecorder recorder);

// ---- The object model ----
typedef OSErr (*OSLAccessorProcPtr)(DescType desiredClass, const AEDesc* container, DescType containerClass,
                                    DescType form, const AEDesc* selectionData, AEDesc* value, SRefCon accessorRefcon);
typedef OSLAccessorProcPtr OSLAccessorUPP;
inline OSLAccessorUPP NewOSLAccessorUPP(OSLAccessorProcPtr proc) { return proc; }

enum : DescType {
  formAbsolutePosition = FOUR_CHAR_CODE("indx"),
  formName = FOUR_CHAR_CODE("name"),
  formPropertyID = FOUR_CHAR_CODE("prop"),
  formUniqueID = FOUR_CHAR_CODE("ID  "),
  kAEFirst = FOUR_CHAR_CODE("firs"),
  kAELast = FOUR_CHAR_CODE("last"),
  kAEMiddle = FOUR_CHAR_CODE("midd"),
  kAEAny = FOUR_CHAR_CODE("any "),
  kAEAll = FOUR_CHAR_CODE("all ")
};

// Object specifiers nest no deeper than this.
constexpr int kAEResolveMaxDepth = 32;

OSErr AEObjectInit();
OSErr AEInstallObjectAccessor(DescType desiredClass, DescType containerType, OSLAccessorUPP theAccessor,
                              SRefCon accessorRefcon, Boolean isSysHandler);
OSErr AERemoveObjectAccessor(DescType desiredClass, DescType containerType, OSLAccessorUPP theAccessor,
                             Boolean isSysHandler);
// Calls the accessor installed for the classes: exact, then any desired
// class, then any container type, then both any; errAEAccessorNotFound.
OSErr AECallObjectAccessor(DescType desiredClass, const AEDesc* containerToken, DescType containerClass,
                           DescType keyForm, const AEDesc* keyData, AEDesc* token);
// Resolves a specifier outside in: its container first (null: the
// application, a null token), then the object in it. A token that is not a
// list has its descriptor type as its class.
OSErr AEResolve(const AEDesc* objectSpecifier, short callbackFlags, AEDesc* theToken);
OSErr CreateObjSpecifier(DescType desiredClass, AEDesc* theContainer, DescType keyForm, AEDesc* keyData,
                         Boolean disposeInputs, AEDesc* objSpecifier);
