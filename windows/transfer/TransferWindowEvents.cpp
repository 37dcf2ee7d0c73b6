/*
 * Turns pointer, modifier-key and drag events on a transfer window into cursor changes, drop tests
 * and list scrolling. The installed closures and the scroll timer hold the window's stream_key and
 * look the record up at each call, so one that finds no record does nothing. A drag passes through
 * enter, within and then leave or receive, and drop_target_accepts decides at each point what may
 * be taken. The drag last accepted is shared state: the timer started on entry scrolls only while
 * its own drag is that one.
 */
#include "windows/transfer/TransferWindowEvents.h"

#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "engine/WindowTable.h"
#include "files/FileRef.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/MemoryManager/MacMemory.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/Cursor.h"
#include "ui/EventHandlers.h"
#include "windows/transfer/TextSheets.h"
#include "windows/transfer/TransferWindowDrops.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QPoint>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Below the list, the pointer scrolls it only this close to its edge.
constexpr int kScrollBandBelow = 20;

// Null for a null record and also for a window of another class, so callers need just one check.
TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// The item whose row is under the drag's pointer; none over empty space.
DataBrowserItemID ItemUnderDrag(TransferWindow* tw, DragRef drag) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return kDataBrowserNoItem;
  ControlRef list = object->List().Get();
  QWidget* view = QuoltWidgetOfControl(list);
  Point global{};
  if (view == nullptr || view->parentWidget() == nullptr || GetDragMouse(drag, &global, nullptr) != noErr)
    return kDataBrowserNoItem;
  const QPoint at(global.h, global.v);
  // The pointer is tested against the visible view first, so a row's bounds can't match a point
  // outside the list.
  if (!view->rect().contains(view->mapFromGlobal(at))) return kDataBrowserNoItem;
  // Row bounds are in the coordinates of the list's parent view.
  const QPoint local = view->parentWidget()->mapFromGlobal(at);
  // The handle starts empty and the list sizes it to its ids. The count comes from the byte size:
  // 12 bytes hold three 4-byte ids. No path returns between here and DisposeHandle, which keeps
  // the handle from leaking.
  Handle items = NewHandle(0);
  DataBrowserItemID found = kDataBrowserNoItem;
  if (GetDataBrowserItems(list, kDataBrowserNoItem, false, kDataBrowserItemAnyState, items) == noErr) {
    const size_t count = size_t(GetHandleSize(items)) / sizeof(DataBrowserItemID);
    for (size_t i = 0; i < count && found == kDataBrowserNoItem; ++i) {
      DataBrowserItemID id = 0;
      std::memcpy(&id, *items + i * sizeof id, sizeof id);
      Rect row{};
      // Only the height counts, so a hit anywhere along the row will do. The bottom is exclusive:
      // with rows at 0 to 18 and 18 to 36, y = 18 belongs to the second alone. An id whose bounds
      // can't be had is passed over.
      if (GetDataBrowserItemPartBounds(list, id, kDataBrowserItemNoProperty, kDataBrowserPropertyEnclosingPart, &row) ==
              noErr &&
          local.y() >= row.top && local.y() < row.bottom)
        found = id;
    }
  }
  DisposeHandle(items);
  return found;
}

// Invalidating takes the timer off its run loop and lets go of its context; CFRelease then gives
// back the reference from the timer's creation. Clearing the field makes a second call do nothing.
void RemoveDragTimer(TransferWindow* tw) {
  if (tw->drag_timer == nullptr) return;
  CFRunLoopTimerInvalidate(tw->drag_timer);
  CFRelease(tw->drag_timer);
  tw->drag_timer = nullptr;
}

// What the scrolling timer carries: the record's key, never the record, so
// that a window closed since finds nothing.
struct ScrollContext {
  UInt32 key;
  // Compared with accepted_drag() at each tick, never used to keep the drag alive.
  DragRef drag;
};

void ScrollTimerFired(CFRunLoopTimerRef, void* info) {
  const auto* context = static_cast<const ScrollContext*>(info);
  if (TransferWindow* tw = find_window_by_key(context->key)) list_auto_scroll(tw, context->drag);
}

// Pairs with the new in window_drag_enter: the context has no retain callback, so the timer takes
// over that one allocation and ends it here.
void ReleaseScrollContext(const void* info) { delete static_cast<const ScrollContext*>(info); }

}  // namespace

