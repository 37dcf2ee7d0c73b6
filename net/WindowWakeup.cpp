/*
 * Passes wake-up requests, by stream key, to one installed handler, and lets a waiting caller give
 * events a turn; the handler, the yielder and the count of running yields are plain globals
 * without a lock.
 */
#include "net/WindowWakeup.h"

#include "platform/CoreFoundation/CFRunLoop.h"

namespace {
WindowWakeupHandler* g_handler = nullptr;
EventYielder g_yielder = nullptr;
int g_yields_running = 0;
}  // namespace

WindowWakeupHandler* SetWindowWakeupHandler(WindowWakeupHandler* handler) {
  WindowWakeupHandler* previous = g_handler;
  g_handler = handler;
  return previous;
}

void post_window_wakeup(UInt32 stream_key) {
  if (g_handler != nullptr) g_handler->PostWakeup(stream_key);
}

void cancel_idle_poll(UInt32 stream_key) {
  if (g_handler != nullptr) g_handler->CancelIdlePoll(stream_key);
}

void schedule_window_wake_by_key(UInt32 stream_key, UInt32 tick_time) {
  if (g_handler != nullptr) g_handler->ScheduleWakeByKey(stream_key, tick_time);
}

EventYielder SetEventYielder(EventYielder yielder) {
  EventYielder previous = g_yielder;
  g_yielder = yielder;
  return previous;
}

void yield_to_events() {
  struct Running {
    Running() { ++g_yields_running; }
    // Runs on both ways out and also if g_yielder throws, so the count cannot stay raised.
    ~Running() { --g_yields_running; }
  } running;
  if (g_yielder != nullptr) {
    g_yielder();
    return;
  }
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0 / 60.0, true);
}

int yields_running() { return g_yields_running; }
