// The target through which windows, controls, menus and the application
// receive Carbon events. A handler answers true when it handled the event;
// false lets the event travel on, from a control to its window and to the
// application. Handlers run under the error handler and failure description
// current when they were installed, and live as long as the object of their
// target. Handlers of one event kind with typed arguments: ui/EventHandlers.h.
#pragma once

#include "core/LogStream.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/Event.h"

#include <functional>
#include <type_traits>

namespace Utilities {

class ControlRef;
class WindowRef;

using EventHandlerFunction = std::function<bool(EventRef, EventHandlerCallRef, EventHandlerRef)>;
using CommandHandlerFunction =
    std::function<bool(const HICommandExtended&, EventRef, EventHandlerCallRef, EventHandlerRef)>;
using ControlHitHandlerFunction = std::function<bool(ControlRef, EventRef)>;
using WindowCloseHandlerFunction = std::function<bool(WindowRef, EventRef, EventHandlerCallRef, EventHandlerRef)>;

// "Command handling log": one line for each command or command update a
// handler installed through EventTarget answered, naming where it came
// from; for a menu item, also what the handler changed of it.
LogStream& CommandHandlingLog();

class EventTarget {
 public:
  explicit EventTarget(EventTargetRef target) : mTarget(target) {}

  EventTargetRef GetEventTarget() const { return mTarget; }
  static EventTarget GetApplicationTarget();
  static EventTarget GetEventDispatcherTarget();

  static EventHandlerRef InstallHandler(EventTargetRef target, UInt32 count, const EventTypeSpec* types,
                                        const EventHandlerFunction& handler);
  EventHandlerRef InstallHandler(UInt32 count, const EventTypeSpec* types, const EventHandlerFunction& handler) const {
    return InstallHandler(mTarget, count, types, handler);
  }

  // True when a handler answered the event, false when none did.
  static bool SendEvent(EventTargetRef target, const EventRef& event);
  bool SendEvent(const EventRef& event) const { return SendEvent(mTarget, event); }

  // Command handlers take the command alone or the command, the event, the
  // call reference and the handler reference.
  template <class F>
  EventHandlerRef InstallCommandHandler(F handler) const {
    return InstallCommand(kEventCommandProcess, 0, false, AsCommandHandler(std::move(handler)));
  }
  template <class F>
  EventHandlerRef InstallCommandHandler(UInt32 commandID, F handler) const {
    return InstallCommand(kEventCommandProcess, commandID, true, AsCommandHandler(std::move(handler)));
  }
  template <class F>
  EventHandlerRef InstallCommandUpdateHandler(F handler) const {
    return InstallCommand(kEventCommandUpdateStatus, 0, false, AsCommandHandler(std::move(handler)));
  }
  template <class F>
  EventHandlerRef InstallCommandUpdateHandler(UInt32 commandID, F handler) const {
    return InstallCommand(kEventCommandUpdateStatus, commandID, true, AsCommandHandler(std::move(handler)));
  }

  // Runs only for hits of the given control.
  EventHandlerRef InstallControlHitHandler(const ControlRef& control, const ControlHitHandlerFunction& handler) const;

  // kEventWindowClose; the handler takes the window, the event, the call
  // reference and its own installation's reference, or only the event.
  EventHandlerRef InstallWindowCloseHandler(const WindowCloseHandlerFunction& handler) const;
  EventHandlerRef InstallWindowCloseHandler(const std::function<bool(EventRef)>& handler) const;

  // The toolkit's text-changed event ('UTLS' 151) of an edit field.
  EventHandlerRef InstallUTLSHandler(const ControlHitHandlerFunction& handler) const;

 private:
  template <class F>
  static CommandHandlerFunction AsCommandHandler(F handler) {
    if constexpr (std::is_invocable_r_v<bool, F&, const HICommandExtended&>)
      return [handler = std::move(handler)](const HICommandExtended& command, EventRef, EventHandlerCallRef,
                                            EventHandlerRef) mutable { return bool(handler(command)); };
    else
      return CommandHandlerFunction(std::move(handler));
  }

  EventHandlerRef InstallCommand(UInt32 kind, UInt32 commandID, bool filtered,
                                 const CommandHandlerFunction& handler) const;

  EventTargetRef mTarget;
};

}  // namespace Utilities
