/*
 * Builds standard alerts and sheets as Qt dialogs and carries the pressed button back to the
 * program. CreateAlertDialog makes the widget, its record and its window together and enters the
 * record in LiveDialogs, the set that tells a usable DialogRef from a stale one. From there the
 * two kinds part: an alert is shown by RunStandardAlert, which waits in a nested event loop until
 * DialogItemHit notes the item and quits it, while a sheet's DialogItemHit disposes of the sheet
 * and sends a command event. DisposeDialogRecord ends the record's life and also releases a loop
 * still waiting on it.
 */
#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <unordered_set>

namespace {

std::unordered_set<const void*>& LiveDialogs() {
  static std::unordered_set<const void*> set;
  return set;
}

// Looks the pointer up by address and never dereferences it, so a reference whose record is
// already deleted can still be tested.
bool IsLiveDialog(DialogRef dialog) { return dialog != nullptr && LiveDialogs().count(dialog) != 0; }

QString QStringFrom(CFStringRef text) { return QString::fromStdString(QuoltCFStringToUTF8(text)); }

// The platform's own text for a button given as kAlertDefaultOKText and the like.
QString ButtonText(CFStringRef text, const char* fallback) {
  // The value -1 is a marker and no string, so it must be caught before anything reads through the
  // pointer. With kAlertDefaultOKText the fallback "OK" goes to CopyPlatformText, and the copy it
  // returns is released here.
  if (text != reinterpret_cast<CFStringRef>(intptr_t(-1))) return QStringFrom(text);
  CFStringRef own = hitoolbox::CopyPlatformText(fallback);
  QString result = QStringFrom(own);
  CFRelease(own);
  return result;
}

// Escape presses the cancel button, as it does in every alert; an alert
// whose one button is OK has nothing to cancel, and Escape puts it away
// with that button.
class AlertDialog : public QDialog {
 public:
  AlertDialog() = default;
  DialogRef record = nullptr;

  // QDialog::reject is not called, so Escape does not hide the widget behind the record's back;
  // the click takes the same path as a press with the mouse. Once DisposeDialogRecord has cleared
  // the record, nothing happens.
  void reject() override {
    if (record == nullptr) return;
    if (record->items[kAlertStdAlertCancelButton]) {
      record->items[kAlertStdAlertCancelButton]->click();
      return;
    }
    // With OK and Other but no Cancel, Escape does nothing, since neither choice can be taken for
    // the user.
    if (record->items[kAlertStdAlertOKButton] && !record->items[kAlertStdAlertOtherButton])
      record->items[kAlertStdAlertOKButton]->click();
  }
};

QLabel* PlainLabel(const QString& text, bool bold) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setMinimumWidth(320);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  } else {
    QFont font = label->font();
    // Scaled from the label's own font, so the explanation follows the system's text size: 13
    // points become 11.96.
    font.setPointSizeF(font.pointSizeF() * 0.92);
    label->setFont(font);
  }
  return label;
}

