#include "scripting/ShortcutObjects.h"

#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"

OSErr ShortcutRecordForToken(const TokenRecord& token, ShortcutRecord* record) {
  BookmarkWindow* window = token.window != nullptr ? shortcut_list_window_record(token.window) : nullptr;
  if (window == nullptr || token.index < 1) return errAENoSuchObject;
  return shortcut_record_at_row(token.index, record, window) ? OSErr(noErr) : OSErr(errAENoSuchObject);
}
