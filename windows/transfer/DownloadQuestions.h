// What a download asks the user on a transfer window: the folder sheet that
// asks where downloaded items go when no download folder is set (or it is
// gone), and the question whether a file that is not in the format its name
// promised is fetched again without decoding.
#pragma once

#include "engine/TransferWindow.h"

#include <functional>
#include <string>

// Shows the choose-folder sheet on the window; chosen runs with the folder
// picked, cancelled when the user cancels. A window without a view of its
// own cannot show a sheet: that counts as cancelled.
void choose_download_folder_sheet(TransferWindow* tw, const std::string& message,
                                  const std::function<void(SInt16 vref, SInt32 dirid)>& chosen,
                                  const std::function<void()>& cancelled);

// Lets the engine ask these questions: the folder sheet of a Get, of a
// download started in a window and of a folder download, the yes/no alert,
// and whether the application is in the background (in_background) so that
// a download waiting for the user waits until it comes forward. The
// application calls it at start-up.
void install_download_questions(std::function<bool()> in_background);
