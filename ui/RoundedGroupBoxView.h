// The rounded group box: a horizontal bar drawn from the bundle's end cap
// and middle images, whose subviews get the window's striped background and
// are clipped to its rounded frame, 5 pixels inside its bounds.
#pragma once

#include "ui/Control.h"
#include "ui/EventHandlers.h"

namespace Utilities {

class RoundedGroupBoxView {
 public:
  static constexpr char kClassID[] = "com.tallowin.RoundedGroupBoxView";
  // The subview property naming the clipping draw handler on it.
  static constexpr OSType kSubviewClipTag = FOUR_CHAR_CODE("SBCL");
  // How far inside the box's bounds its subviews are clipped.
  static constexpr int kClipInset = 5;

  // Installs the bindings on the view's own target.
  explicit RoundedGroupBoxView(const ControlRef& view);

  bool InitializeHandler(EventRef event, EventHandlerCallRef call);
  bool AddedSubControlHandler(ControlRef control, EventRef event);
  bool RemovingSubControlHandler(ControlRef control, EventRef event);
  bool ApplyBackgroundHandler(ControlRef control, EventRef event, EventHandlerCallRef call);
  bool DrawHandler(ControlRef control, EventRef event);
  bool HitTestHandler(ControlRef control, EventRef event);
  // On each subview.
  bool SubviewDrawHandler(ControlRef subview, EventRef event, EventHandlerCallRef call);

 private:
  ControlRef view_;
};

// Once, at start-up; the system version chooses the stripes image (10.3 and
// later: the 103 one). Throws OSError when the class is registered already.
void RegisterRoundedGroupBoxView(UInt32 systemVersion);

}  // namespace Utilities
