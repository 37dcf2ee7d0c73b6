// Placing windows on the screens within the limits the windows report, and
// the stand-ins for the title bar's proxy icon and path pop-up: the members
// are WindowRef's (ui/Window.h); this holds what they share.
#pragma once

#include "ui/Window.h"

#include <vector>

namespace Utilities {

// What is left of r once every rectangle of cover is taken away.
std::vector<Rect> SubtractRects(const Rect& r, const std::vector<Rect>& cover);

// The available areas of all screens, in global coordinates.
std::vector<Rect> AvailableScreenAreas();

}  // namespace Utilities
