#include "app/ShellUtilities.h"

#include "core/toolbox/UCarbonToolbox.h"
#include "platform/CoreFoundation/CFRunLoop.h"

namespace {

// One pass of the main run loop, which serves the window system's events,
// sockets and timers alike, for at most a tick: a call that waits for a
// completion lets the program paint and the streams move meanwhile.
void ServeEventsForATick() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0 / 60.0, true); }

}  // namespace

void seed_random_from_ticks(UInt32 ticks) { UCarbon::SetQDGlobalsRandomSeed(long(ticks)); }

void install_event_yielding() { SetEventYielder(ServeEventsForATick); }
