/*
 * Turns the connection fields and folder paths of a window record into access specs, and those
 * specs into URLs and shortcut records. Single paths are shaped by
 * ItemAccessSpecForTransferWindowPath and reach SpecFor, which parses the host and attaches the
 * session options. Lists of items take another way: one location spec is built for the folder, and
 * ItemAccessSpecForFolderEntry derives a spec from it for each row. The record is read and never
 * changed; its listing flags, work_dir_valid and quolt_state decide which folder counts, and the
 * functions differ in that choice. Callers must have a valid folder first, or ask through the
 * optional forms.
 */
#include "engine/WindowAccessSpecs.h"

#include "core/Assertions.h"
#include "core/Errors.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "engine/RemotePathRules.h"
#include "net/ListingRowConversions.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"
#include "remote/SessionOptions.h"

#include <stdexcept>

QUOLT_ERROR_TYPE_CHAIN(std::range_error, "!std::exception!!std::runtime_error!!std::range_error!!");

namespace {

// Plain FTP and SFTP both fall through to no authentication; any nonzero protect asks for
// protection of both kinds, whatever the connection kind.
SessionOptions OptionsFor(SInt32 conn_kind, UInt8 protect) {
  SInt32 authentication = conn_kind == kConnFTPKerberosIV ? SessionOptions::kAuthKerberosIV
                          : conn_kind == kConnFTPGSSAPI   ? SessionOptions::kAuthGSSAPI
                                                          : SessionOptions::kAuthNone;
  return SessionOptions(authentication, protect ? SessionOptions::kProtectionBoth : SessionOptions::kProtectionClear,
                        0);
}

ItemAccessSpec SpecFor(const std::string& host_text, const std::string& user, const std::string& password,
                       SInt32 conn_kind, UInt8 protect, const std::string& path, bool is_folder) {
  // The host text may carry a port, so the item takes host and port from the parsed address and
  // not from the text itself.
  HostAddress address(ProtocolForConnectionType(conn_kind), host_text);
  RemoteItemSpec item(address.GetProtocol(), address.GetHost(), address.GetPort(), user, password, path);
  // The folder mark is set apart from the path: on a server that takes no trailing "/", the path
  // alone would not show that it names a folder.
  item.GetInfo().SetIsFolder(is_folder);
  return ItemAccessSpec(item, OptionsFor(conn_kind, protect));
}

// An item list of the window's selection, freed with the object.
class ItemList {
 public:
  ItemList() { new_item_list(&list_); }
  ~ItemList() { dispose_item_list(&list_); }
  // A copy would hold the same list pointer, and both destructors would dispose of it.
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  RecordList* Get() { return list_; }

 private:
  RecordList* list_ = nullptr;
};

// Rows count from 1, so a list of 3 is read as rows 1, 2 and 3. A row that cannot be read is
// passed over, so a caller may see fewer items than the list's count.
template <class F>
void ForEachItem(const RecordList* list, F each) {
  for (SInt32 row = 1; row <= list->count; ++row) {
    item_rec item;
    init_item(&item);
    if (get_item_at_row(list, row, &item)) each(item);
  }
}

// Without a window on screen the list stays as it was; callers hand in a new one, so this reads as
// no selection.
void CopySelection(const TransferWindow* tw, RecordList* list) {
  if (tw->window) tw->window->CopySelectedItems(list);
}

// Folders of servers that take a trailing "/" get one, within the name's
// room.
item_rec WithFolderSlash(const TransferWindow* tw, item_rec item) {
  // The name may fill its field without a NUL. Its last byte is then given up for one, since the
  // append below needs a terminated string. The item came by value, so the caller's record keeps
  // the full name.
  size_t length = strnlen(item.name, sizeof item.name);
  if (length == sizeof item.name) item.name[--length] = '\0';
  // A folder "pub" becomes "pub/", while "pub/" and an empty name stay as they are; the length
  // test also keeps the look at the last character inside the array.
  if (tw_item_state_hook(window_server_type(tw)) && item.code == kItemFolder && length > 0 &&
      item.name[length - 1] != '/')
    appendCStringBounded(item.name, "/", sizeof item.name);
  return item;
}

}  // namespace

// An unknown server type (0, as for a window without a protocol object) takes the default and gets
// the slash.
bool tw_item_state_hook(SInt32 server_type) {
  switch (server_type) {
    case kServerVMS:
    case kServerVMCMS:
    case kServerDCTS:
    case kServerMVS:
    case kServerPSOS: return false;
    default: return true;
  }
}

