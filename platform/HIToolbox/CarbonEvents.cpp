#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

struct OpaqueEventRef {
  UInt32 eventClass;
  UInt32 kind;
  EventTime when;
  EventAttributes attributes;
  UInt32 retainCount = 1;
  struct Parameter {
    EventParamType type;
    std::vector<char> bytes;
  };
  std::map<EventParamName, Parameter> parameters;
};

namespace {

const auto kStart = std::chrono::steady_clock::now();

OpaqueEventTargetRef& ApplicationTarget() {
  static OpaqueEventTargetRef target(TargetKind::Application, nullptr);
  return target;
}

OpaqueEventTargetRef& DispatcherTarget() {
  static OpaqueEventTargetRef target(TargetKind::Dispatcher, nullptr);
  return target;
}

// Handler ids are never reused, so a stale EventHandlerRef cannot name a
// later installation.
UInt64 gNextHandlerID = 1;
std::unordered_map<UInt64, EventTargetRef>& HandlerTargets() {
  static std::unordered_map<UInt64, EventTargetRef> map;
  return map;
}

UInt64 IDOf(EventHandlerRef ref) { return UInt64(reinterpret_cast<uintptr_t>(ref)); }

const HandlerEntry* FindHandler(UInt64 id) {
  auto found = HandlerTargets().find(id);
  if (found == HandlerTargets().end()) return nullptr;
  for (const HandlerEntry& entry : found->second->handlers)
    if (entry.id == id) return &entry;
  return nullptr;
}

bool Matches(const HandlerEntry& entry, EventRef event) {
  return std::any_of(entry.types.begin(), entry.types.end(), [&](const EventTypeSpec& spec) {
    return spec.eventClass == event->eventClass && spec.eventKind == event->kind;
  });
}

EventTargetRef ParentTarget(EventTargetRef target) {
  switch (target->kind) {
    case TargetKind::Application:
    case TargetKind::Dispatcher:
    case TargetKind::Object: return nullptr;
    case TargetKind::Window:
    case TargetKind::Menu: return &ApplicationTarget();
    case TargetKind::Control: {
      auto* control = static_cast<OpaqueControlRef*>(target->owner);
      QWidget* widget = control->widget;
      if (widget == nullptr) return nullptr;
      if (control->isRoot) {
        WindowRef window = hitoolbox::ExistingWindowOf(widget);
        return window ? &window->target : &ApplicationTarget();
      }
      // Views without a record of their own have no handlers: skip them.
      for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (up->isWindow()) {
          if (ControlRef root = hitoolbox::ExistingControlOf(up); root != nullptr && root->isRoot) return &root->target;
          WindowRef window = hitoolbox::ExistingWindowOf(up);
          return window ? &window->target : &ApplicationTarget();
        }
        if (ControlRef parent = hitoolbox::ExistingControlOf(up)) return &parent->target;
      }
      return &ApplicationTarget();
    }
  }
  return nullptr;
}

struct CallState {
  std::vector<UInt64> chain;
  size_t next = 0;
};

OSStatus RunChain(CallState& state, EventRef event) {
  while (state.next < state.chain.size()) {
    const HandlerEntry* entry = FindHandler(state.chain[state.next++]);
    if (entry == nullptr) continue;  // removed while the event travelled
    EventHandlerUPP proc = entry->proc;
    void* userData = entry->userData;
    OSStatus status = proc(reinterpret_cast<EventHandlerCallRef>(&state), event, userData);
    if (status != eventNotHandledErr) return status;
  }
  return eventNotHandledErr;
}

OSStatus Send(EventRef event, EventTargetRef target, bool propagate) {
  if (event == nullptr || target == nullptr) return paramErr;
  CallState state;
  for (EventTargetRef t = target; t != nullptr; t = propagate ? ParentTarget(t) : nullptr)
    for (auto it = t->handlers.rbegin(); it != t->handlers.rend(); ++it)
      if (Matches(*it, event)) state.chain.push_back(it->id);
  RetainEvent(event);
  OSStatus status = RunChain(state, event);
  ReleaseEvent(event);
  return status;
}

}  // namespace

// ---- Events ------------------------------------------------------------------------

OSStatus CreateEvent(CFAllocatorRef, UInt32 inClassID, UInt32 kind, EventTime when, EventAttributes flags,
                     EventRef* outEvent) {
  if (outEvent == nullptr) return paramErr;
  *outEvent = new OpaqueEventRef{inClassID, kind, when, flags, 1, {}};
  return noErr;
}

