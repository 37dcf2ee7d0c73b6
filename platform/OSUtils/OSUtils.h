// The system clock of the older modules: ticks of 1/60 second.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// Ticks since the program started, wrapping at 2^32 as the old count did
// (callers compare with the wrap in mind).
UInt32 TickCount();

// Moves the tick count on by ticks, so that tests of deadlines need not wait.
void QuoltAdvanceTickCount(UInt32 ticks);
