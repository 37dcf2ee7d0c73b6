/*
 * Keeps one list of shortcut records for the whole program and copies it from and to a preferences
 * block through a temporary handle.
 */
#include "remote/RecentConnections.h"

#include "core/Errors.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/OldPreferences.h"

#include <cstring>

ShortcutRecordList& RecentConnectionsList() {
  // Never freed, so the reference stays valid; when making the list throws, the next call tries
  // again.
  static ShortcutRecordList* list = [] {
    ShortcutRecordList* made = shortcut_list_new();
    if (made == nullptr) ThrowWithReport(OSError(memFullErr));
    shortcut_list_set_sort_key(made, 9);
    return made;
  }();
  return *list;
}

void LoadRecentConnections() {
  LoadPreferences();
  const std::vector<UInt8>& stored = OldRecentConnectionsBlock();
  if (stored.empty()) return;
  Handle block = NewHandle(Size(stored.size()));
  if (block == nullptr) return;
  std::memcpy(*block, stored.data(), stored.size());
  if (shortcut_list_read_block(&RecentConnectionsList(), block) != noErr) shortcut_list_clear(&RecentConnectionsList());
  DisposeHandle(block);
}

void SaveRecentConnections() {
  Handle block = NewHandle(0);
  // A failed allocation becomes memFullErr, so that the save call below gets a status in either
  // case.
  OSErr status = block != nullptr ? shortcut_list_write_block(&RecentConnectionsList(), block) : OSErr(memFullErr);
  std::vector<UInt8> bytes;
  if (status == noErr) bytes.assign(*block, *block + GetHandleSize(block));
  if (block != nullptr) DisposeHandle(block);
  SaveRecentConnectionsBlock(bytes, status);
}
