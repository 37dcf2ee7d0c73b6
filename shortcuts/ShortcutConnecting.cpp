/*
 * Turns saved shortcuts into commands for the connection engine. Connecting to one record builds a
 * list of one item and queues a command with it; opening a selection sends the shortcuts that are
 * no files down that path one by one, then gets the files with a single command. Both paths fill
 * shared_name_list, so each clears it before use. Inside them a failed status becomes an
 * exception, and one catch at the end logs it and returns its status.
 */
#include "shortcuts/ShortcutConnecting.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/WindowAccessSpecs.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "platform/KClient/KClient.h"
#include "remote/ItemAccessSpec.h"
#include "remote/RemoteItemSpec.h"
#include "shortcuts/ShortcutIteration.h"
#include "ui/WindowUtilities.h"

#include <optional>
#include <vector>

namespace {

UInt32 DoubleClickWord() { return encode_download_args(false, false, true, false, false); }

// Lets a failed status leave through the same catch as a thrown error, so that both are logged and
// returned in one place.
void ThrowIfFailed(OSErr status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

// A shortcut whose kind of connection this system cannot make fails before
// anything is dialed: a Kerberos IV one says that Kerberos IV is missing.
OSErr KindUnavailableStatus(const ShortcutRecord& record) {
  if (isAuthenticationKindAvailable(record)) return noErr;
  return record.connection_kind == kShortcutConnectionKerberosIV ? OSErr(kcErrNotInstalled) : OSErr(paramErr);
}

}  // namespace

OSErr connect_to_shortcut(const ShortcutRecord& record, bool new_window) {
  try {
    ThrowIfFailed(KindUnavailableStatus(record));
    ItemAccessSpec access = ItemAccessSpecForShortcutRecord(record);
    const RemoteItemSpec& item = access.GetRemoteItemSpec();
    const SInt16 kind = record.item_kind;
    item_rec entry;
    init_item(&entry);
    entry.code = kind;
    entry.mod_date = SInt64(UInt64(record.date));
    entry.size = record.size;
    entry.conn_kind = record.connection_kind;
    entry.protect = record.protection;
    // A folder is named by the command's target alone, so its entry keeps an empty name; any other
    // kind carries the name of the item.
    const std::string name = kind == kItemFolder ? std::string() : item.GetName();
    copyCStringBounded(entry.name, name.c_str(), sizeof entry.name);
    clear_item_list(shared_name_list);
    if (append_item(shared_name_list, &entry, nullptr) < 0) ThrowWithReport(OSError(memFullErr));

    // The combined command is the fallback for a record that is neither a folder nor a file with a
    // name. A file record whose URL yields no name stays with it too, as there is no name to get.
    SInt32 cmd = CMD_CHANGE_FOLDER_OR_GET;
    if (kind == kItemFolder)
      cmd = CMD_CHANGE_FOLDER;
    else if (kind == kItemFile && entry.name[0] != '\0')
      cmd = CMD_GET;

    // Anything but a folder is reached through its parent: for /pub/a.txt the target becomes /pub
    // and the list entry a.txt, with the session options kept. An item without a parent stays the
    // target itself.
    std::optional<ItemAccessSpec> target = access;
    if (kind != kItemFolder)
      if (std::optional<RemoteItemSpec> parent = item.GetParentSpec())
        target.emplace(*parent, access.GetSessionOptions());
    ThrowIfFailed(queue_command(cmd, nullptr, target, shared_name_list, nullptr, DoubleClickWord(), nullptr, nullptr,
                                nullptr, new_window, nullptr));
    return noErr;
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

OSErr open_selected_shortcuts(BookmarkWindow* window, Handle destination, bool all_at_once) {
  try {
    // With two folders and three files selected, two commands are queued first and one get of
    // three items follows; with all_at_once there is a single get of five. A failure among the
    // first ones ends the call before the files are got.
    const std::vector<ShortcutRecord> selected = selected_shortcut_records(window);
    if (!all_at_once)
      for (const ShortcutRecord& record : selected)
        if (record.item_kind != kItemFile) ThrowIfFailed(connect_to_shortcut(record, false));

    // The single connections above leave their own entry in the shared list, so it is emptied
    // again here.
    clear_item_list(shared_name_list);
    // Collected apart from the shared list, because the first entry's name is still rewritten
    // before the entries are appended.
    std::vector<item_rec> items;
    for (const ShortcutRecord& record : selected) {
      if (!all_at_once && record.item_kind != kItemFile) continue;
      ThrowIfFailed(KindUnavailableStatus(record));
      item_rec entry;
      init_item(&entry);
      item_from_shortcut_record(record, &entry);
      items.push_back(entry);
    }
    // An empty selection, or one without files when all_at_once is false, counts as success.
    if (items.empty()) return noErr;

    // The first item names the connection; it is got by its name there,
    // the others by their URLs.
    const RemoteItemSpec first(std::string(items.front().name), MakeEncodingList(kCFStringEncodingUTF8));
    copyCStringBounded(items.front().name, first.GetName().c_str(), sizeof items.front().name);
    for (const item_rec& entry : items)
      if (append_item(shared_name_list, &entry, nullptr) < 0) ThrowWithReport(OSError(memFullErr));
    const std::optional<RemoteItemSpec> parent = first.GetParentSpec();
    const std::string url = (parent ? *parent : first).GetURL(kCFStringEncodingUTF8, true, false);
    ThrowIfFailed(issue_command(CMD_GET, nullptr, url.c_str(), shared_name_list, destination, DoubleClickWord(),
                                nullptr, nullptr, nullptr, false));
    return noErr;
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

void connect_selected_shortcuts(BookmarkWindow* window, bool new_window) {
  for (const ShortcutRecord& record : selected_shortcut_records(window))
    if (OSErr status = connect_to_shortcut(record, new_window); status != noErr) show_error_alert(status, nullptr);
}

OSErr send_shortcut_drag_data(FlavorType type, BookmarkWindow*, DragItemRef, DragRef drag) {
  if (type != kDragPromisedFlavor) return badDragFlavorErr;
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  // Without the drop folder there is nothing to download into, and a drop
  // on the desktop's trash is never taken for a request to delete.
  if (OSErr status = getDropFolder(drag, &volume, &folder); status != noErr) return status;
  return unimpErr;
}
