#include "windows/transfer/TransferWindowModule.h"

#include "core/Errors.h"
#include "engine/ConnectionErrors.h"
#include "engine/SecurityLock.h"
#include "engine/WindowTable.h"
#include "files/types/TypeDefinitions.h"
#include "net/ItemRecords.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "transfer/TransferStatus.h"
#include "ui/DockProgress.h"
#include "ui/Window.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <cstring>
#include <optional>

Preference<PrefULong> CourierSpeed(CoreFoundationPreferenceStorage<PrefULong>("CourierSpeed"),
                                   ConstantDefaultPreferenceStorage<PrefULong>(20), AlwaysValid<PrefULong>);

namespace {

// The status line's progress bar, shown in the application icon for the
// window whose status record it is.
void ShowProgressInIcon(const txstatus_rec* status, bool shown, double fraction) {
  TransferWindow* owner = nullptr;
  for (int index = 0; index < kWindowTableSize && owner == nullptr; ++index) {
    TransferWindow* tw = window_table_record(index);
    if (tw != nullptr && tw->status == status) owner = tw;
  }
  auto* object = owner != nullptr ? dynamic_cast<TransferWindowObject*>(owner->window.get()) : nullptr;
  if (object == nullptr) return;
  const Utilities::WindowRef window(object->nib_window.Get());
  if (!shown) {
    if (DockProgress* dock = DockProgress::Existing()) dock->Restore(window);
    return;
  }
  // The icon only adds to the status line: without it the line goes on.
  ErrorReportSuppressor quiet;
  try {
    DockProgress::Get().Update(window, fraction);
  } catch (...) {
  }
}

}  // namespace

void init_transfer_windows() {
  TypeSettingsRefreshHooks hooks;
  hooks.refreshTransferWindowLists = reset_item_kinds_in_all_windows;
  SetTypeSettingsRefreshHooks(hooks);
  txstatus_set_progress_observer(ShowProgressInIcon);
}

void for_each_transfer_window_security_icon() {
  for (std::optional<Utilities::WindowRef> window = Utilities::FindFrontWindowOfKind(kTransferWindowKind, true); window;
       window = Utilities::FindNextWindowOfKind(*window, kTransferWindowKind, true)) {
    auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(window->Get()));
    if (tw != nullptr) update_security_icon(tw);
  }
}

void reset_item_kinds_in_all_windows() {
  for (int index = 0; index < kWindowTableSize; ++index) {
    TransferWindow* tw = window_table_record(index);
    if (tw == nullptr || tw->stream_key == 0) continue;
    RetypeTransferWindowItems(tw);
  }
}

void transfer_window_error_alert(TransferWindow* tw, SInt16 code, const std::string& detail) {
  // The alert runs its own event loop: the window's idle step must not run
  // the state machine meanwhile, and must run again afterwards whatever
  // the alert did.
  struct BusyWhileUp {
    TransferWindow* tw;
    UInt8 previous;
    explicit BusyWhileUp(TransferWindow* window) : tw(window), previous(window != nullptr ? window->busy : 0) {
      if (tw != nullptr) tw->busy = 1;
    }
    ~BusyWhileUp() {
      if (tw != nullptr) tw->busy = previous;
    }
  } busy(tw);
  show_error_alert(code, detail.empty() ? nullptr : detail.c_str());
}
