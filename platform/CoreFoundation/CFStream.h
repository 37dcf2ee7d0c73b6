// Read and write streams over a connected socket, with client callbacks
// delivered by the main run loop.
//
// Only socket streams exist here. A stream is opened, then reports its
// events to its client while it is scheduled: "has bytes available" once per
// read (it comes again after the client has read), "can accept bytes" once
// per write, an error or the end of the stream once.
#pragma once

#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/CoreFoundation/CoreFoundation.h"

typedef struct __CFReadStream* CFReadStreamRef;
typedef struct __CFWriteStream* CFWriteStreamRef;
typedef int CFSocketNativeHandle;

CFTypeID CFReadStreamGetTypeID();
CFTypeID CFWriteStreamGetTypeID();

typedef CFOptionFlags CFStreamEventType;
enum : CFStreamEventType {
  kCFStreamEventNone = 0,
  kCFStreamEventOpenCompleted = 1,
  kCFStreamEventHasBytesAvailable = 2,
  kCFStreamEventCanAcceptBytes = 4,
  kCFStreamEventErrorOccurred = 8,
  kCFStreamEventEndEncountered = 16
};

typedef CFIndex CFStreamStatus;
enum : CFStreamStatus {
  kCFStreamStatusNotOpen = 0,
  kCFStreamStatusOpening = 1,
  kCFStreamStatusOpen = 2,
  kCFStreamStatusReading = 3,
  kCFStreamStatusWriting = 4,
  kCFStreamStatusAtEnd = 5,
  kCFStreamStatusClosed = 6,
  kCFStreamStatusError = 7
};

typedef CFIndex CFStreamErrorDomain;
enum : CFStreamErrorDomain { kCFStreamErrorDomainCustom = -1, kCFStreamErrorDomainPOSIX = 1 };

struct CFStreamError {
  CFStreamErrorDomain domain;
  SInt32 error;
};

struct CFStreamClientContext {
  CFIndex version;
  void* info;
  void* (*retain)(void* info);
  void (*release)(void* info);
  CFStringRef (*copyDescription)(void* info);
};

typedef void (*CFReadStreamClientCallBack)(CFReadStreamRef stream, CFStreamEventType type, void* info);
typedef void (*CFWriteStreamClientCallBack)(CFWriteStreamRef stream, CFStreamEventType type, void* info);

// When true on either stream of a pair, the socket is closed once both
// streams are closed or released.
extern const CFStringRef kCFStreamPropertyShouldCloseNativeSocket;

void CFStreamCreatePairWithSocket(CFAllocatorRef alloc, CFSocketNativeHandle sock, CFReadStreamRef* read_stream,
                                  CFWriteStreamRef* write_stream);

Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef name, CFTypeRef value);
Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStringRef name, CFTypeRef value);

// A null callback or no events removes the client.
Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags events, CFReadStreamClientCallBack callback,
                              CFStreamClientContext* context);
Boolean CFWriteStreamSetClient(CFWriteStreamRef stream, CFOptionFlags events, CFWriteStreamClientCallBack callback,
                               CFStreamClientContext* context);

void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef stream, CFRunLoopRef loop, CFStringRef mode);

Boolean CFReadStreamOpen(CFReadStreamRef stream);
Boolean CFWriteStreamOpen(CFWriteStreamRef stream);
void CFReadStreamClose(CFReadStreamRef stream);
void CFWriteStreamClose(CFWriteStreamRef stream);

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream);
CFStreamError CFReadStreamGetError(CFReadStreamRef stream);
CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream);

// Bytes read (0 at the end of the stream), or -1 on an error. Blocks while
// nothing has arrived: call it after "has bytes available".
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex length);
// Bytes written, or -1 on an error (a peer that has gone gives the POSIX
// error 32, never the signal). Blocks while the socket buffer is full.
CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex length);
