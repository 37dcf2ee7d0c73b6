// What the program and its tests may ask of the message ports beyond the
// system's calls: the queue of one-way messages sent from inside the run
// loop, and the limits every local port keeps.
//
// A one-way message sent from inside the main run loop to a port that does
// not take it at once (its queue of connections is full, or its reader is
// slow) waits in a queue of that port, behind any other waiting message to
// it, until the port takes it or the message's own send time-out, counted
// from the send, ends: the loop is never held by another process.
#pragma once

#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CoreFoundation.h"

// Sends what still waits, in order, each message within what is left of
// its own send time-out; for the end of the program, after its loop.
void QuoltMessagePortFlush();
// How many one-way messages wait in the queues.
CFIndex QuoltMessagePortWaitingCount();

// Who holds a port's name: nobody, a local port of this process, or a
// socket some other process listens on.
enum QuoltMessagePortHolder { kQuoltMessagePortNameFree = 0, kQuoltMessagePortHeldHere, kQuoltMessagePortHeldElsewhere };
QuoltMessagePortHolder QuoltMessagePortHolderOf(CFStringRef name);

// Every local port keeps at most max_connections connections open at once
// (the rest wait in its socket's queue until one closes) and closes one
// that has not sent its whole message within idle_seconds. Returns the
// previous limits through the pointers when they are not null.
void QuoltMessagePortSetLimits(int max_connections, CFTimeInterval idle_seconds, int* previous_max = nullptr,
                               CFTimeInterval* previous_idle = nullptr);

// The largest message a local port takes (a longer one is refused and its
// connection closed), or a remote port sends (a longer one fails at once
// with kCFMessagePortTransportError): kQuoltMessagePortMaxMessage unless
// set, at most kQuoltMessagePortLargestMessage. For ports that carry
// answers larger than requests ever are.
constexpr CFIndex kQuoltMessagePortLargestMessage = CFIndex(1) << 30;
void QuoltMessagePortSetMaxMessage(CFMessagePortRef port, CFIndex bytes);
