// The application's help book "Quolt Help": registered at start-up, opened
// at its start page by Help > Quolt Help, and at an anchor by the help
// buttons of errors.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// The system's command of the Help menu's item for the application's book.
constexpr UInt32 kCommandApplicationHelp = FOUR_CHAR_CODE("ahlp");

// Start-up: registers the bundle's help book, gives URL errors their help
// action and installs the handlers of 'ahlp' on the application.
void install_help_book();
