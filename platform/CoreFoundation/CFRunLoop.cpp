/*
 * Runs timers, descriptor watchers and signalled sources on Qt's event loop: timers become Qt
 * timers, watchers become pairs of socket notifiers, and signals become queued calls. One
 * Dispatcher, a child of the application object, receives the timer events and queued calls;
 * notifiers call their own lambdas. Each kind of callback ends in __CFRunLoop::Fired, which counts
 * it and may end the innermost CFRunLoopRunInMode. The loop holds one reference on a timer or
 * source from when it is added until it is removed or invalidated, and a one-shot timer is
 * invalidated as it fires.
 */
#include "platform/CoreFoundation/CFRunLoop.h"

#include "platform/CoreFoundation/CFRuntime.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <unistd.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

// The function-local static registers the type at the first call and keeps that id, so objects of
// one kind compare equal by type_id.
static CFTypeID TimerType() {
  static const CFTypeID id = QuoltRegisterCFType("CFRunLoopTimer");
  return id;
}
static CFTypeID SourceType() {
  static const CFTypeID id = QuoltRegisterCFType("CFRunLoopSource");
  return id;
}
static CFTypeID DescriptorType() {
  static const CFTypeID id = QuoltRegisterCFType("CFFileDescriptor");
  return id;
}
static CFTypeID LoopType() {
  static const CFTypeID id = QuoltRegisterCFType("CFRunLoop");
  return id;
}
CFTypeID CFRunLoopTimerGetTypeID() { return TimerType(); }
CFTypeID CFRunLoopSourceGetTypeID() { return SourceType(); }
CFTypeID CFFileDescriptorGetTypeID() { return DescriptorType(); }

namespace {

// Exceptions must not cross Qt's event loop; callers catch their own, and
// whatever still escapes is reported here.
template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception escaped a run-loop callback: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Exception escaped a run-loop callback\n");
  }
}

class Dispatcher;

}  // namespace

// State of the loop itself. It is immortal because TheLoop hands out the same object for the whole
// process and no caller's release may free it.
struct __CFRunLoop : QuoltCFObject {
  __CFRunLoop() : QuoltCFObject(LoopType()) { immortal = true; }

  // One running CFRunLoopRunInMode, living in that call's stack frame. A result of 0 means
  // undecided; whoever sets it first decides what the call returns.
  struct Level {
    QEventLoop* loop;
    bool return_after_source;
    SInt32 result;
  };
  // Nested runs, innermost last. The pointers are to stack objects, so CFRunLoopRunInMode must pop
  // its level before it returns.
  std::vector<Level*> levels;
  unsigned long callbacks_fired = 0;
  unsigned long runs = 0;
  unsigned long notifiers_made = 0;
  unsigned long timers_started = 0;

  // Every timer, source or descriptor callback ends here.
  void Fired() {
    ++callbacks_fired;
    // Only the innermost level is ended. A result already set, such as kCFRunLoopRunStopped from a
    // callout that called CFRunLoopStop, is kept.
    if (!levels.empty() && levels.back()->return_after_source && levels.back()->result == 0) {
      levels.back()->result = kCFRunLoopRunHandledSource;
      levels.back()->loop->quit();
    }
  }
};

struct __CFRunLoopTimer : QuoltCFObject {
  __CFRunLoopTimer() : QuoltCFObject(TimerType()) {}
  ~__CFRunLoopTimer() override;
  CFAbsoluteTime fire_date = 0;
  CFTimeInterval interval = 0;
  CFRunLoopTimerCallBack callout = nullptr;
  CFRunLoopTimerContext context{};
  // Goes from true to false once and never back; an invalid timer cannot be added again.
  bool valid = true;
  // True exactly while the loop holds its reference on the timer, which is what makes a second add
  // or remove do nothing.
  bool scheduled = false;
  // Id of the running Qt timer, the key in Dispatcher::timers_; 0 when none runs.
  int qt_timer = 0;
  // When the running Qt timer comes due; it may be before fire_date, and
  // is then started again for the rest.
  CFAbsoluteTime qt_due = 0;
};

