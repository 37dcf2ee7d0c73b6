// The sheets and dialogs of the commands on the selection, shown for the
// connection engine: standard alert sheets, the choice sheets of the nib
// "Quolt" and its "Enter Text Dialog".
#pragma once

#include "engine/SelectionCommands.h"

// Makes these the engine's selection sheets; gives the presenter before.
SelectionSheetPresenter install_selection_sheets();
