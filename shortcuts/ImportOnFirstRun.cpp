/*
 * Runs two independent imports in separate try blocks for a fresh shortcuts file, so an exception
 * in one does not stop the other.
 */
#include "shortcuts/ImportOnFirstRun.h"

#include "core/ErrorHandling.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "shortcuts/ImportBookmarkFolders.h"
#include "shortcuts/ImportFavorites.h"

void import_shortcuts_on_first_run(BookmarkWindow* main_window, bool shortcuts_file_created) {
  if (main_window == nullptr || !shortcuts_file_created || HaveAutomaticallyImportedShortcuts.Get()) return;
  try {
    import_bookmark_folders(main_window);
  } catch (...) {
    LogCurrentException();
  }
  try {
    ImportFavorites(main_window);
  } catch (...) {
    LogCurrentException();
  }
  // Set even after a failure, so a failed import is not tried again at the next start.
  HaveAutomaticallyImportedShortcuts.Set(true);
  SavePreferences();
}
