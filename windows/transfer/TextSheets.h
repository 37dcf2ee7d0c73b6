// Three sheets of a transfer window: one line of text under a caption of
// the caller's, the Get sheet (a name in the current folder or a URL), and
// the error sheet that shows a failed command with the server's reply.
#pragma once

#include "engine/ConnectionErrors.h"
#include "engine/TransferWindow.h"
#include "ui/SheetRunner.h"

#include <functional>
#include <string>

// The OK action of the enter-text sheet: the window, the sheet, the text.
using TextAction = std::function<void(TransferWindow* tw, const Utilities::WindowRef& sheet, const std::string& text)>;

// The control numbers of "Enter Text Sheet" and "Enter Long Name Sheet".
enum : SInt32 {
  kTextSheetField = 3,
  kTextSheetCaption = 5,
  kTextSheetOK = 7,
  kTextSheetRefusal = 9,
};
// The window property that marks an error sheet (a bool).
constexpr OSType kErrorSheetTag = FOUR_CHAR_CODE("ERRS");
// A name in a command's record keeps at most this many bytes.
constexpr size_t kLongestItemName = 511;

// Shows the sheet on the window and returns at once. OK is enabled only
// while the field holds text.
void enter_text_sheet(TransferWindow* tw, const std::string& initial, const std::string& caption, TextAction ok,
                      SheetAction cancel);

// "Enter the name or URL of the file or folder to get:", starting with the
// name of the one selected item. OK downloads the named item of the current
// folder, or the item a URL names over a connection of its own.
void get_by_name_sheet(TransferWindow* tw);

// The error of a command of the window: a sheet, nothing while an error
// sheet is up already, or an application-modal alert while another sheet
// is up. OK on a sheet of a disconnecting error ends the connection and
// offers a new one.
void show_error_sheet(TransferWindow* tw, SInt32 status, const std::string& reply, bool disconnect);
void show_transfer_window_error(const TransferWindowError& error);

// Keeps the sheet up, with the refusal text (control 9) shown, when its
// OK finds more than `longest` bytes in the field. Installed after
// run_transfer_sheet, so that it answers OK first.
void refuse_text_longer_than(const Utilities::WindowRef& sheet, SInt32 field, size_t longest);

// Makes the connection engine ask its one-line questions with the
// enter-text sheet, and its Get and Open of nothing selected with the Get
// sheet.
void install_text_sheets();
