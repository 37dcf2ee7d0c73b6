// Event loops and event-loop timers over the Core Foundation run loop, which
// runs on Qt's event loop: timers, sockets, message ports and windows share
// the one main loop.
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <unordered_set>
#include <vector>

struct OpaqueEventLoopRef {
  CFRunLoopRef loop;
};

struct OpaqueEventLoopTimerRef {
  CFRunLoopTimerRef timer = nullptr;
  EventLoopTimerUPP proc = nullptr;
  EventLoopIdleTimerUPP idleProc = nullptr;
  void* userData = nullptr;
  EventTimerInterval delay = 0;
  EventTimerInterval interval = 0;
  bool idleStarted = false;
};

namespace {

std::unordered_set<const void*>& LiveTimers() {
  static std::unordered_set<const void*> set;
  return set;
}

std::vector<EventLoopTimerRef>& IdleTimers() {
  static std::vector<EventLoopTimerRef> timers;
  return timers;
}

bool IsLive(EventLoopTimerRef timer) { return timer != nullptr && LiveTimers().count(timer) != 0; }

void Fire(CFRunLoopTimerRef, void* info) {
  auto timer = static_cast<EventLoopTimerRef>(info);
  try {
    if (timer->idleProc != nullptr) {
      EventLoopIdleTimerMessage message = timer->idleStarted ? kEventLoopIdleTimerIdling : kEventLoopIdleTimerStarted;
      timer->idleStarted = true;
      timer->idleProc(timer, message, timer->userData);
    } else {
      timer->proc(timer, timer->userData);
    }
  } catch (...) {
    hitoolbox::ReportEscapedException("an event-loop timer");
  }
  // The callback may have removed its own timer: nothing of it is touched now.
}

// Fires at the given time from now, then every interval. A timer whose CF
// timer ran out (a one-shot that fired) gets a new one.
void Arm(EventLoopTimerRef timer, EventTimerInterval fromNow) {
  if (timer->timer != nullptr && CFRunLoopTimerIsValid(timer->timer)) {
    CFRunLoopTimerSetNextFireDate(timer->timer, CFAbsoluteTimeGetCurrent() + fromNow);
    return;
  }
  if (timer->timer != nullptr) CFRelease(timer->timer);
  CFRunLoopTimerContext context{0, timer, nullptr, nullptr, nullptr};
  timer->timer =
      CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + fromNow, timer->interval, 0, 0, Fire, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer->timer, kCFRunLoopCommonModes);
}

// A key or mouse event ends every idle period and starts a new wait.
class UserActivityFilter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
      case QEvent::Wheel: UserActivity(); break;
      default: break;
    }
    return false;
  }

  static void UserActivity() {
    for (EventLoopTimerRef timer : std::vector<EventLoopTimerRef>(IdleTimers())) {
      if (!IsLive(timer)) continue;
      if (timer->idleStarted) {
        timer->idleStarted = false;
        try {
          timer->idleProc(timer, kEventLoopIdleTimerStopped, timer->userData);
        } catch (...) {
          hitoolbox::ReportEscapedException("an idle timer");
        }
        if (!IsLive(timer)) continue;
      }
      Arm(timer, timer->delay);
    }
  }
};

void WatchUserActivity() {
  static UserActivityFilter* filter = nullptr;
  if (filter != nullptr) return;
  CFRunLoopGetMain();  // makes the application object when there is none
  filter = new UserActivityFilter;
  filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(filter);
}

OSStatus Install(EventLoopRef loop, EventTimerInterval delay, EventTimerInterval interval, EventLoopTimerUPP proc,
                 EventLoopIdleTimerUPP idleProc, void* data, EventLoopTimerRef* outTimer) {
  if (loop == nullptr || (proc == nullptr && idleProc == nullptr) || interval < 0) return paramErr;
  auto* timer = new OpaqueEventLoopTimerRef;
  timer->proc = proc;
  timer->idleProc = idleProc;
  timer->userData = data;
  timer->delay = delay;
  timer->interval = interval;
  LiveTimers().insert(timer);
  // A delay of kEventDurationForever waits for SetEventLoopTimerNextFireTime.
  if (delay >= 0) Arm(timer, delay);
  if (outTimer != nullptr) *outTimer = timer;
  return noErr;
}

}  // namespace

EventLoopRef GetMainEventLoop() {
  static OpaqueEventLoopRef main{CFRunLoopGetMain()};
  return &main;
}

// Everything runs on the main thread.
EventLoopRef GetCurrentEventLoop() { return GetMainEventLoop(); }

OSStatus QuitEventLoop(EventLoopRef inEventLoop) {
  if (inEventLoop == nullptr) return paramErr;
  CFRunLoopStop(inEventLoop->loop);
  return noErr;
}

void AddApplicationTeardownRoutine(void (*routine)()) { qAddPostRoutine(routine); }

void RunApplicationEventLoop() {
  hitoolbox::EnsureApplication();
  CFRunLoopRun();
}

void QuitApplicationEventLoop() { CFRunLoopStop(CFRunLoopGetMain()); }

OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay, EventTimerInterval inInterval,
                               EventLoopTimerUPP inTimerProc, void* inTimerData, EventLoopTimerRef* outTimer) {
  if (inTimerProc == nullptr) return paramErr;
  return Install(inEventLoop, inFireDelay, inInterval, inTimerProc, nullptr, inTimerData, outTimer);
}

OSStatus InstallEventLoopIdleTimer(EventLoopRef inEventLoop, EventTimerInterval inDelay, EventTimerInterval inInterval,
                                   EventLoopIdleTimerUPP inTimerProc, void* inTimerData, EventLoopTimerRef* outTimer) {
  if (inTimerProc == nullptr || inDelay < 0) return paramErr;
  WatchUserActivity();
  EventLoopTimerRef timer = nullptr;
  OSStatus status = Install(inEventLoop, inDelay, inInterval, nullptr, inTimerProc, inTimerData, &timer);
  if (status != noErr) return status;
  IdleTimers().push_back(timer);
  if (outTimer != nullptr) *outTimer = timer;
  return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer) {
  if (!IsLive(inTimer)) return paramErr;
  LiveTimers().erase(inTimer);
  auto& idle = IdleTimers();
  idle.erase(std::remove(idle.begin(), idle.end(), inTimer), idle.end());
  if (inTimer->timer != nullptr) {
    CFRunLoopTimerInvalidate(inTimer->timer);
    CFRelease(inTimer->timer);
  }
  delete inTimer;
  return noErr;
}

OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef inTimer, EventTimerInterval inNextFire) {
  if (!IsLive(inTimer)) return paramErr;
  if (inNextFire >= 0) {
    Arm(inTimer, inNextFire);
  } else if (inTimer->timer != nullptr) {
    CFRunLoopTimerInvalidate(inTimer->timer);  // fires again only when given a time
  }
  return noErr;
}
