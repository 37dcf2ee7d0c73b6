/*
 * Decides what a drag over a transfer window's list may do and carries out the drop. classify_drop
 * sorts the drag into local files or remote items; drop_target_accepts uses the answer while the
 * drag hovers, and receive_drop asks again at the drop before choosing an upload, a rename inside
 * the window or a transfer between windows. These build URLs or fill shared_name_list, then hand
 * the engine a command through Issue. Because that list is shared, each path that uses it clears
 * it before adding names.
 */
#include "windows/transfer/TransferWindowDrops.h"

#include "core/Collation.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/RemotePathRules.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "net/ItemRecords.h"
#include "net/ListingCache.h"
#include "net/protocol.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ShortcutRecord.h"
#include "ui/CarbonStatus.h"
#include "ui/Cursor.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr FlavorType kRecordListFlavor = FOUR_CHAR_CODE("CRLS");
// Tested for presence alone; the data that is read comes from the record list flavor.
constexpr FlavorType kRecordCopyFlavor = FOUR_CHAR_CODE("TURL");
// The most a record list is read to classify a drag: one whole record.
constexpr Size kFirstRecordBytes = 540;

DragRef g_accepted_drag = nullptr;
// The item the drag was last over, 0 for the list's background, so that drop_target_accepts can
// tell when the drag leaves a row for the background.
UInt32 g_last_item = 0;

bool HasFlavor(DragRef drag, DragItemRef item, FlavorType type) {
  FlavorFlags flags = 0;
  return GetFlavorFlags(drag, item, type, &flags) == noErr;
}

bool OptionDown(DragRef drag) {
  SInt16 modifiers = 0, down = 0, up = 0;
  Utilities::ThrowIfOSStatus(GetDragModifiers(drag, &modifiers, &down, &up));
  return (up & optionKey) != 0;
}

// The host as a window holds it: the name, and ":" and the port when the
// port is not the protocol's own.
std::string HostText(const RemoteItemSpec& spec) {
  return HostAddress(spec.GetProtocol(), spec.GetHost(), spec.GetPort()).GetDisplayText();
}

// Whether the URL names the window's own account: moving deletes the
// source, so the user must match exactly.
bool SameAccount(const TransferWindow* tw, const std::optional<RemoteItemSpec>& spec) {
  // No spec or an empty home_dir answers no, so the items are copied instead of moved. The host is
  // compared without regard to case and includes a port that is not the protocol's own: an FTP
  // item on port 2121 gives "host:2121", which does not match a window holding "host". The user is
  // compared with case.
  return spec && tw->home_dir[0] != '\0' && spec->GetProtocol() == ProtocolForConnectionType(tw->conn_kind) &&
         strcasecmp(HostText(*spec).c_str(), tw->host) == 0 && spec->GetUser() == tw->user;
}

// Every record of every sender-only record list of the drag.
std::vector<ShortcutRecord> RecordsOf(DragRef drag) {
  std::vector<ShortcutRecord> records;
  UInt16 count = 0;
  Utilities::ThrowIfOSStatus(CountDragItems(drag, &count));
  for (UInt16 index = 1; index <= count; ++index) {
    DragItemRef item = 0;
    Utilities::ThrowIfOSStatus(GetDragItemReferenceNumber(drag, index, &item));
    FlavorFlags flags = 0;
    // Items without the flavor, or whose flavor is not marked sender-only, are passed over without
    // an error.
    if (GetFlavorFlags(drag, item, kRecordListFlavor, &flags) != noErr || (flags & flavorSenderOnly) == 0) continue;
    Size size = 0;
    Utilities::ThrowIfOSStatus(GetFlavorDataSize(drag, item, kRecordListFlavor, &size));
    std::string bytes(size_t(size), '\0');
    Utilities::ThrowIfOSStatus(GetFlavorData(drag, item, kRecordListFlavor, bytes.data(), &size, 0));
    // GetFlavorData returns the size really delivered, so the buffer is cut to it before the
    // records are walked.
    bytes.resize(size_t(size));
    for (size_t at = 0; at < bytes.size();) {
      // Records lie end to end and vary in length, so each one's size gives the start of the next.
      // A size of zero or less ends the walk, which could not advance; the records read before it
      // are kept.
      Size length = shortcut_record_size(bytes.data() + at, Size(bytes.size() - at));
      if (length <= 0) break;
      ShortcutRecord record;
      // A record can be shorter than the structure; clearing first makes the fields past its end
      // read as zero.
      std::memset(&record, 0, sizeof record);
      std::memcpy(&record, bytes.data() + at, size_t(length));
      records.push_back(record);
      at += size_t(length);
    }
  }
  return records;
}

