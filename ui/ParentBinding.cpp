// Controls keep their place while their parent (a window or a view) is
// resized: every bound control's rectangle is computed afresh from the
// rectangles of the first change, so shrinking and growing back returns
// every control exactly where it was.
#include "ui/Control.h"

#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

namespace Utilities {

namespace {

constexpr OSType kReferenceBoundsTag = FOUR_CHAR_CODE("IBDS");
constexpr OSType kBoundsHandlerTag = FOUR_CHAR_CODE("HTBH");

Rect AtOrigin(const Rect& r) { return Rect{0, 0, SInt16(r.bottom - r.top), SInt16(r.right - r.left)}; }

struct EdgeFactors {
  double top, left, bottom, right;
};

bool ParentBoundsChanged(const ControlRef& control, const EdgeFactors& factors, const EventRef& event) {
  ControlRef parent = control.GetSuperControl();
  WindowRef window = control.GetOwner();
  bool inWindow = parent == window.GetRootControl();
  bool compositing = window.HasAttributes(kWindowCompositingAttribute);

  Rect current = event.GetParameter<eventParamCurrentBounds>();
  Rect previous = event.GetParameter<eventParamPreviousBounds>();
  // A window's position is no business of its controls'.
  if (inWindow) {
    current = AtOrigin(current);
    previous = AtOrigin(previous);
  }
  ControlPropertyTag<Rect> parentReference(parent, kToolkitPropertyCreator, kReferenceBoundsTag);
  Rect last = parentReference.Get().value_or(previous);
  if (!parentReference.Exists()) parentReference.Set(last);

  ControlPropertyTag<Rect> ownReference(control, kToolkitPropertyCreator, kReferenceBoundsTag);
  std::optional<Rect> kept = ownReference.Get();
  Rect reference = kept.value_or(control.GetBounds());
  if (!kept) {
    if (!compositing) {
      reference.left = SInt16(reference.left + current.left - last.left);
      reference.right = SInt16(reference.right + current.left - last.left);
      reference.top = SInt16(reference.top + current.top - last.top);
      reference.bottom = SInt16(reference.bottom + current.top - last.top);
    }
    ownReference.Set(reference);
  }

  long dH = (long(current.bottom) - current.top) - (long(last.bottom) - last.top);
  long dW = (long(current.right) - current.left) - (long(last.right) - last.left);
  // Each product truncated towards zero.
  Rect bounds{SInt16(reference.top + long(dH * (1 - factors.top))),
              SInt16(reference.left + long(dW * (1 - factors.left))),
              SInt16(reference.bottom + long(dH * factors.bottom)), SInt16(reference.right + long(dW * factors.right))};
  if (!compositing) {
    SInt16 dx = SInt16(previous.left - current.left), dy = SInt16(previous.top - current.top);
    bounds =
        Rect{SInt16(bounds.top + dy), SInt16(bounds.left + dx), SInt16(bounds.bottom + dy), SInt16(bounds.right + dx)};
  }
  control.SetBounds(bounds);
  return false;  // the other controls bound to the same parent follow too
}

}  // namespace

void ControlRef::BindToParent(bool top, bool left, bool bottom, bool right) const {
  BindToParentWithFactors(top ? 1.0 : 0.0, left ? 1.0 : 0.0, bottom ? 1.0 : 0.0, right ? 1.0 : 0.0);
}

void ControlRef::BindToParentWithFactors(double top, double left, double bottom, double right) const {
  ControlRef parent = GetSuperControl();
  WindowRef window = GetOwner();
  EdgeFactors factors{top, left, bottom, right};
  ControlRef control = *this;
  auto handler = [control, factors](EventRef event) { return ParentBoundsChanged(control, factors, event); };
  if (parent != window.GetRootControl()) {
    // The parent also hears its subviews' own changes on their way up.
    InstallTypedEventHandler<kEventClassControl, kEventControlBoundsChanged>(
        parent,
        [handler, parent](ControlRef changed, EventRef event) mutable { return changed == parent && handler(event); });
    return;
  }
  // Installed first, so it runs after every binding and ends the event there.
  WindowPropertyTag<bool> marker(window, kToolkitPropertyCreator, kBoundsHandlerTag);
  if (!marker.Exists()) {
    InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(window, [] { return true; });
    marker.Set(true);
  }
  InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(
      window, [handler](WindowRef, EventRef event) mutable { return handler(event); });
}

}  // namespace Utilities
