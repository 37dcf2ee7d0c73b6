#include "ui/EventTarget.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/TextEncodings.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <optional>
#include <string>

namespace Utilities {

namespace {

// One per installed handler; freed when the target's object is destroyed.
struct EventHandlerRecord {
  EventHandlerFunction handler;
  ::EventHandlerRef handlerRef = nullptr;
  CallbackErrorContext context;  // the error handler and failure description of now
  ::EventHandlerRef destructionRef = nullptr;
};

// The installation went, removed by its owner or with its target.
void FreeRecord(void* data) {
  auto* record = static_cast<EventHandlerRecord*>(data);
  RemoveEventHandler(record->destructionRef);
  delete record;
}

OSStatus EventHandlerProc(EventHandlerCallRef call, ::EventRef event, void* data) {
  auto* record = static_cast<EventHandlerRecord*>(data);
  // Copies: the handler may destroy its own target, and with it the record.
  EventHandlerFunction handler = record->handler;
  CallbackErrorContext context = record->context;
  ::EventHandlerRef self = record->handlerRef;
  bool handled = false;
  // A handler that throws has its error shown, and the event goes no further.
  if (!context.Run([&] { handled = handler(EventRef(event), call, self); })) return noErr;
  return handled ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

OSStatus DestructionHandlerProc(EventHandlerCallRef, ::EventRef event, void* data) {
  auto* record = static_cast<EventHandlerRecord*>(data);
  record->context.Run([&] {
    EventRef wrapped(event);
    QUOLT_ASSERT(wrapped.GetClass() == kEventClassHIObject);
    QUOLT_ASSERT(wrapped.GetKind() == kEventHIObjectDestruct);
  });
  // Frees the record (FreeRecord). An installation its owner removed
  // already took its record with it, and this handler too.
  RemoveEventHandler(record->handlerRef);
  // The object's other records still have to go.
  return eventNotHandledErr;
}

// A menu item as the log describes it: whether it is enabled, and its text.
struct ItemState {
  bool enabled;
  std::string text;
};

std::optional<MenuItemRef> SourceItemOf(const HICommandExtended& command) {
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return std::nullopt;
  return MenuItemRef(MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
}

// What the handler left of the command's source; it may have disposed of
// it, and the log then says less.
template <class F>
std::string TextOf(F describe) {
  try {
    return describe();
  } catch (const OSError&) {
    return std::string();
  }
}

std::optional<ItemState> StateOf(const std::optional<MenuItemRef>& item) {
  if (!item) return std::nullopt;
  try {
    return ItemState{item->IsEnabled(), item->GetText()};
  } catch (const OSError&) {
    return std::nullopt;
  }
}

void WriteSource(std::ostream& log, const HICommandExtended& command, const std::optional<MenuItemRef>& item,
                 const std::optional<ItemState>& before) {
  if (item) {
    std::optional<ItemState> after = StateOf(item);
    std::string title = TextOf([&] { return item->GetMenu().GetTitle(); });
    log << " from menu (" << title << " > " << (after ? after->text : std::string()) << ")" << std::endl;
    if (!before || !after) return;
    if (before->enabled && !after->enabled) log << DebugIndent << "Item disabled" << std::endl;
    if (!before->enabled && after->enabled) log << DebugIndent << "Item enabled" << std::endl;
    if (before->text != after->text) log << DebugIndent << "Renamed to " << after->text << std::endl;
  } else if ((command.attributes & kHICommandFromControl) != 0 && command.source.control != nullptr) {
    log << " from control (" << TextOf([&] { return ControlRef(command.source.control).Describe(); }) << ")"
        << std::endl;
  } else if ((command.attributes & kHICommandFromWindow) != 0 && command.source.window != nullptr) {
    log << " from window (" << TextOf([&] { return WindowRef(command.source.window).GetTitle(); }) << ")" << std::endl;
  } else {
    log << std::endl;
  }
}

// Runs the handler; with the log on, a command it answered is written down.
bool RunLoggedCommand(UInt32 kind, const CommandHandlerFunction& handler, const HICommandExtended& command,
                      EventRef event, EventHandlerCallRef call, EventHandlerRef self) {
  LogStream& log = CommandHandlingLog();
  if (!log.IsEnabled()) return handler(command, event, call, self);
  std::optional<MenuItemRef> item = SourceItemOf(command);
  std::optional<ItemState> before = StateOf(item);
  if (!handler(command, event, call, self)) return false;
  // The handler may have switched the log off meanwhile; the line is still owed.
  log << DebugIndent
      << (kind == kEventCommandProcess        ? "Handled command "
          : kind == kEventCommandUpdateStatus ? "Updated command "
                                              : "Did something with command ")
      << FourCharCodeToString(command.commandID);
  DebugIndentScope indent(log);
  WriteSource(log, command, item, before);
  return true;
}

}  // namespace

LogStream& CommandHandlingLog() {
  static auto* log = new LogStream("Command handling log", SharedStreamLogOutput(), false);
  return *log;
}

namespace {
// Made at start-up, so the Debug menu lists it from the first.
[[maybe_unused]] LogStream& kCommandHandlingLog = CommandHandlingLog();
}  // namespace

EventTarget EventTarget::GetApplicationTarget() { return EventTarget(GetApplicationEventTarget()); }

EventTarget EventTarget::GetEventDispatcherTarget() { return EventTarget(::GetEventDispatcherTarget()); }

EventHandlerRef EventTarget::InstallHandler(EventTargetRef target, UInt32 count, const EventTypeSpec* types,
                                            const EventHandlerFunction& handler) {
  auto* record = new EventHandlerRecord{handler, nullptr, CallbackErrorContext()};
  static const EventTypeSpec kDestruct = {kEventClassHIObject, kEventHIObjectDestruct};
  OSStatus status = InstallEventHandler(target, DestructionHandlerProc, 1, &kDestruct, record, &record->destructionRef);
  if (status == noErr)
    status = InstallEventHandler(target, EventHandlerProc, count, types, record, &record->handlerRef);
  if (status != noErr) {
    if (record->destructionRef != nullptr) RemoveEventHandler(record->destructionRef);
    delete record;
    ThrowWithReport(OSError(status));
  }
  // From here the record lives as long as the installation.
  QuoltSetEventHandlerRemovalProc(record->handlerRef, FreeRecord);
  return record->handlerRef;
}

bool EventTarget::SendEvent(EventTargetRef target, const EventRef& event) {
  OSStatus status = SendEventToEventTarget(event.Get(), target);
  if (status == eventNotHandledErr) return false;
  ThrowIfOSStatus(status);
  return true;
}

EventHandlerRef EventTarget::InstallCommand(UInt32 kind, UInt32 commandID, bool filtered,
                                            const CommandHandlerFunction& handler) const {
  auto filter = [=](const HICommandExtended& command, EventRef event, EventHandlerCallRef call, EventHandlerRef self) {
    if (filtered && command.commandID != commandID) return false;
    return RunLoggedCommand(kind, handler, command, event, call, self);
  };
  if (kind == kEventCommandUpdateStatus)
    return InstallTypedEventHandler<kEventClassCommand, kEventCommandUpdateStatus>(mTarget, filter);
  QUOLT_ASSERT(kind == kEventCommandProcess);
  return InstallTypedEventHandler<kEventClassCommand, kEventCommandProcess>(mTarget, filter);
}

EventHandlerRef EventTarget::InstallControlHitHandler(const ControlRef& control,
                                                      const ControlHitHandlerFunction& handler) const {
  return InstallTypedEventHandler<kEventClassControl, kEventControlHit>(
      mTarget, [=](const ControlRef& hit, EventRef event) { return hit == control && handler(control, event); });
}

EventHandlerRef EventTarget::InstallWindowCloseHandler(const WindowCloseHandlerFunction& handler) const {
  return InstallTypedEventHandler<kEventClassWindow, kEventWindowClose>(mTarget, handler);
}

EventHandlerRef EventTarget::InstallWindowCloseHandler(const std::function<bool(EventRef)>& handler) const {
  return InstallTypedEventHandler<kEventClassWindow, kEventWindowClose>(
      mTarget, [handler](const WindowRef&, EventRef event) { return handler(event); });
}

EventHandlerRef EventTarget::InstallUTLSHandler(const ControlHitHandlerFunction& handler) const {
  return InstallTypedEventHandler<kEventClassToolkit, kEventToolkitTextChanged>(mTarget, handler);
}

}  // namespace Utilities
