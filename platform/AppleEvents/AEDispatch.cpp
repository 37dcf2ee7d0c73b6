/*
 * Keeps one table of event handlers and one of object accessors, and runs Apple events through
 * them. An event from outside enters through QuoltAERaiseAppleEvent or directly through
 * QuoltAEDispatchAppleEvent; one the application sends itself enters through AESend. These paths
 * and AEResumeTheCurrentEvent meet in RunHandler, which finds the handler and writes a failure
 * into the reply. Whoever called RunHandler then answers or frees the pair, unless the handler
 * suspended the event, in which case both belong to whoever resumes it. Object specifiers are
 * resolved separately, by recursion from container to element through the accessor table. Both
 * tables and the recorder are process-wide and have no locking here.
 */
#include "platform/AppleEvents/AEDispatch.h"

#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// One row of the handler table. AEInstallEventHandler overwrites a row with the same class and ID,
// so a pair occurs at most once and removal can stop at its first match. A wildcard is stored as
// an ordinary code and has its special meaning only in FindHandler.
struct HandlerEntry {
  AEEventClass event_class;
  AEEventID event_id;
  AEEventHandlerUPP handler;
  SRefCon refcon;
};

// The table is built on the first call, so a handler can be installed even while other static
// objects are still being constructed.
std::vector<HandlerEntry>& Handlers() {
  static std::vector<HandlerEntry> handlers;
  return handlers;
}

struct AccessorEntry {
  DescType desired;
  DescType container;
  OSLAccessorUPP accessor;
  SRefCon refcon;
};

std::vector<AccessorEntry>& Accessors() {
  static std::vector<AccessorEntry> accessors;
  return accessors;
}

AERecorder g_recorder;

bool IsAppleEvent(const AppleEvent* event) {
  return event != nullptr && event->descriptorType == typeAppleEvent && event->dataHandle != nullptr;
}

// Gives 0 when the attribute is missing, cannot be read as a type code or is not four bytes long.
// With 0 as class or ID, the lookup falls through to wildcard entries unless a handler was
// installed under 0 itself.
OSType ReadCode(const AppleEvent* event, AEKeyword keyword) {
  OSType code = 0;
  DescType type = 0;
  Size size = 0;
  if (AEGetAttributePtr(event, keyword, typeType, &type, &code, sizeof code, &size) != noErr || size != 4) return 0;
  return code;
}

// Searches in four passes, from the most exact pair to the least: class and ID, class with any ID,
// any class with the ID, then any of both. The pass decides before the order of installation does.
// The result points into the vector, so installing or removing a handler can invalidate it.
const HandlerEntry* FindHandler(AEEventClass event_class, AEEventID event_id) {
  const std::vector<HandlerEntry>& handlers = Handlers();
  // The pair types are spelled out because typeWildCard is an enumerator of another type, while
  // the list needs one common element type.
  for (auto [c, i] : {std::pair{event_class, event_id}, std::pair<AEEventClass, AEEventID>{event_class, typeWildCard},
                      std::pair<AEEventClass, AEEventID>{typeWildCard, event_id},
                      std::pair<AEEventClass, AEEventID>{typeWildCard, typeWildCard}}) {
    for (const HandlerEntry& entry : handlers)
      if (entry.event_class == c && entry.event_id == i) return &entry;
  }
  return nullptr;
}

// Runs the handler of the event; a nonzero status goes into the reply as
// 'errn' unless the event was suspended.
OSErr RunHandler(AppleEvent* event, AppleEvent* reply, SInt32 level, AEEventHandlerUPP handler, SRefCon refcon,
                 bool* suspended) {
  OSErr status = errAEEventNotHandled;
  // Collected inside the block but used after it, since the handling object must be gone before
  // the reply is completed and its state can be read only while it lives.
  bool was_suspended = false;
  {
    AEEventHandling handling(event, reply, level);
    // A null handler means a lookup by the event's own class and ID. Without a match the status
    // stays errAEEventNotHandled, which goes into the reply like a handler's own error.
    if (handler == nullptr) {
      const HandlerEntry* entry = FindHandler(ReadCode(event, keyEventClassAttr), ReadCode(event, keyEventIDAttr));
      // The entry is not touched after the call, because the handler may change the table and so
      // move or erase the row.
      if (entry != nullptr) status = entry->handler(event, reply, entry->refcon);
    } else {
      status = handler(event, reply, refcon);
    }
    was_suspended = handling.Suspended();
  }
  if (suspended != nullptr) *suspended = was_suspended;
  // The suspension test must come first: a suspended reply belongs to whoever resumes the event
  // and must not be read or written here. A reply without data, as for a sender that wants none,
  // gets no error number.
  if (!was_suspended && status != noErr && reply->dataHandle != nullptr) {
    SInt16 number = status;
    AEPutParamPtr(reply, keyErrorNumber, typeSInt16, &number, sizeof number);
  }
  return status;
}