// The contextual-menu arrow: the arrow with a menu beside it, drawn for the
// program, as the desktop's cursor themes have none.
Utilities::Cursor contextual_menu_arrow_cursor() {
  // Filled at the first success and kept for the life of the program, so later uses don't read the
  // image again.
  static std::optional<Utilities::Cursor> cursor;
  if (!cursor) {
    const char* bundle = QuoltBundleGetPath(CFBundleGetMainBundle());
    const std::string path = std::string(bundle != nullptr ? bundle : ".") + "/contextualmenuarrow.png";
    FSRef ref;
    // Without the image the plain arrow stands in; the next use tries again.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
      return Utilities::Cursor::ContextualMenuArrow();
    cursor = Utilities::Cursor::FromImageFile(Utilities::FileRef(ref, false), Point{0, 0},
                                              "quolt-contextual-menu-arrow", Utilities::IdentityMatrix());
  }
  return *cursor;
}

ErrorHandler transfer_window_error_handler() {
  return ErrorHandler([] {
    try {
      // Must run while an exception is being handled: the bare throw raises it again so that the
      // catch can sort it by type. With none in flight it would end the program.
      throw;
    } catch (const TransferWindowError& error) {
      show_transfer_window_error(error);
    }
  });
}

// Serves changes of the connection's state, which come without a pointer event. The flag is kept
// by window_cursor_enter and window_cursor_exit.
void update_transfer_window_cursor(TransferWindow* tw) {
  if (!tw->cursor_flag) return;
  if (!set_busy_cursor(tw)) Utilities::Cursor::Arrow().Set();
}

bool window_cursor_enter(TransferWindow* tw) {
  // Set even when the connection is idle, so that work starting later can still change the cursor.
  tw->cursor_flag = 1;
  return set_busy_cursor(tw);
}

bool window_cursor_exit(TransferWindow* tw) {
  tw->cursor_flag = 0;
  Utilities::Cursor::Arrow().Set();
  return false;
}

bool list_set_cursor(TransferWindow*, UInt32 modifiers) {
  // Equality, not a bit test: control together with shift is a different value and is refused.
  if (modifiers != controlKey) return false;
  contextual_menu_arrow_cursor().Set();
  return true;
}

bool window_drag_enter(TransferWindow* tw, DragRef drag) {
  RemoveDragTimer(tw);
  // Asks about the list as a whole, whichever row the pointer came in over; window_drag_within
  // judges the rows.
  const bool accepted = drop_target_accepts(tw, drag, 0);
  if (accepted) remember_accepted_drag(drag);
  if (!accepted) return false;
  CFRunLoopTimerContext context{0, new ScrollContext{tw->stream_key, drag}, nullptr, ReleaseScrollContext, nullptr};
  // The first tick comes a sixth of a second after entry, so a drag that leaves sooner scrolls
  // nothing.
  tw->drag_timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kAutoScrollInterval, kAutoScrollInterval,
                                        0, 0, ScrollTimerFired, &context);
  // The common modes keep the ticks coming while the run loop is in a tracking mode, where a timer
  // of the default mode alone would wait.
  if (tw->drag_timer != nullptr) CFRunLoopAddTimer(CFRunLoopGetCurrent(), tw->drag_timer, kCFRunLoopCommonModes);
  return true;
}

bool window_drag_within(TransferWindow* tw, DragRef drag) {
  const DataBrowserItemID item = ItemUnderDrag(tw, drag);
  const bool accepted = drop_target_accepts(tw, drag, item);
  // A refusal forgets nothing here, so passing over a file row doesn't by itself stop the
  // scrolling.
  if (accepted) remember_accepted_drag(drag);
  return accepted;
}

bool window_drag_leave(TransferWindow* tw, DragRef) {
  forget_accepted_drag();
  RemoveDragTimer(tw);
  return false;
}

bool window_drag_receive(TransferWindow* tw, DragRef drag) {
  // A row takes only what its acceptance test takes: a file row refuses.
  const DataBrowserItemID item = ItemUnderDrag(tw, drag);
  if (item != kDataBrowserNoItem && !drop_target_accepts(tw, drag, item)) {
    forget_accepted_drag();
    return false;
  }
  // Over empty space the item is kDataBrowserNoItem, and the drop goes to the list as a whole.
  return list_receive_drag(tw, drag, item);
}