ItemAccessSpec ItemAccessSpecForTransferWindowPath(const TransferWindow* inTransferWindow, const std::string& path,
                                                   bool is_folder, bool complete_path) {
  // The slash comes last, after the optional step back to an absolute path, so that both forms of
  // the path end alike.
  std::string server_path = window_relative_path(inTransferWindow, path, is_folder);
  if (complete_path) server_path = absolute_remote_path(inTransferWindow, server_path, true);
  // An empty path stays empty: it stands for the login folder, and a "/" would make it name the
  // root.
  if (tw_item_state_hook(window_server_type(inTransferWindow)) && is_folder && !server_path.empty() &&
      server_path.back() != '/')
    server_path += '/';
  return SpecFor(inTransferWindow->host, inTransferWindow->user, inTransferWindow->password,
                 inTransferWindow->conn_kind, inTransferWindow->protect, server_path, is_folder);
}

// Goes straight to SpecFor, since without a record there is no home folder or server type to shape
// a path by.
ItemAccessSpec ItemAccessSpecForConnection(const ConnectionSettings& settings) {
  return SpecFor(settings.host, settings.user, settings.password, settings.conn_kind, settings.protect, "", true);
}

ItemAccessSpec ItemAccessSpecForTransferWindowLocation(const TransferWindow* inTransferWindow, bool complete_path) {
  QUOLT_ASSERT(inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid ||
               ((inTransferWindow->quolt_state == 105) && inTransferWindow->work_dir_valid));
  // A listing wins over work_dir even during a change of folder. With state 105,
  // file_list_was_valid set, list_dir "/a" and work_dir "/b", this gives "/a", while
  // ItemAccessSpecForTransferWindowItem places its item in "/b".
  const char* path = inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid
                         ? inTransferWindow->list_dir
                         : inTransferWindow->work_dir;
  return ItemAccessSpecForTransferWindowPath(inTransferWindow, path, true, complete_path);
}

std::optional<ItemAccessSpec> OptionalItemAccessSpecForTransferWindowLocation(const TransferWindow* inTransferWindow,
                                                                              bool complete_path) {
  // The same condition as the assertion in the plain form; the two must change together, or the
  // call below could fail that assertion.
  if (!(inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid ||
        (inTransferWindow->quolt_state == kStateChangingFolder && inTransferWindow->work_dir_valid)))
    return std::nullopt;
  return ItemAccessSpecForTransferWindowLocation(inTransferWindow, complete_path);
}

ItemAccessSpec ItemAccessSpecForTransferWindowCurrentLocation(const TransferWindow* inTransferWindow,
                                                              bool complete_path) {
  QUOLT_ASSERT(inTransferWindow->work_dir_valid);
  return ItemAccessSpecForTransferWindowPath(inTransferWindow, inTransferWindow->work_dir, true, complete_path);
}

std::optional<ItemAccessSpec> OptionalItemAccessSpecForTransferWindowCurrentLocation(
    const TransferWindow* inTransferWindow, bool complete_path) {
  if (!inTransferWindow->work_dir_valid) return std::nullopt;
  return ItemAccessSpecForTransferWindowCurrentLocation(inTransferWindow, complete_path);
}

// During a change of folder a valid listing does not count, because the item's path is then built
// on work_dir.
bool ItemFolderKnown(const TransferWindow* inTransferWindow) {
  if (inTransferWindow->quolt_state != kStateChangingFolder)
    return inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid;
  return inTransferWindow->work_dir_valid;
}

ItemAccessSpec ItemAccessSpecForTransferWindowItem(const TransferWindow* inTransferWindow, const std::string& name,
                                                   bool is_folder, bool complete_path) {
  QUOLT_ASSERT(ItemFolderKnown(inTransferWindow));
  // This choice has to match ItemFolderKnown, which vouches for the folder picked here.
  const char* folder =
      inTransferWindow->quolt_state != kStateChangingFolder ? inTransferWindow->list_dir : inTransferWindow->work_dir;
  return ItemAccessSpecForTransferWindowPath(
      inTransferWindow, join_remote_path(folder, name, window_server_type(inTransferWindow)), is_folder, complete_path);
}

// Uses work_dir in every state, unlike the named-item form, and takes the folder mark from the
// item's own code.
ItemAccessSpec ItemAccessSpecForCurrentTransferWindowItem(const TransferWindow* inTransferWindow, bool complete_path) {
  QUOLT_ASSERT(inTransferWindow->work_dir_valid);
  const item_rec& item = inTransferWindow->cur_name;
  std::string name(item.name, strnlen(item.name, sizeof item.name));
  return ItemAccessSpecForTransferWindowPath(
      inTransferWindow, join_remote_path(inTransferWindow->work_dir, name, window_server_type(inTransferWindow)),
      item.code == kItemFolder, complete_path);
}