struct __CFFileDescriptor : QuoltCFObject {
  __CFFileDescriptor() : QuoltCFObject(DescriptorType()) {}
  ~__CFFileDescriptor() override;
  int fd = -1;
  bool close_on_invalidate = false;
  CFFileDescriptorCallBack callout = nullptr;
  CFFileDescriptorContext context{};
  // Callbacks still wanted. The bits are kept even while no notifier exists, so enabling before
  // the source is added to the loop works.
  CFOptionFlags enabled = 0;
  bool valid = true;
  bool scheduled = false;
  // A count and not a flag, since a callout may run a nested loop in which the same descriptor's
  // other callback fires.
  int callouts_running = 0;
  std::unique_ptr<QSocketNotifier> read_notifier;
  std::unique_ptr<QSocketNotifier> write_notifier;
  // The source retains the descriptor, so retaining it back would keep both alive for good. The
  // source's destructor clears this pointer.
  struct __CFRunLoopSource* source = nullptr;  // not retained
};

struct __CFRunLoopSource : QuoltCFObject {
  __CFRunLoopSource() : QuoltCFObject(SourceType()) {}
  ~__CFRunLoopSource() override {
    if (descriptor != nullptr) {
      // A later CFFileDescriptorCreateRunLoopSource may have put another source here, which must
      // stay.
      if (descriptor->source == this) descriptor->source = nullptr;
      CFRelease(descriptor);
    }
    if (context.release != nullptr) context.release(context.info);
  }
  CFRunLoopSourceContext context{};
  __CFFileDescriptor* descriptor = nullptr;  // a descriptor's source
  // These flags are atomic because CFRunLoopSourceSignal reads and sets them from any thread while
  // the main thread changes them.
  std::atomic<bool> valid{true};
  std::atomic<bool> scheduled{false};
  std::atomic<bool> signaled{false};
};

namespace {

__CFRunLoop* TheLoop();

// A Qt timer counts in whole milliseconds and by another clock: one that
// comes due this little before its date fires it.
constexpr CFTimeInterval kEarlyFireSeconds = 0.002;

// Receives Qt timer events and queued calls for the loop. Its timers_ map leads from a Qt timer id
// back to the timer that waits on it.
class Dispatcher : public QObject {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // With the application object at exit: the loop lets go of the timers it
  // still keeps, as it would once they fired or were removed.
  ~Dispatcher() override {
    std::map<int, __CFRunLoopTimer*> left;
    // Releasing a timer may run its context's release function, so the walk goes over a local map
    // that nothing else can change. Clearing qt_timer first keeps the timer's destructor from
    // asking for the dispatcher again.
    left.swap(timers_);
    for (auto& [id, timer] : left) {
      timer->qt_timer = 0;
      timer->scheduled = false;
      CFRelease(timer);
    }
  }

  int StartTimer(CFAbsoluteTime fire_date, __CFRunLoopTimer* timer) {
    double delay = (fire_date - CFAbsoluteTimeGetCurrent()) * 1000.0;
    // Rounds up so as not to wake before the date: 1234.4 ms becomes 1235, and a date already past
    // gives 0. The cap of 2.0e9 ms, about 23 days, keeps the value below the int limit of
    // 2147483647; timerEvent waits out the rest.
    int ms = delay <= 0 ? 0 : int(std::min(std::ceil(delay), 2.0e9));
    int id = startTimer(ms, Qt::PreciseTimer);
    timers_[id] = timer;
    // The date asked for is kept even when the wait was capped; CFRunLoopTimerSetNextFireDate
    // compares new dates with it.
    timer->qt_due = fire_date;
    ++TheLoop()->timers_started;
    return id;
  }

  void StopTimer(int id) {
    if (id == 0) return;
    killTimer(id);
    timers_.erase(id);
  }

