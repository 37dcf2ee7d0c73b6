#include "app/ShellUtilities.h"

#include "core/ErrorHandling.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/MemoryManager/MacMemory.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

constexpr SInt64 kLargestDataFork = 32000;

// One pass of the main run loop, which serves the window system's events,
// sockets and timers alike, for at most a tick: a call that waits for a
// completion lets the program paint and the streams move meanwhile.
void ServeEventsForATick() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0 / 60.0, true); }

}  // namespace

OSErr read_data_fork(const FSSpec& file, Handle handle) {
  FSIORefNum fork = 0;
  if (OSErr status = FSpOpenDF(&file, fsRdPerm, &fork); status != noErr) return status;
  Size start = GetHandleSize(handle);
  SInt64 size = 0;
  OSErr status = GetEOF(fork, &size);
  if (status == noErr && size > kLargestDataFork) status = memFullErr;
  if (status == noErr) {
    SetHandleSize(handle, start + Size(size) + 1);
    status = MemError();
  }
  if (status != noErr) {
    FSClose(fork);
    return status;
  }
  HLock(handle);
  SInt32 count = SInt32(size);
  if (count > 0) {
    status = FSRead(fork, &count, *handle + start);
    if (status == eofErr) status = noErr;
  }
  if (status != noErr) {
    HUnlock(handle);
    SetHandleSize(handle, start);
    FSClose(fork);
    return status;
  }
  (*handle)[start + count] = 13;
  HUnlock(handle);
  // A file that shrank while being read leaves no stale bytes behind.
  SetHandleSize(handle, start + count + 1);
  FSClose(fork);
  return noErr;
}

void constrain_window_rect(WindowRef window, Rect& rect) {
  try {
    QWidget* widget = QuoltWidgetOfWindow(window);
    if (widget == nullptr) throw std::runtime_error("constrain_window_rect: no such window");
    QSize minimum = widget->minimumSize();
    QSize maximum = widget->maximumSize();
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens()) desktop |= screen->geometry();
    if (!desktop.isEmpty()) maximum = maximum.boundedTo(desktop.size());
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    if (width > maximum.width())
      rect.right = SInt16(rect.left + maximum.width());
    else if (width < minimum.width())
      rect.right = SInt16(rect.left + minimum.width());
    if (height > maximum.height())
      rect.bottom = SInt16(rect.top + maximum.height());
    else if (height < minimum.height())
      rect.bottom = SInt16(rect.top + minimum.height());
  } catch (...) {
    LogCurrentException();
  }
}

void install_event_yielding() { SetEventYielder(ServeEventsForATick); }
