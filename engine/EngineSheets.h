// The password and text sheets the connection engine asks with. The engine
// stands below the windows: it says what to ask, and the sheet itself comes
// from a presenter that the windows install.
#pragma once

#include "engine/TransferWindow.h"

#include <functional>
#include <optional>
#include <string>

using SheetOKHandler = std::function<void(const std::string& text)>;
using SheetCancelHandler = std::function<void()>;

// What a shown sheet asks. Exactly one of ok and cancel runs when it closes.
struct SheetRequest {
  TransferWindow* window = nullptr;  // the sheet's window; null for a plain dialog
  std::string prompt;
  std::string text;     // the field's first text
  bool secure = false;  // the field hides what is typed
  SheetOKHandler ok;
  SheetCancelHandler cancel;
};

// Shows a window's sheet. Empty until the windows install one; until then a
// sheet cannot be shown and counts as cancelled.
using SheetPresenter = std::function<void(SheetRequest request)>;
SheetPresenter SetSheetPresenter(SheetPresenter presenter);

// What the password sheet asks: a secret for the window's connection.
// Exactly one of ok and cancel runs, once.
struct PasswordSheetRequest {
  TransferWindow* window = nullptr;
  std::string text;                   // the field's first text
  bool offer_keychain = false;        // the sheet may keep the answer in the keychain
  bool encrypted = false;             // the connection protects what is sent
  std::optional<std::string> prompt;  // none: the sheet's own prompt for the user and host
  SheetOKHandler ok;
  SheetCancelHandler cancel;
};
// The windows' password sheet; until one is installed the password is asked
// with the plain text sheet.
using PasswordSheetPresenter = std::function<void(PasswordSheetRequest request)>;
PasswordSheetPresenter SetPasswordSheetPresenter(PasswordSheetPresenter presenter);

// The password sheet. allow_save offers the keychain; secure says the
// connection is encrypted; for_spec is the caller's and changes nothing
// here. Without a prompt the sheet asks "Enter password for user %1% on
// %2% ." with the window's user and host.
void ask_password_sheet(TransferWindow* tw, const char* text, bool allow_save, bool for_spec, bool secure,
                        const char* prompt, SheetOKHandler ok, SheetCancelHandler cancel);
// One line of plain text.
void ask_text_sheet(TransferWindow* tw, const char* text, const char* prompt, SheetOKHandler ok,
                    SheetCancelHandler cancel);

// The password sheet for a connection in progress, its answer shown or
// hidden.
void ask_password_text(TransferWindow* tw, const char* text, SheetOKHandler ok, SheetCancelHandler cancel);
void ask_secure_password_text(TransferWindow* tw, const char* text, SheetOKHandler ok, SheetCancelHandler cancel);

// The sheet's answer, kept in the window for its asking state, which is
// woken to read it: the typed text with status 0, or status -128.
void password_sheet_answered(TransferWindow* tw, const std::string& text);
void password_sheet_cancelled(TransferWindow* tw);
// Forgets an earlier answer before a sheet is shown.
void clear_sheet_answer(TransferWindow* tw);
// The sheet's OK and Cancel handlers that store the answer in the window,
// found again by its stream key, so that a sheet outliving its window
// changes nothing.
SheetOKHandler sheet_answer_handler(TransferWindow* tw);
SheetCancelHandler sheet_cancel_handler(TransferWindow* tw);