  // Notifiers whose descriptor went away during their own callback wait here.
  std::vector<std::unique_ptr<QSocketNotifier>> graveyard;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  std::map<int, __CFRunLoopTimer*> timers_;
};

Dispatcher* TheDispatcher();

__CFRunLoop* TheLoop() {
  static __CFRunLoop* loop = new __CFRunLoop;
  return loop;
}

Dispatcher* TheDispatcher() {
  static Dispatcher* dispatcher = nullptr;
  if (dispatcher == nullptr) {
    if (QCoreApplication::instance() == nullptr) {
      // QCoreApplication keeps references to argc and argv, so they must outlive this call.
      static int argc = 1;
      static char name[] = "quolt";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    dispatcher = new Dispatcher;
    // Lives as long as the application object.
    dispatcher->setParent(QCoreApplication::instance());
  }
  return dispatcher;
}

// Called by Dispatcher::timerEvent once the Qt timer has been stopped. The next fire is set up
// before the callout, so that the callout may move, remove or invalidate the timer and have the
// last word.
void FireTimer(__CFRunLoopTimer* timer) {
  CFRetain(timer);  // the callout may invalidate and release it
  if (timer->interval > 0) {
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    CFAbsoluteTime next = timer->fire_date + timer->interval;
    // With a fire date of 10, an interval of 1 and the time now 13.5, 11 is past, so the next fire
    // is at 14.5: one late fire instead of several, and the rhythm restarts from now.
    if (next <= now) next = now + timer->interval;  // skip missed fires
    timer->fire_date = next;
    timer->qt_timer = TheDispatcher()->StartTimer(next, timer);
  } else {
    // A one-shot timer is already invalid while its callout runs. This also drops the loop's
    // reference, leaving the one taken above to keep the timer alive.
    CFRunLoopTimerInvalidate(timer);
  }
  if (timer->callout != nullptr) Guarded([&] { timer->callout(timer, timer->context.info); });
  TheLoop()->Fired();
  CFRelease(timer);
}

void Dispatcher::timerEvent(QTimerEvent* event) {
  auto found = timers_.find(event->timerId());
  if (found == timers_.end()) {
    killTimer(event->timerId());
    return;
  }
  __CFRunLoopTimer* timer = found->second;
  // Qt timers repeat until killed; stopping it here makes each one serve a single wait.
  StopTimer(event->timerId());
  timer->qt_timer = 0;
  graveyard.clear();
  // A wait longer than a Qt timer can hold is done in steps, and a timer
  // moved later while it ran goes on for the rest.
  if (timer->fire_date > CFAbsoluteTimeGetCurrent() + kEarlyFireSeconds) {
    timer->qt_timer = StartTimer(timer->fire_date, timer);
    return;
  }
  FireTimer(timer);
}

void PostPerform(__CFRunLoopSource* source) {
  // Keeps the source alive until the queued call has run, even if it is removed and released in
  // between.
  CFRetain(source);
  QMetaObject::invokeMethod(
      TheDispatcher(),
      [source] {
        TheDispatcher()->graveyard.clear();
        // The mark is taken last, so a source that is not in the loop keeps it for
        // CFRunLoopAddSource to find. It is cleared before perform runs, so a signal made during
        // perform posts another call.
        if (source->valid && source->scheduled && source->signaled.exchange(false)) {
          if (source->context.perform != nullptr) Guarded([&] { source->context.perform(source->context.info); });
          TheLoop()->Fired();
        }
        CFRelease(source);
      },
      Qt::QueuedConnection);
}

// A notifier's state follows the callbacks enabled. While a callout of the
// descriptor runs, only switching on is done at once; switching off waits
// until it returns (unless forced): a callout that asks for the same event
// again, as nearly every reader does, then changes nothing in the event
// loop's watch list, which costs the loop a wake-up each time it changes.
void UpdateNotifiers(__CFFileDescriptor* f, bool force = false) {
  // Nothing is watched until the source is in the loop; CFRunLoopAddSource calls this again, and
  // the enabled bits take effect then.
  if (!f->valid || !f->scheduled) return;
  // Both notifiers are made and dropped together, so testing one is enough. New ones start
  // switched on, and the two lines at the end of this function set them to the enabled bits.
  if (!f->read_notifier) {
    f->read_notifier = std::make_unique<QSocketNotifier>(f->fd, QSocketNotifier::Read);
    f->write_notifier = std::make_unique<QSocketNotifier>(f->fd, QSocketNotifier::Write);
    TheLoop()->notifiers_made += 2;
    for (auto [notifier, type] : {std::pair{f->read_notifier.get(), kCFFileDescriptorReadCallBack},
                                  std::pair{f->write_notifier.get(), kCFFileDescriptorWriteCallBack}}) {
      CFOptionFlags kind = type;
      QObject::connect(notifier, &QSocketNotifier::activated, [f, kind] {
        TheDispatcher()->graveyard.clear();
        if (!f->valid) return;
        if (!(f->enabled & kind)) {
          // Left on while a callout of the descriptor runs a loop of its
          // own: off now, so that the loop does not spin on it.
          UpdateNotifiers(f, true);
          return;
        }
        // One-shot, as the callers expect: they enable the callback again
        // when they want to hear more.
        f->enabled &= ~kind;
        // The callout may invalidate the descriptor or drop its last outside reference, and f is
        // still used after it returns.
        CFRetain(f);
        ++f->callouts_running;
        if (f->callout != nullptr) Guarded([&] { f->callout(f, kind, f->context.info); });
        --f->callouts_running;
        // With the count back at 0, this does the switching off that was put off. If a read
        // callout enabled reading again, the bit went 1, 0, 1 and the notifier stayed on
        // throughout; if not, it goes off here.
        UpdateNotifiers(f);
        TheLoop()->Fired();
        CFRelease(f);
      });
    }
  } else if (f->callouts_running > 0 && !force) {
    // A cleared bit is passed over here. Should that notifier fire in a nested loop, its lambda
    // finds the bit clear and forces it off.
    if (f->enabled & kCFFileDescriptorReadCallBack) f->read_notifier->setEnabled(true);
    if (f->enabled & kCFFileDescriptorWriteCallBack) f->write_notifier->setEnabled(true);
    return;
  }
  f->read_notifier->setEnabled(f->enabled & kCFFileDescriptorReadCallBack);
  f->write_notifier->setEnabled(f->enabled & kCFFileDescriptorWriteCallBack);
}

// Empties both pointers, so a later UpdateNotifiers makes a fresh pair. The enabled bits are
// untouched and carry over when the source is added again.
void DropNotifiers(__CFFileDescriptor* f) {
  for (auto* notifier : {&f->read_notifier, &f->write_notifier}) {
    if (!*notifier) continue;
    (*notifier)->setEnabled(false);
    (*notifier)->disconnect();
    // It may be the one whose signal is running now: free it later.
    TheDispatcher()->graveyard.push_back(std::move(*notifier));
  }
}

}  // namespace

__CFRunLoopTimer::~__CFRunLoopTimer() {
  if (qt_timer != 0) TheDispatcher()->StopTimer(qt_timer);
  if (context.release != nullptr) context.release(context.info);
}

// Each source holds a reference on its descriptor, so none is left when this runs. Invalidating
// here closes the socket or file if the creator asked for that.
__CFFileDescriptor::~__CFFileDescriptor() {
  if (valid) CFFileDescriptorInvalidate(this);
  if (context.release != nullptr) context.release(context.info);
}

CFRunLoopRef CFRunLoopGetMain() {
  // Creates the application object and the dispatcher if needed, before anything can be posted or
  // run.
  TheDispatcher();
  return TheLoop();
}

CFRunLoopRef CFRunLoopGetCurrent() { return CFRunLoopGetMain(); }

// Pushes a level, runs a Qt loop and returns the level's result. Calls may nest from inside
// callouts; each sees only the result set while it was innermost. The mode is ignored.
SInt32 CFRunLoopRunInMode(CFStringRef, CFTimeInterval seconds, Boolean return_after_source_handled) {
  __CFRunLoop* rl = static_cast<__CFRunLoop*>(CFRunLoopGetMain());
  QEventLoop loop;
  __CFRunLoop::Level level{&loop, bool(return_after_source_handled), 0};
  rl->levels.push_back(&level);
  ++rl->runs;
  // One pass over what is ready, without waiting. A stop or a handled callback has set the result;
  // otherwise the change in callbacks_fired decides.
  if (seconds <= 0) {
    unsigned long before = rl->callbacks_fired;
    loop.processEvents(QEventLoop::AllEvents);
    rl->levels.pop_back();
    if (level.result != 0) return level.result;
    return (return_after_source_handled && rl->callbacks_fired != before) ? kCFRunLoopRunHandledSource
                                                                          : kCFRunLoopRunTimedOut;
  }
  // The time limit has a QObject of its own instead of a Dispatcher timer, so it counts neither as
  // a callback nor as a timer started. Its Qt timer ends with the object when the function
  // returns.
  struct Deadline : QObject {
    __CFRunLoop::Level* level;
    void timerEvent(QTimerEvent*) override {
      // A callback or a stop may have decided the result before this event came; that result
      // stands.
      if (level->result == 0) level->result = kCFRunLoopRunTimedOut;
      level->loop->quit();
    }
  } deadline;
  deadline.level = &level;
  // Rounded up, so 0.0004 s waits 1 ms and not 0.
  int ms = int(std::min(std::ceil(seconds * 1000.0), 2.0e9));
  deadline.startTimer(ms, Qt::PreciseTimer);
  loop.exec();
  rl->levels.pop_back();
  // If something other than this code quit the Qt loop, no result was set. Reporting a stop then
  // lets CFRunLoopRun end too.
  return level.result != 0 ? level.result : kCFRunLoopRunStopped;
}

void CFRunLoopRun() {
  SInt32 result;
  do {
    // The 1.0e9 s are 1.0e12 ms, capped to 2.0e9 ms, so the run times out after about 23 days and
    // is simply started again.
    result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e9, false);
  } while (result != kCFRunLoopRunStopped && result != kCFRunLoopRunFinished);
}

