// QuickDraw regions, owned: the region goes with its holder.
#pragma once

#include "platform/HIToolbox/Regions.h"

namespace Utilities {

class Region {
 public:
  // The empty region; OSError -108 when none can be made.
  Region();
  static Region FromRect(const Rect& rect);
  Region(Region&& other) noexcept : region_(other.region_) { other.region_ = nullptr; }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region();

  RgnHandle Get() const { return region_; }
  Rect GetBounds() const;
  bool IsEmpty() const { return EmptyRgn(region_); }

 private:
  RgnHandle region_;
};

// What windows may cover on all screens together.
Region GetAllScreensPositioningRegion();

}  // namespace Utilities
