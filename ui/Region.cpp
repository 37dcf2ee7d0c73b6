/*
 * Owns a QuickDraw region handle from creation to disposal and hands it to Toolbox calls through
 * Get.
 */
#include "ui/Region.h"

#include "core/toolbox/UCarbonToolbox.h"
#include "ui/CarbonStatus.h"

namespace Utilities {

Region::Region() : region_(NewRgn()) {
  if (region_ == nullptr) ThrowWithReport(OSError(memFullErr));
}

Region Region::FromRect(const Rect& rect) {
  Region region;
  RectRgn(region.Get(), &rect);
  return region;
}

Region::~Region() {
  // A Region that was moved from holds null, so only the last holder disposes of the handle.
  if (region_ != nullptr) DisposeRgn(region_);
}

Rect Region::GetBounds() const {
  Rect bounds{};
  UCarbon::GetRegionBounds(region_, &bounds);
  return bounds;
}

Region GetAllScreensPositioningRegion() {
  Region all;
  Region screen;
  for (GDHandle device = GetMainDevice(); device != nullptr; device = GetNextDevice(device)) {
    ThrowIfOSStatus(GetAvailableWindowPositioningRegion(device, screen.Get()));
    // The union builds up in all, which starts empty.
    UnionRgn(all.Get(), screen.Get(), all.Get());
  }
  return all;
}

}  // namespace Utilities
