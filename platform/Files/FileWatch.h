// Notices of changes to single files: the contents written, or the file
// replaced by a new one of the same name (as editors save). Notices arrive on
// the main run loop, one for each burst of changes, once the file has been
// still for a quarter of a second.
#pragma once

#include <functional>
#include <string>

using FileChangedHandler = std::function<void(const std::string& path)>;

// Watches the file until StopWatchingFileChanges; a second call for the same
// path replaces its handler. False when the file cannot be watched (it does
// not exist, or the system's watch limit is reached).
bool WatchFileChanges(const std::string& path, FileChangedHandler handler);
void StopWatchingFileChanges(const std::string& path);