// True for an address of two 32-bit words, 0 and then kCurrentProcess, so {0, 2} matches and {0,
// 3} does not. An event with no address is not taken as addressed to this process.
bool ToThisProcess(const AppleEvent* event) {
  AEDesc address;
  AEInitializeDesc(&address);
  if (AEGetAttributeDesc(event, keyAddressAttr, typeWildCard, &address) != noErr) return false;
  bool self = false;
  if (address.descriptorType == typeProcessSerialNumber && AEGetDescDataSize(&address) == 8) {
    UInt32 words[2] = {};
    AEGetDescData(&address, words, sizeof words);
    self = words[0] == 0 && words[1] == UInt32(kCurrentProcess);
  }
  AEDisposeDesc(&address);
  return self;
}

OSErr ResolveAt(const AEDesc* specifier, AEDesc* token, int depth);

}  // namespace

// Builds a record, retypes it and stores the attributes as ordinary keyed entries. A null target,
// or one of typeNull, leaves the address out, and AESend then refuses the event with procNotFound.
// If a put fails, the half-made event is disposed, so the caller owns a result only on noErr.
OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID, const AEDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result) {
  if (result == nullptr) return paramErr;
  OSErr status = AECreateList(nullptr, 0, true, result);
  if (status != noErr) return status;
  result->descriptorType = typeAppleEvent;
  status = AEPutParamPtr(result, keyEventClassAttr, typeType, &theAEEventClass, sizeof theAEEventClass);
  if (status == noErr) status = AEPutParamPtr(result, keyEventIDAttr, typeType, &theAEEventID, sizeof theAEEventID);
  if (status == noErr) status = AEPutParamPtr(result, keyReturnIDAttr, typeSInt16, &returnID, sizeof returnID);
  if (status == noErr)
    status = AEPutParamPtr(result, keyTransactionIDAttr, typeSInt32, &transactionID, sizeof transactionID);
  if (status == noErr && target != nullptr && target->descriptorType != typeNull)
    status = AEPutParamDesc(result, keyAddressAttr, target);
  if (status != noErr) AEDisposeDesc(result);
  return status;
}

OSErr AEGetAttributeDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                         AEDesc* result) {
  // Attributes and parameters share one keyed record, so the attribute calls pass straight to the
  // parameter calls, and a parameter put under an attribute's keyword would replace that
  // attribute.
  return AEGetParamDesc(theAppleEvent, theAEKeyword, desiredType, result);
}

OSErr AEGetAttributePtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                        DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize) {
  return AEGetParamPtr(theAppleEvent, theAEKeyword, desiredType, typeCode, dataPtr, maximumSize, actualSize);
}

OSErr AEPutAttributeDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc) {
  return AEPutParamDesc(theAppleEvent, theAEKeyword, theAEDesc);
}

OSErr AEPutAttributePtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode, const void* dataPtr,
                        Size dataSize) {
  return AEPutParamPtr(theAppleEvent, theAEKeyword, typeCode, dataPtr, dataSize);
}

