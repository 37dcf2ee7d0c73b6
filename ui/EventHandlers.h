// Handlers bound to one event kind each. A handler is any callable whose
// result converts to bool (true: handled; false: the event goes on to the
// enclosing views, the window and the application). It is offered, in this
// order, the event's direct object (window, control, menu or command, for
// the kinds that have one), the event, the call reference (to pass the event
// on itself) and the reference of its own installation; it takes as many of
// them as it wants, from the first, or binds the ones it wants
// (std::bind(f, object, _2)), and the rest are dropped. What it holds is
// copied into the installation and freed with it.
#pragma once

#include "ui/Control.h"
#include "ui/EventParameters.h"
#include "ui/EventTarget.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Utilities {

// The program's own event classes and kinds.
enum : UInt32 {
  kEventClassToolkit = FOUR_CHAR_CODE("UTLS"),
  kEventClassQuolt = FOUR_CHAR_CODE("QuLT"),
  // 'UTLS': an edit field's text changed (its text filter runs).
  kEventToolkitTextChanged = 151,
  // 'QuLT': re-check a button bound to an edit field.
  kEventQuoltRecheckButton = 7,
  // 'QuLT': would closing this window need the user ('SAVE' in, 'CINT' out)?
  kEventQuoltQuitNeedsInteraction = 20052,
  // 'QuLT': the user declined a window-close request.
  kEventQuoltCloseDeclined = 21315,
};

// The kinds the program handles, each with the tag of its direct object or
// void for none. A kind missing here has no installer.
template <UInt32 Class, UInt32 Kind>
struct EventKindTraits;

#define QUOLT_EVENT_KIND(Class, Kind, DirectTag) \
  template <>                                    \
  struct EventKindTraits<Class, Kind> {          \
    using direct_tag = DirectTag;                \
  }

#define QUOLT_WINDOW_EVENT(Kind) QUOLT_EVENT_KIND(kEventClassWindow, Kind, eventParamDirectObjectWindow)
#define QUOLT_CONTROL_EVENT(Kind) QUOLT_EVENT_KIND(kEventClassControl, Kind, eventParamDirectObjectControl)

QUOLT_WINDOW_EVENT(kEventWindowActivated);
QUOLT_WINDOW_EVENT(kEventWindowDeactivated);
QUOLT_WINDOW_EVENT(kEventWindowBoundsChanging);
QUOLT_WINDOW_EVENT(kEventWindowBoundsChanged);
QUOLT_WINDOW_EVENT(kEventWindowResizeCompleted);
QUOLT_WINDOW_EVENT(kEventWindowDragCompleted);
QUOLT_WINDOW_EVENT(kEventWindowClickDragRgn);
QUOLT_WINDOW_EVENT(kEventWindowClickProxyIconRgn);
QUOLT_WINDOW_EVENT(kEventWindowCursorChange);
QUOLT_WINDOW_EVENT(kEventWindowClose);
QUOLT_WINDOW_EVENT(kEventWindowClosed);
QUOLT_WINDOW_EVENT(kEventWindowZoom);
QUOLT_WINDOW_EVENT(kEventWindowZoomed);
QUOLT_WINDOW_EVENT(kEventWindowPathSelect);
QUOLT_WINDOW_EVENT(kEventWindowGetIdealSize);
QUOLT_WINDOW_EVENT(kEventWindowGetMinimumSize);
QUOLT_WINDOW_EVENT(kEventWindowGetMaximumSize);
QUOLT_WINDOW_EVENT(kEventWindowProxyBeginDrag);
QUOLT_WINDOW_EVENT(kEventWindowProxyEndDrag);
QUOLT_EVENT_KIND(kEventClassWindow, kEventWindowGetClickActivation, void);
QUOLT_EVENT_KIND(kEventClassWindow, kEventWindowShown, void);
QUOLT_EVENT_KIND(kEventClassWindow, kEventWindowHidden, void);
QUOLT_EVENT_KIND(kEventClassWindow, kEventWindowContextualMenuSelect, void);
QUOLT_EVENT_KIND(kEventClassWindow, kEventWindowToolbarSwitchMode, void);

