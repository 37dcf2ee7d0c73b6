/*
 * Translates line ending styles to menu commands and back; 1 to 3 survive the round trip, while
 * style 0 returns as 1.
 */
#include "windows/prefs/LineEndingToCommand.h"

UInt32 LineEndingToCommand(SInt16 style) {
  switch (style) {
    case 2: return FOUR_CHAR_CODE("LEn ");
    case 3: return FOUR_CHAR_CODE("LErn");
    default: return FOUR_CHAR_CODE("LEr ");
  }
}

SInt16 CommandToLineEnding(UInt32 command) {
  switch (command) {
    case FOUR_CHAR_CODE("LEr "): return 1;
    case FOUR_CHAR_CODE("LEn "): return 2;
    case FOUR_CHAR_CODE("LErn"): return 3;
    default: return 0;
  }
}
