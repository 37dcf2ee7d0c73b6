/*
 * Puts up the alerts, two-way choices and name prompts that act on a selection, as sheets on a
 * transfer window where possible and as separate windows otherwise. Each presenter builds its
 * window, moves the request's callback into shared storage and lets a command handler deliver the
 * answer later; Confirm, and an alert without a transfer window, wait for the answer instead. In
 * the choice and text windows the handler owns the window it serves, so closing hides it at once
 * and DisposeLater frees it from the event loop.
 */
#include "windows/transfer/SelectionSheets.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "platform/HIToolbox/Controls.h"
#include "prefs/Preferences.h"
#include "ui/Alert.h"
#include "ui/Control.h"
#include "ui/EngineControls.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QCoreApplication>
#include <QRadioButton>
#include <QWidget>

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace {

using Utilities::ControlID;
using Utilities::ControlRef;

// A text that does not fit one value comes back unchanged. With "Replace" and no %1%, boost
// reports too many arguments, and the button simply reads "Replace".
std::string Fill(const std::string& format, const std::string& value) {
  try {
    return (boost::format(format) % value).str();
  } catch (const boost::io::format_error&) {
    return format;
  }
}

// Gives nothing instead of throwing when there is no transfer window; callers then show a window
// that stands alone.
std::optional<Utilities::WindowRef> ParentOf(TransferWindow* tw) {
  if (tw == nullptr) return std::nullopt;
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  if (object == nullptr) return std::nullopt;
  return Utilities::WindowRef(object->nib_window.Get());
}

// A control the nib does not have becomes an empty optional, so the callers can treat each control
// as optional.
std::optional<ControlRef> FindControl(const Utilities::WindowRef& window, SInt32 number) {
  try {
    return window.GetControlByID(ControlID(number));
  } catch (const OSError&) {
    return std::nullopt;
  }
}

// The two radio buttons of the choice control, first and second.
std::vector<QRadioButton*> ChoiceButtons(const ControlRef& choice) {
  std::vector<QRadioButton*> buttons;
  if (QWidget* group = QuoltWidgetOfControl(choice.Get())) {
    for (QRadioButton* button : group->findChildren<QRadioButton*>()) buttons.push_back(button);
    // The order of the object names decides which button is choice 1 and which is choice 2. It is
    // a text comparison, so "10" sorts before "2".
    std::sort(buttons.begin(), buttons.end(),
              [](QRadioButton* a, QRadioButton* b) { return a->objectName() < b->objectName(); });
  }
  return buttons;
}

// Answers 1 unless the second button is checked, also when the buttons are not found.
SInt32 GetChoice(const ControlRef& choice) {
  std::vector<QRadioButton*> buttons = ChoiceButtons(choice);
  return buttons.size() >= 2 && buttons[1]->isChecked() ? 2 : 1;
}

// Any value other than 2 selects the first button. With fewer than two buttons nothing changes.
void SetChoice(const ControlRef& choice, SInt32 value) {
  std::vector<QRadioButton*> buttons = ChoiceButtons(choice);
  if (buttons.size() < 2) return;
  buttons[value == 2 ? 1 : 0]->setChecked(true);
}

// A sheet's window goes once its handler has finished with it.
void DisposeLater(std::shared_ptr<Utilities::Window> window) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [window]() mutable { window.reset(); }, Qt::QueuedConnection);
}

