// Apple events answered late: those that arrive while the application
// starts, replayed once it has started, and a script's command, answered
// when the connection command it started ends.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"

OSErr SuspendEventWhileStarting(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
// With dispatch, each put-aside event runs through its handler again; without,
// each is answered as handled.
void ResumeSuspendedEvents(Boolean dispatch);
// How many events are put aside.
size_t SuspendedEventCount();
// Answers a script's command on the next pass of the event loop; takes the
// event and reply over.
void CompleteScriptCommand(AppleEvent* event, AppleEvent* reply, AEEventHandlerUPP dispatcher, OSErr status);
// The quit sequence's answer, at once.
void ResumeQuitEvent(AppleEvent* event, AppleEvent* reply, AEEventHandlerUPP dispatcher, OSErr status);
OSErr ScriptReplyDispatcher(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr PutErrorString(AppleEvent* reply, OSErr status);

// Whether the application is starting (handlers put their events aside).
extern bool scripting_starting_up;
