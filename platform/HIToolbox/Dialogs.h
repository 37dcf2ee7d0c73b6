// Standard alerts and sheets: a message, an explanation and up to four
// buttons (1 default, 2 cancel, 3 other, 4 help). Texts are shown as plain
// text, never as markup.
#pragma once

#include "platform/HIToolbox/Controls.h"

typedef struct OpaqueDialogPtr* DialogRef;
typedef SInt16 DialogItemIndex;
typedef SInt16 AlertType;
typedef void* ModalFilterUPP;

enum : AlertType {
  kAlertStopAlert = 0,
  kAlertNoteAlert = 1,
  kAlertCautionAlert = 2,
  kAlertPlainAlert = 3,
};

enum : DialogItemIndex {
  kAlertStdAlertOKButton = 1,
  kAlertStdAlertCancelButton = 2,
  kAlertStdAlertOtherButton = 3,
  kAlertStdAlertHelpButton = 4,
};

enum : UInt32 {
  kStdCFStringAlertVersionOne = 1,
};

// Button texts that stand for the platform's own "OK" and "Cancel".
#define kAlertDefaultOKText (reinterpret_cast<CFStringRef>(intptr_t(-1)))
#define kAlertDefaultCancelText (reinterpret_cast<CFStringRef>(intptr_t(-1)))

struct AlertStdCFStringAlertParamRec {
  UInt32 version;
  Boolean movable;
  Boolean helpButton;
  CFStringRef defaultText;
  CFStringRef cancelText;
  CFStringRef otherText;
  SInt16 defaultButton;
  SInt16 cancelButton;
  UInt16 position;
  OptionBits flags;
};
typedef AlertStdCFStringAlertParamRec* AlertStdCFStringAlertParamPtr;

OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version);
// An application-modal alert, hidden until RunStandardAlert.
OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert);
// Shows the alert, blocks every other window until a button ends it,
// disposes of it and gives the button's item number.
OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP filterProc, DialogItemIndex* outItemHit);
// A sheet (window class kSheetAlertWindowClass), hidden until
// ShowSheetWindow. A button hides and disposes of it and sends its command
// (kHICommandOK, kHICommandCancel, kHICommandOther) to inNotifyTarget, or to
// the parent window when that is null.
OSStatus CreateStandardSheet(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, EventTargetRef inNotifyTarget,
                             DialogRef* outSheet);

WindowRef GetDialogWindow(DialogRef dialog);
DialogRef GetDialogFromWindow(WindowRef window);
// The item number of the default button (the one Return presses); 0 when
// the dialog has none or is gone.
DialogItemIndex GetDialogDefaultItem(DialogRef dialog);
OSStatus GetDialogItemAsControl(DialogRef inDialog, SInt16 inItemNo, ControlRef* outControl);