void ShowAlert(SelectionAlertRequest request) {
  AlertType type = request.type == SelectionAlertRequest::kCaution ? kAlertCautionAlert : kAlertNoteAlert;
  std::string default_text =
      request.default_button.empty() ? Localize("OK", "Alert OK button") : request.default_button;
  Utilities::AlertParams params(default_text, request.cancel_button, std::nullopt, {}, kAlertStdAlertOKButton,
                                request.cancel_button ? kAlertStdAlertCancelButton : 0);
  std::optional<std::string> explanation;
  if (!request.explanation.empty()) explanation = request.explanation;
  std::optional<Utilities::WindowRef> parent = ParentOf(request.window);
  if (!parent) {
    Utilities::Window alert = Utilities::CreateStandardAlert(type, request.message, explanation, params);
    // With no window to attach to, this path blocks until the alert is answered and runs the
    // callback before returning.
    if (Utilities::RunStandardAlert(alert, true) == kAlertStdAlertOKButton && request.on_default) request.on_default();
    return;
  }
  Utilities::Window sheet = Utilities::CreateStandardSheet(type, request.message, explanation, params);
  // The sheet's buttons send their commands to the parent window once the
  // sheet is gone; the handler lives there until one arrives.
  auto installed = std::make_shared<EventHandlerRef>(nullptr);
  auto on_default = std::make_shared<std::function<void()>>(std::move(request.on_default));
  *installed = parent->InstallCommandHandler([installed, on_default](const HICommandExtended& command) {
    // Other commands of the parent window must pass through, since this handler sits on the window
    // itself and not on the sheet.
    if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
    // Removed before the callback runs, so that a callback which shows another alert on the same
    // window does not find this handler still answering.
    if (*installed != nullptr) RemoveEventHandler(*installed);
    *installed = nullptr;
    if (command.commandID == kHICommandOK && *on_default) (*on_default)();
    return true;
  });
  sheet.Show(*parent);
  // The sheet is still on screen when this function returns, so the local owner gives it up here.
  sheet.Release();
}

void ShowChoice(SelectionChoiceRequest request) {
  auto sheet = std::make_shared<Utilities::Window>(IBNib("Quolt").CreateWindow(request.sheet));
  std::optional<ControlRef> choice = FindControl(*sheet, 100);
  std::optional<ControlRef> field = FindControl(*sheet, 99);
  std::optional<ControlRef> ok = FindControl(*sheet, 101);
  if (choice) {
    std::vector<QRadioButton*> buttons = ChoiceButtons(*choice);
    for (size_t i = 0; i < buttons.size() && i < 2; ++i)
      if (request.choice_titles[i])
        buttons[i]->setText(QString::fromStdString(Fill(buttons[i]->text().toStdString(), *request.choice_titles[i])));
    // Set before the text handler below is installed, because that handler checks whether the
    // second button is enabled.
    if (buttons.size() >= 2) buttons[1]->setEnabled(request.second_choice_enabled);
    SetChoice(*choice, request.choice);
  }
  if (request.caption)
    if (std::optional<ControlRef> caption = FindControl(*sheet, 98)) caption->SetText(*request.caption);
  if (request.explanation)
    if (std::optional<ControlRef> explanation = FindControl(*sheet, 97)) explanation->SetText(*request.explanation);
  // The button's own title serves as the format, with the requested text put in place of %1%.
  if (request.ok_title && ok) ok->SetText(Fill(ok->GetText(), *request.ok_title));
  if (field && ok) bind_button_to_text_field(*field, *ok);
  if (field && choice && request.choice_for_name) {
    auto follow = request.choice_for_name;
    ControlRef chooser = *choice;
    // Lets the choice follow the name as it is typed. If the callback asks for 2 while the second
    // button is disabled, the first is chosen instead. Returning false leaves the event to other
    // handlers.
    Utilities::InstallTypedEventHandler<Utilities::kEventClassToolkit, Utilities::kEventToolkitTextChanged>(
        *field, [follow, chooser](ControlRef changed) {
          SInt32 wanted = follow(changed.GetText());
          std::vector<QRadioButton*> buttons = ChoiceButtons(chooser);
          if (wanted == 2 && buttons.size() >= 2 && !buttons[1]->isEnabled()) wanted = 1;
          SetChoice(chooser, wanted);
          return false;
        });
  }
  // Comes after all the texts are set, since their lengths affect the size needed.
  if (request.auto_size) sheet->AutoSize();

  auto on_ok = std::make_shared<std::function<void(SInt32, const std::string&)>>(std::move(request.ok));
  // The sheet keeps itself until one of its buttons ends it.
  auto holder = std::make_shared<std::shared_ptr<Utilities::Window>>(sheet);
  // The window owns the handler, and the handler owns the window through holder. Moving the
  // pointer out of holder breaks that circle; without it the window would never be freed.
  sheet->InstallCommandHandler(
      [window = Utilities::WindowRef(sheet->Get()), holder, choice, field, on_ok](const HICommandExtended& command) {
        if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
        // The answer is read while the controls still exist. A sheet without a choice control
        // reports 1, and one without a field reports an empty text.
        SInt32 chosen = choice ? GetChoice(*choice) : 1;
        std::string text = field ? field->GetText() : std::string();
        window.Hide();
        // The move leaves holder empty, so a second command cannot queue the disposal twice.
        if (*holder) DisposeLater(std::move(*holder));
        if (command.commandID == kHICommandOK && *on_ok) (*on_ok)(chosen, text);
        return true;
      });
  std::optional<Utilities::WindowRef> parent = ParentOf(request.window);
  if (parent) {
    sheet->Show(*parent);
  } else {
    // Asked from a window that is not a connection window (a shortcut
    // list): the choice stands alone as a dialog.
    sheet->ChangeClass(kMovableModalWindowClass);
    sheet->Show();
  }
  if (field) sheet->SetKeyboardFocus(*field);
}

