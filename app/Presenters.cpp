/*
 * Puts the connection engine's alerts, questions and sheets on screen. install_presenters hands
 * the functions of the unnamed namespace to the engine's setters, so the engine can call them
 * without knowing the window classes. Alerts run to an answer before their function returns, and
 * the questions among them report it as a bool; the host-key sheet answers through a callback
 * instead. Sheets go to the connection's window, which WindowOf looks up and which may be null.
 */
#include "app/Presenters.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "engine/EngineSheets.h"
#include "engine/MirrorDocuments.h"
#include "engine/SSHPrompts.h"
#include "engine/SelectionCommands.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/MacWindows.h"
#include "ui/Alert.h"
#include "ui/HostKeySheet.h"
#include "ui/TextEntrySheet.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/PasswordSheet.h"
#include "windows/transfer/SelectionSheets.h"
#include "windows/transfer/TextSheets.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QApplication>
#include <QWidget>

namespace {

// The window on screen of a connection, or null when it has none (yet).
::WindowRef WindowOf(TransferWindow* tw) {
  if (tw == nullptr) return nullptr;
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  // A null covers two cases: the connection holds no window object, or it holds one of another
  // class. The handle returned below can still be null itself, so callers test the result.
  if (object == nullptr) return nullptr;
  return object->nib_window.Get();
}

void ShowNote(TransferWindow*, const std::string& message, const std::string& informative) {
  std::optional<std::string> explanation;
  // An empty text becomes no explanation at all, not an empty one.
  if (!informative.empty()) explanation = informative;
  Utilities::Window alert =
      Utilities::CreateStandardAlert(kAlertNoteAlert, message, explanation, Utilities::AlertParams());
  Utilities::RunStandardAlert(alert, true);
}

// The help action of the error, when it has one, on the alert's Help button.
void ShowExceptionAlert(TransferWindow*, const ErrorDescription& description) {
  Utilities::AlertParams params(Localize("OK", "Error alert: OK button"), std::nullopt, std::nullopt,
                                description.help_action, kAlertStdAlertOKButton, 0);
  Utilities::Window alert =
      Utilities::CreateStandardAlert(kAlertNoteAlert, description.text, description.detail, params);
  Utilities::RunStandardAlert(alert, true);
}

bool AskSecurityWarning(const std::string& message, const std::string& help_anchor) {
  std::function<void()> help;
  // The anchor is copied into the action, because the parameter is only a reference. With an empty
  // anchor the function stays empty and the alert gets no help action.
  if (!help_anchor.empty()) help = [help_anchor] { openHelpAnchor(help_anchor); };
  Utilities::AlertParams params(Localize("Disconnect", "Security warning: Disconnect button"),
                                Localize("Ignore", "Security warning: Ignore button"), std::nullopt, help,
                                kAlertStdAlertOKButton, kAlertStdAlertCancelButton);
  Utilities::Window alert = Utilities::CreateStandardAlert(kAlertCautionAlert, message, std::nullopt, params);
  // Anything but an explicit Ignore counts as Disconnect, the safe answer.
  return Utilities::RunStandardAlert(alert, true) != kAlertStdAlertCancelButton;
}

void BringForward(TransferWindow* tw) {
  if (::WindowRef window = WindowOf(tw)) {
    if (QWidget* widget = QuoltWidgetOfWindow(window)) {
      widget->raise();
      widget->activateWindow();
    }
  }
}

// Before a mirror that deletes items starts without its window.
bool ConfirmStrayDeletion(const std::string& message, const std::string& informative) {
  // Delete Strays takes the OK position, yet both button arguments name Cancel, whereas the
  // security warning names OK first.
  Utilities::AlertParams params(Localize("Delete Strays", "Mirror document stray warning: go on button"),
                                Localize("Cancel", "Mirror document stray warning: cancel button"), std::nullopt, {},
                                kAlertStdAlertCancelButton, kAlertStdAlertCancelButton);
  Utilities::Window alert = Utilities::CreateStandardAlert(kAlertCautionAlert, message, informative, params);
  // Only an explicit choice deletes anything.
  return Utilities::RunStandardAlert(alert, true) == kAlertStdAlertOKButton;
}

// Unlike the host-key question below, this request goes on without a window: the sheet function
// then gets a null parent.
void ShowSheet(SheetRequest request) {
  Utilities::TextEntrySheetParams params{request.prompt, request.text, request.secure, request.ok, request.cancel};
  Utilities::ShowTextEntrySheet(WindowOf(request.window), std::move(params));
}

// The answer is either called here with false or moved into the sheet, so it must not be used
// after the last line.
void ShowHostKey(TransferWindow* tw, const std::string& message, const std::string& anchor, HostKeyAnswer answer) {
  ::WindowRef window = WindowOf(tw);
  if (window == nullptr) {
    // Nowhere to ask: the host is refused, never accepted unseen.
    answer(false);
    return;
  }
  Utilities::ShowHostKeySheet(Utilities::WindowRef(window), message, anchor, std::move(answer));
}

}  // namespace

void install_presenters() {
  SetAlertPresenter(AlertPresenter{ShowNote, AskSecurityWarning, BringForward});
  SetSheetPresenter(ShowSheet);
  SetExceptionAlertPresenter(ShowExceptionAlert);
  SetHostKeySheetPresenter(ShowHostKey);
  // The hooks are a shared object held by reference: only the two members assigned here change,
  // and open_mirror_window is left as it was.
  MirrorDocumentHooks& mirror = mirror_document_hooks();
  // The modifier keys are read when the hook is called, not when it is installed.
  mirror.option_key_down = [] { return (GetCurrentKeyModifiers() & optionKey) != 0; };
  mirror.confirm_stray_deletion = ConfirmStrayDeletion;
  install_selection_sheets();
  install_password_sheet();
  // Questions of a window's own go to its enter-text sheet; the others to
  // the plain sheet above.
  install_text_sheets();
}
