/*
 * Fills the hooks of the Debug menu with diagnostics on transfer windows and the Shortcuts window.
 * The two timing commands start from the frontmost visible transfer window, measure in ticks
 * (about sixtieths of a second) and write the result to the transcript. The two imports act on the
 * Shortcuts window's record. When the window a command needs is missing, it returns without a
 * message.
 */
#include "app/DebugCommands.h"

#include "core/Transcript.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/TransferWindow.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/OSUtils/OSUtils.h"
#include "shortcuts/ImportBookmarkFolders.h"
#include "shortcuts/ImportFavorites.h"
#include "shortcuts/ShortcutListWindow.h"
#include "ui/CarbonStatus.h"
#include "ui/DebugMenu.h"
#include "windows/transfer/TransferLayout.h"
#include "windows/transfer/TransferWindowObject.h"

namespace {

constexpr SInt16 kTransferWindowKind = 9;
constexpr int kResizeSteps = 50;

::WindowRef FrontTransferWindowRef() {
  // The walk runs from front to back over visible windows of every class, so the first match is
  // the frontmost.
  for (::WindowRef window = GetFrontWindowOfClass(kAllWindowClasses, true); window != nullptr;
       window = GetNextWindowOfClass(window, kAllWindowClasses, true))
    if (UCarbon::GetWindowKind(window) == kTransferWindowKind) return window;
  return nullptr;
}

// Finds the record through its list: the list control's owner must be the given window. Free
// records and those whose window object is of another type are passed over; null means that no
// record matched.
TransferWindow* RecordOf(::WindowRef window) {
  if (window == nullptr) return nullptr;
  for (int i = 0; i < kWindowTableSize; ++i) {
    TransferWindow* tw = window_table_record(i);
    if (tw == nullptr || !tw->in_use) continue;
    auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
    if (object != nullptr && UCarbon::GetControlOwner(object->List().Get()) == window) return tw;
  }
  return nullptr;
}

void TimeIdealSize() {
  TransferWindow* tw = RecordOf(FrontTransferWindowRef());
  if (tw == nullptr) return;
  const UInt32 start = TickCount();
  // Both calls fall inside the measured time, so the ticks written are for two computations, not
  // one.
  ideal_window_size(tw);
  ideal_window_size(tw);
  transcript_printf("command_IdealTransferWindowSize: %ld ticks\n", long(TickCount() - start));
}

void TimeResizing() {
  ::WindowRef window = FrontTransferWindowRef();
  if (window == nullptr) return;
  Rect bounds{};
  Utilities::ThrowIfOSStatus(GetWindowBounds(window, kWindowContentRgn, &bounds));
  const UInt32 start = TickCount();
  // Steps 1 to 50 add a pixel to the bottom and right, steps 51 to 100 take it off again, so the
  // window asks for its starting size at the end.
  for (int step = 1; step <= 2 * kResizeSteps; ++step) {
    const SInt16 change = step <= kResizeSteps ? 1 : -1;
    bounds.bottom = SInt16(bounds.bottom + change);
    bounds.right = SInt16(bounds.right + change);
    Utilities::ThrowIfOSStatus(SetWindowBounds(window, kWindowContentRgn, &bounds));
    // Flushing within the loop puts each step's drawing inside the measured time.
    HIWindowFlush(window);
  }
  transcript_printf("command_ResizeTransferWindow: %ld ticks\n", long(TickCount() - start));
}

// Null both when there is no Shortcuts window and when its record is not found; the import hooks
// test for it.
BookmarkWindow* ShortcutsWindow() {
  return sShortcutsWindow != nullptr ? shortcut_list_window_record(sShortcutsWindow) : nullptr;
}

}  // namespace

void install_debug_menu_commands() {
  Utilities::DebugMenuHooks& hooks = Utilities::debug_menu_hooks();
  hooks.transfer_window_in_front = [] { return FrontTransferWindowRef() != nullptr; };
  hooks.time_ideal_transfer_window_size = TimeIdealSize;
  hooks.time_transfer_window_resizing = TimeResizing;
  hooks.import_favorites = [] {
    if (BookmarkWindow* window = ShortcutsWindow()) ImportFavorites(window);
  };
  hooks.import_bookmark_folders = [] {
    if (BookmarkWindow* window = ShortcutsWindow()) import_bookmark_folders(window);
  };
}
