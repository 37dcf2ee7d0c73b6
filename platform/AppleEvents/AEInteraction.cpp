/*
 * Tracks the event being handled as a chain of AEEventHandling objects, with g_current at the
 * innermost. Making one pushes it and destroying it pops it, so they must be destroyed in the
 * reverse order of their making. Suspending only marks the innermost one; the answer goes out
 * later through QuoltAEAnswer and the shared sink.
 */
#include "platform/AppleEvents/AEInteraction.h"

#include <utility>

namespace {

AEEventHandling* g_current = nullptr;
AEReplySink g_sink;

}  // namespace

AEEventHandling::AEEventHandling(const AppleEvent* event, AppleEvent* /*reply*/, SInt32 interaction_level)
    : event_(event), level_(interaction_level), previous_(g_current) {
  g_current = this;
}

AEEventHandling::~AEEventHandling() { g_current = previous_; }

OSErr AEGetTheCurrentEvent(AppleEvent* theAppleEvent) {
  if (theAppleEvent == nullptr) return paramErr;
  // A suspended event counts as none, and an outer event is not given in its place.
  if (g_current == nullptr || g_current->event_ == nullptr || g_current->suspended_) {
    AEInitializeDesc(theAppleEvent);
    return noErr;
  }
  *theAppleEvent = *g_current->event_;
  return noErr;
}

OSErr AESuspendTheCurrentEvent(const AppleEvent* theAppleEvent) {
  if (theAppleEvent == nullptr || g_current == nullptr || g_current->suspended_ || g_current->event_ == nullptr)
    return errAEEventNotHandled;
  // The same event, whether the caller holds the descriptor or a copy of it.
  if (theAppleEvent->dataHandle != g_current->event_->dataHandle) return errAEEventNotHandled;
  g_current->suspended_ = true;
  return noErr;
}

void QuoltAEAnswer(AppleEvent* theAppleEvent, AppleEvent* reply) {
  // The sink runs before both descriptors are freed, which happens even without a sink.
  if (g_sink && reply->dataHandle != nullptr) g_sink(*theAppleEvent, *reply);
  AEDisposeDesc(theAppleEvent);
  AEDisposeDesc(reply);
}

OSErr AEInteractWithUser(SInt32 timeOutInTicks, void* nmReqPtr, void* idleProc) {
  (void)timeOutInTicks;
  (void)nmReqPtr;
  (void)idleProc;
  if (g_current == nullptr || g_current->suspended_) return noErr;
  return g_current->level_ == kAENeverInteract ? OSErr(errAENoUserInteraction) : OSErr(noErr);
}

AEReplySink AESetReplySink(AEReplySink sink) {
  AEReplySink previous = std::move(g_sink);
  g_sink = std::move(sink);
  return previous;
}
