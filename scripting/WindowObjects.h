// Windows as scripts name them ('cwin'): found by position or title, their
// bounds, position in the window list, visibility and zoom read and set.
#pragma once

#include "scripting/Tokens.h"

// A window's properties; a token that is no property answers the window by
// name.
OSErr GetWindowProperty(const TokenRecord& token, AEDesc* result);
OSErr SetWindowProperty(const TokenRecord& token, const AEDesc* data);
// Moves the window to the position among what CountWindows(kind) counts:
// 1 selects it, a later position sends it behind that window (past the end:
// to the back), an earlier one brings it just behind the one before.
void MoveWindowToIndex(WindowRef window, long index, SInt16 kind);