QUOLT_CONTROL_EVENT(kEventControlHit);
QUOLT_CONTROL_EVENT(kEventControlHitTest);
QUOLT_CONTROL_EVENT(kEventControlDraw);
QUOLT_CONTROL_EVENT(kEventControlApplyBackground);
QUOLT_CONTROL_EVENT(kEventControlSetFocusPart);
QUOLT_CONTROL_EVENT(kEventControlSetCursor);
QUOLT_CONTROL_EVENT(kEventControlClick);
QUOLT_CONTROL_EVENT(kEventControlDragEnter);
QUOLT_CONTROL_EVENT(kEventControlDragWithin);
QUOLT_CONTROL_EVENT(kEventControlDragLeave);
QUOLT_CONTROL_EVENT(kEventControlDragReceive);
QUOLT_CONTROL_EVENT(kEventControlTrack);
QUOLT_CONTROL_EVENT(kEventControlSetData);
QUOLT_CONTROL_EVENT(kEventControlGetData);
QUOLT_CONTROL_EVENT(kEventControlGetSizeConstraints);
QUOLT_CONTROL_EVENT(kEventControlValueFieldChanged);
QUOLT_CONTROL_EVENT(kEventControlAddedSubControl);
QUOLT_CONTROL_EVENT(kEventControlRemovingSubControl);
QUOLT_CONTROL_EVENT(kEventControlBoundsChanged);
QUOLT_CONTROL_EVENT(kEventControlVisibilityChanged);
QUOLT_CONTROL_EVENT(kEventControlInitialize);
QUOLT_CONTROL_EVENT(kEventControlDispose);
QUOLT_EVENT_KIND(kEventClassControl, kEventControlContextualMenuClick, void);

QUOLT_EVENT_KIND(kEventClassCommand, kEventCommandProcess, eventParamDirectObjectCommand);
QUOLT_EVENT_KIND(kEventClassCommand, kEventCommandUpdateStatus, eventParamDirectObjectCommand);

QUOLT_EVENT_KIND(kEventClassMenu, kEventMenuEnableItems, eventParamDirectObjectMenu);
QUOLT_EVENT_KIND(kEventClassMenu, kEventMenuPopulate, eventParamDirectObjectMenu);
QUOLT_EVENT_KIND(kEventClassMenu, kEventMenuDispose, eventParamDirectObjectMenu);

QUOLT_EVENT_KIND(kEventClassKeyboard, kEventRawKeyDown, void);
QUOLT_EVENT_KIND(kEventClassKeyboard, kEventRawKeyRepeat, void);
QUOLT_EVENT_KIND(kEventClassKeyboard, kEventRawKeyModifiersChanged, void);
QUOLT_EVENT_KIND(kEventClassMouse, kEventMouseEntered, void);
QUOLT_EVENT_KIND(kEventClassMouse, kEventMouseExited, void);
QUOLT_EVENT_KIND(kEventClassTextInput, kEventTextInputUnicodeForKeyEvent, void);
QUOLT_EVENT_KIND(kEventClassApplication, kEventAppLaunched, void);
QUOLT_EVENT_KIND(kEventClassAppleEvent, kEventAppleEvent, void);
QUOLT_EVENT_KIND(kEventClassToolbar, kEventToolbarGetDefaultIdentifiers, void);
QUOLT_EVENT_KIND(kEventClassToolbar, kEventToolbarGetAllowedIdentifiers, void);
QUOLT_EVENT_KIND(kEventClassToolbar, kEventToolbarCreateItemWithIdentifier, void);
QUOLT_EVENT_KIND(kEventClassToolbar, kEventToolbarCreateItemFromDrag, void);
QUOLT_EVENT_KIND(kEventClassToolbarItem, kEventToolbarItemCreateCustomView, void);
QUOLT_EVENT_KIND(kEventClassService, kEventServiceCopy, void);
QUOLT_EVENT_KIND(kEventClassService, kEventServiceGetTypes, void);
QUOLT_EVENT_KIND(kEventClassAccessibility, kEventAccessibleGetNamedAttribute, void);

QUOLT_EVENT_KIND(kEventClassToolkit, kEventToolkitTextChanged, eventParamDirectObjectControl);
QUOLT_EVENT_KIND(kEventClassQuolt, kEventQuoltRecheckButton, eventParamDirectObjectControl);
QUOLT_EVENT_KIND(kEventClassQuolt, kEventQuoltQuitNeedsInteraction, void);
QUOLT_EVENT_KIND(kEventClassQuolt, kEventQuoltCloseDeclined, void);

#undef QUOLT_WINDOW_EVENT
#undef QUOLT_CONTROL_EVENT
#undef QUOLT_EVENT_KIND

