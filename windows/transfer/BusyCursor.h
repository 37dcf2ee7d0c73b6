// The running courier: the pointer over a busy transfer window. It runs to
// the right while the connection uploads and to the left for any other work.
// Its frames come from the bundle's images, drawn facing left and mirrored
// for the right; the program's colour cursor resources, drawn from the same
// images, are tried after them. A failed source is not tried again until a
// screen is added or removed.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/HIToolbox/Cursors.h"

// set_busy_cursor (TransferWindowEvents.h) chooses by these.
void show_courier_cursor_right();
void show_courier_cursor_left();

// Each builds its five frames on first use, then starts them at the
// CourierSpeed preference's rate; throws when a frame cannot be built.
// Frames built before a failure stay built.
void start_courier_png_right();
void start_courier_color_right();
void start_courier_bw_right();
void start_courier_png_left();
void start_courier_color_left();
void start_courier_bw_left();

// A screen was added, removed or changed: every source may be tried again.
void courier_display_changed();

// Scales x by -1 about the origin: image and hot spot face right.
MatrixRecord courier_mirror_matrix();

// The hot spot of the left-facing images: the courier's reaching hand.
constexpr Point kCourierHotSpot{8, 1};  // v, h
