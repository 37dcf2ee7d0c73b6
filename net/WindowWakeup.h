// How streams and protocol objects reach the window that owns them. They
// know the window only by its stream key; the window table (engine/) is the
// one handler, which finds a window by its key on the main run loop.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

class WindowWakeupHandler {
 public:
  virtual ~WindowWakeupHandler() = default;
  // Post the window a message so that its next step runs on the main loop.
  virtual void PostWakeup(UInt32 stream_key) = 0;
  // Stop the window's idle polling: a wake-up will come when there is news.
  virtual void CancelIdlePoll(UInt32 stream_key) = 0;
  // Run the window's next step at a tick time (ticks of TickCount()).
  virtual void ScheduleWakeByKey(UInt32 stream_key, UInt32 tick_time) = 0;
};

// Installs the handler (null: none) and returns the one it replaces.
WindowWakeupHandler* SetWindowWakeupHandler(WindowWakeupHandler* handler);

// Each does nothing when no handler is installed or no window has the key.
void post_window_wakeup(UInt32 stream_key);
void cancel_idle_poll(UInt32 stream_key);
void schedule_window_wake_by_key(UInt32 stream_key, UInt32 tick_time);

// Lets the main run loop serve its sources for at most a tick, while a
// stream waits inside a call for a completion. The application shell owns
// the routine (app/ShellUtilities.h) and installs it; without it (helper
// tools, tests) the run loop runs once for a tick.
void yield_to_events();
// How many yield_to_events calls are running now, one inside another.
int yields_running();
using EventYielder = void (*)();
// Returns the yielder it replaces; null: the plain run-loop pass.
EventYielder SetEventYielder(EventYielder yielder);
