// The Put sheet: a choose sheet on a transfer window in which the user picks
// local files and folders to put into the window's folder, with the upload
// format, what to do when a file of that name exists, whether invisible
// files are shown, and the remote name. Accepting hands the choice to the
// completion, which issues the put.
#pragma once

#include "engine/OpenTyped.h"
#include "engine/TransferWindow.h"

// The control numbers of the custom area "Put Files Custom Items" (nib
// "PutItems"), and its own commands.
enum : SInt32 {
  kPutSheetArea = 1,
  kPutSheetFormat = 3,
  kPutSheetIfExists = 4,
  kPutSheetShowInvisible = 5,
  kPutSheetRemoteName = 22,
};
enum : UInt32 {
  kPutSheetReplace = FOUR_CHAR_CODE("Repl"),
  kPutSheetStoreUnique = FOUR_CHAR_CODE("Stou"),
  kPutSheetResume = FOUR_CHAR_CODE("ReUp"),
  kPutSheetShowInvisibleCommand = FOUR_CHAR_CODE("SHWH"),
};

// Shows the Put sheet on the window; the completion runs when the user
// chooses Put, never on Cancel.
void ShowPutSheet(TransferWindow* tw, const PutSheetCompletion& done);

// Lets the engine's put_with_sheet (engine/OpenTyped.h) show this sheet;
// the application calls it at start-up.
void install_put_sheet();
