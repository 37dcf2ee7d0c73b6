// Shortcuts as scripts name them: the rows of shortcut list windows.
#pragma once

#include "remote/ShortcutRecord.h"
#include "scripting/Tokens.h"

// The shortcut shown at the token's row of its window; errAENoSuchObject
// when the window is no shortcut list or the row shows none.
OSErr ShortcutRecordForToken(const TokenRecord& token, ShortcutRecord* record);
