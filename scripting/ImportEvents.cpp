/*
 * Runs the two import events on the Shortcuts window: each handler looks up the window's record
 * and passes it to its importer.
 */
#include "scripting/ImportEvents.h"

#include "core/ErrorHandling.h"
#include "shortcuts/ImportBookmarkFolders.h"
#include "shortcuts/ImportFavorites.h"
#include "shortcuts/ShortcutListWindow.h"

namespace {

BookmarkWindow* ShortcutsWindowRecord() {
  return sShortcutsWindow != nullptr ? shortcut_list_window_record(sShortcutsWindow) : nullptr;
}

}  // namespace

OSErr HandleImportFavorites(const AppleEvent*, AppleEvent*, SRefCon) {
  // An exception must not pass through the Apple Event dispatcher that called this handler, so it
  // ends here in the log.
  try {
    if (BookmarkWindow* window = ShortcutsWindowRecord()) ImportFavorites(window);
  } catch (...) {
    LogCurrentException();
  }
  return noErr;
}

OSErr HandleImportBookmarks(const AppleEvent*, AppleEvent*, SRefCon) {
  try {
    if (BookmarkWindow* window = ShortcutsWindowRecord()) import_bookmark_folders(window);
  } catch (...) {
    LogCurrentException();
  }
  return noErr;
}