void list_auto_scroll(TransferWindow* tw, DragRef drag) {
  // Null is tested apart, since with no accepted drag a null argument would compare equal.
  if (accepted_drag() != drag || drag == nullptr) return;
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  ControlRef list = object->List().Get();
  UInt32 count = 0;
  Utilities::ThrowIfOSStatus(
      GetDataBrowserItemCount(list, kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count));
  if (count == 0) return;
  Point global{};
  Utilities::ThrowIfOSStatus(GetDragMouse(drag, &global, nullptr));
  QWidget* view = QuoltWidgetOfControl(list);
  if (view == nullptr) return;
  const QPoint mouse = view->mapFromGlobal(QPoint(global.h, global.v));
  UInt32 top = 0, left = 0;
  UInt16 row_height = 0;
  Utilities::ThrowIfOSStatus(GetDataBrowserScrollPosition(list, &top, &left));
  Utilities::ThrowIfOSStatus(GetDataBrowserTableViewRowHeight(list, &row_height));
  if (mouse.y() < 0) {
    // The positions are unsigned, so a plain subtraction near the top would wrap to a huge number.
    // With rows of 18, a top of 30 goes to 12 and then to 0, where no further call is made.
    const UInt32 up = top > row_height ? top - row_height : 0;
    if (up != top) Utilities::ThrowIfOSStatus(SetDataBrowserScrollPosition(list, up, left));
  } else if (mouse.y() > view->height() && mouse.y() < view->height() + kScrollBandBelow) {
    Utilities::ThrowIfOSStatus(SetDataBrowserScrollPosition(list, top + row_height, left));
  }
}

void install_transfer_window_event_handlers(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  tw->error_handler = transfer_window_error_handler();
  const Utilities::WindowRef& window = object->nib_window;
  // Copied by value into every closure, so the record must have its final key, and its window
  // object, before this function runs.
  const UInt32 key = tw->stream_key;
  // Each handler finds its record by the key it was installed under.
  auto live = [key]() { return find_window_by_key(key); };
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowCursorChange>(window, [live] {
    TransferWindow* found = live();
    return found != nullptr && window_cursor_enter(found);
  });
  Utilities::InstallTypedEventHandler<kEventClassMouse, kEventMouseEntered>(window, [live] {
    TransferWindow* found = live();
    return found != nullptr && window_cursor_enter(found);
  });
  Utilities::InstallTypedEventHandler<kEventClassMouse, kEventMouseExited>(window, [live] {
    TransferWindow* found = live();
    return found != nullptr && window_cursor_exit(found);
  });
  const Utilities::ControlRef& list = object->List();
  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlSetCursor>(
      list, [live](Utilities::ControlRef, Utilities::EventRef event) {
        TransferWindow* found = live();
        // An event without the modifiers parameter counts as no key held and is left unhandled.
        const UInt32 modifiers = event.GetOptionalParameter<Utilities::eventParamKeyModifiers>().value_or(0);
        return found != nullptr && list_set_cursor(found, modifiers);
      });
  Utilities::InstallDragEnterHandler(list, [live](Utilities::ControlRef, Utilities::DragRef drag) {
    TransferWindow* found = live();
    return found != nullptr && window_drag_enter(found, drag.Get());
  });
  Utilities::InstallDragWithinHandler(list, [live](Utilities::ControlRef, Utilities::DragRef drag) {
    TransferWindow* found = live();
    return found != nullptr && window_drag_within(found, drag.Get());
  });
  Utilities::InstallDragLeaveHandler(list, [live](Utilities::ControlRef, Utilities::DragRef drag) {
    TransferWindow* found = live();
    return found != nullptr && window_drag_leave(found, drag.Get());
  });
  Utilities::InstallDragReceiveHandler(list, [live](Utilities::ControlRef, Utilities::DragRef drag) {
    TransferWindow* found = live();
    return found != nullptr && window_drag_receive(found, drag.Get());
  });
  // Both switches are needed: the window's makes the toolbox follow drags over its controls, the
  // list's lets this control receive them.
  SetAutomaticControlDragTrackingEnabledForWindow(window.Get(), true);
  SetControlDragTrackingEnabled(list.Get(), true);
}
