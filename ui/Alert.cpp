/*
 * Turns strings and an AlertParams value into a platform dialog wrapped as a Window, and runs the
 * modal kind to its end. Both creation functions share one helper that takes the platform call as
 * an argument, then wires the help button if the parameters ask for one. AlertParams owns the
 * button texts while the platform record inside it holds bare references to them, so each copy has
 * to aim its record at its own texts. An alert is created first and run afterwards, and a
 * successful run leaves the wrapper without a window.
 */
#include "ui/Alert.h"

#include "core/toolbox/UCarbonToolbox.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"

namespace Utilities {

namespace {

// No text and an empty text stay apart: the first gives a default-made holder, the second a holder
// of a string with no characters.
Whisper::MCFObject<CFStringRef> OptionalText(const std::optional<std::string>& text) {
  if (!text) return {};
  return Whisper::MakeCFString(*text);
}

// Puts the help button on the default button's row, as far from the left
// edge as from the bottom.
void PrepareHelpButton(DialogRef dialog, const std::function<void()>& helpFunction) {
  ::ControlRef rawHelp = nullptr;
  ::ControlRef rawDefault = nullptr;
  ThrowIfOSStatus(GetDialogItemAsControl(dialog, kAlertStdAlertHelpButton, &rawHelp));
  ControlRef help(rawHelp);
  // The handler captures the function by value, so it may be called after the AlertParams it came
  // from is gone. Returning true marks the hit as handled.
  help.InstallControlHitHandler(help, [helpFunction](ControlRef, EventRef) {
    helpFunction();
    return true;
  });
  ThrowIfOSStatus(GetDialogItemAsControl(dialog, kAlertStdAlertOKButton, &rawDefault));
  Rect helpBounds = help.GetBounds();
  Rect defaultBounds = ControlRef(rawDefault).GetBounds();
  if (helpBounds.top == defaultBounds.top) return;
  WindowRef window(GetDialogWindow(dialog));
  Rect port = window.GetBounds(kWindowGlobalPortRgn);
  short windowHeight = short(port.bottom - port.top);
  short height = short(helpBounds.bottom - helpBounds.top);
  short width = short(helpBounds.right - helpBounds.left);
  Rect moved{defaultBounds.top, 0, short(defaultBounds.top + height), 0};
  // The gap below the moved button becomes its left inset. In a window 200 high, with the default
  // button's top at 160 and a help button 20 high, the bottom is 180 and left is 200 - 180 = 20.
  // Only the height of the global bounds is used, so the window's place on the screen does not
  // matter.
  moved.left = short(windowHeight - moved.bottom);
  moved.right = short(moved.left + width);
  help.SetBounds(moved);
}

using Creator = OSStatus (*)(AlertType, CFStringRef, CFStringRef, const AlertStdCFStringAlertParamRec*, DialogRef*);

// The sheet call takes an event target that the alert call lacks; dropping it here lets both fit
// the Creator signature.
OSStatus CreateSheet(AlertType type, CFStringRef message, CFStringRef explanation,
                     const AlertStdCFStringAlertParamRec* params, DialogRef* out) {
  return ::CreateStandardSheet(type, message, explanation, params, nullptr, out);
}

Window Create(Creator create, AlertType type, const std::string& message, const std::optional<std::string>& explanation,
              const AlertParams& params) {
  // Both holders live to the end of the function, so the raw references given to create stay valid
  // during the call.
  Whisper::MCFObject<CFStringRef> messageText = Whisper::MakeCFString(message);
  Whisper::MCFObject<CFStringRef> explanationText = OptionalText(explanation);
  DialogRef dialog = nullptr;
  ThrowIfOSStatus(create(type, messageText.Get(), explanationText.Get(), &params.Get(), &dialog));
  Window window(GetDialogWindow(dialog));
  if (params.Get().helpButton) PrepareHelpButton(dialog, params.GetHelpFunction());
  return window;
}

}  // namespace

AlertParams::AlertParams() {
  ThrowIfOSStatus(GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne));
  params.movable = true;
}

AlertParams::AlertParams(const std::string& defaultText_, const std::optional<std::string>& cancelText_,
                         const std::optional<std::string>& otherText_, const std::function<void()>& helpFunction_,
                         SInt16 defaultButton, SInt16 cancelButton)
    : defaultText(Whisper::MakeCFString(defaultText_)),
      cancelText(OptionalText(cancelText_)),
      otherText(OptionalText(otherText_)) {
  // Fills the whole record with defaults, so it has to come before the assignments below, which it
  // would otherwise undo.
  ThrowIfOSStatus(GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne));
  params.movable = true;
  PointAtTexts();
  // An empty function means no help button, and Create then leaves out PrepareHelpButton.
  params.helpButton = bool(helpFunction_);
  params.defaultButton = defaultButton;
  params.cancelButton = cancelButton;
  helpFunction = helpFunction_;
}

AlertParams::AlertParams(const AlertParams& other)
    : params(other.params),
      helpFunction(other.helpFunction),
      defaultText(other.defaultText),
      cancelText(other.cancelText),
      otherText(other.otherText) {
  // The copied record still refers to the other value's texts. A default-made value holds none,
  // and its record keeps the platform's own default button text, which re-aiming would overwrite.
  if (defaultText) PointAtTexts();
}

AlertParams& AlertParams::operator=(const AlertParams& other) {
  params = other.params;
  helpFunction = other.helpFunction;
  defaultText = other.defaultText;
  cancelText = other.cancelText;
  otherText = other.otherText;
  if (defaultText) PointAtTexts();
  return *this;
}

// The record only borrows the texts this value holds.
void AlertParams::PointAtTexts() {
  params.defaultText = defaultText.Get();
  params.cancelText = cancelText.Get();
  params.otherText = otherText.Get();
}

Window CreateStandardSheet(AlertType type, const std::string& message, const std::optional<std::string>& explanation,
                           const AlertParams& params) {
  return Create(CreateSheet, type, message, explanation, params);
}

Window CreateStandardAlert(AlertType type, const std::string& message, const std::optional<std::string>& explanation,
                           const AlertParams& params) {
  return Create(::CreateStandardAlert, type, message, explanation, params);
}

DialogItemIndex RunStandardAlert(Window& alert, bool swallowAppleEvents) {
  EventHandlerRef swallower = nullptr;
  if (swallowAppleEvents) {
    swallower = InstallTypedEventHandler<kEventClassAppleEvent, kEventAppleEvent>(EventTarget::GetApplicationTarget(),
                                                                                  [] { return true; });
  }
  HiliteMenu(0);
  DialogItemIndex item = 0;
  OSStatus status = ::RunStandardAlert(UCarbon::GetDialogFromWindow(alert.Get()), nullptr, &item);
  // Removed before the status is checked, so that a failed run does not leave the application
  // swallowing Apple events.
  if (swallower != nullptr) RemoveEventHandler(swallower);
  // On failure this throws before the Release below, and the wrapper keeps its window.
  ThrowIfOSStatus(status);
  alert.Release();  // the platform disposed of it
  return item;
}

}  // namespace Utilities