EventRef CopyEvent(EventRef inOther) {
  if (inOther == nullptr) return nullptr;
  auto* copy = new OpaqueEventRef(*inOther);
  copy->retainCount = 1;
  return copy;
}

EventRef RetainEvent(EventRef inEvent) {
  if (inEvent != nullptr) ++inEvent->retainCount;
  return inEvent;
}

void ReleaseEvent(EventRef inEvent) {
  if (inEvent != nullptr && --inEvent->retainCount == 0) delete inEvent;
}

UInt32 GetEventRetainCount(EventRef inEvent) { return inEvent ? inEvent->retainCount : 0; }
UInt32 GetEventClass(EventRef inEvent) { return inEvent ? inEvent->eventClass : 0; }
UInt32 GetEventKind(EventRef inEvent) { return inEvent ? inEvent->kind : 0; }
EventTime GetEventTime(EventRef inEvent) { return inEvent ? inEvent->when : 0; }

EventTime GetCurrentEventTime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
}

Boolean IsUserCancelEventRef(EventRef event) {
  if (event == nullptr || event->eventClass != kEventClassKeyboard ||
      (event->kind != kEventRawKeyDown && event->kind != kEventRawKeyRepeat))
    return false;
  char c = 0;
  UInt32 modifiers = 0;
  if (GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, 1, nullptr, &c) != noErr) return false;
  GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
  return c == 0x1B || (c == '.' && (modifiers & cmdKey) != 0);
}

OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType, ByteCount inSize,
                           const void* inDataPtr) {
  if (inEvent == nullptr || (inSize > 0 && inDataPtr == nullptr)) return paramErr;
  auto bytes = static_cast<const char*>(inDataPtr);
  inEvent->parameters[inName] = {inType, std::vector<char>(bytes, bytes + inSize)};
  return noErr;
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData) {
  if (inEvent == nullptr) return paramErr;
  auto found = inEvent->parameters.find(inName);
  if (found == inEvent->parameters.end()) return eventParameterNotFoundErr;
  const auto& parameter = found->second;
  if (inDesiredType != FOUR_CHAR_CODE("****") && inDesiredType != parameter.type) return errAECoercionFail;
  if (outActualType != nullptr) *outActualType = parameter.type;
  if (outActualSize != nullptr) *outActualSize = ByteCount(parameter.bytes.size());
  if (outData != nullptr)
    std::memcpy(outData, parameter.bytes.data(), std::min<size_t>(inBufferSize, parameter.bytes.size()));
  return noErr;
}

// ---- Targets and handlers ----------------------------------------------------------

EventTargetRef GetApplicationEventTarget() { return &ApplicationTarget(); }
EventTargetRef GetEventDispatcherTarget() { return &DispatcherTarget(); }

EventTargetRef GetWindowEventTarget(WindowRef inWindow) {
  return hitoolbox::IsLiveWindow(inWindow) ? &inWindow->target : nullptr;
}

EventTargetRef GetControlEventTarget(ControlRef inControl) {
  return hitoolbox::IsLiveControl(inControl) ? &inControl->target : nullptr;
}

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, UInt32 inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef) {
  if (inTarget == nullptr || inHandler == nullptr || (inNumTypes > 0 && inList == nullptr)) return paramErr;
  UInt64 id = gNextHandlerID++;
  inTarget->handlers.push_back(
      {id, inHandler, std::vector<EventTypeSpec>(inList, inList + inNumTypes), inUserData, nullptr});
  HandlerTargets()[id] = inTarget;
  if (outRef != nullptr) *outRef = reinterpret_cast<EventHandlerRef>(uintptr_t(id));
  return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef) {
  UInt64 id = IDOf(inHandlerRef);
  auto found = HandlerTargets().find(id);
  if (found == HandlerTargets().end()) return paramErr;
  auto& handlers = found->second->handlers;
  auto entry = std::find_if(handlers.begin(), handlers.end(), [&](const HandlerEntry& e) { return e.id == id; });
  HandlerEntry removed = *entry;
  handlers.erase(entry);
  HandlerTargets().erase(found);
  if (removed.removalProc != nullptr) removed.removalProc(removed.userData);
  return noErr;
}

