/*
 * Turns Carbon's event calls into typed access that throws on failure, and keeps the reference
 * counts of owned events. The named getters and setters go through parameter tags, which end in
 * the raw operations here; reads pass a size check before the buffer is written. An Event holds
 * exactly one reference of its own, taken over, added or created, and gives it up when destroyed.
 */
#include "ui/Event.h"

#include "core/Assertions.h"
#include "ui/CarbonStatus.h"
#include "ui/EventParameters.h"

namespace Utilities {

// A null event is a caller's error: the other methods use the event without testing it.
EventRef::EventRef(::EventRef event) : event_(event) { QUOLT_ASSERT(Get()); }

EventRef::EventRef(const EventRef& other) : event_(other.event_) { QUOLT_ASSERT(Get()); }

::EventRef EventRef::Get() const { return event_; }

void EventRef::RawSetParameter(EventParamName name, EventParamType type, ByteCount size, const void* data) const {
  ThrowIfOSStatus(SetEventParameter(Get(), name, type, size, data));
}

namespace {

// A parameter of the right type but another size was not written by its tag:
// it is refused like a parameter of another type.
OSStatus CheckedGet(::EventRef event, EventParamName name, EventParamType type, ByteCount size, void* buffer) {
  ByteCount actual = 0;
  // Asked without a buffer first, only to learn the stored size. A parameter stored in 2 bytes but
  // read as 4 is thus refused with the buffer untouched.
  OSStatus status = GetEventParameter(event, name, type, nullptr, 0, &actual, nullptr);
  if (status != noErr) return status;
  if (actual != size) return errAECoercionFail;
  return GetEventParameter(event, name, type, nullptr, size, nullptr, buffer);
}

}  // namespace

void EventRef::RawGetParameter(EventParamName name, EventParamType type, ByteCount size, void* buffer) const {
  ThrowIfOSStatus(CheckedGet(Get(), name, type, size, buffer));
}

bool EventRef::RawGetOptionalParameter(EventParamName name, EventParamType type, ByteCount size, void* buffer) const {
  OSStatus status = CheckedGet(Get(), name, type, size, buffer);
  // Only a missing parameter counts as absent. A wrong type or size still throws, so a mismatch is
  // not mistaken for an optional value left out.
  if (status == eventParameterNotFoundErr) return false;
  ThrowIfOSStatus(status);
  return true;
}

HICommandExtended EventRef::GetCommand() const { return GetParameter<eventParamDirectObjectCommand>(); }

void EventRef::SetHICommand(UInt32 attributes, UInt32 commandID, ::MenuRef menu, MenuItemIndex itemIndex) const {
  // Zeroed first, so that fields not set below do not carry stray values. Menu-command handlers
  // run only if the attributes include kHICommandFromMenu and the menu is not null.
  HICommandExtended command{};
  command.attributes = attributes;
  command.commandID = commandID;
  command.source.menu.menuRef = menu;
  command.source.menu.menuItemIndex = itemIndex;
  SetCommand(command);
}

void EventRef::SetCommand(const HICommandExtended& command) const {
  SetParameter<eventParamDirectObjectCommand>(command);
}

ControlRef EventRef::GetControl() const { return GetParameter<eventParamDirectObjectControl>(); }

void EventRef::SetControl(const ControlRef& control) const { SetParameter<eventParamDirectObjectControl>(control); }

WindowRef EventRef::GetWindow() const { return GetParameter<eventParamDirectObjectWindow>(); }

void EventRef::SetWindow(const WindowRef& window) const { SetParameter<eventParamDirectObjectWindow>(window); }

MenuRef EventRef::GetMenu() const { return GetParameter<eventParamDirectObjectMenu>(); }

// No retain here: the caller's reference becomes this object's, and the caller must not release it
// as well.
Event::Event(::EventRef adopted) : EventRef(adopted) {}

Event::Event(const Event& other) : EventRef(other) { RetainEvent(event_); }

// Compares the events, not the objects. Two objects naming the same event already hold a reference
// each, so nothing changes; otherwise the new event is retained before the old one is released.
Event& Event::operator=(const Event& other) {
  if (other.event_ != event_) {
    RetainEvent(other.event_);
    ReleaseEvent(event_);
    event_ = other.event_;
  }
  return *this;
}

Event::~Event() { ReleaseEvent(event_); }

// The event is stamped with the current time, and its first reference passes straight to the
// returned object.
Event Event::Create(UInt32 eventClass, UInt32 kind) {
  ::EventRef event = nullptr;
  ThrowIfOSStatus(CreateEvent(nullptr, eventClass, kind, GetCurrentEventTime(), kEventAttributeUserEvent, &event));
  return Event(event);
}

// Makes a separate event, unlike the copy constructor, which shares the same one. A null result
// from CopyEvent throws.
Event Event::Copy(const EventRef& event) { return Event(ThrowIfNil(CopyEvent(event.Get()))); }

}  // namespace Utilities
