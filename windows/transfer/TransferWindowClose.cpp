#include "windows/transfer/TransferWindowClose.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/WindowTable.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/HIToolbox/MacWindows.h"
#include "ui/Alert.h"
#include "ui/EventHandlers.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <boost/format.hpp>

#include <QApplication>
#include <QTimer>

#include <memory>

namespace {

// The kind a closed window has until it is gone.
constexpr SInt16 kClosedWindowKind = 8;
// How often a close held back by the window's running step is tried again.
constexpr int kClosingRetryMilliseconds = 10;

// The Apple Event Manager's default time-out, in ticks.
constexpr SInt32 kDefaultInteractionTimeout = -1;

TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// The handlers run inside the window that goes, so the window is closed
// once the event that asked for it is over; by then the record may be free
// or taken by another window, which its key tells.
void CloseSoon(TransferWindow* tw) {
  const UInt32 key = tw->stream_key;
  QTimer::singleShot(0, qApp, [key] {
    if (TransferWindow* found = find_window_by_key(key)) close_transfer_window(found, kCloseOptionNo, false);
  });
}

void ShowBusySheet(TransferWindow* tw, TransferWindowObject* object, bool interact) {
  const Utilities::WindowRef& window = object->nib_window;
  std::string message =
      (boost::format(Localize("The connection to \"%1%\" is busy.",
                              "Close confirmation sheet when transfer window is busy: alert text; %1% = hostname")) %
       tw->host)
          .str();
  std::string explanation =
      Localize("Closing the window will interrupt transfers in progress.  Are you sure you want to close?",
               "Close confirmation sheet when transfer window is busy: alert explanation text");
  Utilities::AlertParams params(Localize("Close", "Busy connection alert: Close button"),
                                Localize("Cancel", "Alert cancel button"), std::nullopt, {}, kAlertStdAlertOKButton,
                                kAlertStdAlertCancelButton);
  Utilities::Window sheet = Utilities::CreateStandardSheet(kAlertNoteAlert, message, explanation, params);

  // The sheet's buttons send their commands to the window once the sheet is
  // gone; the handler answers those two and then removes itself.
  auto handler = std::make_shared<EventHandlerRef>(nullptr);
  const UInt32 key = tw->stream_key;
  *handler = window.InstallCommandHandler([handler, key](const HICommandExtended& command) {
    if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
    RemoveEventHandler(*handler);
    TransferWindow* found = find_window_by_key(key);
    if (found == nullptr) return true;
    if (command.commandID == kHICommandOK) {
      CloseSoon(found);
    } else if (TransferWindowObject* owner = ObjectOf(found)) {
      Utilities::Event declined =
          Utilities::Event::Create(Utilities::kEventClassQuolt, Utilities::kEventQuoltCloseDeclined);
      owner->nib_window.SendEvent(declined);
    }
    return true;
  });
  if (interact) AEInteractWithUser(kDefaultInteractionTimeout, nullptr, nullptr);
  window.Select();
  sheet.Show(window);
  sheet.Release();  // the platform disposes of it when a button ends it
}

}  // namespace

bool connection_busy(const TransferWindow* tw) {
  const SInt16 state = tw->quolt_state;
  if (state >= NOT_CONNECTED && state <= CONNECTING) return false;
  if (state >= GETTING_INFO && state <= IDLE) return false;
  switch (state) {
    case CHANGING_DIR:
    case TICKLING:
    case SENDING_ACCT_PW:
    case SENDING_PBSZ:
    case SENDING_PROT:
    case SENDING_TEST_PWD:
    case SENDING_DUMMY_PASSWORD: return false;
    default: return true;
  }
}

void close_transfer_window_record(TransferWindow* tw) {
  if (!tw->window) return;
  // A close that comes while the window's own step waits in a nested event
  // loop (a connection opening, a name being looked up) would free the
  // record and the protocol object under that step: the window closes once
  // the step has returned. The window stays as it is meanwhile, so whoever
  // waits for it to close (the quit sequence) waits for that.
  if (step_waits_in_nested_loop(tw)) {
    const UInt32 key = tw->stream_key;
    QTimer::singleShot(kClosingRetryMilliseconds, qApp, [key] {
      if (TransferWindow* found = find_window_by_key(key)) close_transfer_window_record(found);
    });
    return;
  }
  // From here on no wake-up, timer or drag callback finds the record.
  tw->in_use = 0;
  tw->stream_key = 0;
  // A partner that has not got past connecting has nothing to do without
  // this window: it closes too.
  UInt32 partner_key = 0;
  if (TransferWindow* partner = tw->partner;
      partner != nullptr && partner->stream_key != 0 && partner->quolt_state <= CONNECTING)
    partner_key = partner->stream_key;
  // The window goes whatever its connection's ending reports.
  try {
    disconnect_window(tw, true, true);
  } catch (...) {
    LogCurrentException();
  }
  if (TransferWindowObject* object = ObjectOf(tw)) {
    set_window_active(tw, false);
    const Utilities::WindowRef& window = object->nib_window;
    window.SetKind(kClosedWindowKind);
    SetWRefCon(window.Get(), 0);
    window.Hide();
  }
  tw->window.reset();
  // A script still waiting for a command of the window hears that it ended.
  answer_script_command(tw, kUserCancelled);
  free_window_record(tw);
  if (partner_key != 0)
    if (TransferWindow* partner = find_window_by_key(partner_key); partner != nullptr && partner->window)
      CloseSoon(partner);
}

OSErr close_transfer_window(TransferWindow* tw, OSType option, bool interact) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object != nullptr) {
    object->nib_window.Select();
    if (std::optional<Utilities::WindowRef> sheet = object->nib_window.GetSheet()) sheet->Hide();
  }
  if (option == kCloseOptionAsk && connection_busy(tw) && object != nullptr) {
    ShowBusySheet(tw, object, interact);
    return noErr;
  }
  if (tw->in_use && tw->stream_key != 0) close_transfer_window_record(tw);
  return noErr;
}

void install_transfer_window_close_handlers(TransferWindow* tw, const Utilities::WindowRef& window) {
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClose>(
      window, [tw](const Utilities::WindowRef&, const Utilities::EventRef& event) {
        const OSType option =
            event.GetOptionalParameter<Utilities::eventParamCloseSaveOption>().value_or(kCloseOptionAsk);
        const bool interact = event.GetOptionalParameter<Utilities::eventParamCloseFromAppleEvent>().value_or(false);
        if (option == kCloseOptionAsk && connection_busy(tw))
          close_transfer_window(tw, option, interact);
        else
          CloseSoon(tw);
        return true;
      });
  Utilities::InstallTypedEventHandler<Utilities::kEventClassQuolt, Utilities::kEventQuoltQuitNeedsInteraction>(
      window, [tw](const Utilities::EventRef& query) {
        query.SetParameter<Utilities::eventParamQuitNeedsInteraction>(connection_busy(tw));
        return true;
      });
}
