/*
 * Offers the last of the given updates on a sheet of the progress window and, once the user
 * accepts, opens its download and quits. Accepting leads through ConfirmQuitAndGetUpdate, which
 * asks again if closing needs the user's attention, and then through a review that asks the
 * windows to close one after another. The review continues from callbacks, so the window
 * references and the record are captured by value. Refusing at any of these steps closes the
 * progress window.
 */
#include "update/SoftwareUpdate.h"

#include "app/QuitSequence.h"
#include "app/WindowCommands.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "files/LaunchServicesUtilities.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "ui/Alert.h"
#include "ui/Control.h"
#include "ui/IBNib.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr SInt32 kNoTimeOut = -2;

// Runs while the exception is still being handled, because the alert is made from the current one.
// A sheet that the offer itself carries is hidden first.
void UpdateOfferFailed(const Utilities::WindowRef& sheet) {
  if (std::optional<Utilities::WindowRef> carried = sheet.GetSheet()) carried->Hide();
  show_current_exception_alert();
}

void QuitAndGetUpdate(const UpdateRecord& record) {
  // Spread the downloads over the servers that hold the update.
  std::vector<std::string> bases = record.bases;
  // Shuffles in place: each position swaps with itself or a later one. With three bases, i = 0
  // picks from 0 to 2 and i = 1 from 1 to 2. Writing i + 1 < size() keeps an empty list from
  // wrapping round, as size() - 1 would.
  for (size_t i = 0; i + 1 < bases.size(); ++i)
    std::swap(bases[i], bases[i + size_t(std::rand()) % (bases.size() - i)]);
  if (bases.empty()) return;  // never offered so
  // Opening the download is all: the program never runs what it gets.
  OpenURL(bases.front() + record.download);
  CloseUpdateProgressWindow();
  do_quit(kSaveOptionAsk, nullptr, false);
}

void UpdateWindowReviewCancelled() { CloseUpdateProgressWindow(); }

// Asks one window to close and returns; the completion callback calls this again with the next
// window. When no window is left, the download opens and the program quits.
void ReviewNextWindowForUpdate(std::optional<Utilities::WindowRef> window, const Utilities::WindowRef& progress,
                               const UpdateRecord& record, const CallbackErrorContext& context) {
  for (;;) {
    // A window that went while the one before it was asked is passed over.
    if (window && !IsValidWindowPtr(window->Get()))
      window = Utilities::GetFrontWindowOfClass(kDocumentWindowClass, true);
    if (!window) {
      QuitAndGetUpdate(record);
      return;
    }
    // The progress window is passed over, since it has to last until the review ends. The loop
    // then starts again because its successor may be missing as well.
    if (*window == progress) {
      window = window->GetNextWindowOfSameClass(true);
      continue;
    }
    break;
  }
  // The successor is looked up before the request, while this window is still there to be asked
  // for it. It may vanish before its turn, which the check at the top of the loop handles.
  std::optional<Utilities::WindowRef> next = window->GetNextWindowOfSameClass(true);
  request_window_close(
      *window, kSaveOptionAsk, false,
      [next, progress, record, context] {
        context.Run([&] { ReviewNextWindowForUpdate(next, progress, record, context); });
      },
      [](OSStatus) { UpdateWindowReviewCancelled(); });
}

void StartWindowReviewForUpdate(const Utilities::WindowRef& progress, const UpdateRecord& record) {
  CallbackErrorContext context;  // the offer's handler
  ReviewNextWindowForUpdate(Utilities::GetFrontWindowOfClass(kDocumentWindowClass, true), progress, record, context);
}

