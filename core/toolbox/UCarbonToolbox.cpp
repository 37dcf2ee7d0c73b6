/*
 * Passes window, control, port, region and clipboard calls on to the platform functions of the
 * same names. The wrappers that call Check first report each null argument to standard error and
 * then go on, so a report never changes the result the caller sees. The rest forward their
 * arguments unexamined, except GetWindowStructureRegion, which looks at the platform's status and
 * supplies an empty region on failure. No state is kept between calls.
 */
#include "core/toolbox/UCarbonToolbox.h"

#include "core/Assertions.h"

#include <initializer_list>
#include <utility>

namespace UCarbon {

namespace {

// Each null argument leaves its own report; the call is made in any case.
void Check(std::initializer_list<std::pair<const void*, long>> arguments) {
  // Each pair holds an argument and the line of the wrapper that passed it, so the report points
  // at that wrapper and not at this loop.
  for (const auto& [argument, line] : arguments)
    if (argument == nullptr) InlineAssertReport("UCarbonToolbox.cpp", line);
}

}  // namespace

OSStatus ActivateControl(ControlRef inControl) {
  Check({{inControl, __LINE__}});
  // The leading :: picks the platform's function; inside this namespace the bare name would find
  // the wrapper itself.
  return ::ActivateControl(inControl);
}

OSStatus DeactivateControl(ControlRef inControl) {
  Check({{inControl, __LINE__}});
  return ::DeactivateControl(inControl);
}

Rect* GetControlBounds(ControlRef control, Rect* bounds) {
  // Both entries stand on one line and so carry the same number: a report tells which wrapper was
  // called, not which of the two arguments was null. Two nulls give two reports with the same
  // line.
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

DialogItemIndex GetDialogDefaultItem(DialogRef dialog) {
  Check({{dialog, __LINE__}});
  return ::GetDialogDefaultItem(dialog);
}

DialogRef GetDialogFromWindow(WindowRef window) {
  Check({{window, __LINE__}});
  return ::GetDialogFromWindow(window);
}

CGrafPtr GetWindowPort(WindowRef window) {
  Check({{window, __LINE__}});
  return ::GetWindowPort(window);
}

void SetPortWindowPort(WindowRef window) {
  Check({{window, __LINE__}});
  ::SetPortWindowPort(window);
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

// From here on the arguments go to the platform without a null report.
short GetPortTextFont(CGrafPtr port) { return ::GetPortTextFont(port); }

Style GetPortTextFace(CGrafPtr port) { return ::GetPortTextFace(port); }

short GetPortTextSize(CGrafPtr port) { return ::GetPortTextSize(port); }

Rect* GetPortBounds(CGrafPtr port, Rect* rect) { return ::GetPortBounds(port, rect); }

Rect* GetRegionBounds(RgnHandle region, Rect* bounds) { return ::GetRegionBounds(region, bounds); }

SInt16 GetWindowKind(WindowRef window) { return ::GetWindowKind(window); }

WindowRef GetWindowList() { return ::GetWindowList(); }

void SetQDGlobalsRandomSeed(long newSeed) { ::SetQDGlobalsRandomSeed(newSeed); }

OSStatus GetCurrentScrap(ScrapRef* outScrap) { return ::GetCurrentScrap(outScrap); }

OSStatus ClearCurrentScrap() { return ::ClearCurrentScrap(); }

OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount) {
  return ::GetScrapFlavorSize(scrap, flavorType, byteCount);
}

OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount, void* destination) {
  return ::GetScrapFlavorData(scrap, flavorType, byteCount, destination);
}

OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flavorFlags, Size flavorSize,
                        const void* flavorData) {
  return ::PutScrapFlavor(scrap, flavorType, flavorFlags, flavorSize, flavorData);
}

OSStatus GetScrapFlavorCount(ScrapRef scrap, UInt32* infoCount) { return ::GetScrapFlavorCount(scrap, infoCount); }

OSStatus GetScrapFlavorInfoList(ScrapRef scrap, UInt32* infoCount, ScrapFlavorInfo info[]) {
  return ::GetScrapFlavorInfoList(scrap, infoCount, info);
}

RgnHandle GetWindowStructureRegion(WindowRef window, RgnHandle region) {
  // Emptying the region on failure keeps a caller from working with whatever shape it held before
  // the call.
  if (::GetWindowRegion(window, kWindowStructureRgn, region) != noErr) {
    InlineAssertReport("UCarbonToolbox.cpp", __LINE__);
    ::SetEmptyRgn(region);
  }
  // This is the caller's own handle given back for convenience; no new region is made, so there is
  // nothing further to dispose of.
  return region;
}

}  // namespace UCarbon
