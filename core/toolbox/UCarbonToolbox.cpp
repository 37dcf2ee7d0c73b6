#include "core/toolbox/UCarbonToolbox.h"

#include "core/Assertions.h"
#include "platform/HIToolbox/DesktopServices.h"

#include <initializer_list>
#include <utility>

namespace UCarbon {

namespace {

// Each null argument leaves its own report; the call is made in any case.
void Check(std::initializer_list<std::pair<const void*, long>> arguments) {
  for (const auto& [argument, line] : arguments)
    if (argument == nullptr) InlineAssertReport("UCarbonToolbox.cpp", line);
}

}  // namespace

OSStatus ActivateControl(ControlRef inControl) {
  Check({{inControl, __LINE__}});
  return ::ActivateControl(inControl);
}

OSStatus DeactivateControl(ControlRef inControl) {
  Check({{inControl, __LINE__}});
  return ::DeactivateControl(inControl);
}

Rect* GetControlBounds(ControlRef control, Rect* bounds) {
  Check({{control, __LINE__}, {bounds, __LINE__}});
  return ::GetControlBounds(control, bounds);
}

ControlPartCode GetControlHilite(ControlRef theControl) {
  Check({{theControl, __LINE__}});
  return ::GetControlHilite(theControl);
}

WindowRef GetControlOwner(ControlRef inControl) {
  Check({{inControl, __LINE__}});
  return ::GetControlOwner(inControl);
}

Boolean IsControlActive(ControlRef inControl) {
  Check({{inControl, __LINE__}});
  return ::IsControlActive(inControl);
}

DialogRef GetDialogFromWindow(WindowRef window) {
  Check({{window, __LINE__}});
  return ::GetDialogFromWindow(window);
}

OSStatus InvalWindowRect(WindowRef window, const Rect* bounds) {
  Check({{window, __LINE__}, {bounds, __LINE__}});
  return ::InvalWindowRect(window, bounds);
}

Boolean IsWindowVisible(WindowRef window) {
  Check({{window, __LINE__}});
  return ::IsWindowVisible(window);
}

WindowRef GetNextWindow(WindowRef window) {
  Check({{window, __LINE__}});
  return ::GetNextWindow(window);
}

SInt16 GetWindowKind(WindowRef window) { return ::GetWindowKind(window); }

RgnHandle GetWindowStructureRegion(WindowRef window, RgnHandle region) {
  if (::GetWindowRegion(window, kWindowStructureRgn, region) != noErr) {
    InlineAssertReport("UCarbonToolbox.cpp", __LINE__);
    ::SetEmptyRgn(region);
  }
  return region;
}

}  // namespace UCarbon