void ConfirmQuitAndGetUpdate(const Utilities::WindowRef& progress, const Utilities::WindowRef& sheet,
                             const UpdateRecord& record) {
  sheet.Hide();
  // With nothing to ask about, the second sheet and the window review are both left out.
  if (count_close_interactions(kSaveOptionAsk, true).total_needing == 0) {
    QuitAndGetUpdate(record);
    return;
  }
  Utilities::AlertParams params(
      Localize("Review Windows...",
               "Check for update with busy connections or unsaved windows confirmation sheet: review windows button"),
      Localize("Update Later",
               "Check for update with busy connections or unsaved windows confirmation sheet: cancel button"),
      std::nullopt, nullptr, kAlertStdAlertOKButton, kAlertStdAlertCancelButton);
  Utilities::Window confirm = Utilities::CreateStandardSheet(
      kAlertNoteAlert,
      Localize("Quolt must quit before the update is downloaded.",
               "Check for Update (external) with open unsaved windows alert text"),
      Localize("The update will be downloaded in your web browser.",
               "Check for Update (external) with open unsaved windows alert explanation text"),
      params);
  // The sheet's buttons reach the progress window as commands; only the
  // first counts.
  auto pending = std::make_shared<bool>(true);
  progress.InstallCommandHandler([pending, progress, record](const HICommandExtended& command) {
    // Returning false leaves other commands, and a second OK or Cancel, unhandled here. The flag
    // sits behind a shared pointer so that copies of the handler see the same state.
    if (!*pending || (command.commandID != kHICommandOK && command.commandID != kHICommandCancel)) return false;
    *pending = false;
    if (command.commandID == kHICommandOK)
      StartWindowReviewForUpdate(progress, record);
    else
      CloseUpdateProgressWindow();  // later
    return true;
  });
  confirm.Show(progress);
  confirm.Release();
}

}  // namespace

void OfferUpdate(const Utilities::WindowRef& progress, const std::vector<UpdateRecord>& records) {
  if (records.empty()) {
    CloseUpdateProgressWindow();
    return;
  }
  // Copied because the handlers below use the record after this function and the caller's vector
  // are gone.
  const UpdateRecord record = records.back();
  AEInteractWithUser(kNoTimeOut, nullptr, nullptr);
  progress.Show();
  progress.Select();

  Utilities::Window sheet = IBNib("SoftwareUpdate").CreateWindow("Free Update (External)");
  const Utilities::WindowRef sheet_ref = sheet;
  for (SInt32 id : {100, 101}) {
    Utilities::ControlFormat text(sheet.GetControlByID(Utilities::ControlID(id)), false);
    text % record.name;
  }
  // Sized after the update's name has gone into both texts, since the name changes their length.
  sheet.AutoSize();
  {
    CapturedErrorHandlerScope failures(ErrorHandler([sheet_ref] { UpdateOfferFailed(sheet_ref); }));
    // Unlike Later and Skip, this leaves the progress window open, as it carries the next sheet
    // and the review.
    sheet.InstallCommandHandler(kCommandGetUpdate, [progress, sheet_ref, record](const HICommandExtended&) {
      ConfirmQuitAndGetUpdate(progress, sheet_ref, record);
      return true;
    });
    sheet.InstallCommandHandler(kCommandUpdateLater, [sheet_ref](const HICommandExtended&) {
      sheet_ref.Hide();
      CloseUpdateProgressWindow();
      return true;
    });
    sheet.InstallCommandHandler(kCommandUpdateInfo, [record](const HICommandExtended&) {
      OpenURL(record.bases.front() + record.info);
      return true;
    });
    sheet.InstallCommandHandler(kCommandSkipUpdate, [sheet_ref, record](const HICommandExtended&) {
      std::vector<std::string> names = SkippedUpdates.Get();
      names.push_back(record.name);
      std::sort(names.begin(), names.end());
      // std::unique drops only neighbouring duplicates, hence the sort before it. Skipping "a"
      // with "b" and "a" already stored leaves "a", "b".
      names.erase(std::unique(names.begin(), names.end()), names.end());
      SkippedUpdates.Set(names);
      sheet_ref.Hide();
      CloseUpdateProgressWindow();
      return true;
    });
    InstallWindowCommandHandlers(sheet);
  }
  sheet.Show(progress);
  KeepWithUpdateProgressWindow(sheet);  // it goes with the progress window
}
