// Event parameters by tag: each parameter the program reads or writes is
// described once here, with its name, its type, the bytes exchanged and the
// value the program works with. A parameter of another type than its tag's
// is refused (OSError), never read as if it were one.
//
// Addresses (windows, controls, menus, events, strings, buffers) travel as
// whole pointers: the byte count of a tag is the size of its raw value.
#pragma once

#include "core/CFObject.h"
#include "core/Errors.h"
#include "ui/Control.h"
#include "ui/Drag.h"
#include "ui/Event.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <optional>
#include <string>

namespace Utilities {

namespace event_parameter {

// Values whose bytes are exchanged as they lie in memory.
template <class T>
struct Plain {
  using value_type = T;
  using raw_type = T;
  static T FromCarbon(const T& raw) { return raw; }
  static T ToCarbon(const T& value) { return value; }
};

struct Window {
  using value_type = WindowRef;
  using raw_type = ::WindowRef;
  static WindowRef FromCarbon(::WindowRef raw) { return WindowRef(raw); }
  static ::WindowRef ToCarbon(const WindowRef& value) { return WindowRef(value).Get(); }
};

struct Control {
  using value_type = ControlRef;
  using raw_type = ::ControlRef;
  static ControlRef FromCarbon(::ControlRef raw) { return ControlRef(raw); }
  static ::ControlRef ToCarbon(const ControlRef& value) { return ControlRef(value).Get(); }
};

struct Menu {
  using value_type = MenuRef;
  using raw_type = ::MenuRef;
  static MenuRef FromCarbon(::MenuRef raw) { return MenuRef(raw); }
  static ::MenuRef ToCarbon(const MenuRef& value) { return MenuRef(value).Get(); }
};

struct Drag {
  using value_type = DragRef;
  using raw_type = ::DragRef;
  static DragRef FromCarbon(::DragRef raw) { return DragRef(raw); }
  static ::DragRef ToCarbon(const DragRef& value) { return value.Get(); }
};

struct Event {
  using value_type = EventRef;
  using raw_type = ::EventRef;
  static EventRef FromCarbon(::EventRef raw) { return EventRef(raw); }
  static ::EventRef ToCarbon(const EventRef& value) { return value.Get(); }
};

// Any window, control or menu wrapper, as its event target.
struct Target {
  using value_type = EventTarget;
  using raw_type = EventTargetRef;
  static EventTarget FromCarbon(EventTargetRef raw) { return EventTarget(raw); }
  static EventTargetRef ToCarbon(const EventTarget& value) { return value.GetEventTarget(); }
};

// Read only: the event keeps the string, the value is a UTF-8 copy.
struct String {
  using value_type = std::string;
  using raw_type = CFStringRef;
  static std::string FromCarbon(CFStringRef raw) {
    Whisper::MCFObject<CFStringRef> held(ThrowIfNil(raw), false);
    return CFStringToUTF8(held.Get());
  }
};

// The command record, its menu a whole pointer.
struct Command {
  using value_type = HICommandExtended;
  using raw_type = HICommandExtended;
  static HICommandExtended FromCarbon(const HICommandExtended& raw) { return raw; }
  static HICommandExtended ToCarbon(const HICommandExtended& value) { return value; }
};
static_assert(sizeof(HICommand) == sizeof(HICommandExtended), "one command record size for both forms");

}  // namespace event_parameter

// One parameter: name, type (a parameter set with another type than it is
// read with says so), and its conversion.
template <EventParamName Name, EventParamType Type, class Conversion, EventParamType SetType = Type>
struct EventParameterTag : Conversion {
  static constexpr EventParamName name = Name;
  static constexpr EventParamType type = Type;
  static constexpr EventParamType set_type = SetType;
  static constexpr ByteCount size = sizeof(typename Conversion::raw_type);
};

// clang-format off
// The direct objects of window, control, menu and command events.
struct eventParamDirectObjectWindow : EventParameterTag<kEventParamDirectObject, typeWindowRef, event_parameter::Window> {};
struct eventParamDirectObjectControl : EventParameterTag<kEventParamDirectObject, typeControlRef, event_parameter::Control> {};
struct eventParamDirectObjectMenu : EventParameterTag<kEventParamDirectObject, typeMenuRef, event_parameter::Menu> {};
struct eventParamDirectObjectCommand : EventParameterTag<kEventParamDirectObject, typeHICommand, event_parameter::Command> {};

struct eventParamPostTarget : EventParameterTag<kEventParamPostTarget, typeEventTargetRef, event_parameter::Target> {};
struct eventParamAttributes : EventParameterTag<kEventParamAttributes, typeUInt32, event_parameter::Plain<UInt32>> {};
struct eventParamOriginalBounds : EventParameterTag<kEventParamOriginalBounds, typeQDRectangle, event_parameter::Plain<Rect>> {};
struct eventParamPreviousBounds : EventParameterTag<kEventParamPreviousBounds, typeQDRectangle, event_parameter::Plain<Rect>> {};
struct eventParamCurrentBounds : EventParameterTag<kEventParamCurrentBounds, typeQDRectangle, event_parameter::Plain<Rect>> {};
struct eventParamDimensions : EventParameterTag<kEventParamDimensions, typeQDPoint, event_parameter::Plain<Point>> {};
struct eventParamMouseLocation : EventParameterTag<kEventParamMouseLocation, typeQDPoint, event_parameter::Plain<Point>> {};
struct eventParamKeyModifiers : EventParameterTag<kEventParamKeyModifiers, typeUInt32, event_parameter::Plain<UInt32>> {};
struct eventParamKeyMacCharCodes : EventParameterTag<kEventParamKeyMacCharCodes, typeChar, event_parameter::Plain<char>> {};
struct eventParamClickCount : EventParameterTag<kEventParamClickCount, typeUInt32, event_parameter::Plain<UInt32>> {};
struct eventParamClickActivation : EventParameterTag<kEventParamClickActivation, typeClickActivationResult, event_parameter::Plain<ClickActivationResult>> {};
struct eventParamWindowPartCode : EventParameterTag<kEventParamWindowPartCode, typeWindowPartCode, event_parameter::Plain<SInt16>> {};
struct eventParamControlPart : EventParameterTag<kEventParamControlPart, typeControlPartCode, event_parameter::Plain<ControlPartCode>> {};
struct eventParamMenuRef : EventParameterTag<kEventParamMenuRef, typeMenuRef, event_parameter::Menu> {};
struct eventParamMenuContext : EventParameterTag<kEventParamMenuContext, typeUInt32, event_parameter::Plain<UInt32>> {};
struct eventParamDragRef : EventParameterTag<kEventParamDragRef, typeDragRef, event_parameter::Drag> {};
struct eventParamControlLikesDrag : EventParameterTag<kEventParamControlLikesDrag, typeBoolean, event_parameter::Plain<bool>> {};
struct eventParamTextInputSendKeyboardEvent : EventParameterTag<kEventParamTextInputSendKeyboardEvent, typeEventRef, event_parameter::Event> {};
struct eventParamAEEventClass : EventParameterTag<kEventParamAEEventClass, typeType, event_parameter::Plain<OSType>> {};
struct eventParamAEEventID : EventParameterTag<kEventParamAEEventID, typeType, event_parameter::Plain<OSType>> {};
struct eventParamControlRef : EventParameterTag<kEventParamControlRef, typeControlRef, event_parameter::Control> {};
struct eventParamToolbarItem : EventParameterTag<kEventParamToolbarItem, typeHIToolbarItemRef, event_parameter::Plain<HIToolbarItemRef>> {};
struct eventParamToolbarItemIdentifier : EventParameterTag<kEventParamToolbarItemIdentifier, typeCFStringRef, event_parameter::String> {};
struct eventParamMutableArray : EventParameterTag<kEventParamMutableArray, typeCFMutableArrayRef, event_parameter::Plain<CFMutableArrayRef>> {};
struct eventParamMinimumSize : EventParameterTag<kEventParamMinimumSize, typeHISize, event_parameter::Plain<HISize>> {};
struct eventParamMaximumSize : EventParameterTag<kEventParamMaximumSize, typeHISize, event_parameter::Plain<HISize>> {};
struct eventParamAccessibleAttributeName : EventParameterTag<kEventParamAccessibleAttributeName, typeCFStringRef, event_parameter::String> {};
struct eventParamHIObjectInstance : EventParameterTag<kEventParamHIObjectInstance, typeHIObjectRef, event_parameter::Plain<void*>, typeVoidPtr> {};
struct eventParamControlFeatures : EventParameterTag<kEventParamControlFeatures, typeUInt32, event_parameter::Plain<UInt32>> {};
struct eventParamControlSubview : EventParameterTag<kEventParamControlSubview, typeControlRef, event_parameter::Control> {};
struct eventParamCGContextRef : EventParameterTag<kEventParamCGContextRef, typeCGContextRef, event_parameter::Plain<CGContextRef>> {};
struct eventParamGrafPort : EventParameterTag<kEventParamGrafPort, typeGrafPtr, event_parameter::Plain<GrafPtr>> {};
struct eventParamControlDataTag : EventParameterTag<kEventParamControlDataTag, typeEnumeration, event_parameter::Plain<UInt32>> {};
struct eventParamControlDataBufferSize : EventParameterTag<kEventParamControlDataBufferSize, typeLongInteger, event_parameter::Plain<SInt32>> {};
struct eventParamControlDataBuffer : EventParameterTag<kEventParamControlDataBuffer, typePtr, event_parameter::Plain<void*>> {};

// The program's own: a window-close request ('Qsvo' 'yes ', 'no  ' or
// 'ask '; 'Qhae' the request came from an Apple event; 'Qnor' the close is
// not recorded) and the quit sequence's query ('SAVE' its save option,
// 'CINT' the window's answer: closing it would need the user).
struct eventParamCloseSaveOption : EventParameterTag<FOUR_CHAR_CODE("Qsvo"), typeUInt32, event_parameter::Plain<OSType>> {};
struct eventParamCloseFromAppleEvent : EventParameterTag<FOUR_CHAR_CODE("Qhae"), typeBoolean, event_parameter::Plain<bool>> {};
struct eventParamCloseNotRecorded : EventParameterTag<FOUR_CHAR_CODE("Qnor"), typeBoolean, event_parameter::Plain<bool>> {};
struct eventParamQuitSaveOption : EventParameterTag<FOUR_CHAR_CODE("SAVE"), typeType, event_parameter::Plain<OSType>> {};
struct eventParamQuitNeedsInteraction : EventParameterTag<FOUR_CHAR_CODE("CINT"), typeBoolean, event_parameter::Plain<bool>> {};
// clang-format on

template <class Tag>
typename Tag::value_type EventRef::GetParameter() const {
  typename Tag::raw_type raw{};
  RawGetParameter(Tag::name, Tag::type, Tag::size, &raw);
  return Tag::FromCarbon(raw);
}

template <class Tag>
void EventRef::SetParameter(const typename Tag::value_type& value) const {
  const typename Tag::raw_type raw = Tag::ToCarbon(value);
  RawSetParameter(Tag::name, Tag::set_type, Tag::size, &raw);
}

template <class Tag>
std::optional<typename Tag::value_type> EventRef::GetOptionalParameter() const {
  typename Tag::raw_type raw{};
  if (!RawGetOptionalParameter(Tag::name, Tag::type, Tag::size, &raw)) return std::nullopt;
  return Tag::FromCarbon(raw);
}

}  // namespace Utilities