void ShowEnterText(EnterTextRequest request) {
  auto dialog = std::make_shared<Utilities::Window>(IBNib("Quolt").CreateWindow("Enter Text Dialog"));
  std::optional<ControlRef> prompt = FindControl(*dialog, 5);
  std::optional<ControlRef> field = FindControl(*dialog, 3);
  std::optional<ControlRef> ok = FindControl(*dialog, 7);
  if (prompt) prompt->SetText(request.prompt);
  if (field && ok) bind_button_to_text_field(*field, *ok);
  Rect bounds = EnterLongNameWindowPosition.Get();
  // Saved bounds are used only if they enclose an area: a rectangle of all zeros fails both
  // comparisons, and the dialog stays where the nib put it.
  if (bounds.bottom > bounds.top && bounds.right > bounds.left) dialog->SetBoundsOnScreen(bounds);
  bindWindowBoundsToPreference(*dialog, EnterLongNameWindowPosition);
  auto on_ok = std::make_shared<std::function<bool(const std::string&)>>(std::move(request.ok));
  auto holder = std::make_shared<std::shared_ptr<Utilities::Window>>(dialog);
  dialog->InstallCommandHandler(
      [window = Utilities::WindowRef(dialog->Get()), holder, field, on_ok](const HICommandExtended& command) {
        if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
        // The callback judges the text: false keeps the dialog open with what was typed, true
        // closes it. Cancel closes it without asking the callback.
        if (command.commandID == kHICommandOK && *on_ok && !(*on_ok)(field ? field->GetText() : std::string()))
          return true;  // stays up for a correction
        window.Hide();
        if (*holder) DisposeLater(std::move(*holder));
        return true;
      });
  dialog->Show();
  if (field) dialog->SetKeyboardFocus(*field);
}

// Blocks until the alert is answered; only the OK button gives true.
bool Confirm(const std::string& question) {
  Utilities::AlertParams params(Localize("OK", "Alert OK button"), Localize("Cancel", "Alert cancel button"),
                                std::nullopt, {}, kAlertStdAlertOKButton, kAlertStdAlertCancelButton);
  Utilities::Window alert = Utilities::CreateStandardAlert(kAlertCautionAlert, question, std::nullopt, params);
  return Utilities::RunStandardAlert(alert, true) == kAlertStdAlertOKButton;
}

}  // namespace

SelectionSheetPresenter install_selection_sheets() {
  // The presenters are matched by position, so their order here must follow that of
  // SelectionSheetPresenter.
  return SetSelectionSheetPresenter(SelectionSheetPresenter{ShowAlert, ShowChoice, ShowEnterText, Confirm});
}
