// Clipboard flavors that other programs read under the desktop's own types.
#pragma once

#include "platform/HIToolbox/DesktopServices.h"

// URLs as the desktop's text/uri-list: one a line, each ended by CR LF.
enum : ScrapFlavorType { kScrapFlavorTypeURIList = FOUR_CHAR_CODE("url ") };
