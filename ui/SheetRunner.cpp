#include "ui/SheetRunner.h"

#include "platform/HIToolbox/MacWindows.h"
#include "ui/CarbonStatus.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

struct RunningSheet {
  explicit RunningSheet(const Utilities::WindowRef& window) : ref(window), sheet(window.Get()) {}
  TransferWindow* tw = nullptr;
  Utilities::WindowRef ref;
  ::WindowRef sheet = nullptr;
  SheetAction ok;
  SheetAction cancel;
  bool answered = false;
};

// Hides the sheet, runs the chosen action and lets the sheet go once the
// command that ended it has been handled.
void Finish(const std::shared_ptr<RunningSheet>& running, bool accepted) {
  if (running->answered) return;
  running->answered = true;
  SheetAction action = std::move(accepted ? running->ok : running->cancel);
  running->ok = nullptr;
  running->cancel = nullptr;
  ::WindowRef sheet = running->sheet;
  QPointer<QWidget> widget = QuoltWidgetOfWindow(sheet);
  if (widget) {
    HideSheetWindow(sheet);
    // Released later: the sheet's own command handler is still running.
    QTimer::singleShot(0, widget, [sheet] { ReleaseWindow(sheet); });
  }
  if (action) action(running->tw, running->ref);
}

}  // namespace

SheetAction no_sheet_action() {
  return [](TransferWindow*, const Utilities::WindowRef&) {};
}

void run_transfer_sheet(TransferWindow* tw, const Utilities::WindowRef& parent, Utilities::Window sheet, SheetAction ok,
                        SheetAction cancel) {
  auto running = std::make_shared<RunningSheet>(sheet);
  running->tw = tw;
  running->ok = std::move(ok);
  running->cancel = std::move(cancel);
  sheet.InstallCommandHandler(kHICommandOK, [running](const HICommandExtended&) {
    Finish(running, true);
    return true;
  });
  sheet.InstallCommandHandler(kHICommandCancel, [running](const HICommandExtended&) {
    Finish(running, false);
    return true;
  });
  QWidget* widget = QuoltWidgetOfWindow(sheet.Get());
  if (auto* dialog = qobject_cast<QDialog*>(widget))
    QObject::connect(dialog, &QDialog::rejected, dialog, [running] { Finish(running, false); });
  // A sheet that goes with its window unanswered: nobody is left to answer
  // it, and the caller must not wait for ever.
  QObject::connect(widget, &QObject::destroyed, [running] {
    if (running->answered) return;
    running->answered = true;
    SheetAction cancel_action = std::move(running->cancel);
    running->ok = nullptr;
    running->cancel = nullptr;
    if (cancel_action) cancel_action(running->tw, running->ref);
  });
  sheet.Show(parent);
  sheet.Release();
}