// Fetches the value as a temporary descriptor, copies its bytes out and disposes it. The type and
// size are set before the copy, and the size is that of the whole value, not of the buffer, so
// callers can compare the two as ReadCode does. If the fetch fails, none of the outputs is
// written.
OSErr AEGetParamPtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType, DescType* typeCode,
                    void* dataPtr, Size maximumSize, Size* actualSize) {
  AEDesc value;
  OSErr status = AEGetParamDesc(theAppleEvent, theAEKeyword, desiredType, &value);
  if (status != noErr) return status;
  if (typeCode != nullptr) *typeCode = value.descriptorType;
  if (actualSize != nullptr) *actualSize = AEGetDescDataSize(&value);
  status = AEGetDescData(&value, dataPtr, maximumSize);
  AEDisposeDesc(&value);
  return status;
}

// Installing again for the same pair replaces the handler and refcon in place. System-wide
// handlers are refused, as this table serves one application.
OSErr AEInstallEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP handler,
                            SRefCon handlerRefcon, Boolean isSysHandler) {
  if (handler == nullptr || isSysHandler) return paramErr;
  for (HandlerEntry& entry : Handlers()) {
    if (entry.event_class == theAEEventClass && entry.event_id == theAEEventID) {
      entry.handler = handler;
      entry.refcon = handlerRefcon;
      return noErr;
    }
  }
  Handlers().push_back({theAEEventClass, theAEEventID, handler, handlerRefcon});
  return noErr;
}

// A null handler removes whatever is installed for the pair; otherwise the row goes only if it
// still holds that handler, so a caller cannot remove one that has since replaced its own.
// Wildcards are compared literally and remove just the wildcard row.
OSErr AERemoveEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP handler,
                           Boolean isSysHandler) {
  if (isSysHandler) return paramErr;
  std::vector<HandlerEntry>& handlers = Handlers();
  for (auto at = handlers.begin(); at != handlers.end(); ++at) {
    if (at->event_class == theAEEventClass && at->event_id == theAEEventID &&
        (handler == nullptr || at->handler == handler)) {
      handlers.erase(at);
      return noErr;
    }
  }
  return errAEHandlerNotFound;
}

// Looks up the literal pair without falling back to wildcards, so it can report
// errAEHandlerNotFound for an event that a wildcard handler would still take. Either output may be
// null.
OSErr AEGetEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP* handler,
                        SRefCon* handlerRefcon, Boolean isSysHandler) {
  if (isSysHandler) return errAEHandlerNotFound;
  for (const HandlerEntry& entry : Handlers()) {
    if (entry.event_class == theAEEventClass && entry.event_id == theAEEventID) {
      if (handler != nullptr) *handler = entry.handler;
      if (handlerRefcon != nullptr) *handlerRefcon = entry.refcon;
      return noErr;
    }
  }
  return errAEHandlerNotFound;
}

OSErr QuoltAEDispatchAppleEvent(AppleEvent* theAppleEvent, AppleEvent* reply, SInt32 interactionLevel,
                                bool* suspended) {
  bool held = false;
  // Something that is no Apple event runs no handler and gets no error number, but is still
  // answered below, because held stays false.
  OSErr status = IsAppleEvent(theAppleEvent)
                     ? RunHandler(theAppleEvent, reply, interactionLevel, nullptr, nullptr, &held)
                     : OSErr(errAEEventNotHandled);
  if (suspended != nullptr) *suspended = held;
  // Answering gives up both descriptors, so the caller must not use them after this call unless
  // suspended came back true.
  if (!held) QuoltAEAnswer(theAppleEvent, reply);
  return status;
}

namespace {

// Lives on the stack of QuoltAERaiseAppleEvent for as long as the notice runs. AEProcessAppleEvent
// sets ran through the pointer in Raised, which tells the raising call that the event is already
// used up.
struct RaisedEvent {
  AppleEvent* event;
  AppleEvent* reply;
  SInt32 level;
  bool ran = false;
};

// Innermost last: a handler may run a loop in which another event arrives.
std::vector<RaisedEvent*>& Raised() {
  static std::vector<RaisedEvent*> raised;
  return raised;
}

}  // namespace