ItemAccessSpec ItemAccessSpecForSelectedTransferWindowItem(const TransferWindow* inTransferWindow, bool complete_path) {
  ItemList selection;
  CopySelection(inTransferWindow, selection.Get());
  item_rec first;
  init_item(&first);
  // Tested before the location is built, so an empty selection gives this error even when no
  // folder is known.
  if (!get_item_at_row(selection.Get(), 1, &first)) ThrowWithReport(std::range_error("No item is selected"));
  return ItemAccessSpecForFolderEntry(ItemAccessSpecForTransferWindowLocation(inTransferWindow, complete_path),
                                      WithFolderSlash(inTransferWindow, first));
}

std::vector<ItemAccessSpec> ItemAccessSpecsForSelectedTransferWindowItems(const TransferWindow* inTransferWindow,
                                                                          bool complete_path) {
  ItemList selection;
  CopySelection(inTransferWindow, selection.Get());
  std::vector<ItemAccessSpec> specs;
  // Returns before the location is asked for: a window with no known folder and no selection gives
  // an empty result, not a failed assertion.
  if (selection.Get()->count == 0) return specs;
  ItemAccessSpec location = ItemAccessSpecForTransferWindowLocation(inTransferWindow, complete_path);
  ForEachItem(selection.Get(), [&](const item_rec& item) {
    specs.push_back(ItemAccessSpecForFolderEntry(location, WithFolderSlash(inTransferWindow, item)));
  });
  return specs;
}

std::vector<ItemAccessSpec> ItemAccessSpecsForTransferWindowNamelistCopy(const TransferWindow* inTransferWindow,
                                                                         bool complete_path) {
  QUOLT_ASSERT(inTransferWindow->file_list_valid || inTransferWindow->file_list_was_valid ||
               inTransferWindow->work_dir_valid);
  // The working folder comes first here, the reverse of the order for the shown location.
  const char* folder = inTransferWindow->work_dir_valid ? inTransferWindow->work_dir : inTransferWindow->list_dir;
  ItemAccessSpec location = ItemAccessSpecForTransferWindowPath(inTransferWindow, folder, true, complete_path);
  std::vector<ItemAccessSpec> specs;
  // No name list gives an empty result, but a known folder is required even then.
  if (inTransferWindow->aux_list != nullptr)
    ForEachItem(inTransferWindow->aux_list, [&](const item_rec& item) {
      specs.push_back(ItemAccessSpecForFolderEntry(location, WithFolderSlash(inTransferWindow, item)));
    });
  return specs;
}

// Adds no slash itself; callers that want one pass the entry through WithFolderSlash first.
ItemAccessSpec ItemAccessSpecForFolderEntry(const ItemAccessSpec& folder, const item_rec& entry) {
  return ItemAccessSpec(ItemSpecForListingRow(folder.GetRemoteItemSpec(), entry), folder.GetSessionOptions());
}

std::string location_url(const TransferWindow* tw, bool with_password) {
  return ItemAccessSpecForTransferWindowCurrentLocation(tw, false).GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8,
                                                                                              with_password, false);
}

// The name is treated as a file's, so even a folder's name gets no "/" added here.
std::string item_url(const TransferWindow* tw, const std::string& name) {
  return ItemAccessSpecForTransferWindowItem(tw, name, false, false)
      .GetRemoteItemSpec()
      .GetURL(kCFStringEncodingUTF8, false, false);
}

void shortcut_record_for_path(const std::string& path, const TransferWindow* tw, ShortcutRecord* record) {
  shortcut_record_init(record);
  const RemoteItemSpec item = ItemAccessSpecForTransferWindowPath(tw, path, false, false).GetRemoteItemSpec();
  // The login folder has no item name, so the shortcut is named after the host.
  const std::string name = item.GetName().empty() ? item.GetHost() : item.GetName();
  shortcut_record_set_name(record, name.c_str());
  shortcut_record_set_url(record, item.GetURL(kCFStringEncodingUTF8, false, false).c_str());
}

void shortcut_record_for_folder_entry(const item_rec& item, const TransferWindow* tw, ShortcutRecord* record) {
  ShortcutRecordForItemAccessSpec(
      *record, ItemAccessSpecForFolderEntry(ItemAccessSpecForTransferWindowCurrentLocation(tw, false), item), false);
  const std::string name(item.name, strnlen(item.name, sizeof item.name));
  // Set after the record is filled from the spec, so that the item's plain name is the one that
  // stays.
  shortcut_record_set_name(record, name.c_str());
}

void item_from_shortcut_record(const ShortcutRecord& record, item_rec* item) {
  item->mod_date = SInt64(UInt64(record.date));
  item->size = record.size;
  item->code = record.item_kind;
  item->conn_kind = record.connection_kind;
  item->protect = record.protection;
  // The copy is bounded by the name field, whose size limits how much of the URL the item can
  // hold.
  copyCStringBounded(item->name, shortcut_record_url(&record), sizeof item->name);
}