OSStatus CreateAlertDialog(AlertType alertType, CFStringRef error, CFStringRef explanation,
                           const AlertStdCFStringAlertParamRec* param, bool sheet, EventTargetRef notifyTarget,
                           DialogRef* outDialog) {
  // Every check that can fail comes before the first allocation, so an error return leaves nothing
  // to clean up and *outDialog untouched.
  if (outDialog == nullptr || error == nullptr) return paramErr;
  if (alertType < kAlertStopAlert || alertType > kAlertPlainAlert) return paramErr;
  // Lives on this function's stack; param may point at it, so the record must not keep param
  // beyond the call.
  AlertStdCFStringAlertParamRec defaults;
  if (param == nullptr) {
    GetStandardAlertDefaultParams(&defaults, kStdCFStringAlertVersionOne);
    param = &defaults;
  }
  if (param->version != kStdCFStringAlertVersionOne) return paramErr;
  // Qt needs its application object before the first widget is made.
  hitoolbox::EnsureApplication();

  auto* dialogWidget = new AlertDialog;
  dialogWidget->setObjectName(QStringLiteral("QuoltStandardAlert"));
  auto* record = new OpaqueDialogPtr;
  // The widget and its record point at each other: reject() needs the record, and
  // DisposeDialogRecord clears this pointer again before it deletes the record.
  dialogWidget->record = record;
  record->isSheet = sheet;
  record->notifyTarget = notifyTarget;

  auto* outer = new QVBoxLayout(dialogWidget);
  outer->setContentsMargins(20, 16, 20, 16);
  outer->setSpacing(14);
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  QStyle::StandardPixmap icon = alertType == kAlertStopAlert      ? QStyle::SP_MessageBoxCritical
                                : alertType == kAlertCautionAlert ? QStyle::SP_MessageBoxWarning
                                                                  : QStyle::SP_MessageBoxInformation;
  if (alertType != kAlertPlainAlert) {
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("alertIcon"));
    iconLabel->setPixmap(dialogWidget->style()->standardIcon(icon).pixmap(48, 48));
    iconLabel->setAlignment(Qt::AlignTop);
    top->addWidget(iconLabel, 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  QLabel* message = PlainLabel(QStringFrom(error), true);
  message->setObjectName(QStringLiteral("alertMessage"));
  texts->addWidget(message);
  if (explanation != nullptr) {
    QLabel* detail = PlainLabel(QStringFrom(explanation), false);
    detail->setObjectName(QStringLiteral("alertExplanation"));
    texts->addWidget(detail);
  }
  top->addLayout(texts, 1);
  outer->addLayout(top);

  // Help at the far left, the other button next to it, cancel and the
  // default button at the right.
  auto* buttons = new QHBoxLayout;
  // Enters each button in items under its item number, 1 to 4. A slot stays null when its button
  // was not asked for, which the lookups further down rely on.
  auto makeButton = [&](DialogItemIndex item, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("alertButton%1").arg(item));
    // QDialog makes its push buttons auto-default, and then the focused one would take over
    // Return; only the chosen default button gets this back below.
    button->setAutoDefault(false);
    button->setProperty("dialogItem", int(item));
    record->items[item] = button;
    return button;
  };
  if (param->helpButton) {
    QAbstractButton* help = makeButton(kAlertStdAlertHelpButton, QStringLiteral("?"));
    // As wide as it is high, which makes the help button a square.
    help->setFixedWidth(help->sizeHint().height());
    buttons->addWidget(help);
  }
  if (param->otherText != nullptr)
    buttons->addWidget(makeButton(kAlertStdAlertOtherButton, ButtonText(param->otherText, "Don't Save")));
  // The stretch takes up the spare width and so parts the left group from cancel and default.
  buttons->addStretch(1);
  if (param->cancelText != nullptr)
    buttons->addWidget(makeButton(kAlertStdAlertCancelButton, ButtonText(param->cancelText, "Cancel")));
  if (param->defaultText != nullptr)
    buttons->addWidget(makeButton(kAlertStdAlertOKButton, ButtonText(param->defaultText, "OK")));
  // The buttons were made without a parent; joining the dialog's layout makes them its children,
  // to be deleted with it.
  outer->addLayout(buttons);

  // The default and cancel roles may be given to other buttons than 1 and 2.
  if (param->defaultButton >= 1 && param->defaultButton <= 3 && record->items[param->defaultButton]) {
    auto* button = static_cast<QPushButton*>(record->items[param->defaultButton]);
    button->setDefault(true);
    button->setAutoDefault(true);
  }

  // Untitled, a window manager would show the binary's name in its title bar.
  dialogWidget->setWindowTitle(hitoolbox::ProgramName());
  dialogWidget->setModal(false);
  dialogWidget->adjustSize();
  // Set after setModal(false), which would reset the modality. A sheet stays non-modal here.
  if (!sheet) dialogWidget->setWindowModality(Qt::ApplicationModal);

  WindowRef window = hitoolbox::WindowOf(
      dialogWidget, sheet ? WindowClass(kSheetAlertWindowClass) : WindowClass(kMovableAlertWindowClass));
  window->attributes = kWindowCompositingAttribute | kWindowStandardHandlerAttribute;
  window->dialog = record;
  record->window = window;
  // Entered last, when widget, record and window are all linked, so a live record is a complete
  // one.
  LiveDialogs().insert(record);
  *outDialog = record;
  return noErr;
}

}  // namespace

// These values give an alert with the single button OK, which is also the default. Escape then
// finds items[2] and items[3] null and clicks items[1].
OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version) {
  if (param == nullptr || version != kStdCFStringAlertVersionOne) return paramErr;
  *param = AlertStdCFStringAlertParamRec{
      kStdCFStringAlertVersionOne, true, false, kAlertDefaultOKText, nullptr, nullptr, kAlertStdAlertOKButton, 0, 0, 0};
  return noErr;
}

OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert) {
  return CreateAlertDialog(alertType, error, explanation, param, false, nullptr, outAlert);
}

OSStatus CreateStandardSheet(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, EventTargetRef inNotifyTarget,
                             DialogRef* outSheet) {
  return CreateAlertDialog(alertType, error, explanation, param, true, inNotifyTarget, outSheet);
}

OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP, DialogItemIndex* outItemHit) {
  if (!IsLiveDialog(inAlert) || inAlert->isSheet) return paramErr;
  // A loop already set means the alert is running further up the stack; a second run would
  // overwrite the pointer the first one waits on.
  if (inAlert->loop != nullptr) return paramErr;
  WindowRef window = inAlert->window;
  QWidget* widget = window->widget;
  widget->show();
  widget->raise();
  widget->activateWindow();
  QEventLoop loop;
  // The record borrows a loop on this stack, so the pointer is cleared below once exec() has
  // returned.
  inAlert->loop = &loop;
  loop.exec();
  // DisposeDialogRecord also quits the loop, and by then the record is deleted. This test must
  // come before any other use of inAlert.
  if (!IsLiveDialog(inAlert)) return errInvalidWindowRef;  // disposed of while it ran
  inAlert->loop = nullptr;
  // Copied out before the window is disposed of, so that nothing is read from the record
  // afterwards.
  DialogItemIndex hit = inAlert->hit;
  // The alert is the platform's to dispose of.
  DisposeWindow(window);
  if (outItemHit) *outItemHit = hit;
  return noErr;
}

WindowRef GetDialogWindow(DialogRef dialog) { return IsLiveDialog(dialog) ? dialog->window : nullptr; }

DialogRef GetDialogFromWindow(WindowRef window) { return hitoolbox::IsLiveWindow(window) ? window->dialog : nullptr; }

DialogItemIndex GetDialogDefaultItem(DialogRef dialog) {
  if (!IsLiveDialog(dialog)) return 0;
  for (DialogItemIndex item = 1; item <= 4; ++item)
    if (auto* button = qobject_cast<QPushButton*>(dialog->items[item]); button != nullptr && button->isDefault())
      return item;
  return 0;
}

OSStatus GetDialogItemAsControl(DialogRef inDialog, SInt16 inItemNo, ControlRef* outControl) {
  if (!IsLiveDialog(inDialog) || outControl == nullptr) return paramErr;
  // The range is checked before the index is used; an item in range whose button was not made
  // gives the same error.
  if (inItemNo < 1 || inItemNo > 4 || inDialog->items[inItemNo] == nullptr) return errUnknownControl;
  *outControl = QuoltControlFromWidget(inDialog->items[inItemNo]);
  return noErr;
}

namespace hitoolbox {

// The application's name as its bundle gives it ("Quolt").
QString ProgramName() {
  CFStringRef key = CFStringCreateWithCString(nullptr, "CFBundleName", kCFStringEncodingUTF8);
  CFTypeRef value =
      CFBundleGetMainBundle() != nullptr ? CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), key) : nullptr;
  CFRelease(key);
  // The value is borrowed from the bundle and not released. A property list may hold any type
  // under the key, so the type is checked before the cast.
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
    QString name = QStringFrom(static_cast<CFStringRef>(value));
    if (!name.isEmpty()) return name;
  }
  return QCoreApplication::applicationName();
}

// An alert only notes the item and lets RunStandardAlert do the disposing. A sheet has no caller
// waiting, so it is taken down here and its answer goes out as an event.
void DialogItemHit(DialogRef dialog, DialogItemIndex item) {
  if (!dialog->isSheet) {
    dialog->hit = item;
    if (dialog->loop) dialog->loop->quit();
    return;
  }
  // Help is no answer: the sheet stays up and no command is sent.
  if (item == kAlertStdAlertHelpButton) return;
  WindowRef sheet = dialog->window;
  // Target and parent are read now, because the record and the sheet are not to be used after
  // DisposeWindow.
  EventTargetRef target = dialog->notifyTarget;
  if (target == nullptr && sheet->sheetParent != nullptr) target = &sheet->sheetParent->target;
  UInt32 command = item == kAlertStdAlertOKButton       ? kHICommandOK
                   : item == kAlertStdAlertCancelButton ? kHICommandCancel
                                                        : kHICommandOther;
  // The sheet goes first, so that the command may show another one.
  if (sheet->sheetParent != nullptr) HideSheetWindow(sheet);
  DisposeWindow(sheet);
  if (target == nullptr) return;
  HICommandExtended record{};
  record.commandID = command;
  EventRef process = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone, &process);
  SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof record, &record);
  SendEventToEventTarget(process, target);
  ReleaseEvent(process);
}

void DisposeDialogRecord(DialogRef dialog) {
  // A second call for the same record ends here, so it is deleted only once.
  if (!IsLiveDialog(dialog)) return;
  if (dialog->loop) dialog->loop->quit();
  // The widget may outlive the record; without this a late Escape would make reject() read freed
  // memory.
  if (dialog->window && dialog->window->widget) static_cast<AlertDialog*>(dialog->window->widget)->record = nullptr;
  LiveDialogs().erase(dialog);
  delete dialog;
}

}  // namespace hitoolbox