OSStatus QuoltSetEventHandlerRemovalProc(EventHandlerRef inHandlerRef, void (*proc)(void* inUserData)) {
  UInt64 id = IDOf(inHandlerRef);
  auto found = HandlerTargets().find(id);
  if (found == HandlerTargets().end()) return paramErr;
  for (HandlerEntry& entry : found->second->handlers)
    if (entry.id == id) entry.removalProc = proc;
  return noErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent) {
  if (inCallRef == nullptr || inEvent == nullptr) return paramErr;
  return RunChain(*reinterpret_cast<CallState*>(inCallRef), inEvent);
}

OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget) { return Send(inEvent, inTarget, true); }

// ---- The main event queue ----------------------------------------------------------

struct OpaqueEventQueueRef {};

namespace {

// Events waiting in the queue, by the number their Qt event carries.
struct PostedEvent {
  EventRef event;
  EventTargetRef target;
};

std::map<UInt64, PostedEvent>& PostedEvents() {
  static std::map<UInt64, PostedEvent> posted;
  return posted;
}

UInt64 gNextPostedEvent = 1;

const QEvent::Type kPostedEventType = QEvent::Type(QEvent::registerEventType());

class PostedQtEvent : public QEvent {
 public:
  explicit PostedQtEvent(UInt64 number) : QEvent(kPostedEventType), number_(number) {}
  UInt64 Number() const { return number_; }

 private:
  UInt64 number_;
};

// Delivers what was posted to the queue when the event loop gets to it.
class QueueReceiver : public QObject {
 public:
  static QueueReceiver& Instance() {
    static auto* receiver = new QueueReceiver;
    return *receiver;
  }

 protected:
  void customEvent(QEvent* qevent) override {
    if (qevent->type() != kPostedEventType) return;
    auto found = PostedEvents().find(static_cast<PostedQtEvent*>(qevent)->Number());
    if (found == PostedEvents().end()) return;  // dropped with its target
    PostedEvent posted = found->second;
    PostedEvents().erase(found);
    try {
      SendEventToEventTarget(posted.event, posted.target);
    } catch (...) {
      hitoolbox::ReportEscapedException("a handler of a posted event");
    }
    ReleaseEvent(posted.event);
  }
};

void DropPostedEvents(EventTargetRef target) {
  auto& posted = PostedEvents();
  for (auto it = posted.begin(); it != posted.end();) {
    if (it->second.target == target) {
      ReleaseEvent(it->second.event);
      it = posted.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

EventQueueRef GetMainEventQueue() {
  static OpaqueEventQueueRef queue;
  return &queue;
}

EventQueueRef GetCurrentEventQueue() { return GetMainEventQueue(); }

OSStatus PostEventToQueue(EventQueueRef inQueue, EventRef inEvent, EventPriority inPriority) {
  if (inQueue != GetMainEventQueue() || inEvent == nullptr) return paramErr;
  if (QCoreApplication::instance() == nullptr) return eventInternalErr;
  for (const auto& waiting : PostedEvents())
    if (waiting.second.event == inEvent) return eventAlreadyPostedErr;
  EventTargetRef target = nullptr;
  if (GetEventParameter(inEvent, kEventParamPostTarget, typeEventTargetRef, nullptr, sizeof target, nullptr, &target) !=
          noErr ||
      target == nullptr)
    target = GetApplicationEventTarget();
  UInt64 number = gNextPostedEvent++;
  PostedEvents()[number] = {RetainEvent(inEvent), target};
  Qt::EventPriority priority = inPriority >= kEventPriorityHigh  ? Qt::HighEventPriority
                               : inPriority <= kEventPriorityLow ? Qt::LowEventPriority
                                                                 : Qt::NormalEventPriority;
  QCoreApplication::postEvent(&QueueReceiver::Instance(), new PostedQtEvent(number), int(priority));
  return noErr;
}

// ---- Menus as event targets -------------------------------------------------------

namespace {

// noErr when a handler answered.
OSStatus SendMenuEvent(UInt32 kind, MenuRef menu) {
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassMenu, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeMenuRef, sizeof menu, &menu);
  OSStatus status = eventNotHandledErr;
  try {
    // Disposal concerns the menu alone; opening may interest the application.
    if (kind == kEventMenuDispose)
      status = hitoolbox::SendToTargetOnly(event, &menu->target);
    else
      status = SendEventToEventTarget(event, &menu->target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a menu handler");
  }
  ReleaseEvent(event);
  return status;
}

// The widget that had the keys when a window's menu bar took them for a
// mnemonic.
QPointer<QWidget>& FocusBeforeMenuBar() {
  static QPointer<QWidget> widget;
  return widget;
}

void WatchMenuBarFocus() {
  static bool watching = false;
  if (watching || qApp == nullptr) return;
  watching = true;
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* old, QWidget* now) {
    if (qobject_cast<QMenuBar*>(now) != nullptr) FocusBeforeMenuBar() = old;
  });
}

// Where a chosen menu item's command goes after the menu: the keyboard focus
// of the front window of ours (the focused view, its window and the
// application), or the application when no window of ours is in front. A
// menu opened by its mnemonic leaves the keys with the bar: the view that
// had them before is the focus.
EventTargetRef UserFocusTarget() {
  WindowRef window = nullptr;
  if (QWidget* active = QApplication::activeWindow()) window = hitoolbox::ExistingWindowOf(active);
  if (window == nullptr) window = FrontWindow();
  if (window == nullptr || window->widget == nullptr) return GetApplicationEventTarget();
  QWidget* focus = window->widget->focusWidget();
  if (qobject_cast<QMenuBar*>(focus) != nullptr && FocusBeforeMenuBar() != nullptr &&
      FocusBeforeMenuBar()->window() == window->widget)
    focus = FocusBeforeMenuBar();
  for (QWidget* w = focus; w != nullptr && w != window->widget; w = w->parentWidget())
    if (ControlRef control = hitoolbox::ExistingControlOf(w)) return &control->target;
  return &window->target;
}

// A command of an item, chosen (kEventCommandProcess) or asking for its
// state (kEventCommandUpdateStatus): first to the menu, then along the focus.
void SendItemCommand(UInt32 kind, MenuRef menu, MenuItemIndex index, MenuCommand command, UInt32 modifiers) {
  HICommandExtended record{};
  record.attributes = kHICommandFromMenu;
  record.commandID = command;
  record.source.menu.menuRef = menu;
  record.source.menu.menuItemIndex = index;
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof record, &record);
  SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
  try {
    if (hitoolbox::SendToTargetOnly(event, &menu->target) == eventNotHandledErr)
      SendEventToEventTarget(event, UserFocusTarget());
  } catch (...) {
    hitoolbox::ReportEscapedException(kind == kEventCommandProcess ? "a menu command handler"
                                                                   : "a menu command update handler");
  }
  ReleaseEvent(event);
}

UInt32 CurrentKeyModifiers() { return hitoolbox::KeyModifiersOf(QGuiApplication::keyboardModifiers()); }

// The action whose key equivalent is being handled: Qt sends it a
// shortcut event, and the menus holding it then say it was triggered.
QPointer<QAction>& KeyedAction() {
  static QPointer<QAction> action;
  return action;
}

class KeyEquivalentWatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Shortcut: KeyedAction() = qobject_cast<QAction*>(object); break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: KeyedAction() = nullptr; break;
      default: break;
    }
    return false;
  }
};

