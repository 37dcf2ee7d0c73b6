/*
 * Uses a window's own pointer as its graphics port, so a port is only a cast and owns nothing. The
 * functions that read a port turn it back through WindowOfPort, which checks that the window is
 * still live before its font or bounds are read. The current port and the random seed are each one
 * static shared by the whole process.
 */
#include "platform/HIToolbox/QuickDraw.h"

#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace {

// A port is its window's identity: a port of a window that is gone is never
// read through.
WindowRef WindowOfPort(GrafPtr port) {
  auto* window = reinterpret_cast<WindowRef>(port);
  return window != nullptr && hitoolbox::IsLiveWindow(window) && window->widget != nullptr ? window : nullptr;
}

WindowRef& CurrentPortWindow() {
  static WindowRef window = nullptr;
  return window;
}

UInt32& RandomSeed() {
  static UInt32 seed = 1;
  return seed;
}

}  // namespace

CGrafPtr GetWindowPort(WindowRef window) {
  return hitoolbox::IsLiveWindow(window) ? reinterpret_cast<CGrafPtr>(window) : nullptr;
}

void SetPortWindowPort(WindowRef window) { SetPort(GetWindowPort(window)); }

// Stored unchecked; GetPort makes the check when the port is read.
void SetPort(GrafPtr port) { CurrentPortWindow() = reinterpret_cast<WindowRef>(port); }

void GetPort(GrafPtr* port) {
  if (port == nullptr) return;
  WindowRef window = WindowOfPort(reinterpret_cast<GrafPtr>(CurrentPortWindow()));
  *port = reinterpret_cast<GrafPtr>(window);
}

short GetPortTextFont(CGrafPtr port) {
  WindowRef window = WindowOfPort(port);
  if (window == nullptr) return 0;
  const qsizetype index = QFontDatabase::families().indexOf(window->widget->font().family());
  // The number is the index plus one: 0 is left for a family not found, and the limit keeps 32767
  // the largest result.
  return index < 0 || index >= 0x7FFF ? short(0) : short(index + 1);
}

Style GetPortTextFace(CGrafPtr port) {
  WindowRef window = WindowOfPort(port);
  if (window == nullptr) return 0;
  const QFont font = window->widget->font();
  return Style((font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0));
}

short GetPortTextSize(CGrafPtr port) {
  WindowRef window = WindowOfPort(port);
  if (window == nullptr) return 0;
  const QFont font = window->widget->font();
  // pointSize is -1 for a font set in pixels; its pixel size is given then.
  return short(font.pointSize() > 0 ? font.pointSize() : font.pixelSize());
}

Rect* GetPortBounds(CGrafPtr port, Rect* rect) {
  if (rect == nullptr) return nullptr;
  *rect = Rect{0, 0, 0, 0};
  WindowRef window = WindowOfPort(port);
  Rect global;
  if (window != nullptr && GetWindowBounds(window, kWindowGlobalPortRgn, &global) == noErr)
    *rect = Rect{0, 0, SInt16(global.bottom - global.top), SInt16(global.right - global.left)};
  return rect;
}

void SetQDGlobalsRandomSeed(long newSeed) { RandomSeed() = UInt32(newSeed); }

short Random() {
  UInt32& seed = RandomSeed();
  if (seed == 0) seed = 1;
  seed = UInt32((UInt64(seed) * 16807u) % 0x7FFFFFFFu);
  // A zero would repeat for ever. A seed of 0x7FFFFFFF leaves remainder 0 and goes on from 1. From
  // seed 1 the first two results are 16807 and 15089.
  if (seed == 0) seed = 1;
  const auto value = SInt16(UInt16(seed & 0xFFFF));
  return value == -32768 ? short(0) : value;
}
