// Event-loop timers whose callbacks run under the error handler and failure
// description current when they were installed: an exception in a callback
// is shown, and the timer keeps running.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"

#include <functional>

namespace Utilities {

class EventLoopRef {
 public:
  explicit EventLoopRef(::EventLoopRef loop) : mLoop(loop) {}
  static EventLoopRef GetMain() { return EventLoopRef(GetMainEventLoop()); }
  static EventLoopRef GetCurrent() { return EventLoopRef(GetCurrentEventLoop()); }
  ::EventLoopRef Get() const { return mLoop; }
  void Quit() const;

 private:
  ::EventLoopRef mLoop;
};

using TimerCallback = std::function<void(EventLoopTimerRef)>;

// Fires after delay seconds, then every interval seconds (0: once).
EventLoopTimerRef InstallTimer(const EventLoopRef& loop, EventTimerInterval delay, EventTimerInterval interval,
                               const TimerCallback& callback);
// Fires once the user has been idle for delay seconds (at least 0.001), then
// every interval while the idleness lasts; it also runs when the idleness
// ends.
EventLoopTimerRef InstallIdleTimer(const EventLoopRef& loop, EventTimerInterval delay, EventTimerInterval interval,
                                   const TimerCallback& callback);
// A callback may remove its own timer.
void RemoveTimer(const EventLoopRef& loop, EventLoopTimerRef timer);

}  // namespace Utilities