void WatchKeyEquivalents() {
  static QPointer<KeyEquivalentWatcher> watcher;
  if (watcher == nullptr && qApp != nullptr) {
    watcher = new KeyEquivalentWatcher(qApp);
    qApp->installEventFilter(watcher);
  }
}

// An item chosen in an open menu runs its command once the menu has closed
// and its signal has returned: a command may run a modal loop (an editor,
// an alert, a sheet) in which the menu's owner lets the menu go, and a menu
// deleted inside its own signal corrupts the heap when the signal returns.
// A key equivalent's command runs at once, as its key is handled, so that
// the keys typed after it (Ctrl+A, then the text; Ctrl+C, then Down) find
// what it left; only the menu record's release waits for the signal to
// return. The record is kept until the command has run, for handlers that
// look at the item it came from.
void SendMenuCommand(MenuRef menu, QAction* action) {
  if (!hitoolbox::IsLiveMenu(menu) || menu->menu == nullptr) return;
  qsizetype index = menu->menu->actions().indexOf(action);
  // A submenu's item is its own menu's business, not its parent's.
  if (index < 0) return;
  const MenuCommand command = hitoolbox::CommandOfAction(action);
  const UInt32 modifiers = CurrentKeyModifiers();
  if (RetainMenu(menu) != noErr) return;
  QPointer<QMenu> qmenu = menu->menu;
  if (KeyedAction() == action) {
    KeyedAction() = nullptr;
    SendItemCommand(kEventCommandProcess, menu, MenuItemIndex(index + 1), command, modifiers);
    QMetaObject::invokeMethod(qApp, [menu] { ReleaseMenu(menu); }, Qt::QueuedConnection);
    return;
  }
  QMetaObject::invokeMethod(
      qApp,
      [menu, qmenu, index, command, modifiers] {
        // A QMenu deleted by someone else takes its record along.
        if (!qmenu || !hitoolbox::IsLiveMenu(menu) || menu->menu != qmenu) return;
        SendItemCommand(kEventCommandProcess, menu, MenuItemIndex(index + 1), command, modifiers);
        ReleaseMenu(menu);
      },
      Qt::QueuedConnection);
}

