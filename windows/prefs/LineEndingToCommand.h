// Line ending styles and the commands of their pop-up.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

// 2 'LEn ', 3 'LErn', any other style 'LEr '.
UInt32 LineEndingToCommand(SInt16 style);
// 'LEr ' 1, 'LEn ' 2, 'LErn' 3; nothing for another command.
SInt16 CommandToLineEnding(UInt32 command);
