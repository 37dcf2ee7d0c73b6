// Notices that something in a folder changed: an entry made, removed or
// renamed. A folder that does not exist yet is waited for: its nearest
// existing parent is watched until it shows up. Notices arrive on the main
// run loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

using FolderChangedHandler = std::function<void(const std::string& folder)>;

// Watches the folders until StopWatchingFolderChanges; the handler hears the
// folder concerned. False when none of them could be watched.
bool WatchFolderChanges(const std::vector<std::string>& folders, FolderChangedHandler handler);
void StopWatchingFolderChanges();
