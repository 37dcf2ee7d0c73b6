// Carbon events as values: EventRef wraps one without owning it, Event owns
// one that the program makes or copies to send.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"

#include <optional>

namespace Utilities {

class ControlRef;
class WindowRef;

class EventRef {
 public:
  explicit EventRef(::EventRef event);
  EventRef(const EventRef& other);
  EventRef& operator=(const EventRef& other) = default;

  ::EventRef Get() const;
  UInt32 GetClass() const { return GetEventClass(Get()); }
  UInt32 GetKind() const { return GetEventKind(Get()); }
  bool IsUserCancel() const { return IsUserCancelEventRef(Get()); }

  void SetParameter(EventParamName name, EventParamType type, ByteCount size, const void* data) const;
  void GetParameter(EventParamName name, EventParamType type, ByteCount size, void* buffer) const;
  // False, with the buffer untouched, when the event lacks the parameter.
  bool GetParameterIfPresent(EventParamName name, EventParamType type, ByteCount size, void* buffer) const;

  // The direct object of command, control and window events.
  HICommandExtended GetCommand() const;
  void SetHICommand(UInt32 attributes, UInt32 commandID, MenuRef menu, MenuItemIndex itemIndex) const;
  void SetCommand(const HICommandExtended& command) const;
  ControlRef GetControl() const;
  void SetControl(const ControlRef& control) const;
  WindowRef GetWindow() const;
  void SetWindow(const WindowRef& window) const;

 protected:
  ::EventRef event_;
};

class Event : public EventRef {
 public:
  // Adopts an event the caller owns.
  explicit Event(::EventRef adopted);
  Event(const Event& other);
  Event& operator=(const Event& other);
  ~Event();

  static Event Create(UInt32 eventClass, UInt32 kind);
  static Event Copy(const EventRef& event);
};

}  // namespace Utilities
