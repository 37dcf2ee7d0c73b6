/*
 * Handles events at the application target: activation, menu tracking, script cancelling, the
 * mouse wheel and the cursor. The activation and tracking handlers mainly keep the shared flags
 * in_background and menu_tracking up to date and let the event go on. The wheel handler finds the
 * front window that is not floating and scrolls it according to its window kind. A change of
 * modifier keys is turned into a cursor-change event for the window under the mouse, with the
 * arrow as the fallback. install_application_handlers puts these in place around a callback that
 * installs the command handlers, and keeps the references for teardown.
 */
#include "app/AppEvents.h"

#include "platform/HIToolbox/ApplicationEvents.h"

#include "app/AppGlobals.h"
#include "app/AppStartup.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/TransferWindow.h"
#include "platform/HIToolbox/MacWindows.h"
#include "ui/CarbonStatus.h"
#include "ui/Cursor.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"
#include "windows/transfer/TransferLayout.h"

#include <iterator>
#include <optional>
#include <vector>

#include "shortcuts/ShortcutListBehaviour.h"
#include "shortcuts/ShortcutListWindow.h"

namespace {

// Window kinds by which mouse_wheel_handler decides which record belongs to the front window. They
// have to match the kinds the windows are given, since the reference constant is cast on the
// strength of them.
constexpr SInt16 kTransferWindowKind = 9;
constexpr SInt16 kShortcutListWindowKind = 11;

// Key repeats are included so that holding the cancel keys down also stops a script.
const EventTypeSpec kActivationEvents[] = {{kEventClassApplication, kEventAppActivated},
                                           {kEventClassApplication, kEventAppDeactivated},
                                           {kEventClassKeyboard, kEventRawKeyDown},
                                           {kEventClassKeyboard, kEventRawKeyRepeat}};
const EventTypeSpec kMenuTrackingEvents[] = {{kEventClassMenu, kEventMenuBeginTracking},
                                             {kEventClassMenu, kEventMenuEndTracking}};
const EventTypeSpec kWheelEvents[] = {{kEventClassMouse, kEventMouseWheelMoved}};

OSStatus app_activation_handler(EventHandlerCallRef, EventRef event, void*) {
  switch (GetEventClass(event)) {
    case kEventClassApplication:
      // Two application events are registered for this handler, so one comparison is enough:
      // deactivation sets the flag and activation clears it.
      in_background = GetEventKind(event) == kEventAppDeactivated;
      wake_app_idle_timer();
      return eventNotHandledErr;
    case kEventClassKeyboard: {
      const MenuSharingHooks& hooks = menu_sharing_hooks();
      // The cancel keys are looked at only while a script runs; at other times they go on to
      // whoever uses them. An unset script_running hook counts as no script running.
      if (hooks.script_running && hooks.script_running() && IsUserCancelEventRef(event)) {
        if (hooks.cancel_script) hooks.cancel_script();
        // The key is swallowed even if no cancel_script hook is set.
        return noErr;
      }
      return eventNotHandledErr;
    }
    default: return eventNotHandledErr;
  }
}

OSStatus menu_tracking_handler(EventHandlerCallRef, EventRef event, void*) {
  MenuRef menu = nullptr;
  OSStatus status =
      GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr, &menu);
  if (status != noErr) return status;
  // Begin and end are the two registered kinds, so whatever is not the end is the beginning. The
  // flag is cleared before the idle timer is woken, so idle work finds tracking already over.
  if (GetEventKind(event) == kEventMenuEndTracking) {
    menu_tracking = false;
    wake_app_idle_timer();
  } else {
    menu_tracking = true;
    // Also stops a busy cursor's animation.
    Utilities::Cursor::Arrow().Set();
  }
  return eventNotHandledErr;
}