// Adds one entry to the shared list. The move paths add each source directly followed by its
// destination, so the order of the calls carries the meaning.
void AppendName(SInt16 code, const std::string& name) {
  item_rec item;
  init_item(&item);
  item.code = code;
  copyCStringBounded(item.name, name.c_str(), sizeof item.name);
  append_item(shared_name_list, &item, nullptr);
}

// Hands a command to the engine and throws for any status but noErr, so callers go on only after
// success. FromOtherWindow passes chosen to learn which window took the command.
void Issue(SInt32 cmd, TransferWindow* tw, const char* url, const RecordList* names, Handle files, UInt32 word,
           TransferWindow** chosen = nullptr) {
  if (OSErr status = issue_command(cmd, tw, url, names, files, word, nullptr, nullptr, chosen, false); status != noErr)
    ThrowWithReport(OSError(status));
}

bool IsVMS(const TransferWindow* tw) { return window_server_type(tw) == kServerVMS; }

// A command's URL is at most 511 bytes; a longer one is refused, as a cut
// one would name another folder to upload into or move to.
std::string WithinURLLimit(std::string url) {
  if (url.size() > 511) ThrowWithReport(OSError(paramErr));
  return url;
}

// The URL text of the window's parent folder; none at the top.
std::optional<std::string> ParentURL(const TransferWindow* tw) {
  std::optional<ItemAccessSpec> here = OptionalItemAccessSpecForTransferWindowLocation(tw, true);
  if (!here) return std::nullopt;
  std::optional<RemoteItemSpec> parent = here->GetRemoteItemSpec().GetParentSpec();
  if (!parent) return std::nullopt;
  return WithinURLLimit(parent->GetURL(kCFStringEncodingUTF8, false, false));
}

std::string FolderItemURL(const TransferWindow* tw, const std::string& name) {
  return WithinURLLimit(ItemAccessSpecForTransferWindowItem(tw, name, true, true)
                            .GetRemoteItemSpec()
                            .GetURL(kCFStringEncodingUTF8, false, false));
}

// Local files, in name order, into the target.
bool UploadFiles(TransferWindow* tw, DragRef drag, const std::string& target) {
  std::vector<FSSpec> specs;
  UInt16 count = 0;
  Utilities::ThrowIfOSStatus(CountDragItems(drag, &count));
  for (UInt16 index = 1; index <= count; ++index) {
    DragItemRef item = 0;
    Utilities::ThrowIfOSStatus(GetDragItemReferenceNumber(drag, index, &item));
    // Items that are not files are skipped, so a mixed drag still uploads the files it has.
    if (!HasFlavor(drag, item, kDragFlavorTypeHFS)) continue;
    HFSFlavor flavor{};
    Size size = sizeof flavor;
    Utilities::ThrowIfOSStatus(GetFlavorData(drag, item, kDragFlavorTypeHFS, &flavor, &size, 0));
    specs.push_back(flavor.fileSpec);
  }
  // The engine puts the files in the order of the list: by name.
  std::sort(specs.begin(), specs.end(),
            [](const FSSpec& a, const FSSpec& b) { return compareFSSpecNames(&a, &b) < 0; });

  // An empty target or "." leaves the URL empty, which goes to the engine as null and stands for
  // the listed folder. ".." takes the parent's URL, and the drop is refused at the top, where
  // there is none. A folder's name takes that folder's URL and is the one case that adds
  // kWordReturnToParent.
  std::string url;
  UInt32 word = 0;
  if (target == "..") {
    std::optional<std::string> parent = ParentURL(tw);
    if (!parent) return false;
    url = *parent;
  } else if (!target.empty() && target != ".") {
    url = FolderItemURL(tw, target);
    word = kWordReturnToParent;
  }
  // The handle stays owned by this function: it is released after the command is issued, and also
  // when issuing throws.
  Handle files = NewHandle(Size(specs.size() * sizeof(FSSpec)));
  if (files == nullptr) ThrowWithReport(OSError(memFullErr));
  if (!specs.empty()) std::memcpy(*files, specs.data(), specs.size() * sizeof(FSSpec));
  try {
    Issue(CMD_PUT, tw, url.empty() ? nullptr : url.c_str(), nullptr, files, word);
  } catch (...) {
    DisposeHandle(files);
    throw;
  }
  DisposeHandle(files);
  return true;
}