namespace event_handler {

template <class>
inline constexpr bool kNoArgumentsTaken = false;

// Calls the handler with the longest leading run of the offered arguments
// it accepts.
template <class Handler, class... Offered>
bool CallWithLeading(Handler& handler, Offered&... offered);

template <class Handler, class Tuple, size_t... I>
constexpr bool AcceptsLeading(std::index_sequence<I...>) {
  return std::is_invocable_v<Handler&, std::tuple_element_t<I, Tuple>&...>;
}

template <size_t N, class Handler, class Tuple>
bool CallLeading(Handler& handler, Tuple& arguments) {
  if constexpr (AcceptsLeading<Handler, Tuple>(std::make_index_sequence<N>())) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return static_cast<bool>(std::invoke(handler, std::get<I>(arguments)...));
    }
    (std::make_index_sequence<N>());
  } else if constexpr (N > 0) {
    return CallLeading<N - 1>(handler, arguments);
  } else {
    static_assert(kNoArgumentsTaken<Handler>, "the handler accepts none of the event's arguments");
    return false;
  }
}

template <class Handler, class... Offered>
bool CallWithLeading(Handler& handler, Offered&... offered) {
  std::tuple<Offered...> arguments(offered...);
  return CallLeading<sizeof...(Offered)>(handler, arguments);
}

}  // namespace event_handler

// Runs the handler for an event of (Class, Kind) with its direct object; an
// event of another kind is not its business (false).
template <UInt32 Class, UInt32 Kind, class Handler>
bool DispatchTypedEvent(Handler& handler, EventRef event, EventHandlerCallRef call, EventHandlerRef self) {
  using DirectTag = typename EventKindTraits<Class, Kind>::direct_tag;
  // The kind first: another kind may not carry this kind's direct object.
  if (event.GetClass() != Class || event.GetKind() != Kind) return false;
  if constexpr (std::is_void_v<DirectTag>) {
    return event_handler::CallWithLeading(handler, event, call, self);
  } else {
    typename DirectTag::value_type direct = event.GetParameter<DirectTag>();
    return event_handler::CallWithLeading(handler, direct, event, call, self);
  }
}

// Installs the handler on the target for (Class, Kind) alone, under the
// error handler and failure description current now. The reference removes
// the installation early; otherwise it goes with its target.
template <UInt32 Class, UInt32 Kind, class Handler>
EventHandlerRef InstallTypedEventHandler(EventTargetRef target, Handler handler) {
  static constexpr EventTypeSpec kSpec = {Class, Kind};
  (void)sizeof(EventKindTraits<Class, Kind>);  // a kind the program handles
  EventHandlerFunction callback(
      [handler = std::move(handler)](EventRef event, EventHandlerCallRef call, EventHandlerRef self) mutable {
        return DispatchTypedEvent<Class, Kind>(handler, event, call, self);
      });
  return EventTarget::InstallHandler(target, 1, &kSpec, callback);
}

template <UInt32 Class, UInt32 Kind, class Handler>
EventHandlerRef InstallTypedEventHandler(const EventTarget& target, Handler handler) {
  return InstallTypedEventHandler<Class, Kind>(target.GetEventTarget(), std::move(handler));
}

// The window's answers to the size queries, in kEventParamDimensions.
template <class Handler>
EventHandlerRef InstallMinimumSizeHandler(const WindowRef& window, Handler handler) {
  return InstallTypedEventHandler<kEventClassWindow, kEventWindowGetMinimumSize>(window, std::move(handler));
}

template <class Handler>
EventHandlerRef InstallMaximumSizeHandler(const WindowRef& window, Handler handler) {
  return InstallTypedEventHandler<kEventClassWindow, kEventWindowGetMaximumSize>(window, std::move(handler));
}

// ---- Menu commands, their updates and populating menus ----
//
// A menu-command handler is offered the command, the item it came from
// (MenuItemRef), the event, the call reference and its own installation's
// reference, and takes a leading run of them as above. It runs only for
// commands chosen from a menu (and with the command ID, only for that
// command); for others the installation answers false and the event goes
// on. Update handlers run as a menu opens, once for each of its items that
// has a command, and may enable, rename or check the item.