// What the toolbox does with an enable request nobody answered: each item
// with a command asks for its state. Handlers may change the menu meanwhile.
void UpdateItemCommands(MenuRef menu) {
  for (qsizetype i = 0; hitoolbox::IsLiveMenu(menu) && menu->menu != nullptr && i < menu->menu->actions().size(); ++i)
    if (MenuCommand command = hitoolbox::CommandOfAction(menu->menu->actions().at(i)))
      SendItemCommand(kEventCommandUpdateStatus, menu, MenuItemIndex(i + 1), command, CurrentKeyModifiers());
}

}  // namespace

void hitoolbox::MenuOpening(MenuRef menu) {
  // The record may go while its handlers run.
  if (!hitoolbox::IsLiveMenu(menu)) return;
  SendMenuEvent(kEventMenuPopulate, menu);
  if (hitoolbox::IsLiveMenu(menu) && SendMenuEvent(kEventMenuEnableItems, menu) == eventNotHandledErr)
    UpdateItemCommands(menu);
}

void hitoolbox::WatchMenu(QMenu* qmenu, MenuRef menu) {
  WatchKeyEquivalents();
  WatchMenuBarFocus();
  QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [menu] { hitoolbox::MenuOpening(menu); });
  QObject::connect(qmenu, &QMenu::triggered, qmenu, [menu](QAction* action) { SendMenuCommand(menu, action); });
}

namespace hitoolbox {

UInt32 KeyModifiersOf(Qt::KeyboardModifiers qt) {
  UInt32 modifiers = 0;
  if (qt & Qt::ShiftModifier) modifiers |= shiftKey;
  if (qt & Qt::ControlModifier) modifiers |= cmdKey;
  if (qt & Qt::AltModifier) modifiers |= optionKey;
  if (qt & Qt::MetaModifier) modifiers |= controlKey;
  return modifiers;
}

OSStatus SendToTargetOnly(EventRef event, EventTargetRef target) { return Send(event, target, false); }

void ForgetTarget(EventTargetRef target) {
  DropPostedEvents(target);
  while (!target->handlers.empty()) {
    EventHandlerRef ref = reinterpret_cast<EventHandlerRef>(uintptr_t(target->handlers.back().id));
    RemoveEventHandler(ref);
  }
}

namespace {

std::function<void()>& EventExceptionHandler() {
  static std::function<void()> handler;
  return handler;
}

// An exception that leaves a handler or filter into Qt would unwind through
// the toolkit and the GLib loop under it, which cannot take it, and end the
// program: every delivery is fenced here instead.
class FencedApplication : public QApplication {
 public:
  FencedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      HandleEscaped();
      return false;
    }
  }

 private:
  static void HandleEscaped() noexcept {
    const std::function<void()>& handler = EventExceptionHandler();
    if (!handler) {
      ReportEscapedException("a Qt event handler");
      return;
    }
    try {
      handler();
    } catch (...) {
      ReportEscapedException("the handler of an event's error");
    }
  }
};

}  // namespace

void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      std::fputs("Quolt: windows need a QApplication, and another kind of application object exists\n", stderr);
      std::abort();
    }
    return;
  }
  static int argc = 1;
  static char name[] = "quolt";
  static char* argv[] = {name, nullptr};
  new FencedApplication(argc, argv);
}

CFStringRef CopyPlatformText(const char* english) {
  CFStringRef key = CFStringCreateWithCString(nullptr, english, kCFStringEncodingUTF8);
  CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
  CFRelease(key);
  return text;
}

void ReportEscapedException(const char* where) noexcept {
  const char* what = "an exception of unknown type";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "Quolt: %s escaped %s\n", what, where);
  std::fflush(stderr);
}

}  // namespace hitoolbox

QApplication* QuoltNewApplication(int& argc, char** argv) { return new hitoolbox::FencedApplication(argc, argv); }

void QuoltSetEventExceptionHandler(std::function<void()> handler) {
  hitoolbox::EventExceptionHandler() = std::move(handler);
}
