// The one road to every message box: a sheet on a window, or an
// application-modal alert run until a button ends it. Buttons are numbered
// 1 default, 2 cancel, 3 other, 4 help.
#pragma once

#include "core/CFObject.h"
#include "platform/HIToolbox/Dialogs.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>

namespace Utilities {

class AlertParams {
 public:
  // The platform's own "OK" button alone.
  AlertParams();
  AlertParams(const std::string& defaultText, const std::optional<std::string>& cancelText,
              const std::optional<std::string>& otherText, const std::function<void()>& helpFunction,
              SInt16 defaultButton, SInt16 cancelButton);
  AlertParams(const AlertParams& other);
  AlertParams& operator=(const AlertParams& other);

  // Valid as long as this value lives.
  const AlertStdCFStringAlertParamRec& Get() const { return params; }
  const std::function<void()>& GetHelpFunction() const { return helpFunction; }

 private:
  void PointAtTexts();

  AlertStdCFStringAlertParamRec params{};
  std::function<void()> helpFunction;
  Whisper::MCFObject<CFStringRef> defaultText;
  Whisper::MCFObject<CFStringRef> cancelText;
  Whisper::MCFObject<CFStringRef> otherText;
};

// A document-modal sheet, hidden; show it with Show(parent). Its buttons send
// kHICommandOK, kHICommandCancel and kHICommandOther to the parent window.
Window CreateStandardSheet(AlertType type, const std::string& message, const std::optional<std::string>& explanation,
                           const AlertParams& params);
// An application-modal alert, hidden until RunStandardAlert.
Window CreateStandardAlert(AlertType type, const std::string& message, const std::optional<std::string>& explanation,
                           const AlertParams& params);
// Runs the alert until a button ends it and gives the button's number. With
// swallowAppleEvents, Apple events that arrive meanwhile are answered
// unprocessed.
DialogItemIndex RunStandardAlert(Window& alert, bool swallowAppleEvents);

}  // namespace Utilities