void QuoltAERaiseAppleEvent(AppleEvent* theAppleEvent, AppleEvent* reply, SInt32 interactionLevel,
                            const std::function<bool()>& notify) {
  RaisedEvent raised{theAppleEvent, reply, interactionLevel};
  Raised().push_back(&raised);
  bool taken = false;
  try {
    taken = notify && notify();
  } catch (...) {
    // The stack holds a pointer to the local above, so it is popped on the exception path too;
    // otherwise it would keep the address of a dead frame.
    Raised().pop_back();
    throw;
  }
  Raised().pop_back();
  // This test comes before any use of the event or reply: once AEProcessAppleEvent has run them,
  // they have been answered and freed, or are held by a suspending handler.
  if (raised.ran) return;
  if (!taken) {
    QuoltAEDispatchAppleEvent(theAppleEvent, reply, interactionLevel, nullptr);
    return;
  }
  if (reply->dataHandle != nullptr) {
    SInt16 number = errAEEventNotHandled;
    AEPutParamPtr(reply, keyErrorNumber, typeSInt16, &number, sizeof number);
  }
  QuoltAEAnswer(theAppleEvent, reply);
}

OSErr AEProcessAppleEvent() {
  // Looks at the innermost event alone. If that one has run, an outer event still waiting is not
  // run in its place.
  if (Raised().empty() || Raised().back()->ran) return errAEEventNotHandled;
  RaisedEvent* raised = Raised().back();
  // Set before dispatching, so that a handler which itself calls AEProcessAppleEvent gets
  // errAEEventNotHandled instead of running the same event again.
  raised->ran = true;
  return QuoltAEDispatchAppleEvent(raised->event, raised->reply, raised->level, nullptr);
}

// The dispatcher argument selects one of three ways: null answers with the reply as it stands, the
// -1 marker looks the handler up again, and another value is called as the handler with
// handlerRefcon. The marker must be compared before that last case, since it is no callable
// address. A handler's failure reaches the sender through the reply, not through the result here,
// which is noErr.
OSErr AEResumeTheCurrentEvent(AppleEvent* theAppleEvent, AppleEvent* reply, AEEventHandlerProcPtr dispatcher,
                              SRefCon handlerRefcon) {
  if (theAppleEvent == nullptr || reply == nullptr) return paramErr;
  if (dispatcher == kAENoDispatch) {
    QuoltAEAnswer(theAppleEvent, reply);
    return noErr;
  }
  bool held = false;
  if (dispatcher == kAEUseStandardDispatch)
    RunHandler(theAppleEvent, reply, kAECanInteract, nullptr, nullptr, &held);
  else
    RunHandler(theAppleEvent, reply, kAECanInteract, dispatcher, handlerRefcon, &held);
  // Suspended again, the event is its new holder's to answer.
  if (!held) QuoltAEAnswer(theAppleEvent, reply);
  return noErr;
}

OSErr AEManagerInfo(AEKeyword keyWord, long* result) {
  if (result == nullptr || keyWord != keyAEVersion) return paramErr;
  *result = 0x01010000;
  return noErr;
}

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode, SInt16 sendPriority,
             SInt32 timeOutInTicks, void* idleProc, void* filterProc) {
  (void)sendPriority;
  (void)timeOutInTicks;
  (void)idleProc;
  (void)filterProc;
  // The reply is emptied before the first check, so the caller can dispose it after an early
  // return as well.
  if (reply != nullptr) AEInitializeDesc(reply);
  if (!IsAppleEvent(theAppleEvent)) return errAENotAEDesc;
  // Only the application itself can be reached this way; other processes
  // are reached through the port of their signature.
  if (!ToThisProcess(theAppleEvent)) return procNotFound;
  // The recorder sees the event before it runs and even with kAEDontExecute, but not one refused
  // above.
  if (g_recorder) g_recorder(*theAppleEvent);
  if ((sendMode & kAEDontExecute) != 0) return noErr;
  AppleEvent event;
  // The handler gets a copy, because a suspending handler keeps its event beyond this call while
  // the original stays the caller's.
  OSErr status = AEDuplicateDesc(theAppleEvent, &event);
  if (status != noErr) return status;
  AppleEvent answer;
  AECreateList(nullptr, 0, true, &answer);
  answer.descriptorType = typeAppleEvent;
  bool held = false;
  // The bits under 0x30 carry the interaction level, with kAECanInteract when both are clear: mode
  // 0x23 gives level 0x20, mode 0x03 gives the default.
  status = RunHandler(&event, &answer, sendMode & 0x30 ? (sendMode & 0x30) : kAECanInteract, nullptr, nullptr, &held);
  // A handler of our own that suspends an event sent to itself answers
  // nobody; the copies are its to free.
  if (held) return status;
  // Both low bits are compared, since kAEWaitReply is 3 and shares its bits with kAENoReply (1)
  // and kAEQueueReply (2); those two leave the reply empty. The answer's handle moves to the
  // caller, and answer is emptied so that the dispose below does not free it.
  if (reply != nullptr && (sendMode & 0x3) == kAEWaitReply) {
    *reply = answer;
    AEInitializeDesc(&answer);
  }
  AEDisposeDesc(&answer);
  AEDisposeDesc(&event);
  return status;
}

