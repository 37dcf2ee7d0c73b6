// The application's own Carbon events and the few window and menu calls
// the shell's handlers need beyond the common ones: where they come from
// here (Qt's application state, menus showing and hiding, wheel turns no
// view took), and the window order and mouse position they read.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/HIToolbox/Menus.h"

#include <functional>

class QApplication;

enum : UInt32 {
  kEventAppActivated = 1,
  kEventAppDeactivated = 2,
  kEventMenuBeginTracking = 1,
  kEventMenuEndTracking = 2,
  kEventMouseWheelMoved = 10,
};

enum : UInt32 {
  kEventParamMouseWheelAxis = FOUR_CHAR_CODE("mwax"),
  kEventParamMouseWheelDelta = FOUR_CHAR_CODE("mwdl"),
  typeMouseWheelAxis = FOUR_CHAR_CODE("mwax"),
};

enum : UInt16 { kEventMouseWheelAxisX = 0, kEventMouseWheelAxisY = 1 };

// Menu contexts of a populate event beyond the menu bar's.
enum : UInt32 {
  kMenuContextKeyMatching = 1 << 18,
  kMenuContextCommandIDSearch = 1 << 20,
};

// From now on the application target hears kEventAppActivated and
// kEventAppDeactivated as the application's state changes; menu tracking
// that begins as the first of the program's menus opens and ends as the
// last closes (the menu as direct object); and a wheel turned over a
// window none of whose views took it, as kEventMouseWheelMoved (axis 0
// horizontal, 1 vertical; delta in lines, upward or leftward positive; the
// modifiers and the mouse location).
void QuoltWatchApplicationEvents();

// The mouse position in global coordinates.
void GetGlobalMouse(Point* globalMouse);

// Puts the window just behind the other in the front-to-back order (and
// below it on the screen when both show).
OSStatus SendBehind(WindowRef window, WindowRef behindWindow);
// Whether the reference names a window that still exists.
Boolean IsValidWindowPtr(WindowRef window);

// The application object the program makes for itself: a QApplication that
// never lets an exception out of an event handler or filter into Qt, whose
// loop cannot unwind. Such an exception goes to the routine set here, called
// inside the catch block; without one it is written to standard error.
QApplication* QuoltNewApplication(int& argc, char** argv);
void QuoltSetEventExceptionHandler(std::function<void()> handler);
