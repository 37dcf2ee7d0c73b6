// The Apple event being handled: which one it is, whether its handler may
// interact with the user, and suspending it so that it is answered later,
// when the work it started is done.
//
// The scripting layer's dispatcher makes an AEEventHandling for each event
// it hands to a handler. A handler that suspends the event takes over the
// event and reply descriptors; AEResumeTheCurrentEvent later hands both to
// the reply sink and frees them.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

#include <functional>

enum : SInt32 { kAENeverInteract = 0x10, kAECanInteract = 0x20, kAEAlwaysInteract = 0x30 };
enum : OSErr { errAEEventNotHandled = -1708, errAENoUserInteraction = -1713 };
enum : AEKeyword { keyErrorNumber = FOUR_CHAR_CODE("errn") };
enum : DescType { typeSInt16 = FOUR_CHAR_CODE("shor") };

// While it lives the event is the current one (an earlier current event is
// current again afterwards).
class AEEventHandling {
 public:
  AEEventHandling(const AppleEvent* event, AppleEvent* reply, SInt32 interaction_level);
  ~AEEventHandling();
  AEEventHandling(const AEEventHandling&) = delete;
  AEEventHandling& operator=(const AEEventHandling&) = delete;

  // A handler suspended the event: the dispatcher neither answers nor frees
  // it.
  bool Suspended() const { return suspended_; }

 private:
  friend OSErr AESuspendTheCurrentEvent(const AppleEvent* theAppleEvent);
  friend OSErr AEInteractWithUser(SInt32 timeOutInTicks, void* nmReqPtr, void* idleProc);
  friend OSErr AEGetTheCurrentEvent(AppleEvent* theAppleEvent);
  const AppleEvent* event_;
  SInt32 level_;
  bool suspended_ = false;
  AEEventHandling* previous_;
};

// The current event's descriptor (not a copy: the caller does not free
// it); a null descriptor when no event is being handled.
OSErr AEGetTheCurrentEvent(AppleEvent* theAppleEvent);
// errAEEventNotHandled when the event is not the one being handled.
OSErr AESuspendTheCurrentEvent(const AppleEvent* theAppleEvent);
// Answers a suspended event (AEDispatch.h): with no dispatch (null) it is
// answered as handled; with kAEUseStandardDispatch it runs through the
// handler table again; with a handler, that handler answers it.
typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr AEResumeTheCurrentEvent(AppleEvent* theAppleEvent, AppleEvent* reply, AEEventHandlerProcPtr dispatcher,
                              SRefCon handlerRefcon);
// Hands an answered event and its reply to the reply sink (not when the
// reply is null: its sender wants none), then frees both.
void QuoltAEAnswer(AppleEvent* theAppleEvent, AppleEvent* reply);
// noErr when no event is being handled or the current one allows
// interaction; errAENoUserInteraction when its sender forbade it.
OSErr AEInteractWithUser(SInt32 timeOutInTicks, void* nmReqPtr, void* idleProc);

// Where answered events go; the scripting layer sends the replies on.
using AEReplySink = std::function<void(const AppleEvent& event, const AppleEvent& reply)>;
AEReplySink AESetReplySink(AEReplySink sink);
