// Carbon events as values: EventRef wraps one without owning it, Event owns
// one that the program makes or copies to send. Parameters are read and
// written only through their tags (ui/EventParameters.h), which say once
// each parameter's name, type, size and value.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"

#include <optional>

namespace Utilities {

class ControlRef;
class MenuRef;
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

  // Defined with the tags, in ui/EventParameters.h. A missing parameter or
  // one of another type throws OSError; the optional form is empty for a
  // missing one and throws for one of another type.
  template <class Tag>
  typename Tag::value_type GetParameter() const;
  template <class Tag>
  void SetParameter(const typename Tag::value_type& value) const;
  template <class Tag>
  std::optional<typename Tag::value_type> GetOptionalParameter() const;

  // The direct object of command, control, window and menu events.
  HICommandExtended GetCommand() const;
  void SetHICommand(UInt32 attributes, UInt32 commandID, ::MenuRef menu, MenuItemIndex itemIndex) const;
  void SetCommand(const HICommandExtended& command) const;
  ControlRef GetControl() const;
  void SetControl(const ControlRef& control) const;
  WindowRef GetWindow() const;
  void SetWindow(const WindowRef& window) const;
  MenuRef GetMenu() const;

 protected:
  ::EventRef event_;

 private:
  // The raw operations every tag ends in.
  void RawSetParameter(EventParamName name, EventParamType type, ByteCount size, const void* data) const;
  void RawGetParameter(EventParamName name, EventParamType type, ByteCount size, void* buffer) const;
  // False, with the buffer untouched, when the event lacks the parameter.
  bool RawGetOptionalParameter(EventParamName name, EventParamType type, ByteCount size, void* buffer) const;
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
