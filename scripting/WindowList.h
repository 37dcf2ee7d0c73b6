// The window list as scripts see it: program windows (kind 8 and up) counted,
// found by position or by title, and the script classes of their kinds.
#pragma once

#include <string_view>

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/HIToolbox/MacWindows.h"

// A window made by this program (any kind from 8 on).
bool IsProgramWindow(WindowRef window);
// Kind 0: every visible window. Another kind: the visible program windows of
// that kind.
long CountWindows(SInt16 kind);
// The 1-based position among what CountWindows counts for the kind, counting
// the windows in front; 0 when the window is not among them.
long IndexOfWindow(WindowRef window, SInt16 kind);
// The index-th window from the front, or nullptr. Kind 0 leaves sheets out.
WindowRef WindowByIndex(long index, SInt16 kind);
// The first program window, visible or not, of the kind (any with kind 0)
// whose title is exactly the name.
WindowRef WindowByName(std::string_view name, SInt16 kind);

// The script classes of the program's windows and their window kinds.
SInt16 ClassToWindowKind(DescType objectClass);
DescType WindowKindToClass(SInt16 kind);
