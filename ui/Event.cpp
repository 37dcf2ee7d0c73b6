#include "ui/Event.h"

#include "core/Assertions.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/Window.h"

namespace Utilities {

EventRef::EventRef(::EventRef event) : event_(event) { QUOLT_ASSERT(Get()); }

EventRef::EventRef(const EventRef& other) : event_(other.event_) { QUOLT_ASSERT(Get()); }

::EventRef EventRef::Get() const { return event_; }

void EventRef::SetParameter(EventParamName name, EventParamType type, ByteCount size, const void* data) const {
  ThrowIfOSStatus(SetEventParameter(Get(), name, type, size, data));
}

void EventRef::GetParameter(EventParamName name, EventParamType type, ByteCount size, void* buffer) const {
  ThrowIfOSStatus(GetEventParameter(Get(), name, type, nullptr, size, nullptr, buffer));
}

bool EventRef::GetParameterIfPresent(EventParamName name, EventParamType type, ByteCount size, void* buffer) const {
  OSStatus status = GetEventParameter(Get(), name, type, nullptr, size, nullptr, buffer);
  if (status == eventParameterNotFoundErr) return false;
  ThrowIfOSStatus(status);
  return true;
}

HICommandExtended EventRef::GetCommand() const {
  HICommandExtended command{};
  GetParameter(kEventParamDirectObject, typeHICommand, sizeof command, &command);
  return command;
}

void EventRef::SetHICommand(UInt32 attributes, UInt32 commandID, MenuRef menu, MenuItemIndex itemIndex) const {
  HICommandExtended command{};
  command.attributes = attributes;
  command.commandID = commandID;
  command.source.menu.menuRef = menu;
  command.source.menu.menuItemIndex = itemIndex;
  SetCommand(command);
}

void EventRef::SetCommand(const HICommandExtended& command) const {
  SetParameter(kEventParamDirectObject, typeHICommand, sizeof command, &command);
}

ControlRef EventRef::GetControl() const {
  ::ControlRef control = nullptr;
  GetParameter(kEventParamDirectObject, typeControlRef, sizeof control, &control);
  return ControlRef(control);
}

void EventRef::SetControl(const ControlRef& control) const {
  ::ControlRef raw = control.Get();
  SetParameter(kEventParamDirectObject, typeControlRef, sizeof raw, &raw);
}

WindowRef EventRef::GetWindow() const {
  ::WindowRef window = nullptr;
  GetParameter(kEventParamDirectObject, typeWindowRef, sizeof window, &window);
  return WindowRef(window);
}

void EventRef::SetWindow(const WindowRef& window) const {
  ::WindowRef raw = window.Get();
  SetParameter(kEventParamDirectObject, typeWindowRef, sizeof raw, &raw);
}

Event::Event(::EventRef adopted) : EventRef(adopted) {}

Event::Event(const Event& other) : EventRef(other) { RetainEvent(event_); }

Event& Event::operator=(const Event& other) {
  if (other.event_ != event_) {
    RetainEvent(other.event_);
    ReleaseEvent(event_);
    event_ = other.event_;
  }
  return *this;
}

Event::~Event() { ReleaseEvent(event_); }

Event Event::Create(UInt32 eventClass, UInt32 kind) {
  ::EventRef event = nullptr;
  ThrowIfOSStatus(CreateEvent(nullptr, eventClass, kind, GetCurrentEventTime(), kEventAttributeUserEvent, &event));
  return Event(event);
}

Event Event::Copy(const EventRef& event) { return Event(ThrowIfNil(CopyEvent(event.Get()))); }

}  // namespace Utilities
