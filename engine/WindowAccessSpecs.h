// The access specs of what a transfer window shows: its folder, its items,
// its selection and the copy of a command's name list, built from the
// window's record (host, user, password, connection kind, protection, the
// folders and the listing flags).
#pragma once

#include "engine/TransferWindow.h"
#include "remote/ItemAccessSpec.h"

#include <optional>
#include <string>
#include <vector>

// Whether folder paths on a server take a trailing "/": not on VMS (2),
// VM/CMS (4), DCTS (5), MVS (15) and pSOS (17).
bool tw_item_state_hook(SInt32 server_type);

// A path of the window's connection: made relative to home_dir (and made
// absolute again with complete_path), "/" after a folder's path where the
// server takes one; SFTP for connection kind 3, else FTP with the security
// of the connection kind and protection flag. The password is always there,
// empty or not. Throws RemoteItemSpec::URLParseError for a host that is not
// one.
ItemAccessSpec ItemAccessSpecForTransferWindowPath(const TransferWindow* inTransferWindow, const std::string& path,
                                                   bool is_folder, bool complete_path);

// The connection's settings as a window holds them, for a connection that
// has no window yet.
struct ConnectionSettings {
  std::string host;  // a host name or address, optionally ":" and a port
  std::string user;
  std::string password;
  SInt32 conn_kind = kConnFTP;
  UInt8 protect = 0;
};
// The login folder of the connection.
ItemAccessSpec ItemAccessSpecForConnection(const ConnectionSettings& settings);

// The folder whose listing the window shows (list_dir while a listing is or
// was valid, else work_dir in the changing-folder state). The plain form
// fails an assertion without either; the optional form gives nothing.
ItemAccessSpec ItemAccessSpecForTransferWindowLocation(const TransferWindow* inTransferWindow, bool complete_path);
std::optional<ItemAccessSpec> OptionalItemAccessSpecForTransferWindowLocation(const TransferWindow* inTransferWindow,
                                                                              bool complete_path);
// The working folder; work_dir_valid is required (or nothing, in the
// optional form).
ItemAccessSpec ItemAccessSpecForTransferWindowCurrentLocation(const TransferWindow* inTransferWindow,
                                                              bool complete_path);
std::optional<ItemAccessSpec> OptionalItemAccessSpecForTransferWindowCurrentLocation(
    const TransferWindow* inTransferWindow, bool complete_path);

// A named item of the shown folder (of the working folder in the
// changing-folder state). ItemFolderKnown: whether that folder is known;
// the item's access description cannot be made without it.
bool ItemFolderKnown(const TransferWindow* inTransferWindow);
ItemAccessSpec ItemAccessSpecForTransferWindowItem(const TransferWindow* inTransferWindow, const std::string& name,
                                                   bool is_folder, bool complete_path);
// The item the current command step works on (cur_name).
ItemAccessSpec ItemAccessSpecForCurrentTransferWindowItem(const TransferWindow* inTransferWindow, bool complete_path);
// The first selected item; std::range_error "No item is selected" without
// one.
ItemAccessSpec ItemAccessSpecForSelectedTransferWindowItem(const TransferWindow* inTransferWindow, bool complete_path);
// One spec per selected item, in selection order; none for no selection.
std::vector<ItemAccessSpec> ItemAccessSpecsForSelectedTransferWindowItems(const TransferWindow* inTransferWindow,
                                                                          bool complete_path);
// One spec per item of the name-list copy (aux_list), inside the working
// folder when it is known, else the shown folder.
std::vector<ItemAccessSpec> ItemAccessSpecsForTransferWindowNamelistCopy(const TransferWindow* inTransferWindow,
                                                                         bool complete_path);

// One entry of a folder listing, with the folder's session options.
ItemAccessSpec ItemAccessSpecForFolderEntry(const ItemAccessSpec& folder, const item_rec& entry);

// A window's folder and items as URL texts (UTF-8) and shortcut records.
// The URL of the working folder, with the password when asked.
std::string location_url(const TransferWindow* tw, bool with_password);
// The URL of a named item of the shown folder, without the password.
std::string item_url(const TransferWindow* tw, const std::string& name);
// A cleared record of a path of the window's connection (not marked as a
// folder): named after the path's item, or its host for the login folder.
void shortcut_record_for_path(const std::string& path, const TransferWindow* tw, ShortcutRecord* record);
// A record of an item of the window's working folder, named after the item.
void shortcut_record_for_folder_entry(const item_rec& item, const TransferWindow* tw, ShortcutRecord* record);
// The item a dropped or scripted shortcut stands for: the record's date,
// size, kind, connection kind and protection, and its URL as the name. The
// other fields stay as the caller cleared them.
void item_from_shortcut_record(const ShortcutRecord& record, item_rec* item);