void CFRunLoopStop(CFRunLoopRef loop) {
  auto* rl = static_cast<__CFRunLoop*>(loop);
  // A stop while nothing runs is not remembered: the next run starts with a fresh level.
  if (rl->levels.empty()) return;
  if (rl->levels.back()->result == 0) rl->levels.back()->result = kCFRunLoopRunStopped;
  rl->levels.back()->loop->quit();
}

void CFRunLoopWakeUp(CFRunLoopRef) {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->thread()->eventDispatcher()->wakeUp();
}

QuoltRunLoopCounts QuoltRunLoopGetCounts() {
  const __CFRunLoop* rl = TheLoop();
  return {rl->callbacks_fired, rl->runs, rl->notifiers_made, rl->timers_started};
}

Boolean QuoltRunLoopIsRunningHere() {
  // Tested in this order, the check neither creates an application object nor reads levels from
  // another thread.
  if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
    return false;
  return !static_cast<__CFRunLoop*>(CFRunLoopGetMain())->levels.empty();
}

void QuoltRunLoopPerform(std::function<void()> work) {
  QMetaObject::invokeMethod(
      TheDispatcher(),
      [work = std::move(work)] {
        TheDispatcher()->graveyard.clear();
        Guarded(work);
        // Posted work counts as a callback, so it also ends a run that returns after the first
        // one.
        TheLoop()->Fired();
      },
      Qt::QueuedConnection);
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fire_date, CFTimeInterval interval, CFOptionFlags,
                                       CFIndex, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context) {
  auto* timer = new __CFRunLoopTimer;
  timer->fire_date = fire_date;
  // A negative interval is treated as 0, that is, as a one-shot timer.
  timer->interval = interval > 0 ? interval : 0;
  timer->callout = callout;
  if (context != nullptr) {
    timer->context = *context;
    // The pointer that retain returns replaces info, and it is this one that the callout and
    // release later receive.
    if (context->retain != nullptr) timer->context.info = const_cast<void*>(context->retain(context->info));
  }
  return timer;
}

