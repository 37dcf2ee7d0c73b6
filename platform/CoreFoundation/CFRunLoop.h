// The run loop, its timers, file-descriptor watchers and signalled sources,
// on Qt's event loop so that one loop serves tools and windows alike.
//
// Everything here is used on the main thread, except CFRunLoopSourceSignal,
// CFRunLoopWakeUp and QuoltRunLoopPerform, which any thread may call.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

#include <functional>

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFFileDescriptor* CFFileDescriptorRef;

CFTypeID CFRunLoopTimerGetTypeID();
CFTypeID CFRunLoopSourceGetTypeID();
CFTypeID CFFileDescriptorGetTypeID();

// Modes are accepted and named; every source and timer fires in every mode.
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFStringRef kCFRunLoopCommonModes;

enum : SInt32 {
  kCFRunLoopRunFinished = 1,
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4
};

// The one run loop of the process. Makes a QCoreApplication when none exists
// yet; programs with windows make their QApplication first.
CFRunLoopRef CFRunLoopGetMain();
CFRunLoopRef CFRunLoopGetCurrent();
// Runs until CFRunLoopStop.
void CFRunLoopRun();
// Runs for at most seconds (0: handle what is ready and return); with
// return_after_source_handled it returns after the first timer, source or
// descriptor callback.
SInt32 CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean return_after_source_handled);
// Ends the innermost CFRunLoopRun or CFRunLoopRunInMode.
void CFRunLoopStop(CFRunLoopRef loop);
void CFRunLoopWakeUp(CFRunLoopRef loop);

// Runs work on the main run loop soon, in the order posted; safe from any
// thread.
void QuoltRunLoopPerform(std::function<void()> work);

// What the loop has done since the process began, for tests that hold the
// work of each transferred file down: callbacks run (timers, sources,
// descriptors and posted work), runs of the loop (CFRunLoopRunInMode),
// socket notifiers made and Qt timers started.
struct QuoltRunLoopCounts {
  unsigned long callbacks = 0;
  unsigned long runs = 0;
  unsigned long notifiers_made = 0;
  unsigned long timers_started = 0;
};
QuoltRunLoopCounts QuoltRunLoopGetCounts();

// ---- Timers -------------------------------------------------------------------

struct CFRunLoopTimerContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
};
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

// A timer that first fires at fire_date and then every interval seconds
// (0: once, after which it is invalid).
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef alloc, CFAbsoluteTime fire_date, CFTimeInterval interval,
                                       CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFStringRef mode);
void CFRunLoopRemoveTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFStringRef mode);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fire_date);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);

// ---- Signalled sources (version 0) -----------------------------------------------

struct CFRunLoopSourceContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef loop, CFStringRef mode);
  void (*cancel)(void* info, CFRunLoopRef loop, CFStringRef mode);
  void (*perform)(void* info);
};

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
// Marks the source ready; its perform runs once on the main loop, however
// often it was signalled before that.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

// ---- File descriptors ---------------------------------------------------------------

enum : CFOptionFlags { kCFFileDescriptorReadCallBack = 1UL << 0, kCFFileDescriptorWriteCallBack = 1UL << 1 };

struct CFFileDescriptorContext {
  CFIndex version;
  void* info;
  void* (*retain)(void* info);
  void (*release)(void* info);
  CFStringRef (*copyDescription)(void* info);
};
typedef int CFFileDescriptorNativeDescriptor;
typedef void (*CFFileDescriptorCallBack)(CFFileDescriptorRef f, CFOptionFlags call_back_types, void* info);

// Watches a descriptor. Callbacks are one-shot: once one has fired it stays
// off until CFFileDescriptorEnableCallBacks turns it on again.
CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef alloc, CFFileDescriptorNativeDescriptor fd,
                                           Boolean close_on_invalidate, CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context);
CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f);
void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags call_back_types);
void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags call_back_types);
// The descriptor's callbacks fire once its source is added to the run loop.
CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef alloc, CFFileDescriptorRef f, CFIndex order);
void CFFileDescriptorInvalidate(CFFileDescriptorRef f);
Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f);
