// Checked wrappers of controls, dialogs and windows, under the calls' own
// names (see UCarbon.h): a null argument is reported and the call made all
// the same; the platform answers an error or an empty result for it. A
// library of their own, so that the tools that use the core do not carry the
// window toolkit.
#pragma once

#include "platform/HIToolbox/Dialogs.h"
#include "platform/HIToolbox/Regions.h"

namespace UCarbon {

OSStatus ActivateControl(ControlRef inControl);
OSStatus DeactivateControl(ControlRef inControl);
Rect* GetControlBounds(ControlRef control, Rect* bounds);
ControlPartCode GetControlHilite(ControlRef theControl);
WindowRef GetControlOwner(ControlRef inControl);
Boolean IsControlActive(ControlRef inControl);
DialogRef GetDialogFromWindow(WindowRef window);
OSStatus InvalWindowRect(WindowRef window, const Rect* bounds);
Boolean IsWindowVisible(WindowRef window);
WindowRef GetNextWindow(WindowRef window);

// Plain wrapper.
SInt16 GetWindowKind(WindowRef window);

// The region, holding the window's structure region; when the window has
// none to give, the failure is reported and the region left empty.
RgnHandle GetWindowStructureRegion(WindowRef window, RgnHandle region);

}  // namespace UCarbon
