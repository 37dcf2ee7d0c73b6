/*
 * Runs C++ callbacks from Carbon event-loop timers, under the error context captured at
 * installation. Each installer allocates a record, hands its address to the toolbox as the timer's
 * data and files it in a table under the timer's reference. A firing goes from the toolbox through
 * Fire to the record's callback; RemoveTimer looks the record up by reference and frees it.
 */
#include "ui/Timer.h"

#include "core/ErrorHandling.h"
#include "ui/CarbonStatus.h"

#include <algorithm>
#include <map>

namespace Utilities {

namespace {

struct TimerRecord {
  TimerCallback callback;
  EventLoopTimerRef timerRef = nullptr;
  CallbackErrorContext context;  // the error handler and failure description of now
};

std::map<EventLoopTimerRef, TimerRecord*>& TimerTable() {
  static std::map<EventLoopTimerRef, TimerRecord*> table;
  return table;
}

void Fire(EventLoopTimerRef timer, void* data) {
  auto* record = static_cast<TimerRecord*>(data);
  // Copies: the callback may remove its own timer, and with it the record.
  TimerCallback callback = record->callback;
  CallbackErrorContext context = record->context;
  context.Run([&] { callback(timer); });
}

// Started, idling and stopped: the callback runs for each.
void FireIdle(EventLoopTimerRef timer, EventLoopIdleTimerMessage, void* data) { Fire(timer, data); }

}  // namespace

void EventLoopRef::Quit() const { ThrowIfOSStatus(QuitEventLoop(mLoop)); }

EventLoopTimerRef InstallTimer(const EventLoopRef& loop, EventTimerInterval delay, EventTimerInterval interval,
                               const TimerCallback& callback) {
  auto* record = new TimerRecord{callback, nullptr, CallbackErrorContext()};
  // The toolbox holds the record's address while the timer is installed, so the record lives on
  // the heap and the table keeps only a pointer to it.
  OSStatus status = InstallEventLoopTimer(loop.Get(), delay, interval, Fire, record, &record->timerRef);
  if (status != noErr) {
    delete record;
    ThrowWithReport(OSError(status));
  }
  TimerTable()[record->timerRef] = record;
  return record->timerRef;
}

EventLoopTimerRef InstallIdleTimer(const EventLoopRef& loop, EventTimerInterval delay, EventTimerInterval interval,
                                   const TimerCallback& callback) {
  auto* record = new TimerRecord{callback, nullptr, CallbackErrorContext()};
  // A delay of 0 goes in as 0.001, one of 0.5 unchanged.
  OSStatus status =
      InstallEventLoopIdleTimer(loop.Get(), std::max(delay, 0.001), interval, FireIdle, record, &record->timerRef);
  if (status != noErr) {
    delete record;
    ThrowWithReport(OSError(status));
  }
  TimerTable()[record->timerRef] = record;
  return record->timerRef;
}

void RemoveTimer(const EventLoopRef&, EventLoopTimerRef timer) {
  // A timer that is not in the table frees nothing here but still goes to the toolbox, whose error
  // status is thrown.
  auto found = TimerTable().find(timer);
  if (found != TimerTable().end()) {
    delete found->second;
    TimerTable().erase(found);
  }
  ThrowIfOSStatus(RemoveEventLoopTimer(timer));
}

}  // namespace Utilities
