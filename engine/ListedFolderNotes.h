// Three small services of the engine: how a remote file is viewed (as text
// or in the media window), a server search's results shown as a shortcut
// list window, and each listed folder remembered among the recent
// connections.
#pragma once

#include "engine/TransferWindow.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ShortcutRecord.h"

#include <functional>
#include <string>
#include <vector>

// "public.text", "public.audio", "public.video", "public.image" or
// "public.data", by the type registry's entry for the name's extension.
std::string view_type_for_name(const std::string& name);
// True for names (or URLs whose item names) view as audio, video or image.
bool is_media_name(const std::string& name);

// A shortcut list window titled "host:search text" with one record per
// entry of the window's name list, in order.
void show_search_results(TransferWindow* tw);

// Puts the window's listed folder first among the recent connections: one
// record per connection kind, host and user, newest first, no password, at
// most MaxRecentConnections of them; the list is saved at once. A failure
// is logged only.
void note_listed_folder(TransferWindow* tw);
// The name of such a record in the recent-connections menu: "user@host --
// folder", the host with its port when that is not the scheme's default.
std::string recent_connection_title(const RemoteItemSpec& item);

struct ListedFolderHooks {
  // Opens a shortcut list window with the title and the records (appended
  // in order) and shows it; 0 or a failure status. The shortcuts module
  // fills it at start-up (install_search_results_window).
  std::function<OSErr(const std::string& title, const std::vector<ShortcutRecord>& records)> open_shortcut_list_window;
};
ListedFolderHooks& listed_folder_hooks();