// Items of this window onto one of its folders: renamed into it.
bool MoveWithinWindow(TransferWindow* tw, DragRef drag, const std::string& target) {
  // The items already lie in the listed folder, so a drop on its background has nothing to move.
  if (target.empty()) return false;
  clear_item_list(shared_name_list);
  // One item that is itself the target refuses the whole drop, not just that item. Names added
  // before it stay in the shared list until the next clear.
  for (const ShortcutRecord& record : RecordsOf(drag)) {
    const std::string name = shortcut_record_name(&record);
    // A folder is not moved into itself.
    if (name == target) return false;
    const SInt16 code = record.item_kind;
    if (!IsVMS(tw)) {
      // For "a.txt" dropped on "docs" the pair is "a.txt" and "docs/a.txt"; dropped on ".." it is
      // "a.txt" and "../a.txt".
      AppendName(code, name);
      AppendName(code, (target == ".." ? std::string("..") : target) + "/" + name);
      continue;
    }
    // On VMS the destination is an absolute path made from the item's own parent and the target. A
    // folder goes by its entry name on both sides of the pair.
    RemoteItemSpec item(record);
    std::optional<RemoteItemSpec> parent = item.GetParentSpec();
    if (!parent) ThrowWithReport(OSError(paramErr));
    const bool folder = code == kItemFolder;
    AppendName(code, folder ? vms_folder_entry_name(name) : name);
    std::string into = absolute_remote_path(tw, RemoteItemSpec(*parent, target).GetPath(), true);
    AppendName(code, into + (folder ? vms_folder_entry_name(name) : name));
  }
  // With no complete pair of source and destination there is nothing to issue.
  if (shared_name_list->count < 2) return false;
  Issue(CMD_MOVE, tw, nullptr, shared_name_list, nullptr, 0);
  return true;
}

// The destination of a moved item, relative to the listed folder (absolute
// on VMS).
std::string MoveDestination(const TransferWindow* tw, const std::string& target, const std::string& name) {
  // For the name "a.txt", an empty target gives "a.txt", ".." gives "../a.txt" and "docs" gives
  // "docs/a.txt".
  if (!IsVMS(tw)) {
    if (target.empty()) return name;
    return (target == ".." ? std::string("..") : target) + "/" + name;
  }
  std::optional<ItemAccessSpec> here = OptionalItemAccessSpecForTransferWindowLocation(tw, true);
  if (!here) ThrowWithReport(OSError(paramErr));
  RemoteItemSpec folder = here->GetRemoteItemSpec();
  if (target == "..") {
    std::optional<RemoteItemSpec> parent = folder.GetParentSpec();
    if (!parent) ThrowWithReport(OSError(paramErr));
    folder = *parent;
  } else if (!target.empty()) {
    folder = ItemAccessSpecForTransferWindowItem(tw, target, true, true).GetRemoteItemSpec();
  }
  // The name is joined with no separator, so the path must come back in a form that a name can
  // directly follow.
  return absolute_remote_path(tw, folder.GetPath(), true) + name;
}