void CFRunLoopAddTimer(CFRunLoopRef, CFRunLoopTimerRef timer, CFStringRef) {
  if (!timer->valid || timer->scheduled) return;
  CFRetain(timer);  // the loop keeps its timers
  timer->scheduled = true;
  timer->qt_timer = TheDispatcher()->StartTimer(timer->fire_date, timer);
}

void CFRunLoopRemoveTimer(CFRunLoopRef, CFRunLoopTimerRef timer, CFStringRef) {
  if (!timer->scheduled) return;
  TheDispatcher()->StopTimer(timer->qt_timer);
  timer->qt_timer = 0;
  timer->scheduled = false;
  // Last, because it may free the timer.
  CFRelease(timer);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
  // The flag is cleared before the removal, so a second or nested call returns at once.
  if (!timer->valid) return;
  timer->valid = false;
  CFRunLoopRemoveTimer(nullptr, timer, nullptr);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) { return timer->valid; }

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fire_date) {
  timer->fire_date = fire_date;
  // A date no earlier than the running Qt timer's is left to it: a timer
  // moved on at every step of a transfer (the status line's) is not
  // stopped and started again each time.
  if (timer->scheduled && timer->qt_timer != 0 && fire_date >= timer->qt_due) return;
  // An earlier date needs a new Qt timer. A later one returned above: with a Qt timer due at 100
  // and a new date of 130, timerEvent wakes at 100, sees 30 s left and waits again.
  if (timer->scheduled) {
    TheDispatcher()->StopTimer(timer->qt_timer);
    timer->qt_timer = TheDispatcher()->StartTimer(fire_date, timer);
  }
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) { return timer->fire_date; }

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) { return timer->interval; }

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex, CFRunLoopSourceContext* context) {
  auto* source = new __CFRunLoopSource;
  if (context != nullptr) {
    source->context = *context;
    if (context->retain != nullptr) source->context.info = const_cast<void*>(context->retain(context->info));
  }
  return source;
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode) {
  if (!source->valid || source->scheduled) return;
  CFRetain(source);
  // Set before signaled is read, while CFRunLoopSourceSignal sets signaled before it reads
  // scheduled. So a signal racing with this call is posted by at least one side; if both post, the
  // second queued call finds the mark taken and does nothing.
  source->scheduled = true;
  if (source->descriptor != nullptr) {
    source->descriptor->scheduled = true;
    UpdateNotifiers(source->descriptor);
  } else {
    if (source->context.schedule != nullptr) source->context.schedule(source->context.info, loop, mode);
    if (source->signaled) PostPerform(source);
  }
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode) {
  if (!source->scheduled) return;
  source->scheduled = false;
  if (source->descriptor != nullptr) {
    source->descriptor->scheduled = false;
    DropNotifiers(source->descriptor);
  } else if (source->context.cancel != nullptr) {
    source->context.cancel(source->context.info, loop, mode);
  }
  CFRelease(source);
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
  if (!source->valid) return;
  // Only the signal that turns the mark on posts a call: three signals before perform runs give
  // one perform.
  if (!source->signaled.exchange(true) && source->scheduled) PostPerform(source);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
  // The exchange lets only the first call go on to remove the source.
  if (!source->valid.exchange(false)) return;
  CFRunLoopRemoveSource(TheLoop(), source, kCFRunLoopDefaultMode);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) { return source->valid; }

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean close_on_invalidate, CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
  if (fd < 0) return nullptr;
  auto* f = new __CFFileDescriptor;
  f->fd = fd;
  f->close_on_invalidate = close_on_invalidate;
  f->callout = callout;
  if (context != nullptr) {
    f->context = *context;
    if (context->retain != nullptr) f->context.info = context->retain(context->info);
  }
  return f;
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f) { return f->fd; }

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags call_back_types) {
  // Bits other than read and write are dropped.
  f->enabled |= call_back_types & (kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack);
  UpdateNotifiers(f);
}

void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags call_back_types) {
  f->enabled &= ~call_back_types;
  UpdateNotifiers(f);
}

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef f, CFIndex) {
  auto* source = new __CFRunLoopSource;
  source->descriptor = f;
  CFRetain(f);
  // A source of an invalid descriptor starts out invalid, so CFRunLoopAddSource ignores it.
  if (!f->valid) source->valid = false;
  f->source = source;
  return source;
}

// Marks first, then removes the source, then drops the notifiers and closes last, so that no
// notifier watches a closed descriptor number. The caller needs its own reference, since removing
// the source may release the one the source held.
void CFFileDescriptorInvalidate(CFFileDescriptorRef f) {
  if (!f->valid) return;
  f->valid = false;
  // The descriptor's source goes with it, so the loop lets go of both.
  if (f->source != nullptr) CFRunLoopSourceInvalidate(f->source);
  DropNotifiers(f);
  if (f->close_on_invalidate && f->fd >= 0) close(f->fd);
  f->fd = -1;
}

Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f) { return f->valid; }