// Returns the recorder that was set before, so a caller can put it back when it is done. An empty
// function switches recording off.
AERecorder QuoltAESetRecorder(AERecorder recorder) {
  AERecorder previous = std::move(g_recorder);
  g_recorder = std::move(recorder);
  return previous;
}

OSErr AEObjectInit() { return noErr; }

OSErr AEInstallObjectAccessor(DescType desiredClass, DescType containerType, OSLAccessorUPP theAccessor,
                              SRefCon accessorRefcon, Boolean isSysHandler) {
  if (theAccessor == nullptr || isSysHandler) return paramErr;
  for (AccessorEntry& entry : Accessors()) {
    if (entry.desired == desiredClass && entry.container == containerType) {
      entry.accessor = theAccessor;
      entry.refcon = accessorRefcon;
      return noErr;
    }
  }
  Accessors().push_back({desiredClass, containerType, theAccessor, accessorRefcon});
  return noErr;
}

OSErr AERemoveObjectAccessor(DescType desiredClass, DescType containerType, OSLAccessorUPP theAccessor,
                             Boolean isSysHandler) {
  if (isSysHandler) return paramErr;
  std::vector<AccessorEntry>& accessors = Accessors();
  for (auto at = accessors.begin(); at != accessors.end(); ++at) {
    if (at->desired == desiredClass && at->container == containerType &&
        (theAccessor == nullptr || at->accessor == theAccessor)) {
      accessors.erase(at);
      return noErr;
    }
  }
  return errAEAccessorNotFound;
}

// Only the choice of accessor falls back from exact to wildcard. The first match is called and its
// status is final: an accessor that fails does not lead to a more general one. It is given the
// classes that were asked for, not the wildcards it was installed under.
OSErr AECallObjectAccessor(DescType desiredClass, const AEDesc* containerToken, DescType containerClass,
                           DescType keyForm, const AEDesc* keyData, AEDesc* token) {
  if (containerToken == nullptr || keyData == nullptr || token == nullptr) return paramErr;
  AEInitializeDesc(token);
  // An accessor for the container's type comes before one for any
  // container, so that the elements of a list of objects are got from each.
  for (auto [d, c] :
       {std::pair{desiredClass, containerClass}, std::pair<DescType, DescType>{typeWildCard, containerClass},
        std::pair<DescType, DescType>{desiredClass, typeWildCard},
        std::pair<DescType, DescType>{typeWildCard, typeWildCard}}) {
    for (const AccessorEntry& entry : Accessors())
      if (entry.desired == d && entry.container == c)
        return entry.accessor(desiredClass, containerToken, containerClass, keyForm, keyData, token, entry.refcon);
  }
  return errAEAccessorNotFound;
}

