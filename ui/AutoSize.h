// Auto-sizing: windows are drawn with English texts; once their texts are
// localized or filled in, the controls are laid out again from their ideal
// sizes, keeping the arrangement and the smallest gaps of the nib
// (ControlRef::AutoSize, WindowRef::AutoSize).
#pragma once

#include "core/LogStream.h"
#include "ui/Control.h"

namespace Utilities {

// The named debug log of auto-sizing, off at start.
LogStream& WindowAutoSizeLog();

// Control properties (creator 'UTLS') that auto-sizing reads.
constexpr OSType kIgnoreInAutoSizeTag = FOUR_CHAR_CODE("IASZ");
constexpr OSType kAutoSizeToTextTag = FOUR_CHAR_CODE("ASTH");
constexpr OSType kAutoSizeKeepsSizeTag = FOUR_CHAR_CODE("DFAT");

}  // namespace Utilities
