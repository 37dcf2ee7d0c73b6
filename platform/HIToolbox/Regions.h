// QuickDraw regions on QRegion, in global or window coordinates as the
// caller's rectangles are; and the regions of windows and screens.
#pragma once

#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/DesktopServices.h"

typedef struct OpaqueRgnHandle* RgnHandle;

// Null when no memory is left.
RgnHandle NewRgn();
void DisposeRgn(RgnHandle region);
void RectRgn(RgnHandle region, const Rect* rect);
void SetEmptyRgn(RgnHandle region);
Boolean EmptyRgn(RgnHandle region);
// The destination may be one of the sources.
void UnionRgn(RgnHandle srcA, RgnHandle srcB, RgnHandle dest);
Boolean PtInRgn(Point point, RgnHandle region);
Rect* GetRegionBounds(RgnHandle region, Rect* bounds);

// The window's region of that code, in global coordinates (the region
// codes of MacWindows.h).
OSStatus GetWindowRegion(WindowRef window, WindowRegionCode inRegionCode, RgnHandle ioWinRgn);

// Redraws the part of the view the region covers, in the view's
// coordinates.
OSStatus HIViewSetNeedsDisplayInRegion(HIViewRef inView, RgnHandle inRgn, Boolean inNeedsDisplay);

// The screens: the main one, then the others in the system's order; null
// after the last.
GDHandle GetMainDevice();
GDHandle GetNextDevice(GDHandle device);
// What windows may cover on the screen: the screen without the desktop's
// panels.
OSStatus GetAvailableWindowPositioningRegion(GDHandle inDevice, RgnHandle ioRgn);

class QRegion;
const QRegion& QuoltRegionOf(RgnHandle region);