namespace {

// Accepts any descriptor type as long as it holds four bytes, because the class is stored as
// typeType and the key form as typeEnumerated.
OSErr ReadSpecifierCode(const AEDesc* specifier, AEKeyword keyword, OSType* code) {
  AEDesc value;
  OSErr status = AEGetParamDesc(specifier, keyword, typeWildCard, &value);
  if (status != noErr) return status;
  if (AEGetDescDataSize(&value) != 4 || value.dataHandle == nullptr) {
    AEDisposeDesc(&value);
    return errAEWrongDataType;
  }
  status = AEGetDescData(&value, code, 4);
  AEDisposeDesc(&value);
  return status;
}

// For a word of a document, the call at depth 0 recurses to the document at depth 1 and to the
// null application at depth 2. The accessors then run on the way back: the document's with a null
// container, the word's with the document's token. The token is empty whenever an error is
// returned.
OSErr ResolveAt(const AEDesc* specifier, AEDesc* token, int depth) {
  AEInitializeDesc(token);
  // The innermost container counts as a level too: 32 nested specifiers end in a null container at
  // depth 32, which passes, while a 33rd would put it at depth 33. The limit bounds the recursion
  // for data of any nesting.
  if (depth > kAEResolveMaxDepth) return errAENoSuchObject;
  // The application, or a token that is already made.
  if (specifier->descriptorType == typeNull) return noErr;
  if (specifier->descriptorType != typeObjectSpecifier) return AEDuplicateDesc(specifier, token);
  OSType desired = 0;
  OSType form = 0;
  OSErr status = ReadSpecifierCode(specifier, keyAEDesiredClass, &desired);
  if (status == noErr) status = ReadSpecifierCode(specifier, keyAEKeyForm, &form);
  if (status != noErr) return errAENoSuchObject;
  AEDesc container;
  AEDesc key;
  AEInitializeDesc(&container);
  AEInitializeDesc(&key);
  status = AEGetParamDesc(specifier, keyAEContainer, typeWildCard, &container);
  AEDesc container_token;
  AEInitializeDesc(&container_token);
  if (status == noErr) status = ResolveAt(&container, &container_token, depth + 1);
  if (status == noErr) status = AEGetParamDesc(specifier, keyAEKeyData, typeWildCard, &key);
  if (status == noErr) {
    // A token without data stands for the application, so accessors for top-level objects are
    // installed under typeNull.
    DescType container_class = container_token.dataHandle == nullptr ? typeNull : container_token.descriptorType;
    status = AECallObjectAccessor(desired, &container_token, container_class, form, &key, token);
  }
  // All three were initialized before the first step that can fail, so they can be disposed
  // whichever step stopped.
  AEDisposeDesc(&container);
  AEDisposeDesc(&container_token);
  AEDisposeDesc(&key);
  // A part missing from the specifier, or an accessor's own errAEDescNotFound, is reported as a
  // missing object.
  if (status == errAEDescNotFound) status = errAENoSuchObject;
  if (status != noErr) AEDisposeDesc(token);
  return status;
}

}  // namespace

OSErr AEResolve(const AEDesc* objectSpecifier, short callbackFlags, AEDesc* theToken) {
  (void)callbackFlags;
  if (objectSpecifier == nullptr || theToken == nullptr) return paramErr;
  return ResolveAt(objectSpecifier, theToken, 0);
}

OSErr CreateObjSpecifier(DescType desiredClass, AEDesc* theContainer, DescType keyForm, AEDesc* keyData,
                         Boolean disposeInputs, AEDesc* objSpecifier) {
  if (theContainer == nullptr || keyData == nullptr || objSpecifier == nullptr) return paramErr;
  OSErr status = AECreateList(nullptr, 0, true, objSpecifier);
  if (status == noErr) {
    objSpecifier->descriptorType = typeObjectSpecifier;
    status = AEPutParamPtr(objSpecifier, keyAEDesiredClass, typeType, &desiredClass, sizeof desiredClass);
    if (status == noErr) status = AEPutParamDesc(objSpecifier, keyAEContainer, theContainer);
    if (status == noErr) status = AEPutParamPtr(objSpecifier, keyAEKeyForm, typeEnumerated, &keyForm, sizeof keyForm);
    if (status == noErr) status = AEPutParamDesc(objSpecifier, keyAEKeyData, keyData);
    if (status != noErr) AEDisposeDesc(objSpecifier);
  }
  // The inputs are disposed even when building failed, so a caller passing true must not use them
  // again. The exception is paramErr for a null argument, which returns before this and leaves
  // them with the caller.
  if (disposeInputs) {
    AEDisposeDesc(theContainer);
    AEDisposeDesc(keyData);
  }
  return status;
}
