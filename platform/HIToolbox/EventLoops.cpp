// Event loops and event-loop timers over the Core Foundation run loop, which
// runs on Qt's event loop: timers, sockets, message ports and windows share
// the one main loop.
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <string>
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

// ---- Keys and the mouse in the program's windows ------------------------------------

// The character code a Carbon key event carries for a Qt key.
char CharCodeOf(const QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Delete: return 0x7F;
    case Qt::Key_Left: return 0x1C;
    case Qt::Key_Right: return 0x1D;
    case Qt::Key_Up: return 0x1E;
    case Qt::Key_Down: return 0x1F;
    case Qt::Key_Home: return 0x01;
    case Qt::Key_End: return 0x04;
    case Qt::Key_PageUp: return 0x0B;
    case Qt::Key_PageDown: return 0x0C;
    default: break;
  }
  QString text = key->text();
  if (text.isEmpty()) return 0;
  char16_t unit = text.at(0).unicode();
  // With Control (the command key here) the desktop gives a letter as its
  // control character: Ctrl+A would read as Home, Ctrl+C as Enter. The
  // character codes of a command-key press are the key's own character.
  if (unit < 0x20 && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z &&
      (key->modifiers() & Qt::ControlModifier) != 0)
    return char((key->modifiers() & Qt::ShiftModifier) != 0 ? key->key() : key->key() - Qt::Key_A + 'a');
  return unit < 0x80 ? char(unit) : '?';
}

// The modifier a modifier key sets, or 0.
UInt32 ModifierBitOf(int key) {
  switch (key) {
    case Qt::Key_Shift: return shiftKey;
    case Qt::Key_Control: return cmdKey;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return optionKey;
    case Qt::Key_Meta: return controlKey;
    default: return 0;
  }
}

// The keyboard focus of a window of ours: the nearest view with a record
// above the focused widget, else the window.
EventTargetRef FocusTargetOf(QWidget* receiver, WindowRef window) {
  for (QWidget* w = receiver; w != nullptr && w != window->widget; w = w->parentWidget())
    if (ControlRef control = hitoolbox::ExistingControlOf(w)) return &control->target;
  return &window->target;
}

// True when a handler answered.
bool Deliver(EventRef event, EventTargetRef target, bool propagate) {
  OSStatus status = eventNotHandledErr;
  try {
    status = propagate ? SendEventToEventTarget(event, target) : hitoolbox::SendToTargetOnly(event, target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a key or mouse handler");
  }
  return status != eventNotHandledErr;
}

EventRef NewEvent(UInt32 eventClass, UInt32 kind) {
  EventRef event = nullptr;
  CreateEvent(nullptr, eventClass, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  return event;
}

// Key presses go first to the event dispatcher's handlers, then as raw key
// events to the keyboard focus, then as text input; a key a handler answers
// goes no further into Qt. Modifier keys send the modifiers-changed event.
// Enter and leave go to the view or window the mouse crossed.
class UserEventFilter : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: return Key(widget, static_cast<QKeyEvent*>(event));
      case QEvent::Enter:
      case QEvent::Leave: Crossing(widget, event); return false;
      default: return false;
    }
  }

 private:
  static bool Key(QWidget* receiver, QKeyEvent* key) {
    // Qt hands a key that nobody accepted on to the parents: it counts once,
    // where it first arrived.
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : receiver->window();
    if (receiver != first) return false;
    WindowRef window = hitoolbox::ExistingWindowOf(receiver->window());
    if (window == nullptr || window->disposing) return false;
    EventTargetRef focus = FocusTargetOf(receiver, window);
    UInt32 modifiers = hitoolbox::KeyModifiersOf(key->modifiers());
    if (UInt32 bit = ModifierBitOf(key->key()); bit != 0) {
      // Platforms differ in whether a modifier key's own event counts it.
      modifiers = key->type() == QEvent::KeyPress ? (modifiers | bit) : (modifiers & ~bit);
      // Told once per change of the modifiers, as Carbon does.
      static UInt32 told = 0;
      if (modifiers == told) return false;
      told = modifiers;
      EventRef changed = NewEvent(kEventClassKeyboard, kEventRawKeyModifiersChanged);
      SetEventParameter(changed, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
      Deliver(changed, focus, true);
      ReleaseEvent(changed);
      return false;
    }
    if (key->type() != QEvent::KeyPress) return false;
    char code = CharCodeOf(key);
    EventRef raw = NewEvent(kEventClassKeyboard, key->isAutoRepeat() ? kEventRawKeyRepeat : kEventRawKeyDown);
    SetEventParameter(raw, kEventParamKeyMacCharCodes, typeChar, 1, &code);
    SetEventParameter(raw, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    bool handled = Deliver(raw, GetEventDispatcherTarget(), false);
    if (!handled && hitoolbox::IsLiveWindow(window)) handled = Deliver(raw, FocusTargetOf(receiver, window), true);
    if (!handled && hitoolbox::IsLiveWindow(window) && !key->text().isEmpty()) {
      EventRef text = NewEvent(kEventClassTextInput, kEventTextInputUnicodeForKeyEvent);
      SetEventParameter(text, kEventParamTextInputSendKeyboardEvent, typeEventRef, sizeof raw, &raw);
      std::u16string units(reinterpret_cast<const char16_t*>(key->text().utf16()), size_t(key->text().size()));
      SetEventParameter(text, kEventParamTextInputSendText, typeUnicodeText, units.size() * sizeof(char16_t),
                        units.data());
      handled = Deliver(text, FocusTargetOf(receiver, window), true);
      ReleaseEvent(text);
    }
    ReleaseEvent(raw);
    return handled;
  }

  static void Crossing(QWidget* widget, QEvent* event) {
    EventTargetRef target = nullptr;
    if (WindowRef window = hitoolbox::ExistingWindowOf(widget); window && !window->disposing)
      target = &window->target;
    else if (ControlRef control = hitoolbox::ExistingControlOf(widget); control && !control->disposing)
      target = &control->target;
    if (target == nullptr) return;
    QPoint global =
        event->type() == QEvent::Enter ? static_cast<QEnterEvent*>(event)->globalPosition().toPoint() : QCursor::pos();
    Point where{short(global.y()), short(global.x())};
    UInt32 modifiers = hitoolbox::KeyModifiersOf(QGuiApplication::keyboardModifiers());
    EventRef crossing =
        NewEvent(kEventClassMouse, event->type() == QEvent::Enter ? kEventMouseEntered : kEventMouseExited);
    SetEventParameter(crossing, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
    SetEventParameter(crossing, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    Deliver(crossing, target, false);
    ReleaseEvent(crossing);
  }
};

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

namespace hitoolbox {

void WatchUserEvents() {
  static UserEventFilter* filter = nullptr;
  if (filter != nullptr || QCoreApplication::instance() == nullptr) return;
  filter = new UserEventFilter;
  filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace hitoolbox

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
