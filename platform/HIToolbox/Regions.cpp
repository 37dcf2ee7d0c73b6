/*
 * Keeps a QRegion in a heap object behind RgnHandle, which the caller frees with DisposeRgn.
 * Rectangles become regions through RectRgn; the bounds of windows and screens take the same way,
 * and the caller's region is left as it was when fetching them fails. The queries take a null
 * handle for an empty region.
 */
#include "platform/HIToolbox/Regions.h"

#include <QRegion>
#include <QWidget>

#include <new>

struct OpaqueRgnHandle {
  QRegion region;
};

namespace {

QRect QRectFrom(const Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

Rect RectFrom(const QRect& r) {
  if (r.isEmpty()) return Rect{0, 0, 0, 0};
  // Adds the width because QRect::right() is one less: left 20 and right 60 become x 20 and width
  // 40, whose right() is 59.
  return Rect{short(r.y()), short(r.x()), short(r.y() + r.height()), short(r.x() + r.width())};
}

}  // namespace

RgnHandle NewRgn() { return new (std::nothrow) OpaqueRgnHandle; }

void DisposeRgn(RgnHandle region) { delete region; }

void RectRgn(RgnHandle region, const Rect* rect) {
  if (region == nullptr || rect == nullptr) return;
  // An empty or inverted rectangle gives the empty region.
  region->region = rect->right > rect->left && rect->bottom > rect->top ? QRegion(QRectFrom(*rect)) : QRegion();
}

void SetEmptyRgn(RgnHandle region) {
  if (region != nullptr) region->region = QRegion();
}

Boolean EmptyRgn(RgnHandle region) { return region == nullptr || region->region.isEmpty(); }

void UnionRgn(RgnHandle srcA, RgnHandle srcB, RgnHandle dest) {
  if (srcA == nullptr || srcB == nullptr || dest == nullptr) return;
  // united finishes a new region before the assignment, which is what lets dest be a source.
  dest->region = srcA->region.united(srcB->region);
}

Boolean PtInRgn(Point point, RgnHandle region) {
  // Right and bottom edges are outside: a region from left 20 to right 60 holds h 59 but not 60.
  return region != nullptr && region->region.contains(QPoint(point.h, point.v));
}

Rect* GetRegionBounds(RgnHandle region, Rect* bounds) {
  if (bounds == nullptr) return nullptr;
  *bounds = region != nullptr ? RectFrom(region->region.boundingRect()) : Rect{0, 0, 0, 0};
  return bounds;
}

OSStatus GetWindowRegion(WindowRef window, WindowRegionCode inRegionCode, RgnHandle ioWinRgn) {
  if (ioWinRgn == nullptr) return paramErr;
  Rect bounds{};
  if (OSStatus status = GetWindowBounds(window, inRegionCode, &bounds); status != noErr) return status;
  RectRgn(ioWinRgn, &bounds);
  return noErr;
}

OSStatus HIViewSetNeedsDisplayInRegion(HIViewRef inView, RgnHandle inRgn, Boolean inNeedsDisplay) {
  QWidget* widget = QuoltWidgetOfControl(inView);
  if (widget == nullptr) return controlHandleInvalidErr;
  if (inRgn == nullptr) return paramErr;
  // update only queues a paint for the event loop; nothing is drawn before this returns.
  if (inNeedsDisplay) widget->update(inRgn->region);
  return noErr;
}

GDHandle GetMainDevice() { return DMGetFirstScreenDevice(true); }

GDHandle GetNextDevice(GDHandle device) { return device != nullptr ? DMGetNextScreenDevice(device, true) : nullptr; }

OSStatus GetAvailableWindowPositioningRegion(GDHandle inDevice, RgnHandle ioRgn) {
  if (ioRgn == nullptr) return paramErr;
  Rect bounds{};
  if (OSStatus status = GetAvailableWindowPositioningBounds(inDevice, &bounds); status != noErr) return status;
  RectRgn(ioRgn, &bounds);
  return noErr;
}

const QRegion& QuoltRegionOf(RgnHandle region) {
  // Static, so that the reference returned for null stays valid; the reference to a real region
  // lasts only until DisposeRgn.
  static const QRegion kEmpty;
  return region != nullptr ? region->region : kEmpty;
}
