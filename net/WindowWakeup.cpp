#include "net/WindowWakeup.h"

#include "platform/CoreFoundation/CFRunLoop.h"

namespace {
WindowWakeupHandler* g_handler = nullptr;
}

WindowWakeupHandler* SetWindowWakeupHandler(WindowWakeupHandler* handler) {
  WindowWakeupHandler* previous = g_handler;
  g_handler = handler;
  return previous;
}

void post_window_wakeup(UInt32 owner_key) {
  if (g_handler != nullptr) g_handler->PostWakeup(owner_key);
}

void cancel_idle_poll(UInt32 owner_key) {
  if (g_handler != nullptr) g_handler->CancelIdlePoll(owner_key);
}

void set_window_wake_time(UInt32 owner_key, UInt32 tick_time) {
  if (g_handler != nullptr) g_handler->SetWakeTime(owner_key, tick_time);
}

void yield_to_events() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0 / 60.0, true); }