// Items of another window (or of this one with Option): moved when they are
// of this window's account, else copied from their server.
bool FromOtherWindow(TransferWindow* tw, DragRef drag, const std::string& target, bool option) {
  std::vector<ShortcutRecord> records = RecordsOf(drag);
  if (records.empty()) return false;
  std::vector<item_rec> items;
  for (const ShortcutRecord& record : records) {
    item_rec item;
    init_item(&item);
    // From here item.name holds the item's whole URL, not a bare name; the code below parses it as
    // one.
    item_from_shortcut_record(record, &item);
    items.push_back(item);
  }
  // An invalid URL throws here.
  RemoteItemSpec first(items.front().name, MakeEncodingList(kCFStringEncodingUTF8));
  // Null when the drag did not start in a transfer window that is still in use; the steps that
  // need the sender are then left out.
  TransferWindow* sender = drag_sender_window(drag);
  clear_item_list(shared_name_list);

  // Option asks for a copy even within one account. Without it, the first item's account decides
  // for the whole drop.
  if (!option && SameAccount(tw, first)) {
    for (const item_rec& item : items) {
      RemoteItemSpec spec(item.name, MakeEncodingList(kCFStringEncodingUTF8));
      // The source is absolute because the item comes from another window, whose listed folder may
      // not be this one's.
      std::string source = absolute_remote_path(tw, spec.GetPath(), true);
      std::string name = spec.GetName();
      if (IsVMS(tw) && item.code == kItemFolder) {
        std::optional<RemoteItemSpec> parent = spec.GetParentSpec();
        // A VMS folder is named by its entry in the parent folder, so the source is rebuilt from
        // the parent's path and that entry name instead of the folder's own path.
        if (parent) source = absolute_remote_path(tw, parent->GetPath(), true) + vms_folder_entry_name(name);
        name = vms_folder_entry_name(name);
      }
      AppendName(item.code, source);
      AppendName(item.code, MoveDestination(tw, target, name));
    }
    if (sender != nullptr) {
      // The sender's folder is about to lose these items, and a listing kept in the cache would
      // still show them.
      invalidate_cached_listing(sender->host, sender->user, sender->work_dir);
      tw->move_source = sender;
    }
    Issue(CMD_MOVE, tw, nullptr, shared_name_list, nullptr, 0);
    return true;
  }

  // Server to server. The source's password comes from its window, never
  // from the drag.
  std::optional<RemoteItemSpec> folder = first.GetParentSpec();
  // An item with no parent stands as its own source folder.
  RemoteItemSpec source_folder = folder ? *folder : first;
  if (sender != nullptr && sender->password[0] != '\0')
    source_folder = RemoteItemSpec(source_folder.GetProtocol(), source_folder.GetHost(), source_folder.GetPort(),
                                   source_folder.GetUser(), std::string(sender->password), source_folder.GetPath());
  const std::string source_url = source_folder.GetURL(kCFStringEncodingUTF8, true, false);
  std::string destination;
  if (target == "..") {
    std::optional<std::string> parent = ParentURL(tw);
    if (!parent) return false;
    destination = *parent;
  } else if (!target.empty()) {
    destination = FolderItemURL(tw, target);
  }
  copyCStringBounded(items.front().name, first.GetName().c_str(), sizeof items.front().name);
  for (const item_rec& item : items) append_item(shared_name_list, &item, nullptr);

  TransferWindow* receiver = nullptr;
  TransferWindow* reader = nullptr;
  // The receiving command goes to this window; the reading one names no window and reports the one
  // chosen. The two are linked as partners only when both commands reported a window.
  Issue(CMD_SERVER_PUT, tw, destination.empty() ? nullptr : destination.c_str(), nullptr, nullptr, 0, &receiver);
  Issue(CMD_SERVER_GET, nullptr, source_url.c_str(), shared_name_list, nullptr, 0, &reader);
  if (receiver != nullptr && reader != nullptr) {
    receiver->partner = reader;
    reader->partner = receiver;
  }
  // The hook is optional; the transfer has already been issued by this point and does not depend
  // on it.
  if (CommandHooks& hooks = command_hooks(); hooks.record_items_transfer)
    hooks.record_items_transfer(nullptr, source_folder.GetURL(kCFStringEncodingUTF8, false, false), shared_name_list,
                                tw, destination, 0);
  return true;
}

}  // namespace

// Each early return leaves the starting answer or what was found so far, and neither kind of item
// set means that nothing can be dropped. The first item that is a file or a remote item ends the
// search and so decides for the whole drag.
void classify_drop(const TransferWindow* tw, DragRef drag, bool* has_finder_items, bool* has_remote_items,
                   bool* is_move) {
  *has_finder_items = false;
  *has_remote_items = false;
  *is_move = true;
  if (tw->quolt_state == NOT_CONNECTED) return;
  // A connected window that is busy takes drops only when PowerUserAsync is on.
  if (tw->quolt_state != IDLE && tw->quolt_state != IDLE_DISC && !PowerUserAsync.Get()) return;
  UInt16 count = 0;
  DragAttributes attributes = 0;
  if (CountDragItems(drag, &count) != noErr || GetDragAttributes(drag, &attributes) != noErr) return;
  for (UInt16 index = 1; index <= count; ++index) {
    DragItemRef item = 0;
    if (GetDragItemReferenceNumber(drag, index, &item) != noErr) return;
    const bool finder = HasFlavor(drag, item, kDragFlavorTypeHFS);
    if (finder) {
      *has_finder_items = true;
      *is_move = false;
    }
    // Remote items count only from a drag begun in this program, and only with both flavors
    // present.
    const bool remote = (attributes & kDragInsideSenderApplication) != 0 && HasFlavor(drag, item, kRecordCopyFlavor) &&
                        HasFlavor(drag, item, kRecordListFlavor);
    if (remote) {
      *has_remote_items = true;
      // Within the sending window the answer stays a move. From another window the first record's
      // URL must name this window's account.
      if ((attributes & kDragInsideSenderWindow) == 0) {
        ShortcutRecord record;
        std::memset(&record, 0, sizeof record);
        // The list may hold many records, so the read is capped at the smaller of 540 bytes and
        // the structure's size, which keeps it inside record.
        Size size = std::min<Size>(kFirstRecordBytes, Size(sizeof record));
        std::optional<RemoteItemSpec> spec;
        if (GetFlavorData(drag, item, kRecordListFlavor, &record, &size, 0) == noErr &&
            shortcut_record_size(&record, size) > 0)
          spec = RemoteItemSpec::TryParseURL(shortcut_record_url(&record), MakeEncodingList(kCFStringEncodingUTF8));
        *is_move = SameAccount(tw, spec);
      }
    }
    if (finder || remote) return;
  }
}

