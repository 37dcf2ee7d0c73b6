#include "ui/WindowPlacement.h"

#include "platform/HIToolbox/DesktopServices.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"

#include <algorithm>

namespace Utilities {

namespace {

// Zero width or height counts as empty, and so do crossed edges, which is what an overlap computed
// from two separate rectangles has.
bool IsEmpty(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

// The window's answer to a size query, when a handler gave one.
std::optional<Point> AskSize(const WindowRef& window, UInt32 kind) {
  Event event = Event::Create(kEventClassWindow, kind);
  event.SetWindow(window);
  if (!window.SendEvent(event)) return std::nullopt;
  return event.GetOptionalParameter<eventParamDimensions>();
}

std::optional<ControlRef> FindStandIn(const WindowRef& window, SInt32 number) {
  ::ControlRef found = nullptr;
  OSStatus status = HIViewFindByID(window.GetRootControl().Get(), ::ControlID{kWindowStandInSignature, number}, &found);
  if (status == errUnknownControl) return std::nullopt;
  ThrowIfOSStatus(status);
  return ControlRef(found);
}

}  // namespace

std::vector<Rect> SubtractRects(const Rect& r, const std::vector<Rect>& cover) {
  std::vector<Rect> left{r};
  for (const Rect& c : cover) {
    std::vector<Rect> next;
    for (const Rect& piece : left) {
      // Edges run top, left, bottom, right. Taking {2,3,5,20} from {0,0,10,10} gives the overlap
      // {2,3,5,10}, and leaves {0,0,2,10} above, {5,0,10,10} below and {2,0,5,3} before; the part
      // after has no width and is dropped. The parts never overlap each other.
      Rect overlap{std::max(piece.top, c.top), std::max(piece.left, c.left), std::min(piece.bottom, c.bottom),
                   std::min(piece.right, c.right)};
      if (IsEmpty(overlap)) {
        next.push_back(piece);
        continue;
      }
      // Above, below, then left and right of the overlap.
      Rect above{piece.top, piece.left, overlap.top, piece.right};
      Rect below{overlap.bottom, piece.left, piece.bottom, piece.right};
      Rect before{overlap.top, piece.left, overlap.bottom, overlap.left};
      Rect after{overlap.top, overlap.right, overlap.bottom, piece.right};
      for (const Rect& part : {above, below, before, after})
        if (!IsEmpty(part)) next.push_back(part);
    }
    // The next cover rectangle works on what the earlier ones left, so covers may overlap, and an
    // empty result means r is wholly covered.
    left.swap(next);
  }
  return left;
}

// Position takes the first entry for the main screen, so the order of the device walk matters.
std::vector<Rect> AvailableScreenAreas() {
  std::vector<Rect> areas;
  for (GDHandle device = DMGetFirstScreenDevice(true); device != nullptr;
       device = DMGetNextScreenDevice(device, true)) {
    Rect area{};
    ThrowIfOSStatus(GetAvailableWindowPositioningBounds(device, &area));
    areas.push_back(area);
  }
  return areas;
}

// {0, 0} stands for no answer. As a minimum it does no harm; as a maximum the caller must tell it
// apart from a real limit.
Point WindowRef::GetIdealSize() const { return AskSize(*this, kEventWindowGetIdealSize).value_or(Point{0, 0}); }
Point WindowRef::GetMinimumSize() const { return AskSize(*this, kEventWindowGetMinimumSize).value_or(Point{0, 0}); }
Point WindowRef::GetMaximumSize() const { return AskSize(*this, kEventWindowGetMaximumSize).value_or(Point{0, 0}); }

bool WindowRef::IsInStandardState() const {
  Point ideal = GetIdealSize();
  return IsWindowInStandardState(Get(), &ideal, nullptr);
}

void WindowRef::SetInStandardState(bool standard) const {
  // The event below names the window but no target state, so it is sent only when the present
  // state differs from the wanted one.
  if (IsInStandardState() == standard) return;
  Event zoom = Event::Create(kEventClassWindow, kEventWindowZoom);
  zoom.SetWindow(*this);
  SendEvent(zoom);
}

bool WindowRef::SetBoundsOnScreen(const Rect& content) const {
  // Refused before the window is touched; Position then goes on to its fallback.
  if (IsEmpty(content)) return false;
  Point minimum = GetMinimumSize();
  // A window that states no maximum has none: a maximum of 0 would squash
  // every window that lacks the handler to nothing.
  std::optional<Point> maximum = AskSize(*this, kEventWindowGetMaximumSize);
  Rect wanted = content;
  long width = std::max<long>(long(wanted.right) - wanted.left, minimum.h);
  long height = std::max<long>(long(wanted.bottom) - wanted.top, minimum.v);
  // The maximum wins when the two disagree.
  if (maximum) {
    // A content 100 wide with a minimum of 200 and a maximum of 150 is first raised to 200, then
    // cut to 150.
    width = std::min<long>(width, maximum->h);
    height = std::min<long>(height, maximum->v);
  }
  wanted.right = SInt16(wanted.left + width);
  wanted.bottom = SInt16(wanted.top + height);

  // Read before the move: it supplies the size of a window that cannot be resized, and it is what
  // gets restored on failure.
  Rect previous = GetBounds(kWindowGlobalPortRgn);
  if (!HasAttributes(kWindowResizableAttribute)) {
    wanted.right = SInt16(wanted.left + (previous.right - previous.left));
    wanted.bottom = SInt16(wanted.top + (previous.bottom - previous.top));
  }
  // The move comes before the test because the title bar's rectangle can only be asked for at the
  // new place.
  SetBounds(kWindowContentRgn, wanted);

  // The left end of the title bar must lie on some screen, or the user could
  // not drag the window back. The window manager's title bar may have no
  // height of ours: then its top row stands for it.
  Rect strip = GetBounds(kWindowTitleBarRgn);
  strip.right = SInt16(strip.left + 8);
  strip.bottom = std::max(strip.bottom, SInt16(strip.top + 1));
  // The strip may be shared between screens. With a border at 1024, a strip from 1020 to 1028
  // loses its first half to one screen and the rest to the other, so nothing is left and the place
  // is accepted.
  if (!SubtractRects(strip, AvailableScreenAreas()).empty()) {
    SetBounds(kWindowContentRgn, previous);
    return false;
  }
  return true;
}

bool WindowRef::Position(const std::optional<WindowRef>& parent, WindowPositionMethod method,
                         const Rect& content) const {
  if (!parent) {
    if (SetBoundsOnScreen(content)) return true;
    // No place of its own: not the corner the layout was drawn at, where the
    // window manager's title bar would lie above the screen, but the content
    // moved in from the main screen's corner by room for that title bar.
    constexpr SInt16 kInset = 20, kTitleBarRoom = 28;
    std::vector<Rect> areas = AvailableScreenAreas();
    if (areas.empty()) return false;
    Rect bounds = GetBounds(kWindowContentRgn);
    const SInt16 width = SInt16(bounds.right - bounds.left), height = SInt16(bounds.bottom - bounds.top);
    bounds.left = SInt16(areas.front().left + kInset);
    // On a screen whose area starts at 0, 0 the content lands at left 20, top 48, with its size
    // unchanged.
    bounds.top = SInt16(areas.front().top + kInset + kTitleBarRoom);
    bounds.right = SInt16(bounds.left + width);
    bounds.bottom = SInt16(bounds.top + height);
    SetBounds(kWindowContentRgn, bounds);
    return true;
  }
  // Beside a parent only the size of content counts, not its place. It is set before
  // RepositionWindow, which works out the position from the window's size.
  if (!IsEmpty(content) && HasAttributes(kWindowResizableAttribute)) {
    Rect bounds = GetBounds(kWindowContentRgn);
    bounds.bottom = SInt16(bounds.top + (content.bottom - content.top));
    bounds.right = SInt16(bounds.left + (content.right - content.left));
    SetBounds(kWindowContentRgn, bounds);
  }
  ThrowIfOSStatus(RepositionWindow(Get(), parent->Get(), method));
  return true;
}

void WindowRef::InstallProxyIconHandler() const {
  std::optional<ControlRef> proxy = FindStandIn(*this, kWindowProxyIconStandInNumber);
  std::optional<ControlRef> title = FindStandIn(*this, kWindowTitleStandInNumber);
  ThrowIfOSStatus(QuoltSetWindowProxyStandIns(Get(), proxy ? proxy->Get() : nullptr, title ? title->Get() : nullptr));
  // The handlers outlive this call, so they capture a copy of the reference and not the object the
  // method was called on.
  WindowRef window = *this;
  for (const std::optional<ControlRef>& standIn : {proxy, title}) {
    if (!standIn) continue;
    InstallTypedEventHandler<kEventClassControl, kEventControlClick>(*standIn, [window](ControlRef, EventRef event) {
      // False leaves the click to the control's other handlers.
      if (!window.IsHilited() || !IsWindowPathSelectClick(window.Get(), event.Get())) return false;
      Event select = Event::Create(kEventClassWindow, kEventWindowPathSelect);
      select.SetWindow(window);
      // Sent first so that a handler can supply its own menu; without one, null is passed on.
      window.SendEvent(select);
      std::optional<MenuRef> menu = select.GetOptionalParameter<eventParamMenuRef>();
      SInt32 result = 0;
      OSStatus status = WindowPathSelect(window.Get(), menu ? menu->Get() : nullptr, &result);
      // Dismissing the menu without a choice is no error.
      if (status != userCanceledErr) ThrowIfOSStatus(status);
      return true;
    });
  }
}

void WindowRef::InstallCursorHandler() const {
  WindowRef window = *this;
  InstallTypedEventHandler<kEventClassWindow, kEventWindowCursorChange>(*this, [window](WindowRef, EventRef event) {
    Point global = event.GetParameter<eventParamMouseLocation>();
    UInt32 modifiers = event.GetOptionalParameter<eventParamKeyModifiers>().value_or(0);
    Rect content = window.GetBounds(kWindowContentRgn);
    // With the content's corner at top 100, left 50, a mouse at v 130, h 70 becomes {30, 20}.
    Point local{SInt16(global.v - content.top), SInt16(global.h - content.left)};
    std::optional<ControlRef> view = window.FindControlUnderMouse(local);
    // Without a view under the mouse, or one that sets a cursor, the event counts as not handled.
    return view && view->SetCursor(local, modifiers);
  });
}

}  // namespace Utilities