namespace event_handler {

template <UInt32 Kind, class Handler>
EventHandlerRef InstallMenuCommand(const EventTarget& target, std::optional<UInt32> commandID, Handler handler) {
  auto fromMenu = [handler = std::move(handler)](const HICommandExtended& command, EventRef event,
                                                 EventHandlerCallRef call, EventHandlerRef self) mutable {
    // A command made up by the program may claim a menu without naming one.
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
    const HICommandExtended& menuCommand = command;
    MenuItemRef item(MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
    return CallWithLeading(handler, menuCommand, item, event, call, self);
  };
  if constexpr (Kind == kEventCommandProcess)
    return commandID ? target.InstallCommandHandler(*commandID, std::move(fromMenu))
                     : target.InstallCommandHandler(std::move(fromMenu));
  else
    return commandID ? target.InstallCommandUpdateHandler(*commandID, std::move(fromMenu))
                     : target.InstallCommandUpdateHandler(std::move(fromMenu));
}

}  // namespace event_handler

template <class Handler>
EventHandlerRef InstallMenuCommandHandler(const EventTarget& target, Handler handler) {
  return event_handler::InstallMenuCommand<kEventCommandProcess>(target, std::nullopt, std::move(handler));
}

template <class Handler>
EventHandlerRef InstallMenuCommandHandler(const EventTarget& target, UInt32 commandID, Handler handler) {
  return event_handler::InstallMenuCommand<kEventCommandProcess>(target, commandID, std::move(handler));
}

template <class Handler>
EventHandlerRef InstallMenuCommandUpdateHandler(const EventTarget& target, Handler handler) {
  return event_handler::InstallMenuCommand<kEventCommandUpdateStatus>(target, std::nullopt, std::move(handler));
}

template <class Handler>
EventHandlerRef InstallMenuCommandUpdateHandler(const EventTarget& target, UInt32 commandID, Handler handler) {
  return event_handler::InstallMenuCommand<kEventCommandUpdateStatus>(target, commandID, std::move(handler));
}

// Fills the menu as it opens. The populate event travels from the menu to
// the application, so the installation may sit on either; it runs only for
// the given menu. The handler is offered the menu, the event, the call
// reference and its own installation's reference.
template <class Handler>
EventHandlerRef InstallMenuPopulateHandler(const EventTarget& target, const MenuRef& menu, Handler handler) {
  return InstallTypedEventHandler<kEventClassMenu, kEventMenuPopulate>(
      target, [menu, handler = std::move(handler)](const MenuRef& populated, EventRef event, EventHandlerCallRef call,
                                                   EventHandlerRef self) mutable {
        if (populated != menu) return false;
        MenuRef given = menu;
        return event_handler::CallWithLeading(handler, given, event, call, self);
      });
}

// ---- Drags ----
// A view's drag handlers take the view, its drag and the event (and the call
// and installation references), as many as they want from the first. A
// DragEnter or DragWithin handler that answers true takes the drop: the
// event then says that the view would accept it.

namespace event_handler {

template <UInt32 Kind, class Handler>
EventHandlerRef InstallDragHandler(const EventTarget& target, Handler handler) {
  static constexpr EventTypeSpec kSpec = {kEventClassControl, Kind};
  EventHandlerFunction callback(
      [handler = std::move(handler)](EventRef event, EventHandlerCallRef call, EventHandlerRef self) mutable {
        if (event.GetClass() != kEventClassControl || event.GetKind() != Kind) return false;
        ControlRef control = event.GetParameter<eventParamDirectObjectControl>();
        DragRef drag = event.GetParameter<eventParamDragRef>();
        bool handled = CallWithLeading(handler, control, drag, event, call, self);
        if constexpr (Kind == kEventControlDragEnter || Kind == kEventControlDragWithin) {
          if (handled) event.SetParameter<eventParamControlLikesDrag>(true);
        }
        return handled;
      });
  return EventTarget::InstallHandler(target.GetEventTarget(), 1, &kSpec, callback);
}

}  // namespace event_handler

template <class Handler>
EventHandlerRef InstallDragEnterHandler(const EventTarget& target, Handler handler) {
  return event_handler::InstallDragHandler<kEventControlDragEnter>(target, std::move(handler));
}

template <class Handler>
EventHandlerRef InstallDragWithinHandler(const EventTarget& target, Handler handler) {
  return event_handler::InstallDragHandler<kEventControlDragWithin>(target, std::move(handler));
}

template <class Handler>
EventHandlerRef InstallDragLeaveHandler(const EventTarget& target, Handler handler) {
  return event_handler::InstallDragHandler<kEventControlDragLeave>(target, std::move(handler));
}

template <class Handler>
EventHandlerRef InstallDragReceiveHandler(const EventTarget& target, Handler handler) {
  return event_handler::InstallDragHandler<kEventControlDragReceive>(target, std::move(handler));
}

}  // namespace Utilities
