// The go-to-folder and new-folder sheets of a transfer window. Both ask for
// one long line; on a VMS server the field starts with "[.]" and the caret
// inside the brackets. The go-to-folder sheet of a window shows the text
// accepted last in that window, wholly selected.
#pragma once

#include "engine/TransferWindow.h"

// The window property ("GOTO", a std::string) that keeps the text.
constexpr OSType kGotoFolderTag = FOUR_CHAR_CODE("GOTO");

// Each shows its sheet on the window and returns at once.
void goto_folder_sheet(TransferWindow* tw);
void new_folder_sheet(TransferWindow* tw);