bool drop_target_accepts(TransferWindow* tw, DragRef drag, UInt32 item_id) {
  // Must be worked out before g_last_item is overwritten: it is true only when the last call was
  // for a row and this one is for the background.
  const bool back_on_list = g_last_item != 0 && item_id == 0;
  g_last_item = item_id;
  bool finder = false, remote = false, move = true;
  classify_drop(tw, drag, &finder, &remote, &move);
  if (!finder && !remote) return false;
  // The plain arrow stands for a move and the copy arrow for a copy. Option turns a move into a
  // copy, as it does in receive_drop.
  const Utilities::Cursor cursor =
      move && !OptionDown(drag) ? Utilities::Cursor::Arrow() : Utilities::Cursor::CopyArrow();
  if (item_id != 0) {
    item_rec item;
    // Any kind but a plain file can take a drop, except the rows "." and "..". An id no longer in
    // the list is refused. The cursor is set even when the row refuses.
    const bool folder = tw->file_list != nullptr && get_item_by_id(tw->file_list, item_id, &item) &&
                        item.code != kItemFile && std::strcmp(item.name, ".") != 0 && std::strcmp(item.name, "..") != 0;
    cursor.Set();
    return folder;
  }
  // Coming back from a row keeps the cursor that the row's call set.
  if (!back_on_list) cursor.Set();
  return true;
}

bool receive_drop(TransferWindow* tw, DragRef drag, const std::string& target) {
  g_accepted_drag = nullptr;
  bool finder = false, remote = false, move = true;
  // The drag is classified again because the connection may have changed state since the drag
  // hovered. If neither kind is found, the drop falls through to false.
  classify_drop(tw, drag, &finder, &remote, &move);
  UInt16 count = 0;
  DragAttributes attributes = 0;
  Utilities::ThrowIfOSStatus(CountDragItems(drag, &count));
  Utilities::ThrowIfOSStatus(GetDragAttributes(drag, &attributes));
  const bool option = OptionDown(drag);
  // Files are tried first, so an item that offers both a file and records is uploaded.
  if (finder) return UploadFiles(tw, drag, target);
  // Items of this window are renamed into the target. With Option held they fall through to the
  // next case, which copies them from server to server.
  if (remote && (attributes & kDragInsideSenderWindow) != 0 && !option) return MoveWithinWindow(tw, drag, target);
  if (remote && (attributes & kDragInsideSenderApplication) != 0) return FromOtherWindow(tw, drag, target, option);
  return false;
}

bool list_receive_drag(TransferWindow* tw, DragRef drag, DataBrowserItemID item_id) {
  // A drop on no item has an empty target, meaning the listed folder. An id that the list no
  // longer holds refuses the drop.
  if (item_id == kDataBrowserNoItem) return receive_drop(tw, drag, "");
  item_rec item;
  if (tw->file_list == nullptr || !get_item_by_id(tw->file_list, item_id, &item)) return false;
  return receive_drop(tw, drag, item.name);
}

DragRef accepted_drag() { return g_accepted_drag; }
void forget_accepted_drag() { g_accepted_drag = nullptr; }

void remember_accepted_drag(DragRef drag) { g_accepted_drag = drag; }

TransferWindow* drag_sender_window(DragRef drag) {
  WindowRef window = QuoltDragSenderWindow(drag);
  // The kind is checked before the reference constant is read, since in another kind of window it
  // need not point to a TransferWindow.
  if (window == nullptr || UCarbon::GetWindowKind(window) != kTransferWindowKind) return nullptr;
  auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(window));
  // A record that is not in use or has no stream key is treated as no sender.
  return tw != nullptr && tw->in_use && tw->stream_key != 0 ? tw : nullptr;
}

void set_arrow_cursor() { Utilities::Cursor::Arrow().Set(); }
