// What remains of QuickDraw's graphics ports here: a window's port names
// the window, so that its content bounds and its text settings can be read
// through it, and the Toolbox's random number generator.
#pragma once

#include "platform/HIToolbox/MacWindows.h"

typedef GrafPtr CGrafPtr;
// A text face: 1 bold, 2 italic, 4 underlined, 0 plain.
typedef unsigned char Style;

// The window's port; null for no window.
CGrafPtr GetWindowPort(WindowRef window);
// Makes the window's port the current one (none for no window).
void SetPortWindowPort(WindowRef window);
void SetPort(GrafPtr port);
// The current port; null once its window is gone.
void GetPort(GrafPtr* port);

// The text settings of the port's window, from the font it shows its
// views in: the family (numbered from 1 in the desktop's order), the face
// and the size in points. 0 for a port whose window is gone.
short GetPortTextFont(CGrafPtr port);
Style GetPortTextFace(CGrafPtr port);
short GetPortTextSize(CGrafPtr port);
// The port's bounds in its own coordinates: the window's content, its
// top-left corner at 0,0. An empty rectangle for a port whose window is
// gone.
Rect* GetPortBounds(CGrafPtr port, Rect* rect);

// The Toolbox's generator: a multiplicative congruential sequence giving
// -32767 ... 32767. Before any seed it starts from 1.
void SetQDGlobalsRandomSeed(long newSeed);
short Random();
