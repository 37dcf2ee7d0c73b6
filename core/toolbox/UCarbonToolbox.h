// Wrappers of the calls on controls, dialogs, windows and their ports,
// regions, the clipboard and the random generator, under the calls' own
// names (see UCarbon.h). In the checked ones: a null argument is reported and the call made all
// the same; the platform answers an error or an empty result for it. A
// library of their own, so that the tools that use the core do not carry the
// window toolkit.
#pragma once

#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/Dialogs.h"
#include "platform/HIToolbox/QuickDraw.h"
#include "platform/HIToolbox/Regions.h"

namespace UCarbon {

OSStatus ActivateControl(ControlRef inControl);
OSStatus DeactivateControl(ControlRef inControl);
Rect* GetControlBounds(ControlRef control, Rect* bounds);
ControlPartCode GetControlHilite(ControlRef theControl);
WindowRef GetControlOwner(ControlRef inControl);
Boolean IsControlActive(ControlRef inControl);
DialogItemIndex GetDialogDefaultItem(DialogRef dialog);
DialogRef GetDialogFromWindow(WindowRef window);
CGrafPtr GetWindowPort(WindowRef window);
void SetPortWindowPort(WindowRef window);
OSStatus InvalWindowRect(WindowRef window, const Rect* bounds);
Boolean IsWindowVisible(WindowRef window);
WindowRef GetNextWindow(WindowRef window);

// Plain wrappers.
short GetPortTextFont(CGrafPtr port);
Style GetPortTextFace(CGrafPtr port);
short GetPortTextSize(CGrafPtr port);
Rect* GetPortBounds(CGrafPtr port, Rect* rect);
Rect* GetRegionBounds(RgnHandle region, Rect* bounds);
SInt16 GetWindowKind(WindowRef window);
WindowRef GetWindowList();
void SetQDGlobalsRandomSeed(long newSeed);
OSStatus GetCurrentScrap(ScrapRef* outScrap);
OSStatus ClearCurrentScrap();
OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount);
OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount, void* destination);
OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flavorFlags, Size flavorSize,
                        const void* flavorData);
OSStatus GetScrapFlavorCount(ScrapRef scrap, UInt32* infoCount);
OSStatus GetScrapFlavorInfoList(ScrapRef scrap, UInt32* infoCount, ScrapFlavorInfo info[]);

// The region, holding the window's structure region; when the window has
// none to give, the failure is reported and the region left empty.
RgnHandle GetWindowStructureRegion(WindowRef window, RgnHandle region);

}  // namespace UCarbon
