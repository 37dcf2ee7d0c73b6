/*
 * Turns positions and titles into windows and back by walking the window list from the front. Each
 * search starts afresh, so an answer holds only until a window opens, closes, hides or changes
 * place. Counting and positions share one visibility and kind test, while the title search applies
 * its own and so reaches hidden windows.
 */
#include "scripting/WindowList.h"

#include "core/CFObject.h"
#include "core/toolbox/UCarbonToolbox.h"

namespace {

constexpr SInt16 kFirstProgramKind = 8;

bool IsSheet(WindowRef window) {
  WindowClass windowClass = 0;
  GetWindowClass(window, &windowClass);
  return windowClass == kSheetWindowClass || windowClass == kSheetAlertWindowClass;
}

// Whether CountWindows(kind) counts the window.
bool Counted(WindowRef window, SInt16 kind) {
  // Visibility comes first, so a hidden window takes no position even when its kind matches.
  if (!UCarbon::IsWindowVisible(window)) return false;
  return kind == 0 || (IsProgramWindow(window) && UCarbon::GetWindowKind(window) == kind);
}

}  // namespace

bool IsProgramWindow(WindowRef window) {
  return window != nullptr && UCarbon::GetWindowKind(window) >= kFirstProgramKind;
}

long CountWindows(SInt16 kind) {
  long count = 0;
  for (WindowRef window = UCarbon::GetWindowList(); window; window = UCarbon::GetNextWindow(window))
    if (Counted(window, kind)) ++count;
  return count;
}

long IndexOfWindow(WindowRef target, SInt16 kind) {
  long index = 0;
  for (WindowRef window = UCarbon::GetWindowList(); window; window = UCarbon::GetNextWindow(window)) {
    if (!Counted(window, kind)) continue;
    ++index;
    if (window == target) return index;
  }
  return 0;
}

WindowRef WindowByIndex(long index, SInt16 kind) {
  if (index < 1) return nullptr;
  for (WindowRef window = UCarbon::GetWindowList(); window; window = UCarbon::GetNextWindow(window)) {
    if (!Counted(window, kind) || (kind == 0 && IsSheet(window))) continue;
    // The index counts down at each accepted window: from 2, the first leaves 1 and the second
    // leaves 0, which is the answer.
    if (--index == 0) return window;
  }
  return nullptr;
}

WindowRef WindowByName(std::string_view name, SInt16 kind) {
  for (WindowRef window = UCarbon::GetWindowList(); window; window = UCarbon::GetNextWindow(window)) {
    if (!IsProgramWindow(window) || (kind != 0 && UCarbon::GetWindowKind(window) != kind)) continue;
    CFStringRef title = nullptr;
    if (CopyWindowTitleAsCFString(window, &title) != noErr || title == nullptr) continue;
    bool same = Utilities::CFStringToUTF8(title) == name;
    // The copied title is owned here, so it is released before either outcome.
    CFRelease(title);
    if (same) return window;
  }
  return nullptr;
}

// Classes can share a kind, so a round trip may change the class: 'cQWF' gives 10, which gives
// back 'cQWC'.
SInt16 ClassToWindowKind(DescType objectClass) {
  switch (objectClass) {
    case FOUR_CHAR_CODE("cQWA"): return 9;
    case FOUR_CHAR_CODE("cQWC"):
    case FOUR_CHAR_CODE("cQWF"): return 10;
    case FOUR_CHAR_CODE("cQWD"):
    case FOUR_CHAR_CODE("cQWE"): return 11;
    case FOUR_CHAR_CODE("cQWG"): return 12;
    default: return 2;  // 'cQWB' and anything else: a kind no window has
  }
}

DescType WindowKindToClass(SInt16 kind) {
  switch (kind) {
    case 9: return FOUR_CHAR_CODE("cQWA");
    case 10: return FOUR_CHAR_CODE("cQWC");
    case 11: return FOUR_CHAR_CODE("cQWD");
    case 12: return FOUR_CHAR_CODE("cQWG");
    default: return FOUR_CHAR_CODE("cwin");
  }
}
