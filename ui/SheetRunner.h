// Every auxiliary sheet of a transfer window runs through here: its OK and
// Cancel commands are tied to two actions and the sheet is shown on the
// window. The sheet is hidden before its action runs, so an action may open
// the next sheet on the same window, and an action that throws leaves no
// sheet on the screen.
#pragma once

#include "engine/TransferWindow.h"
#include "ui/Window.h"

#include <functional>

// An OK or Cancel action of a sheet: the transfer window and the sheet.
using SheetAction = std::function<void(TransferWindow* tw, const Utilities::WindowRef& sheet)>;

// An action for a sheet without a cancel action of its own.
SheetAction no_sheet_action();

// Shows the sheet (just made from its nib; the runner takes it over) on
// parent, the transfer window's window. "ok  " runs ok and "not!" runs
// cancel; Escape counts as Cancel, and so does the sheet going away with
// its window before it was answered. Only one of the two ever runs, once.
// The sheet is released after its action.
void run_transfer_sheet(TransferWindow* tw, const Utilities::WindowRef& parent, Utilities::Window sheet, SheetAction ok,
                        SheetAction cancel);