OSStatus mouse_wheel_handler(EventHandlerCallRef, EventRef event, void*) {
  ::WindowRef front = nullptr;
  // Walks from front to back and takes the first window that is not floating, so a palette above a
  // list does not catch the wheel.
  for (::WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindowOfClass(w, kAllWindowClasses, true)) {
    // If the class cannot be read, this preset makes the window count as a document window.
    WindowClass windowClass = kDocumentWindowClass;
    GetWindowClass(w, &windowClass);
    if (windowClass == kFloatingWindowClass) continue;
    front = w;
    break;
  }
  if (front == nullptr) return eventNotHandledErr;
  UInt32 modifiers = 0;
  UInt16 axis = 0;
  SInt32 delta = 0;
  OSStatus status =
      GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
  if (status == noErr)
    status =
        GetEventParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, nullptr, sizeof axis, nullptr, &axis);
  if (status == noErr)
    status =
        GetEventParameter(event, kEventParamMouseWheelDelta, typeLongInteger, nullptr, sizeof delta, nullptr, &delta);
  if (status != noErr) return status;
  // Sideways turns scroll nothing, and nobody else gets them either.
  if (axis != kEventMouseWheelAxisY) return noErr;
  switch (UCarbon::GetWindowKind(front)) {
    case kTransferWindowKind:
      // The transfer list takes the opposite sign: a delta of 3 scrolls it by -3 rows, while the
      // shortcut list below is given 3 as it is. Widening before the negation keeps -32768 from
      // overflowing, as it becomes 32768. The event is claimed even when there is no record to
      // scroll.
      if (auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(front)); tw != nullptr && tw->window)
        scroll_list_by_rows(tw, -SInt32(SInt16(delta)));
      return noErr;
    case kShortcutListWindowKind:
      if (BookmarkWindow* list = shortcut_list_window_record(front))
        scroll_shortcut_list_rows(list, SInt16(axis), SInt16(delta));
      return noErr;
    default: return eventNotHandledErr;
  }
}

// The last answer to a cursor change: it is reached when nothing nearer has claimed the event, and
// puts the arrow back.
bool app_cursor_change_handler() {
  Utilities::Cursor::Arrow().Set();
  return true;
}

// Lets the cursor follow a modifier key while the mouse stands still. With no window under the
// mouse the event is left unclaimed; otherwise it is claimed whatever the window made of the
// cursor event.
bool modifiers_changed_handler(Utilities::EventRef event) {
  Point mouse{};
  GetGlobalMouse(&mouse);
  std::optional<Utilities::WindowRef> window = Utilities::FindWindowAt(mouse, kAllWindowClasses);
  if (!window) return false;
  UInt32 modifiers = event.GetParameter<Utilities::eventParamKeyModifiers>();
  ::WindowRef direct = window->Get();
  EventRef change = nullptr;
  // CreateEvent hands over a reference that must be released once, both after a normal send and
  // when a handler throws.
  Utilities::ThrowIfOSStatus(CreateEvent(nullptr, kEventClassWindow, kEventWindowCursorChange, GetCurrentEventTime(),
                                         kEventAttributeUserEvent, &change));
  SetEventParameter(change, kEventParamDirectObject, typeWindowRef, sizeof direct, &direct);
  SetEventParameter(change, kEventParamMouseLocation, typeQDPoint, sizeof mouse, &mouse);
  SetEventParameter(change, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
  try {
    SendEventToEventTarget(change, GetWindowEventTarget(direct));
  } catch (...) {
    ReleaseEvent(change);
    throw;
  }
  ReleaseEvent(change);
  return true;
}

std::vector<EventHandlerRef>& Installed() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

// When the application's toolkit goes at exit.
void RemoveApplicationHandlers() {
  for (EventHandlerRef handler : Installed()) RemoveEventHandler(handler);
  Installed().clear();
}

}  // namespace

MenuSharingHooks& menu_sharing_hooks() {
  static MenuSharingHooks hooks;
  return hooks;
}

OSStatus install_application_handlers(const std::function<void()>& install_application_commands) {
  EventTargetRef application = GetApplicationEventTarget();
  std::vector<EventHandlerRef>& installed = Installed();
  // An empty list means the routine is not yet registered, so a repeated call with handlers
  // installed does not register it again. It goes in before the first installation, so if a later
  // one fails and returns early, those already in the list are still removed at exit.
  if (installed.empty()) AddApplicationTeardownRoutine(RemoveApplicationHandlers);
  EventHandlerRef handler = nullptr;
  OSStatus status = InstallEventHandler(application, app_activation_handler, std::size(kActivationEvents),
                                        kActivationEvents, nullptr, &handler);
  if (status != noErr) return status;
  installed.push_back(handler);
  status = InstallEventHandler(application, menu_tracking_handler, std::size(kMenuTrackingEvents), kMenuTrackingEvents,
                               nullptr, &handler);
  if (status != noErr) return status;
  installed.push_back(handler);
  status =
      InstallEventHandler(application, mouse_wheel_handler, std::size(kWheelEvents), kWheelEvents, nullptr, &handler);
  if (status != noErr) return status;
  installed.push_back(handler);
  // An empty function is skipped. The two handlers below are installed after this callback's own,
  // so for the same event they would be asked before those.
  if (install_application_commands) install_application_commands();
  Utilities::EventTarget target = Utilities::EventTarget::GetApplicationTarget();
  installed.push_back(Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowCursorChange>(
      target, [] { return app_cursor_change_handler(); }));
  installed.push_back(Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyModifiersChanged>(
      target, [](Utilities::EventRef event) { return modifiers_changed_handler(event); }));
  QuoltWatchApplicationEvents();
  return noErr;
}
